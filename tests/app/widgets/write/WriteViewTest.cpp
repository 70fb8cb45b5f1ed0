/*
 * Drives a real write page with scripted chat answers and compares what its widgets show with what
 * the model holds. The first two tests call the page's static text helpers without a window. The
 * others share a fixture in which the page, its model and the chat are wired together, so typed
 * text goes from editor to model and a finished run comes back as panes, lists and highlighted
 * text. An answer has to be queued before run() is called, and results are read after waiting for
 * the model to finish.
 */
#include "AppTestSupport.h"
#include "models/Background.h"
#include "models/MemoryModel.h"
#include "models/SpeechModel.h"
#include "models/WriteModel.h"
#include "widgets/write/WriteView.h"

#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// A text made up of blanks and breaks gets a bare symbol for each character, so " \n " becomes
// three symbols in a row. Once ordinary letters surround a break, its symbol is set off by spaces
// and the plain blanks stay as they are.
TEST(WriteText, VisibleMakesBreaksAndBlanksReadable)
{
    struct Case {
        QString text;
        QString shown;
    };
    const Case cases[] = {
        {QStringLiteral("\n"), QStringLiteral("\u23CE")},
        {QStringLiteral(" "), QStringLiteral("\u2423")},
        {QStringLiteral(" \n "), QStringLiteral("\u2423\u23CE\u2423")},
        {QStringLiteral("to\nord"), QStringLiteral("to \u23CE ord")},
        {QStringLiteral("ord"), QStringLiteral("ord")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(WriteView::visible(c.text), c.shown);
    }
}

// The word before a change is looked up by the change's id, not by its position. In "hej du" to
// "hej, du" the comma follows "hej"; in "a b" to "x b" the change opens the text, so the expected
// word is empty.
TEST(WriteText, WordsBeforeEachChange)
{
    struct Case {
        QString original;
        QString revised;
        QStringList words; // in the order of the changes
    };
    const Case cases[] = {
        {QStringLiteral("hej du"), QStringLiteral("hej, du"), {QStringLiteral("hej")}},
        {QStringLiteral("a b"), QStringLiteral("x b"), {QString()}},
        {QStringLiteral("jeg er glad"), QStringLiteral("jeg er glad."), {QStringLiteral("glad")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revised.toStdString());
        const TextDiff diff(c.original, c.revised);
        const auto words = WriteView::wordsBefore(diff);
        const auto changes = diff.changes();
        // The counts have to agree before the loop, which uses the index of a change to reach into
        // the expected words.
        ASSERT_EQ(qsizetype(changes.size()), c.words.size());
        for (size_t i = 0; i < changes.size(); ++i)
            EXPECT_EQ(words.value(changes[i].id), c.words[qsizetype(i)]);
    }
}

// Members are built from top to bottom: the chat needs the environment, and the view takes
// references to the model, the chat and the speech model. Keep the view last.
struct WritePage : ::testing::Test {
    TestEnv env;
    ScriptedChat s{env};
    WriteModel model;
    SpeechModel speech {nullptr, nullptr};
    std::unique_ptr<WriteView> view;

    WritePage()
    {
        s.chat->memory().setEnabled(false);
        // The model gets a raw pointer while the fixture's chat stays the owner, so the chat has
        // to outlive the model.
        model.chat = s.chat.get();
        view = std::make_unique<WriteView>(model, *s.chat, speech);
        view->resize(820, 640);
        // A child widget counts as visible only when its window is shown, so the isVisible()
        // checks in the tests depend on this call.
        view->show();
    }
    ~WritePage() override
    {
        // The page goes first, while everything it refers to still exists. The wait then happens
        // with the chat and the model still alive, before the members are destroyed.
        view.reset();
        Background::waitForIdle();
    }
};

TEST_F(WritePage, AProofreadingShowsItsChangesAndTheKeptText)
{
    EXPECT_EQ(view->pane(), QStringLiteral("placeholder"));
    // With no input there is nothing to work on, so the task buttons start disabled and the first
    // typed text enables them.
    for (QToolButton* button : view->taskButtons())
        EXPECT_FALSE(button->isEnabled());
    QTest::keyClicks(view->editor(), QStringLiteral("hej du"));
    EXPECT_EQ(model.input(), QStringLiteral("hej du"));
    for (QToolButton* button : view->taskButtons())
        EXPECT_TRUE(button->isEnabled());

    s.scripted->answer(QStringLiteral("hej, du"));
    model.run(WritingTask::proofread());
    // Checked right after run(), before the wait below, to catch the page in its running state:
    // stop is offered and the text being worked on cannot be edited.
    EXPECT_TRUE(view->stopButton()->isVisible());
    EXPECT_TRUE(view->editor()->isReadOnly());
    ASSERT_TRUE(waitFor([&] { return !model.isRunning(); }));
    ASSERT_EQ(view->pane(), QStringLiteral("corrections"));
    EXPECT_EQ(view->highlightedView()->toPlainText(), model.result());
    auto* items = qobject_cast<QStandardItemModel*>(view->changeList()->model());
    ASSERT_EQ(items->rowCount(), 1);
    EXPECT_FALSE(items->item(0)->data(Qt::AccessibleTextRole).toString().isEmpty());
    EXPECT_TRUE(view->copyButton()->isVisible());

    // Refusing the one change leaves no accepted changes, so the result falls back from "hej, du"
    // to the original "hej du".
    items->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(model.accepted().isEmpty());
    EXPECT_EQ(view->highlightedView()->toPlainText(), QStringLiteral("hej du"));
    // Using the result writes it to the editor and closes the corrections, which brings the
    // placeholder back.
    QTest::mouseClick(view->useButton(), Qt::LeftButton);
    EXPECT_EQ(view->editor()->toPlainText(), QStringLiteral("hej du"));
    EXPECT_EQ(view->pane(), QStringLiteral("placeholder"));
}

// A toggle redraws only the changes whose state moved; what shows must match
// a page that draws the same state whole, wording and highlighting alike.
TEST_F(WritePage, TogglesMatchAWholeDrawing)
{
    // Two lines of input take two scripted answers, queued in the order of the lines.
    model.setInput(QStringLiteral("jeg bor i aarhus og har en hund\nden hedder bob"));
    s.scripted->answer(QStringLiteral("Jeg bor i Aarhus, og jeg har hund."));
    s.scripted->answer(QStringLiteral("Den hedder Bob."));
    model.run(WritingTask::proofread());
    ASSERT_TRUE(waitFor([&] { return !model.isRunning(); }));
    ASSERT_TRUE(model.diff());
    const auto changes = model.diff()->changes();
    // The toggle order below uses indices up to 4, so at least five changes are needed.
    ASSERT_GE(changes.size(), 5u);
    // Each of the five indices occurs twice, so every one of these changes is switched off and on
    // again, with different mixtures of states in between.
    const int order[] = {0, 3, 1, 0, 4, 2, 3, 1, 4, 2};
    for (const int at : order) {
        model.toggle(changes[size_t(at)].id);
        ASSERT_EQ(view->highlightedView()->toPlainText(), model.result());
        // A new page on the same model has no earlier drawing to build on. Comparing HTML also
        // catches wrong highlighting that plain text would hide.
        WriteView whole(model, *s.chat, speech);
        EXPECT_EQ(view->highlightedView()->document()->toHtml(), whole.highlightedView()->document()->toHtml());
    }
}

TEST_F(WritePage, AHandedOverTextIsOneUndoableEdit)
{
    QTest::keyClicks(view->editor(), QStringLiteral("egen"));
    // The tags have to arrive as literal characters. One undo then has to bring back the whole
    // typed text, and the model has to follow the editor back.
    model.receive(QStringLiteral("<b>fremmed</b>"), std::nullopt);
    EXPECT_EQ(view->editor()->toPlainText(), QStringLiteral("<b>fremmed</b>"));
    view->editor()->undo();
    EXPECT_EQ(view->editor()->toPlainText(), QStringLiteral("egen"));
    EXPECT_EQ(model.input(), QStringLiteral("egen"));
}

TEST_F(WritePage, AFailureShowsOnlyTheMessage)
{
    model.setErrorMessage(QStringLiteral("<i>fejl</i>"));
    EXPECT_EQ(view->pane(), QStringLiteral("error"));
    EXPECT_EQ(view->errorLabel()->text(), QStringLiteral("<i>fejl</i>"));
    // text() returns the same string however the label draws it, so the format is what shows that
    // the tags are not interpreted.
    EXPECT_EQ(view->errorLabel()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(view->copyButton()->isVisible());
}

// What the engine makes while the GUI thread is busy is drawn in one go, and
// what shows is the whole output, free or busy.
TEST_F(WritePage, AStreamIsDrawnOncePerPass)
{
    for (const bool busy : {true, false}) {
        SCOPED_TRACE(busy ? "busy" : "free");
        model.setInput(QStringLiteral("En lang tekst om vejret i dag."));
        s.scripted->answer(QStringLiteral("Vejret i dag er godt, og i morgen bliver det endnu bedre."));
        model.run(WritingTask::summarize());
        // Counting starts after run() has returned, so what run() itself changes in the document
        // is left out. The comparison yields 0 or 1, so a signal that moves no characters adds
        // nothing.
        int draws = 0;
        const auto counting = QObject::connect(view->outputView()->document(), &QTextDocument::contentsChange,
                                               [&](int, int removed, int added) { draws += removed + added > 0; });
        // Blocking here keeps this thread from drawing while the answer is made, so the pieces
        // pile up for a single draw. In the free case the number of draws depends on timing and is
        // not checked.
        if (busy)
            Background::waitForIdle();
        ASSERT_TRUE(waitFor([&] { return model.hasResult(); }));
        // The lambda holds a reference to this round's counter, so it must be disconnected before
        // the counter goes out of scope.
        QObject::disconnect(counting);
        EXPECT_EQ(view->outputView()->toPlainText(), model.output());
        if (busy) {
            EXPECT_EQ(draws, 1);
        }
    }
}

// The list draws its changes in colour: the dropped wording red, the new green.
TEST_F(WritePage, TheChangeListDrawsRemovedRedAndAddedGreen)
{
    model.setInput(QStringLiteral("hej du"));
    s.scripted->answer(QStringLiteral("hej, du"));
    model.run(WritingTask::proofread());
    ASSERT_TRUE(waitFor([&] { return !model.isRunning(); }));
    ASSERT_EQ(view->pane(), QStringLiteral("corrections"));
    const QImage image = view->changeList()->viewport()->grab().toImage();
    int red = 0;
    int green = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts when one channel is strong and the other two are weak: (220, 40, 40)
            // adds one to red, while grey or black text adds to neither count.
            red += c.red() > 180 && c.green() < 90 && c.blue() < 90;
            green += c.green() > 110 && c.red() < 80 && c.blue() < 120;
        }
    }
    EXPECT_GT(red, 5);
    EXPECT_GT(green, 5);
}

} // namespace
