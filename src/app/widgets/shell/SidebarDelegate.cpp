/*
 * Draws the sidebar's rows through the current style and tells the view how tall they are. The
 * model's row kind picks font and text colour in initStyleOption(), and its subtitle line count
 * decides whether paint() makes one style call or lays out a title line with smaller text below.
 * The two-line geometry is computed twice, in paint() and in sizeHint(), and both have to use the
 * same heights, or the second line is cut or leaves a gap.
 */
#include "widgets/shell/SidebarDelegate.h"

#include "widgets/shell/SidebarModel.h"
#include "widgets/common/Symbols.h"

#include <QApplication>
#include <QPainter>

using RowKind = SidebarModel::RowKind;

namespace {

// Takes a font sized in points: 13 pt becomes 11.05 pt. For one sized in pixels, pointSizeF() is
// -1 and there is nothing to scale.
QFont captionFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

// The style's focus frame is all but lost on the selection's colour: the
// selected row with the keyboard gets a frame in the selection's text colour.
void markKeyboard(QPainter* painter, const QStyleOptionViewItem& option)
{
    const QStyle::State marked = QStyle::State_HasFocus | QStyle::State_Selected;
    // Both bits have to be set; a test for nonzero would also frame a row with only one of them.
    if ((option.state & marked) != marked)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(option.palette.color(QPalette::HighlightedText), 1.5));
    painter->setBrush(Qt::NoBrush);
    // Two pixels in, the 1.5 wide pen reaches to 1.25 pixels from the row's edge and is not cut
    // off.
    painter->drawRoundedRect(QRectF(option.rect).adjusted(2, 2, -2, -2), 3, 3);
    painter->restore();
}

} // namespace

int SidebarDelegate::subtitleLines(const QModelIndex& index)
{
    return index.data(SidebarModel::SubtitleLinesRole).toInt();
}

void SidebarDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const RowKind kind = SidebarModel::kind(index);
    const QWidget* widget = option->widget;
    if (kind == RowKind::section || kind == RowKind::notesHeader) {
        option->font = captionFont(option->font);
        option->font.setBold(true);
        option->palette.setColor(QPalette::Text, Symbols::secondary(widget));
    } else if (kind == RowKind::placeholder) {
        option->palette.setColor(QPalette::Text, Symbols::tertiary(widget));
    } else if (kind == RowKind::more) {
        option->font = captionFont(option->font);
        option->palette.setColor(QPalette::Text, option->palette.color(QPalette::Link));
    }
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int lines = subtitleLines(index);
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    if (lines == 0) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        markKeyboard(painter, opt);
        return;
    }
    // The row's background across both lines, then the title line, then the second line.
    QStyleOptionViewItem background(opt);
    background.text.clear();
    background.icon = QIcon();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    // Must match sizeHint(): with a 17 pixel font and two 14 pixel caption lines, the title takes
    // 21, the text 28, and 4 stay free below, 53 in total.
    const int titleHeight = opt.fontMetrics.height() + 4;
    QStyleOptionViewItem title(opt);
    title.rect.setHeight(titleHeight);
    title.backgroundBrush = Qt::NoBrush;
    // Without this the style could frame the title line alone; the selected bit stays for the text
    // colour.
    title.state &= ~QStyle::State_HasFocus;
    style->drawControl(QStyle::CE_ItemViewItem, &title, painter, widget);

    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &title, widget);
    const QFont small = captionFont(opt.font);
    const QFontMetrics metrics(small);
    QRect below(textRect.left(), opt.rect.top() + titleHeight, opt.rect.right() - textRect.left() - 4,
                metrics.lineSpacing() * lines);
    painter->save();
    painter->setFont(small);
    const bool selected = opt.state.testFlag(QStyle::State_Selected);
    painter->setPen(selected ? opt.palette.color(QPalette::HighlightedText) : Symbols::secondary(widget));
    // Wrapped text past the last allowed line is cut off here.
    painter->setClipRect(below);
    const QString text = index.data(SidebarModel::SubtitleRole).toString();
    if (lines == 1)
        painter->drawText(below, Qt::AlignLeft | Qt::AlignTop, metrics.elidedText(text, Qt::ElideRight, below.width()));
    else
        painter->drawText(below, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    painter->restore();
    markKeyboard(painter, opt);
}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // A long title must not ask for a wider row.
    size.setWidth(1);
    if (const int lines = subtitleLines(index)) {
        const QFontMetrics metrics(captionFont(option.font));
        size.setHeight(option.fontMetrics.height() + 4 + metrics.lineSpacing() * lines + 4);
    }
    return size;
}
