/*
 * Shows the agreement page in its two forms, one that asks for a choice before it can be accepted
 * and one that is only read, and checks what each leaves in the model and on disk. Making a choice
 * only enables the accept button; accepting is what updates the model and writes the file, while
 * quitting and closing emit a signal and write nothing. The fixture's model works on a file below
 * the test environment's path, and the tests that expect no file depend on nothing having accepted
 * before.
 */
#include "AppTestSupport.h"
#include "models/UpdateModel.h"
#include "update/Agreement.h"
#include "widgets/update/AgreementView.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace {

struct Agreeing : ::testing::Test {
    TestEnv env;
    // Members are built in the order they are declared, so env has to come before path, and both
    // before the model that takes them.
    QString path = env.path() + QStringLiteral("/data/agreement.json");
    UpdateModel updates{path, withUpdateAddress(env)};

    std::unique_ptr<AgreementView> show(const QString& language, bool reading)
    {
        auto view = std::make_unique<AgreementView>(updates, language, reading);
        view->show();
        view->activateWindow();
        return view;
    }
};

TEST_F(Agreeing, AcceptWaitsForAChoiceAndStoresIt)
{
    for (const int choice : {1, 0}) {
        SCOPED_TRACE(choice);
        // Both rounds use one path. The answer stored in the first round is removed, and a new
        // model made, so that the second starts unanswered too.
        QFile::remove(path);
        UpdateModel fresh(path, withUpdateAddress(env));
        AgreementView view(fresh, QStringLiteral("en"), false);
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        view.choices()->button(choice)->setFocus();
        ASSERT_TRUE(view.choices()->exclusive());
        // An exclusive group with nothing checked means that neither answer is suggested in
        // advance.
        EXPECT_EQ(view.choices()->checkedButton(), nullptr);
        EXPECT_FALSE(view.acceptButton()->isEnabled());
        // The key goes to the choice that has the focus, not to the accept button, so the view
        // itself has to ignore Return while nothing is chosen.
        QTest::keyClick(view.choices()->button(choice), Qt::Key_Return);
        EXPECT_FALSE(fresh.isAccepted());

        view.choices()->button(choice)->click();
        EXPECT_TRUE(view.acceptButton()->isEnabled());
        // Return accepts once a choice is made, as the button does.
        if (choice == 1)
            QTest::keyClick(view.choices()->button(choice), Qt::Key_Return);
        else
            view.acceptButton()->click();
        EXPECT_TRUE(fresh.isAccepted());
        // Both answers accept the agreement; they differ only in update checks. Button 1 gives
        // true and button 0 gives false.
        EXPECT_EQ(fresh.state().updateChecks, choice == 1);
        // Loaded from the file again, so that a change made in memory alone would not pass.
        const AgreementState stored = AgreementState::load(path);
        EXPECT_EQ(stored.acceptedVersion, 3);
        EXPECT_EQ(stored.updateChecks, choice == 1);
    }
}

TEST_F(Agreeing, QuitStoresNothing)
{
    auto view = show(QStringLiteral("en"), false);
    int quits = 0;
    QObject::connect(view.get(), &AgreementView::quitRequested, [&] { ++quits; });
    // A choice is made before quitting, which shows that choosing alone does not reach the file.
    view->choices()->button(1)->click();
    view->quitButton()->click();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(updates.isAccepted());
}

TEST_F(Agreeing, ReadingHasNoQuestionAndClosesOnly)
{
    auto view = show(QStringLiteral("en"), true);
    // In the reading form these accessors return null, so code that serves both forms must check
    // them before use.
    EXPECT_EQ(view->choices(), nullptr);
    EXPECT_EQ(view->acceptButton(), nullptr);
    EXPECT_EQ(view->quitButton(), nullptr);
    int closes = 0;
    QObject::connect(view.get(), &AgreementView::closeRequested, [&] { ++closes; });
    view->closeButton()->click();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(Agreeing, TextInTheLanguageSelectableNotEditable)
{
    for (const QString& language : {QStringLiteral("da"), QStringLiteral("en"), QStringLiteral("de")}) {
        SCOPED_TRACE(language.toStdString());
        auto view = show(language, true);
        const QString shown = view->text()->toPlainText();
        for (const Agreement::Section& section : Agreement::sections(language, true)) {
            EXPECT_TRUE(shown.contains(section.title));
            EXPECT_TRUE(shown.contains(section.body));
        }
        EXPECT_TRUE(view->text()->isReadOnly());
        EXPECT_TRUE(view->text()->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Nothing that would show a text caret.
        EXPECT_FALSE(view->text()->textInteractionFlags() & (Qt::TextEditable | Qt::TextSelectableByKeyboard));
        view->text()->setFocus();
        QTest::keyClicks(view->text(), QStringLiteral("xyz"));
        EXPECT_EQ(view->text()->toPlainText(), shown);
        // Select all and copy have to work although the flag for selecting by keyboard is off, and
        // the clipboard must hold the whole text.
        QTest::keyClick(view->text(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view->text(), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);
    }
    const auto danish = show(QStringLiteral("da"), true);
    EXPECT_TRUE(danish->text()->toPlainText().startsWith(Agreement::sections(QStringLiteral("da"), true).first().title));
    // If both languages had the same title, the check above would pass with the wrong language
    // shown.
    EXPECT_NE(Agreement::sections(QStringLiteral("da"), true).first().title,
        Agreement::sections(QStringLiteral("en"), true).first().title);
}

} // namespace
