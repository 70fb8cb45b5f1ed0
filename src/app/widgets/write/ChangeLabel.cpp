#include "widgets/write/ChangeLabel.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCoreApplication>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

namespace ChangeLabel {

void build(QTextDocument& document, const QString& from, const QString& to, const QFont& font, const QColor& secondary)
{
    document.clear();
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    QTextCursor cursor(&document);
    // White space at the ends of the old wording has no form of its own
    // (a removed word takes the space after it along): struck, it drew a
    // bare line on towards the arrow.
    const QString struck = from.trimmed().isEmpty() ? from : from.trimmed();
    if (!struck.isEmpty()) {
        QTextCharFormat removed;
        removed.setFontStrikeOut(true);
        removed.setForeground(QColor(Qt::red));
        cursor.insertText(struck, removed);
        cursor.insertText(QStringLiteral(" "), QTextCharFormat());
    }
    QTextCharFormat arrow;
    arrow.setForeground(secondary);
    arrow.setFontPointSize(font.pointSizeF() * 0.75);
    cursor.insertText(QStringLiteral("→"), arrow);
    cursor.insertText(QStringLiteral(" "), QTextCharFormat());
    if (!to.isEmpty()) {
        QTextCharFormat added;
        added.setForeground(QColor(0, 150, 60));
        cursor.insertText(to, added);
    } else {
        QTextCharFormat note;
        note.setFontItalic(true);
        note.setForeground(secondary);
        cursor.insertText(QCoreApplication::translate("WriteView", "removed"), note);
    }
}

void Delegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // The checkbox and the row's background as usual; the label is ours.
    item.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
    QColor secondary = option.palette.color(QPalette::Text);
    secondary.setAlphaF(0.6);
    QTextDocument document;
    build(document, index.data(fromRole).toString(), index.data(toRole).toString(), option.font, secondary);
    painter->save();
    painter->translate(textRect.left(), textRect.top() + (textRect.height() - document.size().height()) / 2);
    painter->setClipRect(QRect(QPoint(), textRect.size()));
    document.drawContents(painter);
    painter->restore();
}

} // namespace ChangeLabel
