// The app tests need one QApplication for the whole run; widgets draw offscreen
// unless the run names a platform (the window tests run on an X server, in
// the program's style).
#include <QApplication>
#include <gtest/gtest.h>
#ifdef QUORIN_APP_STYLE
#include "widgets/common/AppStyle.h"
#endif

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#ifdef QUORIN_APP_STYLE
    // Windows are drawn as the program draws them, focus marks included.
    AppStyle::installStyle();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
