/*
 * Shows one remembered item as a row with an icon, an editable text, its date and buttons to pin
 * and delete it. The text field grows with its content and emits committed() on Enter or when it
 * loses focus; commit() then passes a changed text to the model. The row does not alter item_ on
 * its own: new state comes in through setItem(). It keeps a reference to the model, which has to
 * outlive it.
 */
#include "widgets/memory/MemoryRow.h"

#include "models/MemoryModel.h"
#include "widgets/common/Annotation.h"
#include "widgets/common/MemoryIcon.h"
#include "widgets/common/QuorinMark.h"
#include "widgets/common/Symbols.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton* symbolButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // Reachable with Tab, but a click does not take the focus, so pressing pin or delete does not
    // make the text field lose it and commit.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

MemoryTextField::MemoryTextField(QWidget* parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTabChangesFocus(true);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    connect(this, &QPlainTextEdit::textChanged, this, &MemoryTextField::fitHeight);
}

QSize MemoryTextField::sizeHint() const
{
    // A plain text document gives its height in lines, not pixels: 3 lines at a spacing of 16
    // without a frame make 3 * 16 + 0 + 2 = 50.
    const int lines = std::max(1, int(document()->size().height()));
    return {QPlainTextEdit::sizeHint().width(), lines * fontMetrics().lineSpacing() + 2 * frameWidth() + 2};
}

void MemoryTextField::fitHeight()
{
    const int height = sizeHint().height();
    // Setting the height causes a resize event, which calls this again; the comparison ends that
    // loop.
    if (height != this->height())
        setFixedHeight(height);
}

void MemoryTextField::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    // A new width can wrap the text into more or fewer lines, which the base class has to work out
    // first.
    fitHeight();
}

void MemoryTextField::keyPressEvent(QKeyEvent* event)
{
    // Returning before the base class keeps the line break out of the text; Shift with Enter still
    // inserts one.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !(event->modifiers() & Qt::ShiftModifier)) {
        Q_EMIT committed();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void MemoryTextField::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    // Sent even when nothing was typed or Enter has just committed; commit() drops a text equal to
    // the stored one.
    Q_EMIT committed();
}

MemoryRow::MemoryRow(MemoryModel& memory, const Memory& item, QWidget* parent)
    : QWidget(parent), memory_(memory), item_(item)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(10);

    auto* icon = new MemoryIcon(item.kind, this);
    icon->setToolTip(item.kind == Memory::Kind::correction ? tr("A correction you made") : tr("Something you told Quorin"));
    layout->addWidget(icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    field_ = new MemoryTextField(this);
    field_->setAccessibleName(tr("Memory"));
    field_->setPlainText(item.text);
    texts->addWidget(field_);
    const QLocale locale;
    const QString format = locale.language() == QLocale::Danish ? QStringLiteral("d. MMM yyyy") : QStringLiteral("d MMM yyyy");
    // Converted before the day is taken: 23:30 UTC falls on the next day two hours further east.
    date_ = Annotation::label(locale.toString(item.created.toLocalTime().date(), format), this, 0.8);
    Symbols::setTextColor(date_, Symbols::tertiary(this));
    texts->addWidget(date_);
    layout->addLayout(texts, 1);

    pin_ = symbolButton(this);
    delete_ = symbolButton(this);
    delete_->setIcon(Symbols::icon(QStringLiteral("trash"), Symbols::secondary(this)));
    delete_->setToolTip(tr("Forget this"));
    delete_->setAccessibleName(tr("Forget this"));
    layout->addWidget(pin_, 0, Qt::AlignTop);
    layout->addWidget(delete_, 0, Qt::AlignTop);
    showPin();

    connect(field_, &MemoryTextField::committed, this, &MemoryRow::commit);
    connect(pin_, &QToolButton::clicked, this, [this] { memory_.setPinned(!item_.pinned, item_.id); });
    // The row goes with the republished list; the id is copied first.
    connect(delete_, &QToolButton::clicked, this, [this] { memory_.remove(QString(item_.id)); });
}

void MemoryRow::setItem(const Memory& item)
{
    // Both are compared before item_ is overwritten. The field is refilled only for a new text, so
    // a mere pin change leaves unfinished typing and the caret alone.
    const bool textChanged = item.text != item_.text;
    const bool pinChanged = item.pinned != item_.pinned;
    item_ = item;
    if (textChanged)
        field_->setPlainText(item.text);
    if (pinChanged)
        showPin();
}

void MemoryRow::showPin()
{
    const bool pinned = item_.pinned;
    pin_->setIcon(Symbols::icon(pinned ? QStringLiteral("pin-fill") : QStringLiteral("pin"),
                                pinned ? QuorinColor::accent() : Symbols::secondary(this)));
    pin_->setToolTip(pinned ? tr("Pinned: Redor is always told this. Click to use it only when it fits the question.")
                            : tr("Pin: always tell Redor this, e.g. a diet, an allergy or how you like answers"));
    pin_->setAccessibleName(pinned ? tr("Unpin") : tr("Pin"));
}

void MemoryRow::commit()
{
    const QString trimmed = field_->toPlainText().trimmed();
    // Clearing the field does not forget the item: the stored text comes back, and only the delete
    // button removes it.
    if (trimmed.isEmpty()) {
        field_->setPlainText(item_.text);
        return;
    }
    // Compared without outer spaces, so " tea " over a stored "tea" sends no update.
    if (trimmed != item_.text)
        memory_.update(item_.id, trimmed);
}
