#pragma once

#include <QStyledItemDelegate>

// Draws the sidebar's rows: section headers in small bold type, a second
// line under conversations and results (a date, or a snippet of up to two
// lines), hints in the faint colour, a frame on the selected row while the
// list has the keyboard. Rows take the list's width.
class SidebarDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    static int subtitleLines(const QModelIndex& index);
};
