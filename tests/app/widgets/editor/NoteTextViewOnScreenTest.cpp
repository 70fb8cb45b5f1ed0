// Where a shown note view stays while its idle restyle changes the heights
// of the blocks.
#include "NoteEditorFixture.h"

#include "widgets/editor/NoteHighlighter.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Headings, styled paragraphs and short lists: styled, the headings are taller.
QString longNote(int sections)
{
    QString out;
    for (int i = 0; i < sections; ++i)
        out += QStringLiteral("## Part %1\n\nSome **bold** and *italic* words, and `code` %1.\n\n- one\n- [[two]]\n\n").arg(i);
    return out;
}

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
        f.load(longNote(6000));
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

} // namespace
