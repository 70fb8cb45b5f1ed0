/*
 * Runs a RichTextController against a shown text view and reads the outcome back from the document
 * as block kinds and levels, as Markdown and as the inline style of single characters. Each test,
 * and each row of a table, gets an editor of its own, so no caret, undo step or style carries
 * over. Formatting is asked for by direct calls on the controller or by key presses sent to the
 * view, which reach the controller only while the view has one set. Signal spies check that an
 * edit and a mere change of state are announced separately.
 */
#include "NoteEditorFixture.h"

#include <QAction>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using Kind = NoteBlockKind;

// Gives the style of the character at the position. A cursor's charFormat() describes the
// character before it, hence the + 1: position 0 is read from a cursor at 1. QTextCursor takes a
// document it may change, so the const is cast away, though nothing is written here.
int styleAt(const QTextDocument* document, int position)
{
    QTextCursor cursor(const_cast<QTextDocument*>(document));
    cursor.setPosition(position + 1);
    return NoteStyle::inlineStyle(cursor.charFormat());
}

// A toggle on a mixed selection turns the style on for all of it; only when all of it has the
// style does the next toggle take it off.
TEST(RichTextController, BoldOnAHalfBoldSelectionAndBack)
{
    NoteEditorFixture f;
    f.load(QStringLiteral("ab**cd**ef\n"));
    f.caret(0, 1, 4); // "bcde"
    f.controller.toggle(NoteRun::bold);
    EXPECT_EQ(f.markdown(), QStringLiteral("a**bcde**f\n"));
    EXPECT_TRUE(f.controller.inlineStyle() & NoteRun::bold);
    // Written into the document for assistive technology too.
    QTextCursor at(f.document());
    // Reads "b", which was plain in the loaded note, so the weight found here can only come from
    // the toggle.
    at.setPosition(2);
    EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold);
    f.controller.toggle(NoteRun::bold);
    EXPECT_EQ(f.markdown(), QStringLiteral("abcdef\n"));
    // One undo step each.
    f.key(Qt::Key_Z, Qt::ControlModifier);
    // One undo takes back the second toggle alone, so the note is bold again and not as loaded.
    EXPECT_EQ(f.markdown(), QStringLiteral("a**bcde**f\n"));
}

// With nothing selected there is no text to change: the toggle sets the style for typing, so the
// Markdown stays and no edit is published.
TEST(RichTextController, ItalicWithoutSelectionIsForTheNextText)
{
    NoteEditorFixture f;
    f.load(QStringLiteral("plain\n"));
    f.caret(0);
    QSignalSpy edited(f.editor, &RichTextEditor::edited);
    f.controller.toggle(NoteRun::italic);
    EXPECT_EQ(f.markdown(), QStringLiteral("plain\n"));
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(f.controller.inlineStyle(), NoteRun::italic);
    f.type(QStringLiteral("xy"));
    // "plain" fills positions 0 to 4, so "x" and "y" stand at 5 and 6, and the "n" at 4 must stay
    // plain.
    EXPECT_EQ(styleAt(f.document(), 5), NoteRun::italic);
    EXPECT_EQ(styleAt(f.document(), 6), NoteRun::italic);
    EXPECT_EQ(styleAt(f.document(), 4), 0);
}

struct BlockCase {
    const char* name;
    TestBlock before;
    Kind requested;
    const char* after;
};

// Asking for the kind a block already has makes it body text at level 0, and a done task counts as
// a task here. A change between list kinds keeps the level, while a change to a heading or quote
// drops it to 0.
TEST(RichTextController, ToggleBlockTable)
{
    const BlockCase cases[] = {
        {"checklist on a done task", {Kind::taskDone, 1, "a"}, Kind::task, "paragraph/0:a"},
        {"checklist on an open task", {Kind::task, 0, "a"}, Kind::task, "paragraph/0:a"},
        {"checklist on a bullet keeps its level", {Kind::bullet, 2, "a"}, Kind::task, "task/2:a"},
        {"bullet on a numbered item", {Kind::numbered, 1, "a"}, Kind::bullet, "bullet/1:a"},
        {"bullet on a bullet", {Kind::bullet, 1, "a"}, Kind::bullet, "paragraph/0:a"},
        {"numbered on body text", {Kind::paragraph, 0, "a"}, Kind::numbered, "numbered/0:a"},
        {"quote on a heading", {Kind::h1, 0, "a"}, Kind::quote, "quote/0:a"},
        {"h2 on h2", {Kind::h2, 0, "a"}, Kind::h2, "paragraph/0:a"},
        {"h2 on a nested item resets the level", {Kind::bullet, 3, "a"}, Kind::h2, "h2/0:a"},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        NoteEditorFixture f;
        // The item gets one parent per level above it, so its block number equals its level: at
        // level 2 it is block 2, after the parents at 0 and 1.
        f.build(nestedItem(c.before));
        f.caret(c.before.indent);
        // Told directly, so the toggle starts from the block at the caret whether or not the view
        // has announced the move.
        f.controller.selectionChanged();
        f.controller.toggleBlock(c.requested);
        // Only the item is compared, as the blocks above it are just the parents its level needs.
        EXPECT_EQ(f.blocks().split(QStringLiteral(" | ")).last(), QLatin1String(c.after));
    }
}

