/*
 * Shows how far the chat model has come in getting its language model ready: a mark, a title, an
 * optional detail line and one button. The constructor builds the widgets once and connects the
 * chat's phase and engine signals to refresh, which sets texts and visibility anew from the
 * current phase. The button reads the phase again when clicked, to download a missing model or
 * locate one after a failure. The chat is held by reference and must outlive this view.
 */
#include "widgets/ChatPhaseView.h"

#include "model/ModelStore.h"
#include "models/ChatModel.h"
#include "widgets/QuorinMark.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ChatPhaseView::ChatPhaseView(ChatModel& chat, QWidget* parent) : QWidget(parent), chat_(chat)
{
    auto* layout = new QVBoxLayout(this);
    // With stretches of 1 here and 2 at the end, a third of the spare height lies above the
    // content.
    layout->addStretch(1);
    mark_ = new QuorinMark(96, this);
    layout->addWidget(mark_, 0, Qt::AlignHCenter);
    title_ = new QLabel(this);
    // Model names and failure details may hold markup characters; plain text shows them as they
    // are.
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignHCenter);
    QFont font = title_->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    title_->setFont(font);
    layout->addWidget(title_);
    detail_ = new QLabel(this);
    detail_->setTextFormat(Qt::PlainText);
    detail_->setAlignment(Qt::AlignHCenter);
    detail_->setWordWrap(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(detail_);
    action_ = new QPushButton(this);
    layout->addWidget(action_, 0, Qt::AlignHCenter);
    layout->addStretch(2);
    connect(action_, &QPushButton::clicked, this, [this] {
        if (chat_.phase().kind == ChatModel::Phase::Kind::missing)
            chat_.download();
        else if (chat_.phase().kind == ChatModel::Phase::Kind::failed)
            chat_.locate();
    });
    connect(&chat_, &ChatModel::phaseChanged, this, &ChatPhaseView::refresh);
    connect(&chat_, &ChatModel::engineChanged, this, &ChatPhaseView::refresh);
    // The signals only tell of later changes, so the present phase is shown here.
    refresh();
}

QString ChatPhaseView::phaseText() const { return title_->text(); }

void ChatPhaseView::refresh()
{
    using Kind = ChatModel::Phase::Kind;
    const ChatModel::Phase& phase = chat_.phase();
    const QString name = chat_.modelPath().isEmpty() ? QStringLiteral("DAD-Uviva") : ModelStore::displayName(chat_.modelPath());
    // Phases that leave this empty hide the detail label below, so no text of an earlier phase
    // stays.
    QString detail;
    switch (phase.kind) {
    case Kind::locating:
        title_->setText(tr("Looking for the language model…"));
        break;
    case Kind::missing:
        title_->setText(tr("The language model is not on this computer yet"));
        detail = tr("Quorin downloads it once; after that everything runs here.");
        break;
    case Kind::downloading:
        title_->setText(tr("Downloading the language model…"));
        detail = phase.detail;
        break;
    case Kind::loading:
        title_->setText(tr("Loading %1…").arg(name));
        break;
    case Kind::failed:
        title_->setText(tr("The language model could not be loaded"));
        detail = phase.detail;
        break;
    case Kind::ready:
        title_->setText(tr("%1 is ready").arg(name));
        // What actually runs: on the CPU the weights are BF16 whatever was chosen.
        detail = chat_.onGPU() ? tr("Runs on the graphics processor, %1 weights").arg(chat_.weightLabel())
                               : tr("Runs on the processor, %1 weights").arg(chat_.weightLabel());
        break;
    }
    detail_->setText(detail);
    detail_->setVisible(!detail.isEmpty());
    // Only the phases the click handler acts on show the button, so a new action needs a change in
    // both places.
    action_->setVisible(phase.kind == Kind::missing || phase.kind == Kind::failed);
    action_->setText(phase.kind == Kind::missing ? tr("Download…") : tr("Try Again"));
    mark_->setActive(phase.kind == Kind::locating || phase.kind == Kind::downloading || phase.kind == Kind::loading);
}
