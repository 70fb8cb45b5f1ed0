/*
 * Draws list markers, quote bars, code backgrounds and divider lines beside or behind text that Qt
 * has already laid out. paint finds the first exposed block, seeds a Numbering from the blocks
 * above it, then walks down, passing each block through the numbering and then to drawBlock until
 * one starts below the exposed area. Positions come from geometry, which reads the block's
 * laid-out lines; the queries for a block's number, text start and checkbox use the same helpers,
 * so they agree with what is drawn. Nothing is cached between calls.
 */
#include "widgets/editor/MarkerPainter.h"

#include "widgets/editor/NoteStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <limits>
#include <vector>

using Kind = NoteBlockKind;

namespace MarkerPainter {

namespace {

// Numbers items going forward: counts[level] is the last number at that level
// that a following item there would continue, 0 when the run is broken.
class Numbering {
public:
    // The counts just before block, from one walk back: the nearest item at
    // each level (deeper ones skipped) and the numbered run it ends.
    explicit Numbering(const QTextBlock& block)
    {
        // Larger than any real indent, so the first item met always opens a level.
        constexpr int unseen = std::numeric_limits<int>::max();
        int level = unseen, count = 0;
        bool ended = false;
        // Stores the finished count for the current level. Levels the walk passed over without an
        // item stay at 0.
        const auto settle = [&] {
            if (level == unseen)
                return;
            counts_.resize(std::max(counts_.size(), size_t(level) + 1), 0);
            counts_[size_t(level)] = count;
        };
        // Going back, level only ever falls. Take two numbered items at level 0, then a bullet at
        // level 1, then the block: the bullet settles level 1 at 0, the two items count level 0 up
        // to 2, and next() gives the block 3.
        for (QTextBlock b = block.previous(); b.isValid(); b = b.previous()) {
            const QTextBlockFormat format = b.blockFormat();
            const Kind kind = NoteStyle::kind(format);
            if (!NoteBlockKinds::isList(kind))
                break;
            const int indent = NoteStyle::indent(format);
            // A deeper item does not break the run of a shallower level, so it is passed over.
            if (indent > level)
                continue;
            if (indent == level) {
                // The first item that is not numbered ends the run for good; numbered items
                // further up belong to an earlier run.
                if (!ended && kind == Kind::numbered)
                    ++count;
                else
                    ended = true;
                continue;
            }
            settle();
            level = indent;
            ended = kind != Kind::numbered;
            count = ended ? 0 : 1;
            // No shallower level can follow and this count is final, so the rest of a long list
            // need not be walked.
            if (level == 0 && ended)
                break;
        }
        settle();
    }

    // Has to see each block in document order, even those that draw nothing, since each call
    // changes the counts that the next one continues.
    int next(const QTextBlock& block)
    {
        const QTextBlockFormat format = block.blockFormat();
        const Kind kind = NoteStyle::kind(format);
        if (!NoteBlockKinds::isList(kind)) {
            counts_.clear();
            return 0;
        }
        const size_t level = size_t(NoteStyle::indent(format));
        // Deeper runs end at any item of a shallower level.
        counts_.resize(level + 1, 0);
        // A bullet or task resets its own level, so a numbered item after it starts at 1 again.
        // With counts 2 and 3, a numbered item at level 0 becomes 3 and drops the deeper count.
        counts_[level] = kind == Kind::numbered ? counts_[level] + 1 : 0;
        return counts_[level];
    }

private:
    std::vector<int> counts_;
};

struct Geometry {
    qreal head;      // text start of the first line
    qreal baseline;  // of the first line
    qreal top;       // of the first line
    qreal firstBottom;
    qreal bottom;    // of the last line
};

// Line positions are relative to the layout, so its position and offset are added. Empty when the
// block has no lines yet; callers then draw nothing or report no hit.
std::optional<Geometry> geometry(const QTextBlock& block, QPointF offset)
{
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return std::nullopt;
    const QPointF position = layout->position() + offset;
    const QTextLine first = layout->lineAt(0);
    const QTextLine last = layout->lineAt(layout->lineCount() - 1);
    return Geometry{position.x() + first.x(), position.y() + first.y() + first.ascent(), position.y() + first.y(),
                    position.y() + first.y() + first.height(), position.y() + last.y() + last.height()};
}

// The shape repeats every three levels: disc, ring, square, then disc again at level 3. right is
// the marker's right edge, which keeps all shapes the same distance from the text.
void drawBullet(QPainter& painter, const NoteStyle& style, int level, qreal right, qreal centreY)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(style.colors().secondary);
    switch (level % 3) {
    case 0: {
        const qreal d = style.px(6);
        painter.drawEllipse(QRectF(right - d, centreY - d / 2, d, d));
        break;
    }
    case 1: {
        const qreal d = style.px(6), w = std::max(1.0, style.px(1.2));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(style.colors().secondary, w));
        // A pen straddles its path, so the ring is drawn half a pen width inside: at d = 6 and w =
        // 1.2 the path is 4.8 wide and the outer edge matches the 6 of the disc.
        painter.drawEllipse(QRectF(right - d + w / 2, centreY - d / 2 + w / 2, d - w, d - w));
        break;
    }
    default: {
        const qreal side = style.px(5);
        painter.drawRect(QRectF(right - side, centreY - side / 2, side, side));
        break;
    }
    }
}