TEST(RichTextController, HeadingOverThreeItemsResetsTheirLevels)
{
    NoteEditorFixture f;
    f.build({{Kind::bullet, 0, "a"}, {Kind::bullet, 1, "b"}, {Kind::numbered, 2, "c"}});
    QTextCursor all(f.document());
    all.select(QTextCursor::Document);
    f.view()->setTextCursor(all);
    f.controller.setBlock(Kind::h2);
    EXPECT_EQ(f.blocks(), QStringLiteral("h2/0:a | h2/0:b | h2/0:c"));
    // The middle block, where neither end of the selection stands, also gets Qt's own heading
    // level.
    EXPECT_EQ(f.document()->findBlockByNumber(1).blockFormat().headingLevel(), 2);
}

TEST(RichTextController, IndentClampsAndNeedsAList)
{
    NoteEditorFixture f;
    // At 5 under an item at 5, so that it may go one level deeper.
    QList<TestBlock> blocks = nestedItem({Kind::bullet, 6, "a"});
    // nestedItem() gave parents at 0 to 5, so the item is block 6 and stands beside the parent at
    // 5 until it is indented.
    blocks.last().indent = 5;
    f.build(blocks);
    f.caret(6);
    const auto item = [&f] { return f.blocks().split(QStringLiteral(" | ")).last(); };
    // Three steps asked, one taken: 5 becomes 6, and 6 is the deepest level.
    for (int i = 0; i < 3; ++i)
        f.controller.shiftIndent(1);
    EXPECT_EQ(item(), QStringLiteral("bullet/6:a"));
    // Nine steps for six levels, so the last three must stop at 0.
    for (int i = 0; i < 9; ++i)
        f.controller.shiftIndent(-1);
    EXPECT_EQ(item(), QStringLiteral("bullet/0:a"));
    f.controller.setBlock(Kind::paragraph);
    // Body text has no level, so the request changes nothing.
    f.controller.shiftIndent(1);
    EXPECT_EQ(item(), QStringLiteral("paragraph/0:a"));
}

TEST(RichTextController, QuoteOnTheEmptyLastLine)
{
    NoteEditorFixture f;
    f.load(QStringLiteral("a\n"));
    f.caret(0);
    f.key(Qt::Key_Return);
    // The new block holds no text that could carry a format, so the kind must be set on the block
    // itself and still be there when "q" is typed.
    f.controller.setBlock(Kind::quote);
    EXPECT_EQ(f.blocks(), QStringLiteral("paragraph/0:a | quote/0:"));
    EXPECT_EQ(f.controller.blockKind(), Kind::quote);
    f.type(QStringLiteral("q"));
    EXPECT_EQ(f.markdown(), QStringLiteral("a\n\n> q\n"));
}

