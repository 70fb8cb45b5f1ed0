// The agreement of a first start in the smallest window, as a person meets
// it: the title and both buttons in view in either language, the text
// scrolling between them, and each button reached and pressed by keyboard.
#include "OnScreen.h"
#include "models/AppLanguage.h"
#include "update/Agreement.h"
#include "widgets/update/AgreementView.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextEdit>

namespace {

struct FirstStartOnScreen : ShownWindow {
    // The app started anew in the language, its agreement never accepted,
    // in a window of the size.
    void startIn(const QString& language, QSize size = {780, 460})
    {
        close();
        writeAgreement(std::nullopt);
        AppLanguage::set(language);
        open();
        window->resize(size);
        ASSERT_TRUE(waitFor([&] { return window->size() == size; }));
        ASSERT_TRUE(view()->isVisible());
        QTest::qWait(50);
    }
    AgreementView* view() const { return window->agreementView(); }
    // Shown whole: inside the window and covered by nothing.
    bool shownWhole(const QWidget* widget) const
    {
        const QRect at(widget->mapTo(window.get(), QPoint()), widget->size());
        return widget->isVisible() && window->rect().contains(at) && widget->visibleRegion() == QRegion(widget->rect());
    }
    // Tab, as a person does, until the widget has the keyboard.
    void tabTo(const std::function<bool(QWidget*)>& wanted)
    {
        for (int press = 0; press < 12 && !wanted(QApplication::focusWidget()); ++press) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Tab);
            QTest::qWait(kKeyPauseMs);
        }
        ASSERT_TRUE(wanted(QApplication::focusWidget())) << "Tab never reached it";
    }
    void tabTo(QWidget* widget)
    {
        tabTo([widget](QWidget* focus) { return focus == widget; });
    }
    // Tab to one of the update choices and take it with Space.
    void chooseByKeyboard()
    {
        QButtonGroup* choices = view()->choices();
        tabTo([choices](QWidget* focus) { return choices->buttons().contains(focus); });
        pressKey(Qt::Key_Space);
        ASSERT_TRUE(choices->checkedButton());
    }
};

// The buttons lay below the smallest window, out of reach.
TEST_F(FirstStartOnScreen, EitherSizeShowsTheTitleAndButtonsAndAcceptsByKeyboard)
{
    const std::pair<const char*, QSize> starts[] = {
        {"en", {780, 460}}, {"da", {780, 460}}, {"en", {1040, 700}}, {"da", {1040, 700}}};
    for (const auto& [code, size] : starts) {
        const QString language = QString::fromLatin1(code);
        SCOPED_TRACE(testing::Message() << code << " " << size.width() << "x" << size.height());
        CatalogueScope catalogue(language);
        ASSERT_TRUE(catalogue.isLoaded());
        startIn(language, size);
        AgreementView* agreement = view();
        QLabel* title = nullptr;
        for (QLabel* label : agreement->findChildren<QLabel*>())
            if (label->text() == Agreement::title(language))
                title = label;
        ASSERT_TRUE(title);
        EXPECT_TRUE(shownWhole(title));
        for (QPushButton* button : {agreement->quitButton(), agreement->acceptButton()}) {
            EXPECT_TRUE(shownWhole(button)) << button->text().toStdString();
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        }
        // The text keeps a few lines, and scrolls for the rest.
        QTextEdit* text = agreement->text();
        EXPECT_GE(text->viewport()->height(), 4 * text->fontMetrics().lineSpacing());
        EXPECT_GT(text->verticalScrollBar()->maximum(), 0);

        chooseByKeyboard();
        tabTo(agreement->acceptButton());
        pressKey(Qt::Key_Return);
        EXPECT_TRUE(app->updates().isAccepted());
        EXPECT_EQ(AgreementState::load(UpdateModel::dataFolder() + QStringLiteral("/agreement.json")).acceptedVersion,
                  Agreement::version);
        EXPECT_FALSE(agreement->isVisible());
    }
}

// A build without an update address asks nothing about updates and says in
// the text that it never updates itself: Accept is there at once, and stores
// the agreement with updates off.
TEST_F(FirstStartOnScreen, WithoutAnUpdateAddressTheAgreementAloneIsAccepted)
{
    updateSeams = UpdateModel::realSeams();
    const std::pair<const char*, QSize> starts[] = {
        {"en", {780, 460}}, {"da", {780, 460}}, {"en", {1040, 700}}, {"da", {1040, 700}}};
    for (const auto& [code, size] : starts) {
        const QString language = QString::fromLatin1(code);
        const bool danish = language == QStringLiteral("da");
        SCOPED_TRACE(testing::Message() << code << " " << size.width() << "x" << size.height());
        CatalogueScope catalogue(language);
        startIn(language, size);
        AgreementView* agreement = view();
        EXPECT_EQ(agreement->choices(), nullptr);
        EXPECT_TRUE(agreement->findChildren<QRadioButton*>().isEmpty());
        const QString text = agreement->text()->toPlainText();
        EXPECT_FALSE(text.contains(QString::fromUtf8(danish ? "anden uge" : "second week")));
        EXPECT_TRUE(text.contains(QString::fromUtf8(danish ? "opdateringsadresse" : "update address")));
        for (QPushButton* button : {agreement->quitButton(), agreement->acceptButton()})
            EXPECT_TRUE(shownWhole(button)) << button->text().toStdString();

        ASSERT_TRUE(agreement->acceptButton()->isEnabled());
        tabTo(agreement->acceptButton());
        pressKey(Qt::Key_Return);
        EXPECT_TRUE(app->updates().isAccepted());
        const AgreementState stored = AgreementState::load(UpdateModel::dataFolder() + QStringLiteral("/agreement.json"));
        EXPECT_EQ(stored.acceptedVersion, Agreement::version);
        EXPECT_FALSE(stored.updateChecks);
        EXPECT_FALSE(agreement->isVisible());
    }
}

// Round the agreement by Tab, the text included: the text takes the keyboard
// (the arrows and Page Down scroll it), so it shows that it has it.
TEST_F(FirstStartOnScreen, EveryTabStopShowsItHasTheKeyboard)
{
    startIn(QStringLiteral("en"));
    view()->quitButton()->setFocus(Qt::TabFocusReason);
    std::vector<std::string> unmarked;
    const QList<QWidget*> stops = tabRound(unmarked);
    EXPECT_TRUE(stops.contains(view()->text())) << "the text is no Tab stop";
    EXPECT_EQ(stops.value(stops.size() - 1), view()->quitButton()) << "Tab never came back";
    for (const std::string& stop : unmarked)
        ADD_FAILURE() << "shows nothing of having the keyboard: " << stop;
}

// Return on Quit quits too: it presses Accept only where Quit has no keyboard.
TEST_F(FirstStartOnScreen, QuitByKeyboardStoresNothing)
{
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Return");
        startIn(QStringLiteral("en"));
        // The test stands in for the program's end.
        QObject::disconnect(view(), &AgreementView::quitRequested, qApp, nullptr);
        int quits = 0;
        QObject::connect(view(), &AgreementView::quitRequested, [&] { ++quits; });
        chooseByKeyboard();
        tabTo(view()->quitButton());
        pressKey(key);
        EXPECT_EQ(quits, 1);
        EXPECT_FALSE(app->updates().isAccepted());
        EXPECT_FALSE(AgreementState::load(UpdateModel::dataFolder() + QStringLiteral("/agreement.json")).acceptedVersion);
    }
}

} // namespace
