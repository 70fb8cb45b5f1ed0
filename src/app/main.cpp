#include "models/AppLanguage.h"
#include "models/NotesModel.h"
#include "models/QuorinApp.h"
#include "widgets/AppStyle.h"
#include "widgets/MainWindow.h"
#include "widgets/QuitSignals.h"
#include "widgets/QuorinMark.h"
#include "widgets/SingleInstance.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSessionManager>
#include <QLocale>
#include <QSettings>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorin"));
    QApplication::setApplicationName(QStringLiteral("Quorin"));
    QApplication::setDesktopFileName(QStringLiteral("quorin"));

    SingleInstance instance;
    if (instance.raiseRunning())
        return 0;
    instance.listen();

    AppStyle::installTranslations(app, AppLanguage::startup(QLocale::system().uiLanguages()));
    AppStyle::applyAccent(app);
    // The installed theme icon, else the mark drawn now.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quorin"), QPixmap::fromImage(QuorinMark::image(256))));

    auto* quorin = new QuorinApp;
    auto* window = new MainWindow(*quorin);
    QObject::connect(&instance, &SingleInstance::raiseRequested, window, [window] {
        window->showNormal();
        window->raise();
        window->activateWindow();
    });
    // Other programs may have changed the notes meanwhile; a session that
    // ends must not lose the open note's edits.
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, quorin, [quorin](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            quorin->notes().refreshFromDisk();
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, quorin, [quorin](QSessionManager&) { quorin->notes().save(); });
    QuitSignals quitSignals;
    window->show();
    const int code = app.exec();

    // Replies, loads and downloads are stopped or left behind, never awaited.
    quorin->quit();
    std::fflush(nullptr);
    std::_Exit(code);
}
