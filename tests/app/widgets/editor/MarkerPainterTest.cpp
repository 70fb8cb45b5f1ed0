/*
 * Covers the markers MarkerPainter places before the text of list items: their numbers, the
 * clickable checkbox of a task and how it is painted. Numbers are asked for block by block, clicks
 * and keys go through the fixture's view, and the painting is judged by counting pixels in a grab
 * of the viewport. Positions are taken from the laid-out text, so a document has to be built
 * before anything is clicked or measured.
 */
#include "NoteEditorFixture.h"

#include "widgets/editor/MarkerPainter.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace {

using Kind = NoteBlockKind;

TEST(MarkerPainter, NumbersItemsAtTheirOwnLevel)
{
    const Kind n = Kind::numbered, b = Kind::bullet, p = Kind::paragraph;
    struct Case {
        const char* name;
        QList<TestBlock> blocks;
        QList<int> numbers; // per block, 0 where none is shown
    };
    // The expected numbers follow one rule, read backwards from an item: deeper blocks are
    // skipped, a numbered item at the same level adds one, and anything else ends the count. In
    // "nested numbers count apart", b skips y and x, finds a and gets 2, while z meets the
    // shallower b at once and gets 1.
    const Case cases[] = {
        {"three in a row", {{n, 0, "a"}, {n, 0, "b"}, {n, 0, "c"}}, {1, 2, 3}},
        {"a nested bullet does not interrupt", {{n, 0, "a"}, {n, 0, "b"}, {b, 1, "x"}, {n, 0, "c"}}, {1, 2, 0, 3}},
        {"a bullet at the level restarts", {{n, 0, "a"}, {n, 0, "b"}, {b, 0, "x"}, {n, 0, "c"}}, {1, 2, 0, 1}},
        {"body text restarts", {{n, 0, "a"}, {n, 0, "b"}, {p, 0, ""}, {n, 0, "c"}}, {1, 2, 0, 1}},
        {"nested numbers count apart", {{n, 0, "a"}, {n, 1, "x"}, {n, 1, "y"}, {n, 0, "b"}, {n, 1, "z"}}, {1, 1, 2, 2, 1}},
        {"a done task nested is skipped", {{n, 1, "a"}, {Kind::taskDone, 2, "t"}, {n, 1, "b"}}, {1, 0, 2}},
        {"a done task at the level stops", {{n, 1, "a"}, {Kind::taskDone, 1, "t"}, {n, 1, "b"}}, {1, 0, 1}},
        {"a shallower item stops", {{n, 2, "a"}, {b, 1, "x"}, {n, 2, "b"}}, {1, 0, 1}},
        {"deeper items of any kind are skipped", {{n, 0, "a"}, {n, 1, "x"}, {b, 2, "q"}, {n, 1, "y"}, {n, 0, "c"}},
         {1, 1, 0, 2, 2}},
        {"a heading stops", {{n, 0, "a"}, {Kind::h2, 0, "H"}, {n, 0, "b"}}, {1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoteEditorFixture f;
        f.build(c.blocks);
        QList<int> numbers;
        for (QTextBlock block = f.document()->begin(); block.isValid(); block = block.next())
            numbers << MarkerPainter::number(block);
        EXPECT_EQ(numbers, c.numbers);
    }
}

class CheckboxClick : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed width makes the long task wrap whatever the size of the window.
        f.view()->setLineWrapMode(QTextEdit::FixedPixelWidth);
        f.view()->setLineWrapColumnOrWidth(260);
        f.build({{Kind::paragraph, 0, "intro"},
                 {Kind::task, 1, "a task whose text is long enough to wrap onto a second line and more"}});
        // The caret starts outside the task, so a click that moves it can be told from one that
        // does not.
        f.caret(0, 0);
        QCoreApplication::processEvents();
    }

    // A click x points before the task's text, dy below its first line's top.
    void click(qreal before, qreal dy = 2, int line = 0)
    {
        const QTextBlock task = f.document()->findBlockByNumber(1);
        const QTextLayout* layout = task.layout();
        const QTextLine l = layout->lineAt(line);
        // The line's y counts from the top of its block, so the layout's position is added to get
        // document coordinates.
        const QPointF point(MarkerPainter::headX(task) - f.view()->style().px(before),
                            layout->position().y() + l.y() + dy);
        // Mouse events take viewport coordinates, so the scroll offsets are subtracted.
        const QPoint shown = (point - QPointF(f.view()->horizontalScrollBar()->value(),
                                              f.view()->verticalScrollBar()->value())).toPoint();
        QTest::mouseClick(f.view()->viewport(), Qt::LeftButton, {}, shown);
    }
    QString taskKind() const { return NoteBlockKinds::rawValue(NoteStyle::kind(f.document()->findBlockByNumber(1))); }

    NoteEditorFixture f;
};