TEST(RichTextController, DictationGetsASpaceAfterAWordOnly)
{
    struct Case {
        const char* name;
        QList<TestBlock> blocks;
        int block;
        int offset;
        const char* after;
    };
    // What counts is the character before the caret in the same block: a letter gets a space after
    // it, while a space, the start of the note or the start of a block gets none. No space is
    // added behind the dictated word, hence "twoone".
    const Case cases[] = {
        {"after a letter", {{Kind::paragraph, 0, "one"}}, 0, -1, "paragraph/0:one two"},
        {"after a space", {{Kind::paragraph, 0, "one "}}, 0, -1, "paragraph/0:one two"},
        {"at the start", {{Kind::paragraph, 0, "one"}}, 0, 0, "paragraph/0:twoone"},
        {"after a line break", {{Kind::paragraph, 0, "one"}, {Kind::bullet, 0, ""}}, 1, 0,
         "paragraph/0:one | bullet/0:two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoteEditorFixture f;
        f.build(c.blocks);
        f.caret(c.block, c.offset);
        QSignalSpy edited(f.editor, &RichTextEditor::edited);
        f.controller.insertDictation(QStringLiteral("two"));
        EXPECT_EQ(f.blocks(), QLatin1String(c.after));
        // The added space and the word are published as one edit.
        EXPECT_EQ(edited.count(), 1);
    }
}

TEST(RichTextController, AnnouncesEverySelectionChange)
{
    NoteEditorFixture f;
    f.build({{Kind::paragraph, 0, "a"}, {Kind::taskDone, 2, "b"}});
    QSignalSpy changed(&f.controller, &RichTextController::stateChanged);
    f.caret(1, 0);
    // Moving the caret may announce more than one change, so only a minimum is checked.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(f.controller.blockKind(), Kind::taskDone);
    EXPECT_EQ(f.controller.currentIndent(), 2);
    // A direct call announces exactly once, even though the caret has not moved since.
    const int before = changed.count();
    f.controller.selectionChanged();
    EXPECT_EQ(changed.count(), before + 1);
}

struct KeyEquivalent {
    const char* name;
    // The key as the layout reports it with Shift held: the 8 key arrives as an asterisk on one
    // layout and as a parenthesis on another.
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    TestBlock before;
    const char* after;
    int style; // expected inline style of the selection
};

// Modifiers must match exactly: one more Shift or Meta and the combination does nothing to the
// kind or style.
TEST(RichTextController, KeyEquivalents)
{
    const auto cs = Qt::ControlModifier | Qt::ShiftModifier;
    const auto ca = Qt::ControlModifier | Qt::AltModifier;
    const Kind p = Kind::paragraph;
    const KeyEquivalent cases[] = {
        {"Ctrl+B", Qt::Key_B, Qt::ControlModifier, {p, 0, "ab"}, "paragraph/0:ab", NoteRun::bold},
        {"Ctrl+I", Qt::Key_I, Qt::ControlModifier, {p, 0, "ab"}, "paragraph/0:ab", NoteRun::italic},
        {"Ctrl+Shift+X", Qt::Key_X, cs, {p, 0, "ab"}, "paragraph/0:ab", NoteRun::strike},
        {"Ctrl+Shift+B is no key", Qt::Key_B, cs, {p, 0, "ab"}, "paragraph/0:ab", 0},
        {"Ctrl+Shift+L", Qt::Key_L, cs, {p, 0, "ab"}, "task/0:ab", 0},
        {"Ctrl+Shift+L on a done task", Qt::Key_L, cs, {Kind::taskDone, 0, "ab"}, "paragraph/0:ab", 0},
        {"Ctrl+Shift+8, US *", Qt::Key_Asterisk, cs, {p, 0, "ab"}, "bullet/0:ab", 0},
        {"Ctrl+Shift+8, Danish (", Qt::Key_ParenLeft, cs, {p, 0, "ab"}, "bullet/0:ab", 0},
        {"Ctrl+Shift+7, Danish /", Qt::Key_Slash, cs, {p, 0, "ab"}, "numbered/0:ab", 0},
        {"Ctrl+Shift+7, US &", Qt::Key_Ampersand, cs, {p, 0, "ab"}, "numbered/0:ab", 0},
        {"Ctrl+Alt+1", Qt::Key_1, ca, {p, 0, "ab"}, "h1/0:ab", 0},
        {"Ctrl+Alt+3 on h3", Qt::Key_3, ca, {Kind::h3, 0, "ab"}, "paragraph/0:ab", 0},
        {"Ctrl+Alt+0", Qt::Key_0, ca, {Kind::quote, 0, "ab"}, "paragraph/0:ab", 0},
        {"Ctrl+Alt+Shift+1 is no key", Qt::Key_1, ca | Qt::ShiftModifier, {p, 0, "ab"}, "paragraph/0:ab", 0},
        {"Ctrl+Alt+Meta+2 is no key", Qt::Key_2, ca | Qt::MetaModifier, {p, 0, "ab"}, "paragraph/0:ab", 0},
    };
    for (const KeyEquivalent& c : cases) {
        SCOPED_TRACE(c.name);
        NoteEditorFixture f;
        f.build({c.before});
        // Selects both characters, so an inline style is applied to text and not kept for the next
        // typing.
        f.caret(0, 0, 2);
        f.controller.selectionChanged();
        f.key(c.key, c.modifiers);
        // Ctrl+Alt is AltGr to a text edit, which may type the digit.
        EXPECT_EQ(f.blocks().section(u':', 0, 0), QString::fromLatin1(c.after).section(u':', 0, 0));
        // Position 0 holds a character even if a typed digit has replaced the selection.
        EXPECT_EQ(styleAt(f.document(), 0), c.style);
    }
}

TEST(RichTextController, KeyEquivalentWinsOverAWindowAction)
{
    NoteEditorFixture f;
    QAction action(&f.window);
    action.setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_1));
    f.window.addAction(&action);
    QSignalSpy triggered(&action, &QAction::triggered);
    f.build({{Kind::paragraph, 0, "ab"}});
    f.caret(0);
    // Qt matches a window's shortcuts only while that window is active; without this wait the
    // action could stay silent for the wrong reason, and the zero below would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window));
    f.view()->setFocus();
    f.key(Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(f.blocks(), QStringLiteral("h1/0:ab"));
    EXPECT_EQ(triggered.count(), 0);
    // Without a controller the key is the window's.
    f.view()->setController(nullptr);
    // The same key now reaches the window's action, which shows that it was the controller that
    // held it back before.
    f.key(Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(triggered.count(), 1);
}

} // namespace
