// Where a shown note view stays while its idle restyle changes the heights
// of the blocks, and what a jump into a part not yet laid out shows.
#include "NoteEditorFixture.h"

#include "widgets/editor/NoteHighlighter.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The restyle makes the blocks above taller (headings take their size), and
// a view left at its scroll bar value drifted away from what it showed:
// after Ctrl+End it came to rest far above the end. A view moved by the
// caret keeps the caret's line where it was; one the user scrolled, its
// first visible line.
TEST(ViewWhileStyling, KeepsTheLineItWasMovedToWhileHeightsChangeAbove)
{
    const auto caret = [](NoteEditorFixture& f) { return f.view()->textCursor().position(); };
    const auto topLine = [](NoteEditorFixture& f) { return f.view()->cursorForPosition(QPoint(0, 0)).position(); };
    const struct {
        const char* name;
        std::function<int(NoteEditorFixture&)> move; // gives the position to keep in place
    } cases[] = {
        {"Ctrl+End",
         [&](NoteEditorFixture& f) {
             f.key(Qt::Key_End, Qt::ControlModifier);
             return caret(f);
         }},
        {"Ctrl+End, then Page Up",
         [&](NoteEditorFixture& f) {
             f.key(Qt::Key_End, Qt::ControlModifier);
             for (int i = 0; i < 5; ++i)
                 f.key(Qt::Key_PageUp);
             return caret(f);
         }},
        {"Ctrl+End, then the scroll bar dragged up",
         [&](NoteEditorFixture& f) {
             f.key(Qt::Key_End, Qt::ControlModifier);
             QScrollBar* bar = f.view()->verticalScrollBar();
             bar->setSliderPosition(bar->maximum() * 3 / 4);
             QCoreApplication::processEvents();
             return topLine(f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoteEditorFixture f;
        f.window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window));
        f.load(sectionedNote(6000));
        ASSERT_TRUE(f.view()->highlighter()->isPending());
        QTextCursor held(f.document());
        held.setPosition(c.move(f));
        const QRect before = f.view()->cursorRect(held);
        ASSERT_TRUE(f.view()->viewport()->rect().intersects(before));
        ASSERT_TRUE(f.view()->highlighter()->isPending());
        while (f.view()->highlighter()->isPending())
            QCoreApplication::processEvents();
        EXPECT_EQ(f.view()->cursorRect(held).top(), before.top());
    }
}

// Painting the view at a height Qt had yet to lay out made it lay out the
// whole note above first, seconds on a large note, the page empty meanwhile.
// A drag of the scroll bar there shows the text at that share of the note
// at its first paint, the note above still not laid out; once Qt's layout
// has reached it, the view shows that text in its place.
TEST(ViewWhileStyling, AJumpPastTheLayoutShowsItsTextAtOnce)
{
    NoteEditorFixture f;
    f.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window));
    f.load(sectionedNote(40000));
    QScrollBar* bar = f.view()->verticalScrollBar();
    // Qt's scroll range runs past its layout once it has laid out a share.
    for (int i = 0; i < 1000 && bar->maximum() < 100 * f.view()->height(); ++i)
        QCoreApplication::processEvents();
    const auto laidOut = [&](double share) {
        return f.document()->findBlock(int(share * f.document()->characterCount())).layout()->lineCount() > 0;
    };
    ASSERT_FALSE(laidOut(0.3));

    bar->setSliderPosition(bar->maximum() * 6 / 10);
    const QImage shown = f.view()->viewport()->grab().toImage();
    EXPECT_FALSE(laidOut(0.3));
    int dark = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            dark += qGray(shown.pixel(x, y)) < 128;
    EXPECT_GT(dark, shown.width() * shown.height() / 100) << "an empty page";

    for (int i = 0; i < 10000 && !laidOut(0.7); ++i)
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QTextBlock top = f.view()->cursorForPosition(QPoint(0, 0)).block();
    const double share = double(top.position()) / f.document()->characterCount();
    EXPECT_NEAR(share, 0.6, 0.02);
}

// Qt, when busy, lays a note out in steps and can leave the blocks below the
// styled part without lines while it takes them as laid out. Ctrl+End soon
// after opening a large note then found the caret's block without lines: the
// view held its top line while the styling laid the blocks out, and came to
// rest a screen or more above the end. Here the blocks below the middle are
// left so just after the caret reached the end.
TEST(ViewWhileStyling, CtrlEndSoonAfterOpeningEndsAtTheEnd)
{
    NoteEditorFixture f;
    f.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window));
    QString note;
    for (int i = 0; i < 3000; ++i)
        note += QStringLiteral("Stykke %1 med **fede ord** og *kursive ord*, og tekst nok til at fylde en linje eller to "
                               "i vinduet, så at stilen ændrer hvor linjerne brydes.\n\n")
                    .arg(i);
    f.load(note);
    QTest::mouseClick(f.view()->viewport(), Qt::LeftButton, {}, QPoint(100, 40));
    f.key(Qt::Key_End, Qt::ControlModifier);
    ASSERT_TRUE(f.view()->highlighter()->isPending());
    for (QTextBlock block = f.document()->findBlockByNumber(f.document()->blockCount() / 2); block.isValid();
         block = block.next())
        block.clearLayout();

    while (f.view()->highlighter()->isPending())
        QCoreApplication::processEvents();
    EXPECT_EQ(f.view()->textCursor().position(), f.document()->characterCount() - 1);
    EXPECT_TRUE(f.view()->viewport()->rect().contains(f.view()->cursorRect()))
        << "caret at " << f.view()->cursorRect().top() << " in a view " << f.view()->viewport()->height() << " high";
    const QRectF last = f.document()->documentLayout()->blockBoundingRect(f.document()->lastBlock());
    EXPECT_LE(last.bottom() - f.view()->verticalScrollBar()->value(), f.view()->viewport()->height());
}

} // namespace
