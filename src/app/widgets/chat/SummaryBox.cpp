/*
 * Shows a tinted frame with a button that says how many exchanges were summarised and a label,
 * hidden at first, that each click shows or hides. setSummary fills both and is also the last step
 * of construction, so it needs the widgets to exist. A later call replaces the texts without
 * opening or closing the label.
 */
#include "widgets/chat/SummaryBox.h"

#include "widgets/common/Annotation.h"
#include "widgets/common/QuorinMark.h"
#include "widgets/common/Symbols.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

SummaryBox::SummaryBox(const ChatSummary& summary, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("summaryBox"));
    const QColor accent = QuorinColor::accent();
    // The object name in the selector keeps the background off the child widgets; 15 of 255 is an
    // opacity of about 6 percent.
    setStyleSheet(QStringLiteral("#summaryBox { background: rgba(%1, %2, %3, 15); border-radius: 8px; }")
                      .arg(accent.red()).arg(accent.green()).arg(accent.blue()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    button_ = Annotation::button(QStringLiteral("summary"), QString(),
                                 tr("The conversation outgrew what Redor can read at once (4,096 tokens), so Redor "
                                    "summarised its oldest part. The summary is what Redor now knows of it."),
                                 this);
    column->addWidget(button_, 0, Qt::AlignLeft);
    text_ = Annotation::label(QString(), this);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Symbols::setTextColor(text_, Symbols::secondary(this));
    text_->hide();
    column->addWidget(text_);
    connect(button_, &QToolButton::clicked, this, [this] { text_->setVisible(!text_->isVisible()); });
    setSummary(summary);
}

void SummaryBox::setSummary(const ChatSummary& summary)
{
    button_->setText(tr("Redor sees the first %n exchanges as a summary", nullptr, summary.turns));
    text_->setText(summary.text);
}

// Reads the label's own hidden flag, so an opened text counts as showing even while a parent is
// hidden.
bool SummaryBox::isShowing() const { return !text_->isHidden(); }
