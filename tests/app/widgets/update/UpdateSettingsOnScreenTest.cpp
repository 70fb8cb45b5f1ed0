// The settings' update section in a build without an update address, as a
// person meets it in the sheet: no choice and no check that could only fail,
// one sentence that says why, read whole in either language and size.
#include "OnScreen.h"
#include "widgets/chat/ChatSettings.h"
#include "widgets/chat/ChatView.h"
#include "widgets/shell/RootView.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

namespace {

struct NoAddressOnScreen : ShownWindow {
    void SetUp() override
    {
        // The test build, like the default one, names no update address.
        updateSeams = UpdateModel::realSeams();
        ShownWindow::SetUp();
    }
};

TEST_F(NoAddressOnScreen, TheSettingsSayThatThisBuildCannotUpdateItself)
{
    const std::pair<const char*, QSize> cases[] = {
        {"en", {1040, 700}}, {"da", {1040, 700}}, {"en", {780, 460}}, {"da", {780, 460}}};
    for (const auto& [code, size] : cases) {
        SCOPED_TRACE(testing::Message() << code << " " << size.width() << "x" << size.height());
        CatalogueScope catalogue{QString::fromLatin1(code)};
        ASSERT_TRUE(catalogue.isLoaded());
        window->resize(size);
        ASSERT_TRUE(waitFor([&] { return window->size() == size; }));
        ChatView* chat = window->root()->chatPage();
        chat->showSettings();
        ChatSettings* sheet = chat->settingsSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        QWidget* section = sheet->updatesSection();
        ASSERT_TRUE(section->isVisible());

        EXPECT_TRUE(section->findChildren<QCheckBox*>().isEmpty());
        const QList<QPushButton*> buttons = section->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons.first()->text(), QCoreApplication::translate("UpdateSettings", "Licence Agreement"));

        QLabel* said = nullptr;
        for (QLabel* label : section->findChildren<QLabel*>())
            if (label->text().contains(QString::fromUtf8(code == std::string("da") ? "opdateringsadresse" : "update address")))
                said = label;
        ASSERT_TRUE(said) << "nothing says why there are no updates";
        QScrollArea* area = sheet->sectionsArea();
        area->ensureWidgetVisible(said);
        QTest::qWait(20);
        EXPECT_TRUE(said->isVisible());
        const QRect at(said->mapTo(area->viewport(), QPoint()), said->size());
        EXPECT_TRUE(area->viewport()->rect().contains(at));
        EXPECT_GE(said->height(), said->heightForWidth(said->width())) << "the sentence is cut";
        EXPECT_LE(said->mapTo(sheet, QPoint(said->width(), 0)).x(), sheet->width());

        // Round the sheet by Tab: in the section only the agreement takes the keyboard.
        sheet->doneButton()->setFocus(Qt::TabFocusReason);
        for (int press = 0; press < 40; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_TRUE(focus);
            if (section->isAncestorOf(focus)) {
                EXPECT_EQ(focus, buttons.first()) << focus->metaObject()->className();
            }
        }
        sheet->doneButton()->click();
        ASSERT_TRUE(waitFor([&] { return !chat->settingsSheet(); }));
    }
    // Nor does the menu offer a look.
    EXPECT_FALSE(window->action(QuorinApp::Command::lookForUpdate)->isVisible());
    EXPECT_FALSE(window->action(QuorinApp::Command::lookForUpdate)->isEnabled());
}

} // namespace