TEST_F(CheckboxClick, TicksOnlyInTheBoxColumnOfTheFirstLine)
{
    // The last click below aims at the second line, which must exist for lineAt(1) to be valid.
    ASSERT_GT(f.document()->findBlockByNumber(1).layout()->lineCount(), 1);
    click(10);
    EXPECT_EQ(taskKind(), QStringLiteral("taskDone"));
    EXPECT_EQ(f.view()->textCursor().position(), 0); // the caret stays
    // Restyled at once: struck through and dimmed.
    const auto formats = f.document()->findBlockByNumber(1).layout()->formats();
    ASSERT_FALSE(formats.isEmpty());
    EXPECT_TRUE(formats.first().format.fontStrikeOut());
    EXPECT_EQ(formats.first().format.foreground().color(), f.view()->style().colors().secondary);
    click(10);
    EXPECT_EQ(taskKind(), QStringLiteral("task"));

    // One point before the text is outside the box: this is an ordinary click, which leaves the
    // kind alone and puts the caret in the task.
    click(1);
    EXPECT_EQ(taskKind(), QStringLiteral("task"));
    EXPECT_EQ(f.view()->textCursor().block().blockNumber(), 1);

    // The same column beside the wrapped line does not tick, as the box belongs to the first line.
    click(10, 2, 1);
    EXPECT_EQ(taskKind(), QStringLiteral("task"));
}

TEST_F(CheckboxClick, CtrlReturnIsTheClicksTwin)
{
    f.caret(1, 3);
    f.key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(taskKind(), QStringLiteral("taskDone"));
    f.key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(taskKind(), QStringLiteral("task"));
    // Not a task: nothing changes.
    f.caret(0);
    f.key(Qt::Key_Return, Qt::ControlModifier);
    // Still two blocks, so the key did not insert a line break that starts a new one either.
    EXPECT_EQ(f.document()->blockCount(), 2);
}

int accentPixels(const QImage& image, const QRect& area, const QColor& accent)
{
    int count = 0;
    // The area is clipped to the image, since pixelColor is only valid inside it. QRect's bottom
    // and right are inclusive, hence the <=.
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each channel may differ by up to 11: a red of 200 accepts 189 to 211. Edge pixels
            // blended further towards the background are not counted.
            if (std::abs(c.red() - accent.red()) < 12 && std::abs(c.green() - accent.green()) < 12
                && std::abs(c.blue() - accent.blue()) < 12)
                ++count;
        }
    return count;
}

TEST(MarkerPainter, DoneBoxHoldsAccentPixelsAndAnOpenOneNone)
{
    NoteEditorFixture f;
    QPalette palette = f.view()->palette();
    // The accent is taken from the palette's link colour; setting it here makes the expected value
    // independent of the desktop's theme.
    palette.setColor(QPalette::Link, QColor(200, 30, 120));
    f.view()->setPalette(palette);
    f.build({{Kind::task, 0, "open"}, {Kind::taskDone, 0, "done"}});
    const QImage image = f.view()->viewport()->grab().toImage();
    const auto boxArea = [&](int number) {
        const QTextBlock block = f.document()->findBlockByNumber(number);
        const qreal head = MarkerPainter::headX(block);
        const QTextLayout* layout = block.layout();
        const qreal top = layout->position().y() + layout->lineAt(0).y();
        // The strip runs from 26 to 2 points before the text, which keeps the text itself out of
        // the count. It is in document coordinates and fits the grab only while the view is not
        // scrolled, as with these two short lines.
        return QRectF(head - f.view()->style().px(26), top, f.view()->style().px(24), layout->lineAt(0).height())
            .toAlignedRect();
    };
    EXPECT_EQ(accentPixels(image, boxArea(0), QColor(200, 30, 120)), 0);
    EXPECT_GT(accentPixels(image, boxArea(1), QColor(200, 30, 120)), 20);
}

} // namespace
