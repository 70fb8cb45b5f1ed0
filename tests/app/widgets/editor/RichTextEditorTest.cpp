/*
 * Feeds the shown editor real key presses, clicks and clipboard data and compares the blocks, the
 * Markdown and the published edits with what is expected. Most tests are tables whose rows each
 * start a fresh fixture, place the caret, do one thing and compare the whole note as text. Two
 * rules run through them: what the editor shows must be what its Markdown reads back as, checked
 * by loading the result into a second editor, and changes that follow from one action must be
 * undone with it. Loading and restyling must change the look only and publish nothing.
 */
#include "NoteEditorFixture.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QTextBrowser>
#include <QMimeData>
#include <QSignalSpy>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Kind = NoteBlockKind;

// In body text, Space after a known prefix at the block's start removes the prefix and gives the
// block its kind. The table also marks the limits: up to three hashes, up to three digits before a
// dot or parenthesis, and only a small x for a done task.
TEST(RichTextEditor, MarkdownPrefixAndSpaceMakeABlock)
{
    struct Case {
        const char* typed;
        const char* blocks; // after the space
    };
    const Case cases[] = {
        {"-", "bullet/0:"},       {"*", "bullet/0:"},         {"+", "bullet/0:"},
        {"[]", "task/0:"},        {"[ ]", "task/0:"},         {"-[]", "task/0:"},
        {"- []", "task/0:"},      {"- [ ]", "task/0:"},       {"[x]", "taskDone/0:"},
        {"- [x]", "taskDone/0:"}, {"#", "h1/0:"},             {"##", "h2/0:"},
        {"###", "h3/0:"},         {">", "quote/0:"},          {"```", "code/0:"},
        {"1.", "numbered/0:"},    {"12)", "numbered/0:"},     {"123.", "numbered/0:"},
        // Not prefixes: these stay text.
        {"####", "paragraph/0:#### "}, {"[X]", "paragraph/0:[X] "}, {"1234.", "paragraph/0:1234. "},
        {"a.", "paragraph/0:a. "},     {"x-", "paragraph/0:x- "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        NoteEditorFixture f;
        // Typed at once: "- " alone would already make a bullet.
        QTextCursor cursor = f.view()->textCursor();
        // Goes in through a cursor and not as key presses, so no Space is handled before the one
        // under test, not even the one inside "- [ ]".
        cursor.insertText(QString::fromUtf8(c.typed));
        f.view()->setTextCursor(cursor);
        // Drops the undo step of the inserted prefix, so the undo below can only take back what
        // Space did.
        f.document()->clearUndoRedoStacks();
        f.key(Qt::Key_Space);
        EXPECT_EQ(f.blocks(), QLatin1String(c.blocks));
        // An expected text ending in a colon means an empty block, so the prefix was taken. The
        // rows that stay text end in the typed space and skip these checks.
        if (QLatin1String(c.blocks).endsWith(u':')) {
            EXPECT_EQ(f.view()->textCursor().position(), 0);
            // Undo gives the prefix back as text.
            f.key(Qt::Key_Z, Qt::ControlModifier);
            // The prefix comes back without the Space that triggered the change.
            EXPECT_EQ(f.blocks(), QStringLiteral("paragraph/0:") + QString::fromUtf8(c.typed));
        }
    }
}

// The same "- " that starts a list in body text is plain text in an item, even an empty one, and
// leaves its kind and level alone.
TEST(RichTextEditor, PrefixInsideAnItemStaysText)
{
    NoteEditorFixture f;
    f.build(nestedItem({Kind::bullet, 1, QString()}));
    f.caret(1);
    f.type(QStringLiteral("- x"));
    EXPECT_EQ(f.blocks(), QStringLiteral("bullet/0:p | bullet/1:- x"));
}

// One key press on a built note. The block, offset and length go to caret(): offset -1 is the
// block's end, and a length above 0 selects that many characters, where a break between blocks
// counts as one.
struct KeyCase {
    const char* name;
    QList<TestBlock> blocks;
    int block;
    int offset;
    int length;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* expected;
};

// Compares the whole note and not just the block at the caret, so a change spilling into a
// neighbour fails the row too.
void runKeyCases(const QList<KeyCase>& cases)
{
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        NoteEditorFixture f;
        f.build(c.blocks);
        f.caret(c.block, c.offset, c.length);
        f.key(c.key, c.modifiers);
        EXPECT_EQ(f.blocks().toStdString(), c.expected);
    }
}

