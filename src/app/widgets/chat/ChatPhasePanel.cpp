/*
 * Turns the chat model's phase into a centred panel with a mark, texts, a progress bar and one
 * button. refresh chooses the texts for the phase and then sets every widget from them, so that
 * nothing of the previous phase is left behind. The button's click goes to the model, and the
 * phase change that follows brings the panel up to date.
 */
#include "widgets/chat/ChatPhasePanel.h"

#include "models/ChatModel.h"
#include "widgets/common/Annotation.h"
#include "widgets/common/QuorinMark.h"
#include "widgets/common/Symbols.h"

#include <QFontDatabase>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

ChatPhasePanel::ChatPhasePanel(ChatModel& chat, QWidget* parent) : QWidget(parent), chat_(chat)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(10);
    // This stretch and the one at the end share the spare height, which centres the content
    // vertically.
    layout->addStretch(1);
    mark_ = new QuorinMark(96, this);
    layout->addWidget(mark_, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    title_ = Annotation::label(QString(), this, 1.4);
    title_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title_);
    text_ = Annotation::label(QString(), this);
    text_->setAlignment(Qt::AlignHCenter);
    text_->setWordWrap(true);
    Symbols::setTextColor(text_, Symbols::secondary(this));
    layout->addWidget(text_);
    progress_ = new QProgressBar(this);
    // Thousandths let the bar move smoothly on a long download; refresh scales the fraction to
    // this range.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(360);
    layout->addWidget(progress_, 0, Qt::AlignHCenter);
    note_ = Annotation::label(QString(), this, 0.85);
    note_->setAlignment(Qt::AlignHCenter);
    note_->setWordWrap(true);
    layout->addWidget(note_);
    action_ = new QPushButton(this);
    layout->addWidget(action_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // One button serves two phases, so the phase is read at the moment of the click. In any other
    // phase the click does nothing.
    connect(action_, &QPushButton::clicked, this, [this] {
        if (chat_.phase().kind == ChatModel::Phase::Kind::missing)
            chat_.download();
        else if (chat_.phase().kind == ChatModel::Phase::Kind::failed)
            chat_.locate();
    });
    connect(&chat_, &ChatModel::phaseChanged, this, &ChatPhasePanel::refresh);
    // The loading note depends on the weight format, which is a setting, so a change of phase
    // alone would not keep it right.
    connect(&chat_, &ChatModel::settingsChanged, this, &ChatPhasePanel::refresh);
    refresh();
}

void ChatPhasePanel::refresh()
{
    using Kind = ChatModel::Phase::Kind;
    const ChatModel::Phase& phase = chat_.phase();
    QString title, text, note;
    bool selectable = false;
    // Starts from the panel's own font in every call, so that the fixed-width font of the download
    // does not stay for the next phase.
    QFont textFont = font();
    switch (phase.kind) {
    case Kind::locating:
        text = tr("Looking for DAD-Uviva…");
        break;
    case Kind::loading:
        text = tr("Loading DAD-Uviva…");
        // The 16-bit weights get no note, since the wait it describes belongs to the compact
        // formats.
        if (chat_.weightFormat() != WeightFormat::bf16)
            note = tr("The first time, the compact weights are prepared once (about half a minute).");
        break;
    case Kind::missing:
        title = tr("DAD-Uviva is not on this computer yet");
        text = tr("Quorin downloads it once from Hugging Face (3.6 GB) and runs it locally from then on.");
        break;
    case Kind::downloading:
        title = tr("Downloading DAD-Uviva");
        text = phase.detail;
        // Digits that must not shift as they change.
        textFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        break;
    case Kind::failed:
        title = tr("Something went wrong");
        text = phase.detail;
        // A failure's text can be selected by mouse or keyboard, so that it can be copied.
        selectable = true;
        break;
    // Every text stays empty and the note, bar and button are hidden.
    case Kind::ready:
        break;
    }
    mark_->setVisible(phase.kind != Kind::failed);
    // Active only in the two phases of waiting that have no progress bar.
    mark_->setActive(phase.kind == Kind::locating || phase.kind == Kind::loading);
    title_->setText(title);
    title_->setVisible(!title.isEmpty());
    text_->setFont(textFont);
    text_->setText(text);
    text_->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard : Qt::NoTextInteraction);
    // Takes Tab focus only while there is something to select; otherwise the label would be an
    // empty stop.
    text_->setFocusPolicy(selectable ? Qt::StrongFocus : Qt::NoFocus);
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
    Symbols::setTextColor(note_, Symbols::tertiary(this));
    progress_->setVisible(phase.kind == Kind::downloading);
    // The fraction is held within 0 to 1 before scaling: 0.4567 gives 457, and 1.2 gives 1000. It
    // is set even while the bar is hidden.
    progress_->setValue(int(std::lround(std::clamp(phase.fraction, 0.0, 1.0) * 1000)));
    action_->setVisible(phase.kind == Kind::missing || phase.kind == Kind::failed);
    action_->setText(phase.kind == Kind::missing ? tr("Download DAD-Uviva") : tr("Try Again"));
    // Return starts the download directly, whereas trying again after a failure takes a deliberate
    // press.
    action_->setDefault(phase.kind == Kind::missing);
}
