/*
 * Lets the user edit the chat model's draft and send it, with a line above for the state of the
 * notes. Typing goes from the field into the draft, and draftChanged brings the draft back into
 * the field through showDraft. Both directions compare the texts first, which ends the loop. What
 * the controls look like and whether they are enabled is worked out anew in refresh from the
 * model's current state.
 */
#include "widgets/chat/ChatComposer.h"

#include "models/ChatModel.h"
#include "models/DictationText.h"
#include "widgets/common/Annotation.h"
#include "widgets/chat/ComposerField.h"
#include "widgets/common/QuorinMark.h"
#include "widgets/common/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

ChatComposer::ChatComposer(ChatModel& chat, QWidget* parent) : QWidget(parent), chat_(chat)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);

    status_ = new QWidget(this);
    auto* status = new QHBoxLayout(status_);
    status->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(status_);
    // An empty range makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 6);
    status->addWidget(spinner);
    // The caption starts empty; refresh fills it and hides the whole line while the model has no
    // notes status.
    statusText_ = Annotation::caption(QString(), status_);
    status->addWidget(statusText_, 1);
    column->addWidget(status_);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    notes_ = new QToolButton(this);
    notes_->setCheckable(true);
    notes_->setAutoRaise(true);
    notes_->setIconSize(QSize(20, 20));
    notes_->setIcon(Symbols::icon(QStringLiteral("books"), Symbols::secondary(this), 20));
    // Tab reaches the buttons; a click leaves the keyboard in the field.
    notes_->setFocusPolicy(Qt::TabFocus);
    row->addWidget(notes_, 0, Qt::AlignBottom);
    // An empty layout of its own reserves the place between toggle and field, so a button can be
    // added later without knowing the row's order.
    dictation_ = new QHBoxLayout;
    dictation_->setContentsMargins(0, 0, 0, 6);
    row->addLayout(dictation_);
    field_ = new ComposerField(this);
    row->addWidget(field_, 1, Qt::AlignBottom);
    send_ = new QToolButton(this);
    send_->setAutoRaise(true);
    send_->setIconSize(QSize(28, 28));
    send_->setToolTip(tr("Send"));
    send_->setAccessibleName(tr("Send"));
    send_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    send_->setFocusPolicy(Qt::TabFocus);
    row->addWidget(send_, 0, Qt::AlignBottom);
    column->addLayout(row);

    connect(notes_, &QToolButton::toggled, this, [this](bool on) { chat_.setUseNotes(on); });
    // Also fires when showDraft fills the field. The texts are equal then, so nothing is written
    // back.
    connect(field_, &QTextEdit::textChanged, this, [this] {
        if (field_->toPlainText() != chat_.draft())
            chat_.setDraft(field_->toPlainText());
    });
    connect(field_, &ComposerField::submitted, this, [this] { chat_.send(); });
    connect(send_, &QToolButton::clicked, this, [this] { chat_.send(); });
    // Connected before refresh, so on a changed draft the field has its new text before the
    // buttons are updated.
    connect(&chat_, &ChatModel::draftChanged, this, &ChatComposer::showDraft);
    for (auto signal : {&ChatModel::generatingChanged, &ChatModel::phaseChanged, &ChatModel::settingsChanged,
                        &ChatModel::notesStatusChanged, &ChatModel::draftChanged})
        connect(&chat_, signal, this, &ChatComposer::refresh);
    // The signals tell only of later changes; these two calls show the state the model has now.
    showDraft();
    refresh();
}

// Writes to the model rather than the field; draftChanged then carries the text there and enables
// the send button as needed.
void ChatComposer::deliverDictation(const QString& text) { chat_.setDraft(appendingDictation(chat_.draft(), text)); }

void ChatComposer::showDraft()
{
    // Setting the text again would throw away the cursor position and the undo history on every
    // key typed.
    if (field_->toPlainText() == chat_.draft())
        return;
    field_->setPlainText(chat_.draft());
    // setPlainText leaves the cursor at the start; after dictation or a restored draft, typing
    // should go on at the end.
    field_->moveCursor(QTextCursor::End);
}

void ChatComposer::refresh()
{
    const bool generating = chat_.isGenerating();
    const bool notes = chat_.useNotes();
    status_->setVisible(chat_.notesStatus().has_value());
    statusText_->setText(chat_.notesStatus().value_or(QString()));
    // A change here emits toggled, which hands the model the value it already has.
    notes_->setChecked(notes);
    const QString tooltip = notes ? tr("Answering from your notes. Click to answer from Redor alone.") : tr("Answer from your notes");
    notes_->setToolTip(tooltip);
    notes_->setAccessibleName(tooltip);
    notes_->setIcon(Symbols::icon(QStringLiteral("books"), notes ? QuorinColor::accent() : Symbols::secondary(this), 20));
    notes_->setEnabled(!generating);
    field_->setPlaceholderText(notes ? tr("Ask your notes…") : tr("Write a message…"));
    // The keyboard waits nowhere rather than on the next control in the
    // chain, so that it is known whether the user put it elsewhere.
    if (generating && window()->focusWidget() == field_)
        field_->clearFocus();
    // Comes after clearFocus, because Qt moves the keyboard to the next control when the focused
    // one is disabled.
    field_->setEnabled(!generating);
    // Typing goes on in the field after the reply, unless the keyboard was
    // put elsewhere meanwhile.
    const bool ended = std::exchange(generating_, generating) && !generating;
    // No focus widget means that the keyboard is still where clearFocus left it. If the user has
    // since clicked into another control, that one keeps it.
    if (ended && !window()->focusWidget() && field_->isVisible())
        field_->setFocus();
    // The slot may be empty, and layout items such as spacers have no widget, so each item is
    // checked. Widgets added while a reply runs are first covered by the next refresh.
    for (int i = 0; i < dictation_->count(); ++i)
        if (QWidget* widget = dictation_->itemAt(i)->widget())
            widget->setEnabled(!generating);
    const bool canSend = chat_.canSend();
    send_->setEnabled(canSend);
    send_->setIcon(Symbols::icon(QStringLiteral("send"), canSend ? QuorinColor::accent() : Symbols::tertiary(this), 28));
}