// Return carries on a list, quote or code block with its own kind, though a done task is followed
// by an open one. A heading is followed by body text, which also takes the rest of a heading split
// in the middle. On an empty item it adds no block: the item goes up one level, or becomes body
// text at level 0, and an empty quote ends likewise.
TEST(RichTextEditor, ReturnPerKind)
{
    const auto p = Kind::paragraph;
    // A soft break is this character inside the block's text, so those rows expect no further
    // block.
    const QString ls(QChar::LineSeparator);
    // The table must be written inside the call: a row holds a bare pointer, and the text behind
    // qPrintable() lives only until the end of the full expression, which here lasts until all
    // rows have run.
    runKeyCases({
        {"body text splits", {{p, 0, "ab"}}, 0, 1, 0, Qt::Key_Return, {}, "paragraph/0:a | paragraph/0:b"},
        {"heading end", {{Kind::h2, 0, "Title"}}, 0, -1, 0, Qt::Key_Return, {}, "h2/0:Title | paragraph/0:"},
        {"heading middle", {{Kind::h2, 0, "Title"}}, 0, 2, 0, Qt::Key_Return, {}, "h2/0:Ti | paragraph/0:tle"},
        {"item continues", nestedItem({Kind::bullet, 1, "a"}), 1, -1, 0, Qt::Key_Return, {},
         "bullet/0:p | bullet/1:a | bullet/1:"},
        {"empty nested item outdents",
         {{Kind::bullet, 0, "a"}, {Kind::bullet, 2, ""}}, 1, -1, 0, Qt::Key_Return, {}, "bullet/0:a | bullet/1:"},
        {"empty top item ends the list",
         {{Kind::numbered, 0, "a"}, {Kind::numbered, 0, ""}}, 1, -1, 0, Qt::Key_Return, {},
         "numbered/0:a | paragraph/0:"},
        {"a space is no empty item", {{Kind::bullet, 0, " "}}, 0, -1, 0, Qt::Key_Return, {}, "bullet/0:  | bullet/0:"},
        {"done task gives an open one", nestedItem({Kind::taskDone, 1, "x"}), 1, -1, 0, Qt::Key_Return, {},
         "bullet/0:p | taskDone/1:x | task/1:"},
        {"quote continues", {{Kind::quote, 0, "q"}}, 0, -1, 0, Qt::Key_Return, {}, "quote/0:q | quote/0:"},
        {"empty quote ends", {{p, 0, "a"}, {Kind::quote, 0, ""}}, 1, -1, 0, Qt::Key_Return, {}, "paragraph/0:a | paragraph/0:"},
        {"code continues", {{Kind::code, 0, "c"}}, 0, -1, 0, Qt::Key_Return, {}, "code/0:c | code/0:"},
        {"divider gives body text", {{Kind::rule, 0, ""}, {p, 0, "x"}}, 0, -1, 0, Qt::Key_Return, {},
         "rule/0: | paragraph/0: | paragraph/0:x"},
        {"selection is replaced", {{Kind::bullet, 0, "abc"}}, 0, 1, 1, Qt::Key_Return, {}, "bullet/0:a | bullet/0:c"},
        {"selection over an item's text", {{Kind::bullet, 0, "ab"}}, 0, 0, 2, Qt::Key_Return, {}, "bullet/0: | bullet/0:"},
        {"soft break in body text", {{p, 0, "ab"}}, 0, 1, 0, Qt::Key_Return, Qt::ShiftModifier,
         qPrintable(QStringLiteral("paragraph/0:a") + ls + u'b')},
        {"soft break in an item", nestedItem({Kind::bullet, 2, "ab"}), 2, 1, 0, Qt::Key_Return, Qt::ShiftModifier,
         qPrintable(QStringLiteral("bullet/0:p | bullet/1:p | bullet/2:a") + ls + u'b')},
        {"no soft break in a heading", {{Kind::h1, 0, "T"}}, 0, -1, 0, Qt::Key_Return, Qt::ShiftModifier,
         "h1/0:T | paragraph/0:"},
    });
}