void drawTaskBox(QPainter& painter, const NoteStyle& style, bool done, qreal right, qreal centreY)
{
    const qreal side = style.px(14);
    const QRectF box(right - side, centreY - side / 2, side, side);
    const qreal radius = style.px(3);
    if (!done) {
        const qreal w = std::max(1.0, style.px(1.3));
        painter.setPen(QPen(style.colors().secondary, w));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(w / 2, w / 2, -w / 2, -w / 2), radius, radius);
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(style.colors().accent);
    painter.drawRoundedRect(box, radius, radius);
    QPainterPath tick;
    // The tick's points are fractions of the side, so it scales with the box: for a side of 14 it
    // runs from (3.5, 7.28) through (6.02, 9.8) to (10.64, 4.48).
    tick.moveTo(box.left() + side * 0.25, box.top() + side * 0.52);
    tick.lineTo(box.left() + side * 0.43, box.top() + side * 0.70);
    tick.lineTo(box.left() + side * 0.76, box.top() + side * 0.32);
    painter.setPen(QPen(Qt::white, std::max(1.0, style.px(1.8)), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
}

void drawBlock(QPainter& painter, const QTextBlock& block, Kind kind, int number, const NoteStyle& style,
               QPointF offset, qreal left, qreal width)
{
    const auto g = geometry(block, offset);
    if (!g)
        return;
    const qreal markerRight = g->head - style.px(8);
    const QFontMetricsF metrics(style.baseFont(kind));
    switch (kind) {
    case Kind::bullet:
        // Half the x-height above the baseline centres the bullet on lowercase letters; the task
        // box below uses the capital height, being taller.
        drawBullet(painter, style, NoteStyle::indent(block.blockFormat()), markerRight,
                   g->baseline - metrics.xHeight() / 2);
        break;
    case Kind::numbered: {
        const QString text = QString::number(number) + u'.';
        painter.setFont(style.baseFont(kind));
        painter.setPen(style.colors().secondary);
        // Aligned by the right edge, so the full stops of 9. and 10. stand in one column.
        painter.drawText(QPointF(markerRight - metrics.horizontalAdvance(text), g->baseline), text);
        break;
    }
    case Kind::task:
    case Kind::taskDone:
        drawTaskBox(painter, style, kind == Kind::taskDone, markerRight + style.px(2),
                    g->baseline - metrics.capHeight() / 2);
        break;
    case Kind::quote: {
        QColor bar = style.colors().accent;
        bar.setAlphaF(0.55);
        painter.setPen(Qt::NoPen);
        painter.setBrush(bar);
        const qreal r = style.px(1.5);
        painter.drawRoundedRect(QRectF(left + style.px(4), g->top + 1, style.px(3), g->bottom - g->top - 2), r, r);
        break;
    }
    case Kind::code: {
        QColor fill = style.colors().text;
        fill.setAlphaF(0.06);
        // Down to the next code block, on whole pixels: one band, no seams.
        qreal bottom = g->bottom;
        const QTextBlock next = block.next();
        if (next.isValid() && NoteStyle::kind(next) == Kind::code && next.layout())
            bottom = next.layout()->position().y() + offset.y();
        const int top = qRound(g->top);
        // The height is the difference of two rounded edges, not a rounded height: from 10.4 to
        // 30.6 it fills 10 to 31, where a rounded height of 20 would stop a pixel short. As the
        // fill is translucent, an overlap would show as a darker line.
        painter.fillRect(QRect(qRound(left + style.px(4)), top, qRound(width - style.px(8)), qRound(bottom) - top), fill);
        break;
    }
    case Kind::rule:
        // A whole-pixel top and thickness keep antialiasing from blurring the line; a middle of
        // 110.5 becomes 110.
        painter.fillRect(QRectF(left + style.px(4), std::floor((g->top + g->firstBottom) / 2), width - style.px(8),
                                std::max(1.0, std::round(style.scale()))),
                         style.colors().separator);
        break;
    default:
        break;
    }
}

} // namespace

void paint(QPainter& painter, const QTextDocument& document, const NoteStyle& style, QPointF offset,
           const QRectF& exposed)
{
    const QAbstractTextDocumentLayout* layout = document.documentLayout();
    if (!layout || document.isEmpty())
        return;
    const QTextFrameFormat frame = document.rootFrame()->frameFormat();
    const qreal left = offset.x() + frame.leftMargin();
    const qreal width = document.textWidth() - frame.leftMargin() - frame.rightMargin();
    // Layout positions are in document coordinates, so the exposed area is moved there: scrolled
    // down by 300, offset.y() is -300 and a top of 0 becomes 300.
    const QRectF area = exposed.translated(-offset);
    // A fuzzy hit takes the nearest text, so an area that starts in a gap or margin still finds a
    // block.
    QTextBlock block = document.findBlock(layout->hitTest(QPointF(0, area.top()), Qt::FuzzyHit));
    if (!block.isValid())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Seeded once for the first block; calling number() per block would repeat the walk back each
    // time.
    Numbering numbering(block);
    for (; block.isValid(); block = block.next()) {
        const QTextLayout* blockLayout = block.layout();
        if (blockLayout && blockLayout->position().y() > area.bottom())
            break;
        // Comes before the skips below, because a paragraph or heading has to break the numbering
        // although it draws no marker.
        const int n = numbering.next(block);
        const Kind kind = NoteStyle::kind(block);
        if (kind == Kind::paragraph || NoteBlockKinds::headingLevel(kind) || kind == Kind::raw)
            continue;
        // Typed into, a divider line reads as body text.
        if (kind == Kind::rule && !block.text().trimmed().isEmpty())
            continue;
        drawBlock(painter, block, kind, n, style, offset, left, width);
    }
    painter.restore();
}

// Walks back through the list on each call, which suits a single query.
int number(const QTextBlock& block)
{
    Numbering numbering(block);
    return numbering.next(block);
}

qreal headX(const QTextBlock& block)
{
    const auto g = geometry(block, QPointF());
    return g ? g->head : 0;
}

bool hitsCheckbox(const QTextBlock& block, QPointF point, const NoteStyle& style)
{
    if (!NoteBlockKinds::isTask(NoteStyle::kind(block)))
        return false;
    const auto g = geometry(block, QPointF());
    if (!g || point.y() < g->top || point.y() >= g->firstBottom)
        return false;
    // The box is drawn from 20 to 6 before the text, so this leaves 6 to spare on its left and 4
    // on its right.
    return point.x() >= g->head - style.px(26) && point.x() < g->head - style.px(2);
}

} // namespace MarkerPainter
