// The idle restyle of a note too long for its first screen, in a shown view:
// how much layout each idle turn asks of Qt, and that the look it leaves is
// the one an edit gives each block.
#include "NoteEditorFixture.h"

#include "widgets/editor/NoteHighlighter.h"

#include <QAbstractTextDocumentLayout>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

struct IdleRestyle : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
        f.load(sectionedNote(300));
        ASSERT_GT(f.document()->blockCount(), 4 * NoteHighlighter::firstScreenBlocks);
        ASSERT_TRUE(highlighter()->isPending());
    }
    NoteHighlighter* highlighter() const { return f.view()->highlighter(); }

    NoteEditorFixture f;
};

// Each block restyled outside an edit used to be marked dirty on its own, and
// Qt lays out a marked range at once and walks every laid-out block below it:
// on a large note one idle turn took hundreds of milliseconds. A turn now
// marks the blocks it restyled as one range; Qt signals update() once for it.
TEST_F(IdleRestyle, EachTurnHasItsBlocksLaidOutOnce)
{
    QSignalSpy relayouts(f.document()->documentLayout(), &QAbstractTextDocumentLayout::update);
    int turns = 0;
    qsizetype most = 0;
    while (highlighter()->isPending() && turns < 10000) {
        relayouts.clear();
        QCoreApplication::processEvents();
        ++turns;
        most = std::max(most, relayouts.count());
    }
    EXPECT_FALSE(highlighter()->isPending());
    EXPECT_EQ(most, 1) << "in " << turns << " turns";
}

// Restyled in idle turns, every block wears the formats an edit gives it, and
// Qt has laid each out again with them: a restyled block left unmarked would
// keep no lines and show nothing.
TEST_F(IdleRestyle, LeavesEachBlockStyledAndLaidOutAsAnEditWould)
{
    while (highlighter()->isPending())
        QCoreApplication::processEvents();
    f.document()->documentLayout()->documentSize(); // lays out to the end

    QList<QList<QTextLayout::FormatRange>> idle;
    for (QTextBlock block = f.document()->begin(); block.isValid(); block = block.next()) {
        SCOPED_TRACE(block.blockNumber());
        EXPECT_GT(block.layout()->lineCount(), 0);
        idle << block.layout()->formats();
    }
    for (QTextBlock block = f.document()->begin(); block.isValid(); block = block.next()) {
        SCOPED_TRACE(block.blockNumber());
        highlighter()->restyle(block);
        EXPECT_EQ(block.layout()->formats(), idle[block.blockNumber()]);
    }
}

// Keys at the top while the note is being styled, then Ctrl+End: every block
// still has its lines. Qt lays out only a part of a marked range at once and
// an edit above walks past the rest as if it were laid out, which left those
// blocks showing nothing.
TEST_F(IdleRestyle, TypingAboveWhileStylingLeavesNoBlockEmpty)
{
    f.caret(0, 0);
    f.type(QStringLiteral("abc"));
    f.view()->moveCursor(QTextCursor::End);
    f.type(QStringLiteral("xyz"));
    while (highlighter()->isPending())
        QCoreApplication::processEvents();
    f.document()->documentLayout()->documentSize(); // lays out to the end

    QList<int> empty;
    for (QTextBlock block = f.document()->begin(); block.isValid(); block = block.next())
        if (block.layout()->lineCount() == 0)
            empty << block.blockNumber();
    EXPECT_TRUE(empty.isEmpty()) << empty.size() << " blocks without lines, the first " << empty.value(0);
}

} // namespace