// At a block's start Backspace first takes away formatting, one step per press: an item at level 2
// goes to 1, an item at 0, a heading or a quote becomes body text, and the break above is kept.
// Only body text joins the block before it. With a selection, or the caret further in, it deletes
// characters as usual.
TEST(RichTextEditor, BackspaceAtABlockStart)
{
    const auto p = Kind::paragraph;
    runKeyCases({
        {"heading becomes body text, break kept", {{p, 0, "x"}, {Kind::h1, 0, "T"}}, 1, 0, 0, Qt::Key_Backspace, {},
         "paragraph/0:x | paragraph/0:T"},
        {"nested item outdents", {{Kind::bullet, 0, "a"}, {Kind::bullet, 2, "b"}}, 1, 0, 0, Qt::Key_Backspace, {},
         "bullet/0:a | bullet/1:b"},
        {"top item becomes body text", {{p, 0, "x"}, {Kind::task, 0, "b"}}, 1, 0, 0, Qt::Key_Backspace, {},
         "paragraph/0:x | paragraph/0:b"},
        {"quote becomes body text", {{Kind::quote, 0, "q"}}, 0, 0, 0, Qt::Key_Backspace, {}, "paragraph/0:q"},
        {"body text joins", {{p, 0, "x"}, {p, 0, "y"}}, 1, 0, 0, Qt::Key_Backspace, {}, "paragraph/0:xy"},
        {"inside an item deletes", nestedItem({Kind::bullet, 1, "ab"}), 1, 1, 0, Qt::Key_Backspace, {},
         "bullet/0:p | bullet/1:b"},
        {"a selection is deleted", nestedItem({Kind::bullet, 1, "ab"}), 1, 0, 1, Qt::Key_Backspace, {},
         "bullet/0:p | bullet/1:b"},
    });
}

TEST(RichTextEditor, TabShiftsListItemsWithinSixLevels)
{
    const auto p = Kind::paragraph;
    // The selection row takes 7 characters: "a", "b", "c" and "d" with the three breaks between
    // them. Of these only "a" can go deeper, having "o" above it; "c" is the first item after body
    // text and stays at 0, and so does "d" below it.
    runKeyCases({
        {"indent", {{Kind::bullet, 0, "o"}, {Kind::bullet, 0, "a"}}, 1, -1, 0, Qt::Key_Tab, {},
         "bullet/0:o | bullet/1:a"},
        {"indent stops at 6", nestedItem({Kind::numbered, 6, "a"}), 6, -1, 0, Qt::Key_Tab, {},
         "bullet/0:p | bullet/1:p | bullet/2:p | bullet/3:p | bullet/4:p | bullet/5:p | numbered/6:a"},
        {"outdent", nestedItem({Kind::task, 3, "a"}), 3, 0, 0, Qt::Key_Backtab, Qt::ShiftModifier,
         "bullet/0:p | bullet/1:p | bullet/2:p | task/2:a"},
        {"outdent stops at 0", {{Kind::taskDone, 0, "a"}}, 0, 0, 0, Qt::Key_Backtab, Qt::ShiftModifier, "taskDone/0:a"},
        {"body text takes a tab", {{p, 0, "a"}}, 0, -1, 0, Qt::Key_Tab, {}, "paragraph/0:a\t"},
        {"selection shifts its items only",
         {{Kind::bullet, 0, "o"}, {Kind::bullet, 0, "a"}, {p, 0, "b"}, {Kind::bullet, 0, "c"}, {Kind::bullet, 0, "d"}},
         1, 0, 7, Qt::Key_Tab, {}, "bullet/0:o | bullet/1:a | paragraph/0:b | bullet/0:c | bullet/0:d"},
    });
}

