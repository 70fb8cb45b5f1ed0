/*
 * Builds a window-modal dialog that quotes a question and its answer, takes a replacement text and
 * passes it on through the callback given at construction. A click on Save and the editor's
 * submitted signal both lead to saveAndClose, which runs the callback and then accepts the dialog,
 * while Cancel rejects it without a call. The enabled state of the Save button doubles as the
 * record of whether the text is more than blanks, so both routes depend on the textChanged handler
 * keeping it current.
 */
#include "widgets/chat/CorrectionSheet.h"

#include "widgets/common/Annotation.h"
#include "widgets/common/SheetEditor.h"
#include "widgets/common/Symbols.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Verbatim text cut to a number of lines.
QLabel* quoted(const QString& text, int lines, QWidget* parent)
{
    QLabel* label = Annotation::label(text, parent);
    label->setWordWrap(true);
    // QLabel centres vertically by default; aligned to the top, a text taller than the cap below
    // keeps its first lines and loses the last ones.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A cap, not a fixed height: with a line spacing of 16 and 3 lines the label stops at 48
    // pixels, and a shorter text takes less.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * lines);
    return label;
}

} // namespace

CorrectionSheet::CorrectionSheet(const QString& question, const QString& answer, Save save, QWidget* parent)
    : QDialog(parent), onSave_(std::move(save))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Correct the answer"));
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    QLabel* title = Annotation::label(tr("Correct the answer"), this);
    Symbols::setFontScale(title, 1.0, true);
    column->addWidget(title);

    auto* quote = new QVBoxLayout;
    quote->setSpacing(3);
    quote->addWidget(Annotation::caption(tr("You asked"), this));
    quote->addWidget(quoted(question, 3, this));
    quote->addSpacing(4);
    quote->addWidget(Annotation::caption(tr("Redor answered"), this));
    QLabel* answered = quoted(answer, 4, this);
    Symbols::setTextColor(answered, Symbols::secondary(this));
    quote->addWidget(answered);
    column->addLayout(quote);

    auto* field = new QVBoxLayout;
    field->setSpacing(3);
    QLabel* ask = Annotation::caption(tr("What is right? Write it as a fact, e.g. “Loki is a male god.”"), this);
    ask->setWordWrap(true);
    field->addWidget(ask);
    editor_ = new SheetEditor(80, this);
    editor_->setAccessibleName(tr("The right answer"));
    ask->setBuddy(editor_);
    field->addWidget(editor_);
    column->addLayout(field);

    remember_ = new QCheckBox(tr("Remember this from now on"), this);
    remember_->setChecked(true);
    column->addWidget(remember_);
    QLabel* note = Annotation::caption(tr("Redor itself does not change. Quorin shows it this fact whenever a question is "
                                          "about it, and keeps the correction in your feedback file."),
                                       this);
    note->setWordWrap(true);
    column->addWidget(note);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr("Cancel"), this);
    save_ = new QPushButton(tr("Save"), this);
    save_->setDefault(true);
    // textChanged reports only later edits, so the starting state is set by hand.
    save_->setEnabled(false);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    column->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &CorrectionSheet::saveAndClose);
    connect(editor_, &SheetEditor::submitted, this, &CorrectionSheet::saveAndClose);
    // Text of blanks alone trims to nothing and keeps Save disabled.
    connect(editor_, &QPlainTextEdit::textChanged, this,
            [this] { save_->setEnabled(!editor_->toPlainText().trimmed().isEmpty()); });
    editor_->setFocus();
}

void CorrectionSheet::saveAndClose()
{
    // The editor's submitted signal does not pass through the button, so a blank text is stopped
    // here and the sheet stays open.
    if (!save_->isEnabled())
        return;
    // Handed back as typed: the receiver trims and refuses an empty one.
    if (onSave_)
        onSave_(editor_->toPlainText(), remember_->isChecked());
    accept();
}
