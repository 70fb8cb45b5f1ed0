// The settings' update section as a person meets it in the sheet: in a build
// without an update address no choice and no check that could only fail, one
// sentence that says why, read whole in either language and size; with one,
// buttons whose keyboard mark leaves their labels readable.
#include "OnScreen.h"
#include "widgets/chat/ChatSettings.h"
#include "widgets/chat/ChatView.h"
#include "widgets/shell/RootView.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <algorithm>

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

// The pixels where two pictures of one widget differ.
QList<QPoint> differences(const QImage& a, const QImage& b)
{
    QList<QPoint> points;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                points.append(QPoint(x, y));
    return points;
}

// The pixels of a button's keyboard mark that leave less than two clear
// pixels between them and its label, the button having the keyboard after
// Tab. The mark is where the button looks otherwise once the window forgets
// that Tab moved the keyboard (the style then draws no mark on the same
// focused button), the label where it looks otherwise without its text.
int markPixelsAtTheLabel(QPushButton* button)
{
    QWidget* window = button->window();
    const QImage marked = button->grab().toImage();
    window->setAttribute(Qt::WA_KeyboardFocusChange, false);
    const QImage unmarked = button->grab().toImage();
    const QString text = button->text();
    button->setText(QString());
    const QImage bare = button->grab().toImage();
    button->setText(text);
    window->setAttribute(Qt::WA_KeyboardFocusChange, true);
    const QList<QPoint> mark = differences(marked, unmarked);
    const QList<QPoint> label = differences(unmarked, bare);
    EXPECT_FALSE(mark.isEmpty()) << "no mark at all";
    EXPECT_FALSE(label.isEmpty()) << "no label";
    return std::count_if(mark.begin(), mark.end(), [&](QPoint m) {
        return std::any_of(label.begin(), label.end(), [m](QPoint l) {
            return std::max(std::abs(m.x() - l.x()), std::abs(m.y() - l.y())) <= 2;
        });
    });
}

struct UpdateSectionOnScreen : ShownWindow {};

// Round the sheet by Tab in either language: the mark on each button keeps
// clear of its label, "Se efter en ny version nu" as tightly as it fits.
TEST_F(UpdateSectionOnScreen, NoButtonsMarkCoversItsLabel)
{
    window->resize(780, 460);
    ASSERT_TRUE(waitFor([&] { return window->size() == QSize(780, 460); }));
    for (const char* code : {"en", "da"}) {
        SCOPED_TRACE(code);
        CatalogueScope catalogue{QString::fromLatin1(code)};
        ASSERT_TRUE(catalogue.isLoaded());
        ChatView* chat = window->root()->chatPage();
        chat->showSettings();
        ChatSettings* sheet = chat->settingsSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        QSet<QWidget*> passed;
        int buttons = 0;
        for (int press = 0; press < 60; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::qWait(20);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_TRUE(focus);
            if (passed.contains(focus))
                break;
            passed.insert(focus);
            if (auto* button = qobject_cast<QPushButton*>(focus)) {
                ++buttons;
                EXPECT_EQ(markPixelsAtTheLabel(button), 0) << "the mark crowds the label of " << describe(button);
            }
        }
        EXPECT_GE(buttons, 3);
        sheet->doneButton()->click();
        ASSERT_TRUE(waitFor([&] { return !chat->settingsSheet(); }));
    }
}

} // namespace