// The note keeps no white space at the start of a line outside code, so a tab
// typed there showed an indent that was gone once the note was saved and
// opened again. What Tab leaves shown reads back the same.
TEST(RichTextEditor, TabLeavesShownWhatTheNoteReadsBack)
{
    const auto p = Kind::paragraph;
    const QString ls(QChar::LineSeparator);
    // The tab is dropped at the start of a line outside code, and that includes a line begun by a
    // soft break: offset 2 there is just past "a" and the separator. Inside a line and in code the
    // tab is kept, and on an item it changes the level.
    const struct {
        const char* name;
        QList<TestBlock> blocks;
        int offset;
        const char* shown;
    } cases[] = {
        {"body text start", {{p, 0, "a"}}, 0, "paragraph/0:a"},
        {"after a soft break", {{p, 0, "a" + ls + "b"}}, 2, "paragraph/0:a\u2028b"},
        {"heading start", {{Kind::h2, 0, "T"}}, 0, "h2/0:T"},
        {"quote start", {{Kind::quote, 0, "q"}}, 0, "quote/0:q"},
        {"inside body text", {{p, 0, "ab"}}, 1, "paragraph/0:a\tb"},
        {"code start", {{Kind::code, 0, "x"}}, 0, "code/0:\tx"},
        {"list item start", {{Kind::bullet, 0, "a"}, {Kind::bullet, 0, "b"}}, 0, "bullet/0:a | bullet/1:b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoteEditorFixture f;
        f.build(c.blocks);
        // The last block is the one tested; the list row needs an item above it before a level can
        // be gained.
        f.caret(int(c.blocks.size()) - 1, c.offset);
        f.key(Qt::Key_Tab);
        EXPECT_EQ(f.blocks(), QString::fromUtf8(c.shown));
        // Loads the saved Markdown into a second editor, so the comparison does not lean on
        // anything the first one still holds.
        NoteEditorFixture reopened;
        reopened.load(f.markdown());
        EXPECT_EQ(reopened.blocks(), f.blocks()) << "saved as " << f.markdown().toStdString();
    }
}

// The file keeps an item at most one level below the nearest shallower item
// above it, and no level for the first item after body text: every way of
// changing a level shows only what is saved and read back, and an outdented
// item takes its children along.
TEST(RichTextEditor, ListLevelsShownAreTheLevelsSaved)
{
    const auto p = Kind::paragraph, b = Kind::bullet;
    const auto tab = [](NoteEditorFixture& f) { f.key(Qt::Key_Tab); };
    const auto backtab = [](NoteEditorFixture& f) { f.key(Qt::Key_Backtab, Qt::ShiftModifier); };
    // The blank line makes two blocks of the text: "x" joins the item at the caret and "y" follows
    // as body text. That cuts the children off from their parent, so the items below "y" fall to
    // level 0.
    const auto pasteLines = [](NoteEditorFixture& f) {
        QMimeData data;
        data.setText(QStringLiteral("x\n\ny"));
        f.view()->insertFromMimeData(&data);
    };
    // "p" has the children "c" and "d" and the sibling "e". When "p" goes from 1 to 0, its
    // children follow from 2 to 1, while "e" stays at 1 and so ends up below "p".
    const QList<TestBlock> family = {{b, 0, "a"}, {b, 1, "p"}, {b, 2, "c"}, {b, 2, "d"}, {b, 1, "e"}};
    // An empty paragraph does not end a list: the item after the blank line keeps level 1 through
    // two Tabs, held there by the item at 0 above. Body text with content does end it. In the row
    // that deletes a parent's line, the 2 characters are the break after "a" and the "p", so "c"
    // and "d" move up to 1, directly under "a".
    const struct {
        const char* name;
        QList<TestBlock> blocks;
        int block, offset, length;
        std::function<void(NoteEditorFixture&)> change;
        const char* shown;
    } cases[] = {
        {"Tab on the note's first item", {{b, 0, "a"}}, 0, -1, 0, tab, "bullet/0:a"},
        {"Tab on the first item after body text", {{p, 0, "x"}, {Kind::numbered, 0, "a"}}, 1, 0, 0, tab,
         "paragraph/0:x | numbered/0:a"},
        {"Tab twice on the second item", {{b, 0, "a"}, {Kind::task, 0, "b"}}, 1, 0, 0,
         [&](NoteEditorFixture& f) { tab(f); tab(f); }, "bullet/0:a | task/1:b"},
        {"Tab after a blank line", {{b, 0, "a"}, {p, 0, ""}, {b, 1, "b"}}, 2, 0, 0,
         [&](NoteEditorFixture& f) { tab(f); tab(f); }, "bullet/0:a | paragraph/0: | bullet/1:b"},
        {"Tab over a selection", {{b, 0, "a"}, {p, 0, "b"}, {b, 0, "c"}}, 0, 0, 5, tab,
         "bullet/0:a | paragraph/0:b | bullet/0:c"},
        {"Shift+Tab on a parent", family, 1, 0, 0, backtab,
         "bullet/0:a | bullet/0:p | bullet/1:c | bullet/1:d | bullet/1:e"},
        {"Decrease Indent on a parent", family, 1, 0, 0, [](NoteEditorFixture& f) { f.controller.shiftIndent(-1); },
         "bullet/0:a | bullet/0:p | bullet/1:c | bullet/1:d | bullet/1:e"},
        {"Increase Indent on the first item", {{p, 0, "x"}, {b, 0, "a"}}, 1, 0, 0,
         [](NoteEditorFixture& f) { f.controller.shiftIndent(1); }, "paragraph/0:x | bullet/0:a"},
        {"Backspace outdents a parent", family, 1, 0, 0, [](NoteEditorFixture& f) { f.key(Qt::Key_Backspace); },
         "bullet/0:a | bullet/0:p | bullet/1:c | bullet/1:d | bullet/1:e"},
        {"Backspace makes a top parent body text", {{b, 0, "a"}, {b, 1, "c"}, {b, 2, "d"}}, 0, 0, 0,
         [](NoteEditorFixture& f) { f.key(Qt::Key_Backspace); }, "paragraph/0:a | bullet/0:c | bullet/1:d"},
        {"a parent made body text", family, 1, 0, 0,
         [](NoteEditorFixture& f) { f.controller.setBlock(Kind::paragraph); },
         "bullet/0:a | paragraph/0:p | bullet/0:c | bullet/0:d | bullet/0:e"},
        {"Return on an empty parent", {{b, 0, "a"}, {b, 1, ""}, {b, 2, "c"}}, 1, 0, 0,
         [](NoteEditorFixture& f) { f.key(Qt::Key_Return); }, "bullet/0:a | bullet/0: | bullet/1:c"},
        {"a parent's line deleted", family, 0, 1, 2, [](NoteEditorFixture& f) { f.key(Qt::Key_Delete); },
         "bullet/0:a | bullet/1:c | bullet/1:d | bullet/1:e"},
        {"lines pasted into a parent", family, 1, -1, 0, pasteLines,
         "bullet/0:a | bullet/1:px | paragraph/0:y | bullet/0:c | bullet/0:d | bullet/0:e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoteEditorFixture f;
        f.build(c.blocks);
        f.caret(c.block, c.offset, c.length);
        c.change(f);
        EXPECT_EQ(f.blocks().toStdString(), c.shown);
        NoteEditorFixture reopened;
        reopened.load(f.markdown());
        // A blank line is kept as no block of its own.
        const QString shown = f.blocks().remove(QStringLiteral("paragraph/0: | "));
        // Had a level been shown that the Markdown cannot hold, the reopened note would differ
        // here.
        EXPECT_EQ(reopened.blocks().toStdString(), shown.toStdString()) << "saved as " << f.markdown().toStdString();
        // Each level kept goes with its own edit's undo and redo.
        for (int step = 0; step < 4 && f.document()->isUndoAvailable(); ++step)
            f.key(Qt::Key_Z, Qt::ControlModifier);
        // build() emptied the undo stack, so undoing all there is ends at the blocks as built. A
        // level left behind on a child would show here.
        EXPECT_EQ(f.blocks(), blockText(c.blocks));
        for (int step = 0; step < 4 && f.document()->isRedoAvailable(); ++step)
            f.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        // Redo must bring back the adjusted levels of the children as well, not just the change to
        // the item itself.
        EXPECT_EQ(f.blocks().toStdString(), c.shown);
    }
}

// A divider has no text of its own, so the first character typed also changes its kind. Both
// belong to one undo step; otherwise a single undo would leave an empty paragraph where the
// divider was.
TEST(RichTextEditor, TypingIntoADividerMakesBodyTextInOneStep)
{
    NoteEditorFixture f;
    f.build({{Kind::rule, 0, ""}, {Kind::paragraph, 0, "x"}});
    f.caret(0);
    f.type(QStringLiteral("a"));
    EXPECT_EQ(f.blocks(), QStringLiteral("paragraph/0:a | paragraph/0:x"));
    f.key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f.blocks(), QStringLiteral("rule/0: | paragraph/0:x"));
}

TEST(RichTextEditor, PublishesOneEditPerEditAndNoneOnLoadOrRestyle)
{
    NoteEditorFixture f;
    QSignalSpy edited(f.editor, &RichTextEditor::edited);
    f.load(QStringLiteral("# Title\n\n- one\n- two\n"));
    EXPECT_EQ(edited.count(), 0);
    // Undo right after a load has nothing to undo.
    EXPECT_FALSE(f.document()->isUndoAvailable());

    // The heading is block 0 and the items are 1 and 2, so the caret lands behind "two".
    f.caret(2);
    f.type(QStringLiteral("s"));
    // Stops the test here if nothing was published, as the next line reads the first entry.
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.at(0).at(0).toString(), QStringLiteral("# Title\n\n- one\n- twos\n"));
    EXPECT_EQ(f.editor->lastMarkdown(), QStringLiteral("# Title\n\n- one\n- twos\n"));

    // A new level changes no text, yet it changes the Markdown and so counts as an edit. "twos"
    // may go deeper because "one" stands above it.
    f.key(Qt::Key_Tab);
    EXPECT_EQ(edited.count(), 2);

    // Restyling (a new palette) is no edit.
    QPalette palette = f.view()->palette();
    palette.setColor(QPalette::Link, Qt::red);
    f.view()->setPalette(palette);
    // Lets work queued by the new palette run before the count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(edited.count(), 2);
}

