#include "widgets/shell/SidebarDelegate.h"

#include "widgets/shell/SidebarModel.h"
#include "widgets/common/Symbols.h"

#include <QApplication>
#include <QPainter>

using RowKind = SidebarModel::RowKind;

namespace {

QFont captionFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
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
        return;
    }
    // The row's background across both lines, then the title line, then the second line.
    QStyleOptionViewItem background(opt);
    background.text.clear();
    background.icon = QIcon();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    const int titleHeight = opt.fontMetrics.height() + 4;
    QStyleOptionViewItem title(opt);
    title.rect.setHeight(titleHeight);
    title.backgroundBrush = Qt::NoBrush;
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
    painter->setClipRect(below);
    const QString text = index.data(SidebarModel::SubtitleRole).toString();
    if (lines == 1)
        painter->drawText(below, Qt::AlignLeft | Qt::AlignTop, metrics.elidedText(text, Qt::ElideRight, below.width()));
    else
        painter->drawText(below, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    painter->restore();
}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setWidth(1);
    if (const int lines = subtitleLines(index)) {
        const QFontMetrics metrics(captionFont(option.font));
        size.setHeight(option.fontMetrics.height() + 4 + metrics.lineSpacing() * lines + 4);
    }
    return size;
}
