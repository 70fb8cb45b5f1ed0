#pragma once

#include <QStyledItemDelegate>

class QTextDocument;

// The label of one change in the corrections list: the old wording struck
// through in red, a small arrow, then the new wording in green, or "removed"
// in italics when nothing takes its place. The texts come from the model and
// go into the document as plain text.
namespace ChangeLabel {

// The item roles that hold the two wordings, already made readable; either
// may be empty.
enum Role { fromRole = Qt::UserRole + 1, toRole };

void build(QTextDocument& document, const QString& from, const QString& to, const QFont& font, const QColor& secondary);

// Draws each row's checkbox as usual and its label as above.
class Delegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace ChangeLabel