TEST(RichTextEditor, ReloadsOnlyForAnotherNoteOrOtherMarkdown)
{
    NoteEditorFixture f;
    QSignalSpy edited(f.editor, &RichTextEditor::edited);
    f.load(QStringLiteral("one\n"));
    f.caret(0);
    f.type(QStringLiteral("!"));
    ASSERT_EQ(edited.count(), 1);
    // Kept to tell by its address whether the editor has put another document in place of this
    // one.
    QTextDocument* shown = f.document();
    // The editor's own edit coming back reloads nothing, so undo stays.
    f.editor->show(QStringLiteral("/notes/test.md"), edited.at(0).at(0).toString());
    EXPECT_EQ(f.document(), shown);
    EXPECT_TRUE(f.document()->isUndoAvailable());

    // The same note with other Markdown is loaded anew, so a change from outside is shown.
    f.editor->show(QStringLiteral("/notes/test.md"), QStringLiteral("changed on disk\n"));
    EXPECT_EQ(f.blocks(), QStringLiteral("paragraph/0:changed on disk"));
    // The Markdown is the same as before, so only the new ID can cause this load. The caret goes
    // to the start, and the undo steps of the previous note must not reach into this one.
    f.editor->show(QStringLiteral("/notes/other.md"), QStringLiteral("changed on disk\n"));
    EXPECT_EQ(f.editor->noteID(), QStringLiteral("/notes/other.md"));
    EXPECT_EQ(f.view()->textCursor().position(), 0);
    EXPECT_FALSE(f.document()->isUndoAvailable());
    // Still the one typed character: none of the calls to show() publishes an edit.
    EXPECT_EQ(edited.count(), 1);
}

