/*
 * Lays out widgets from left to right and breaks into a new line when the row is full, with
 * trailing pieces set against the right edge. One function, arrange, does the line breaking for
 * both heightForWidth and setGeometry, so the height promised and the layout applied agree.
 * Entries keep the order they were added in, and lines are worked out afresh on each call.
 */
#include "widgets/common/WrappingRow.h"

#include <QWidget>
#include <algorithm>

namespace {

struct Placed {
    QLayoutItem* item;
    QSize size;
    WrappingRow::Place place;
};

struct Line {
    std::vector<Placed> leading;
    std::vector<Placed> trailing;
};

// Gaps lie between pieces: widths 40 and 60 with gap 6 make 106.
int widthOf(const std::vector<Placed>& pieces, int gap)
{
    int width = 0;
    for (const Placed& piece : pieces)
        width += piece.size.width();
    return pieces.empty() ? 0 : width + gap * int(pieces.size() - 1);
}

// Its own size, or the row's width and the height that width needs when it
// is wider than the row.
QSize pieceSize(const QLayoutItem* item, int room)
{
    // The maximum is applied last, so it wins over a larger minimum.
    QSize size = item->sizeHint().expandedTo(item->minimumSize()).boundedTo(item->maximumSize());
    if (size.width() > room) {
        size.setWidth(room);
        if (item->hasHeightForWidth())
            size.setHeight(item->heightForWidth(room));
    }
    return size;
}

} // namespace

WrappingRow::WrappingRow(QWidget* parent) : QLayout(parent) {}

WrappingRow::~WrappingRow()
{
    // The layout owns its items, and takeAt removes each from entries_, which ends the loop.
    // Deleting a QWidgetItem leaves its widget alone.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void WrappingRow::addWidget(QWidget* widget, Place place)
{
    // Gives the widget the layout's parent widget as its own, which QLayout leaves to each
    // addWidget.
    addChildWidget(widget);
    entries_.push_back({new QWidgetItem(widget), place});
    invalidate();
}

void WrappingRow::addItem(QLayoutItem* item) { entries_.push_back({item, Place::leading}); }

QLayoutItem* WrappingRow::itemAt(int index) const
{
    return index >= 0 && index < count() ? entries_[size_t(index)].item : nullptr;
}

QLayoutItem* WrappingRow::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = entries_[size_t(index)].item;
    entries_.erase(entries_.begin() + index);
    invalidate();
    return item;
}

int WrappingRow::count() const { return int(entries_.size()); }

