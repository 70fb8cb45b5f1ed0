#pragma once

#include <QPointF>
#include <QRectF>

class NoteStyle;
class QPainter;
class QTextBlock;
class QTextDocument;

// What the note text does not hold itself: bullets, numbers, task boxes, the
// quote bar, the code background and the divider line. Drawn under the
// glyphs, for the blocks on screen only, from their laid-out lines.
namespace MarkerPainter {

// offset maps document to viewport coordinates; exposed is in the viewport.
void paint(QPainter& painter, const QTextDocument& document, const NoteStyle& style, QPointF offset,
           const QRectF& exposed);
// The number shown for a numbered item: the numbered items at its level just
// before it, deeper items skipped, plus one; 0 for any other block.
int number(const QTextBlock& block);
// Where the first line's text starts, in document coordinates.
qreal headX(const QTextBlock& block);
// Whether a click at point (document coordinates) ticks the block's task box:
// on the first line, between 26 and 2 points before the text.
bool hitsCheckbox(const QTextBlock& block, QPointF point, const NoteStyle& style);

} // namespace MarkerPainter