TEST(RichTextEditor, NewApplicationFontKeepsTheMarkdown)
{
    NoteEditorFixture f;
    f.load(QStringLiteral("# Head\n\n- a\n  - b\n\n> q\n\n**bold** text\n"));
    const QString note = f.markdown();
    QSignalSpy edited(f.editor, &RichTextEditor::edited);
    // Block 1 is the item "a" at level 0, whose left margin depends on the font size.
    const qreal margin = f.document()->findBlockByNumber(1).blockFormat().leftMargin();
    // The application font belongs to the whole process, so it is put back at the end. The checks
    // in between are EXPECTs, which do not leave the test, so a failed one still gets there.
    const QFont saved = QApplication::font();
    QFont larger = saved;
    larger.setPixelSize(26);
    QApplication::setFont(larger);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.markdown(), note);
    EXPECT_EQ(edited.count(), 0);
    // At 26 pixels the margin of a top item is 52, twice the font size. The next check makes sure
    // that this was not already its margin before the change.
    EXPECT_NEAR(f.document()->findBlockByNumber(1).blockFormat().leftMargin(), 52, 0.5);
    EXPECT_NE(f.document()->findBlockByNumber(1).blockFormat().leftMargin(), margin);
    QApplication::setFont(saved);
    QCoreApplication::processEvents();
}