// A dry run: nothing moves, and the rectangle's height of 0 plays no part in the result.
int WrappingRow::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize WrappingRow::sizeHint() const
{
    // The preferred size is everything on one line, dividers included; hidden widgets count as
    // empty and are left out.
    std::vector<Placed> all;
    for (const Entry& entry : entries_)
        if (!entry.item->isEmpty())
            all.push_back({entry.item, pieceSize(entry.item, QWIDGETSIZE_MAX), entry.place});
    int height = 0;
    for (const Placed& piece : all)
        height = std::max(height, piece.size.height());
    const QMargins margins = contentsMargins();
    return {widthOf(all, spacing()) + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

QSize WrappingRow::minimumSize() const
{
    // The widest piece sets the minimum, since each can have a line to itself. Dividers do not
    // count, as they are dropped at the ends of a line.
    QSize least;
    for (const Entry& entry : entries_) {
        if (entry.item->isEmpty() || entry.place == Place::divider)
            continue;
        // Only a control that wraps its own contents may be narrower than its size.
        const QSize size = entry.item->hasHeightForWidth() ? entry.item->minimumSize() : pieceSize(entry.item, QWIDGETSIZE_MAX);
        least = least.expandedTo(size);
    }
    const QMargins margins = contentsMargins();
    return least.grownBy(margins);
}

void WrappingRow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Works in passes: leading pieces and dividers fill lines, dividers left at line ends are dropped,
// trailing pieces go where there is room, then heights are added up and, with apply, the items are
// placed. Returns the height needed, margins included.
int WrappingRow::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int room = std::max(0, area.width());
    const int gap = spacing();
    std::vector<Line> lines;
    std::vector<QLayoutItem*> unplaced;

    for (const Entry& entry : entries_) {
        if (entry.item->isEmpty() || entry.place == Place::trailing)
            continue;
        const QSize size = pieceSize(entry.item, room);
        // With room 200 and gap 10, pieces of 80 and 90 take 180; one of 30 would need 220 and
        // starts a new line. A line with no leading piece takes the next one whatever its width,
        // so no blank line arises.
        if (lines.empty() || (!lines.back().leading.empty() && widthOf(lines.back().leading, gap) + gap + size.width() > room))
            lines.emplace_back();
        // At the start of a line a divider has nothing to separate.
        if (entry.place == Place::divider && lines.back().leading.empty())
            unplaced.push_back(entry.item);
        else
            lines.back().leading.push_back({entry.item, size, entry.place});
    }
    // Must come before the trailing pieces are placed, so that they can use the width this frees.
    // It loops because several dividers may stand in a row.
    for (Line& line : lines) {
        while (!line.leading.empty() && line.leading.back().place == Place::divider) {
            unplaced.push_back(line.leading.back().item);
            line.leading.pop_back();
        }
    }
    for (const Entry& entry : entries_) {
        if (entry.item->isEmpty() || entry.place != Place::trailing)
            continue;
        const QSize size = pieceSize(entry.item, room);
        // Counts a gap after the leading group and one after earlier trailing pieces, where there
        // are any. Leading 100, trailing 50 and a new 30 with gap 10 make exactly 200 and fit in
        // 200.
        const auto fits = [&](const Line& line) {
            int used = widthOf(line.leading, gap) + widthOf(line.trailing, gap);
            used += gap * ((line.leading.empty() ? 0 : 1) + (line.trailing.empty() ? 0 : 1));
            return used + size.width() <= room;
        };
        // The topmost line with room is taken, so a later, narrower piece may sit above an earlier
        // one.
        auto line = std::find_if(lines.begin(), lines.end(), fits);
        if (line == lines.end())
            line = lines.emplace(lines.end());
        line->trailing.push_back({entry.item, size, entry.place});
    }

    int y = area.top();
    for (const Line& line : lines) {
        // A line that held nothing but dividers takes no height.
        if (line.leading.empty() && line.trailing.empty())
            continue;
        int height = 0;
        for (const auto* pieces : {&line.leading, &line.trailing})
            for (const Placed& piece : *pieces)
                height = std::max(height, piece.size.height());
        if (apply) {
            const auto place = [&](const std::vector<Placed>& pieces, int x) {
                for (const Placed& piece : pieces) {
                    // Centred in the line: a piece 20 high in a line of 30 starts 5 lower.
                    piece.item->setGeometry(QRect(QPoint(x, y + (height - piece.size.height()) / 2), piece.size));
                    x += piece.size.width() + gap;
                }
            };
            place(line.leading, area.left());
            // The group starts where its total width ends at the right edge, so its pieces keep
            // their order.
            place(line.trailing, area.left() + room - widthOf(line.trailing, gap));
        }
        y += height + gap;
    }
    if (apply) {
        // Shrunk to nothing, as a dropped divider would otherwise keep its place from an earlier
        // layout.
        for (QLayoutItem* item : unplaced)
            item->setGeometry(QRect(area.topLeft(), QSize(0, 0)));
    }
    const QMargins margins = contentsMargins();
    // Takes off the gap added after the last line: lines of 30 and 20 with gap 6 give 56. Without
    // lines the result would be negative, hence the 0.
    return std::max(0, y - gap - area.top()) + margins.top() + margins.bottom();
}