// Typed text normally takes the format of the character before the caret, which here is the link's
// last one. The editor must drop the link from that format, so that "s now" lands after the
// closing parenthesis in the Markdown.
TEST(RichTextEditor, TypingAtALinkEndDoesNotExtendIt)
{
    NoteEditorFixture f;
    f.load(QStringLiteral("see [site](https://example.org)\n"));
    f.caret(0);
    f.type(QStringLiteral("s now"));
    EXPECT_EQ(f.markdown(), QStringLiteral("see [site](https://example.org)s now\n"));
}

// The address becomes a link once Space or Return ends the word. A scheme the editor does not
// link, or one with nothing behind it, stays text.
TEST(RichTextEditor, TypedUrlBecomesALinkAtTheNextSpace)
{
    struct Case {
        const char* typed;
        const char* markdown;
    };
    // The space typed after the ftp address is missing from its Markdown, since white space at the
    // end of the line is not written. The empty block that Return leaves after the mail address
    // adds nothing either.
    const Case cases[] = {
        {"go https://example.org/a now", "go [https://example.org/a](https://example.org/a) now\n"},
        {"mail mailto:a@b.dk\n", "mail [mailto:a@b.dk](mailto:a@b.dk)\n"},
        {"ftp://example.org ", "ftp://example.org\n"},
        {"http:// x", "http:// x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        NoteEditorFixture f;
        // Sent one key at a time, as the link is made in answer to the key that ends the word; a
        // newline stands for Return.
        for (const QChar ch : QString::fromUtf8(c.typed)) {
            if (ch == u'\n')
                f.key(Qt::Key_Return);
            else
                f.type(QString(ch));
        }
        EXPECT_EQ(f.markdown(), QLatin1String(c.markdown));
    }
}

TEST(RichTextEditor, CtrlTabLeavesTheEditor)
{
    NoteEditorFixture f;
    // Gives the focus somewhere to go. A child added to a window already on screen stays hidden
    // until it is shown itself, and a hidden widget takes no focus.
    auto* next = new QLineEdit(&f.window);
    next->show();
    f.view()->setFocus();
    ASSERT_TRUE(f.view()->hasFocus());
    f.key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_FALSE(f.view()->hasFocus());
    // The key moved the focus and left no tab in the note.
    EXPECT_EQ(f.blocks(), QStringLiteral("paragraph/0:"));
}

TEST(RichTextEditor, CtrlFShowsTheFindBar)
{
    NoteEditorFixture f;
    f.load(QStringLiteral("alpha beta\n"));
    f.key(Qt::Key_F, Qt::ControlModifier);
    // isVisible() also needs the parents to be visible, which holds because the fixture shows its
    // window.
    EXPECT_TRUE(f.editor->findBar()->isVisible());
}

TEST(RichTextEditor, PastesMarkdownFirstThenPlainText)
{
    struct Case {
        const char* name;
        QList<TestBlock> blocks;
        QString type;
        QString data;
        const char* after;
        int italicAt; // the offset of an italic run in block 0, or -1
    };
    const QString md = QStringLiteral("text/markdown"), plain = QStringLiteral("text/plain");
    // A single plain line is read for inline Markdown and joins the block at the caret, keeping
    // its kind; in a code block it goes in as written. Several lines become blocks of their own,
    // here a heading and an item. With only HTML on offer, the text is taken out of it.
    const Case cases[] = {
        {"our copy keeps styles", {{Kind::paragraph, 0, "x"}}, md, QStringLiteral("*b*"), "paragraph/0:xb", 1},
        {"one plain line keeps the item", {{Kind::bullet, 0, "x"}}, plain, QStringLiteral("*i*"), "bullet/0:xi", 1},
        {"literal in code", {{Kind::code, 0, "x"}}, plain, QStringLiteral("*i*"), "code/0:x*i*", -1},
        {"lines are blocks", {{Kind::paragraph, 0, ""}}, plain, QStringLiteral("# H\n- a"), "h1/0:H | bullet/0:a", -1},
        {"html gives its text", {{Kind::paragraph, 0, ""}}, QStringLiteral("text/html"), QStringLiteral("<b>bold</b>"),
         "paragraph/0:bold", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoteEditorFixture f;
        f.build(c.blocks);
        f.caret(0);
        QMimeData data;
        data.setData(c.type, c.data.toUtf8());
        // The Markdown row offers plain text as well, so finding "b" and not "plain" in the note
        // shows which of the two is preferred.
        if (c.type == md)
            data.setText(QStringLiteral("plain"));
        f.view()->insertFromMimeData(&data);
        EXPECT_EQ(f.blocks(), QLatin1String(c.after));
        if (c.italicAt >= 0) {
            QTextCursor at(f.document());
            // One further on, because a cursor reports the format of the character before it:
            // offset 1, the character after "x", is read from position 2.
            at.setPosition(c.italicAt + 1);
            EXPECT_EQ(NoteStyle::inlineStyle(at.charFormat()), NoteRun::italic);
        }
    }
}

TEST(RichTextEditor, CopyOffersPlainTextAndMarkdown)
{
    NoteEditorFixture f;
    f.load(QStringLiteral("a **bold** word\n\n- item\n"));
    // Offset 2 with length 4 is the word "bold" in the shown text, where the asterisks take no
    // room.
    f.caret(0, 2, 4);
    // The caller owns the returned data, so it is held in a unique_ptr, and reset() frees the
    // first copy when the second is made.
    std::unique_ptr<QMimeData> data(f.view()->createMimeDataFromSelection());
    EXPECT_EQ(data->text(), QStringLiteral("bold"));
    EXPECT_EQ(QString::fromUtf8(data->data(QStringLiteral("text/markdown"))), QStringLiteral("**bold**"));

    QTextCursor all(f.document());
    all.select(QTextCursor::Document);
    f.view()->setTextCursor(all);
    data.reset(f.view()->createMimeDataFromSelection());
    // Plain text has one line per block and no list marker, while the Markdown of the same
    // selection is the whole note, with the blank line and the final newline. The part of a line
    // copied above ends without one.
    EXPECT_EQ(data->text(), QStringLiteral("a bold word\nitem"));
    EXPECT_EQ(QString::fromUtf8(data->data(QStringLiteral("text/markdown"))), QStringLiteral("a **bold** word\n\n- item\n"));

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.md"))});
    // An offer holding only file addresses is turned down, so no path ends up as text in the note.
    EXPECT_FALSE(f.view()->canInsertFromMimeData(&files));
}

} // namespace

namespace {

// Ctrl+click opens web and mail links only; a plain click places the caret.
TEST(RichTextEditor, CtrlClickOpensWebAndMailLinksOnly)
{
    struct Case {
        const char* link;
        Qt::KeyboardModifiers modifiers;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.org/a", Qt::ControlModifier, true},
        {"mailto:a@b.dk", Qt::ControlModifier, true},
        {"https://example.org/a", Qt::NoModifier, false},
        {"file:///etc/passwd", Qt::ControlModifier, false},
        {"note.md", Qt::ControlModifier, false},
    };
    // Stands in for the desktop: records what it was asked to open.
    QTextBrowser opened;
    // Handlers are found by scheme and called by the slot's name. "file" is included so that an
    // attempt to open such a link would be recorded here and not reach the desktop.
    for (const char* scheme : {"https", "mailto", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &opened, "setSource");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        NoteEditorFixture f;
        // Cleared for each row: the first and third use the same address, so a leftover from one
        // could pass for a link opened by the other.
        opened.setSource(QUrl());
        f.load(QStringLiteral("see [the link](%1) here\n").arg(QLatin1String(c.link)));
        // Lets pending events run, so that the click position is taken from the view as shown.
        QCoreApplication::processEvents();
        QTextCursor inside(f.document());
        inside.setPosition(6); // within "the link"
        // cursorRect() is in viewport coordinates, so the click goes to the viewport and not to
        // the view around it.
        QTest::mouseClick(f.view()->viewport(), Qt::LeftButton, c.modifiers, f.view()->cursorRect(inside).center());
        // Compares two truth values: in the rows that must not open, the recorded address has to
        // differ from the link.
        EXPECT_EQ(opened.source() == QUrl(QString::fromLatin1(c.link)), c.opened);
    }
    // The handlers hold for the whole process, so they are taken off again before the recording
    // browser goes away.
    for (const char* scheme : {"https", "mailto", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

} // namespace
