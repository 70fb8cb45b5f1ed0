/*
 * Builds the chat page and keeps its toolbar and body in step with the chat model. The constructor
 * lays out the widgets and connects them; from then on model signals lead to refresh(), which
 * reads the model afresh, so no copy of its state is kept here. User actions go the other way:
 * Stop, New and a saved correction call the model, and the toolbar changes once the model's
 * signals come back. Settings and corrections open as sheets held by guarded pointers, which
 * limits each kind to one at a time.
 */
#include "widgets/chat/ChatView.h"

#include "model/ModelStore.h"
#include "models/ChatModel.h"
#include "widgets/common/Annotation.h"
#include "widgets/chat/ChatComposer.h"
#include "widgets/chat/ChatPhasePanel.h"
#include "widgets/chat/ChatSettings.h"
#include "widgets/chat/ChatTranscript.h"
#include "widgets/chat/ComposerField.h"
#include "widgets/chat/CorrectionSheet.h"
#include "widgets/speech/DictationButton.h"
#include "widgets/common/QuorinMark.h"
#include "widgets/common/Symbols.h"
#include "widgets/common/TabChain.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

ChatView::ChatView(ChatModel& chat, SpeechModel& speech, QWidget* parent, UpdateModel* updates)
    : QWidget(parent), chat_(chat), speech_(speech), updates_(updates)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // makeToolbar() creates stop_, settings_ and new_, so it has to run before the connections
    // below and before the first refresh().
    layout->addWidget(makeToolbar());
    layout->addWidget(Annotation::divider(this));
    content_ = new QStackedWidget(this);
    panel_ = new ChatPhasePanel(chat_, content_);
    conversation_ = new QWidget(content_);
    auto* conversation = new QVBoxLayout(conversation_);
    conversation->setContentsMargins(0, 0, 0, 0);
    conversation->setSpacing(0);
    transcript_ = new ChatTranscript(chat_, conversation_);
    conversation->addWidget(transcript_, 1);
    conversation->addWidget(Annotation::divider(conversation_));
    composer_ = new ChatComposer(chat_, conversation_);
    // The callback keeps the composer's plain pointer. The button is a child of the composer and
    // is destroyed with it, so the pointer stays valid for as long as the button can use it.
    auto* dictation = new DictationButton(
        speech_, SpeechModel::Target::chat, [composer = composer_](const QString& text) { composer->deliverDictation(text); },
        false, composer_);
    dictation->setEnabled(!chat_.isGenerating());
    composer_->dictationSlot()->addWidget(dictation);
    // Made after the field, shown before it.
    TabChain::placeAfter(composer_->notesToggle(), dictation);
    conversation->addWidget(composer_);
    content_->addWidget(panel_);
    content_->addWidget(conversation_);
    layout->addWidget(content_, 1);

    // Window context lets the key work wherever the focus is in this window, the message field
    // included. It also fires when nothing is being generated; stop() then does nothing.
    auto* stopKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period), this);
    stopKey->setContext(Qt::WindowShortcut);
    connect(stopKey, &QShortcut::activated, this, &ChatView::stop);
    connect(stop_, &QPushButton::clicked, this, &ChatView::stop);
    connect(settings_, &QToolButton::clicked, this, &ChatView::showSettings);
    connect(new_, &QPushButton::clicked, this, [this] { chat_.reset(); });
    connect(transcript_, &ChatTranscript::correctRequested, this, &ChatView::correct);
    // refresh() has to come first: it brings the conversation to the front of the stack, and a
    // field on a hidden page would fail the isVisibleTo() test. That test looks only as far up as
    // the window, so it can pass before the window itself is shown.
    connect(&chat_, &ChatModel::phaseChanged, this, [this] {
        refresh();
        // Only a page in view takes the keyboard.
        if (chat_.phase().kind == ChatModel::Phase::Kind::ready && composer_->field()->isVisibleTo(window()))
            composer_->field()->setFocus();
    });
    // The list deduces one element type, so a signal added here must have the same signature as
    // the others. phaseChanged has its own connection because it also moves the focus.
    for (auto signal : {&ChatModel::generatingChanged, &ChatModel::engineChanged, &ChatModel::settingsChanged,
                        &ChatModel::conversationChanged})
        connect(&chat_, signal, this, &ChatView::refresh);
    // The number of turns decides whether New is enabled, so changes to the rows matter here;
    // changes to a turn's text don't.
    connect(&chat_.turns(), &TurnList::rowsInserted, this, &ChatView::refresh);
    connect(&chat_.turns(), &TurnList::rowsRemoved, this, &ChatView::refresh);
    connect(&chat_.turns(), &TurnList::modelReset, this, &ChatView::refresh);
    refresh();
}

QWidget* ChatView::makeToolbar()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    mark_ = new QuorinMark(30, bar);
    row->addWidget(mark_);
    nameStack_ = new QWidget(bar);
    auto* names = new QVBoxLayout(nameStack_);
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(1);
    name_ = Annotation::label(QString(), nameStack_);
    Symbols::setFontScale(name_, 1.0, true);
    names->addWidget(name_);
    status_ = Annotation::caption(QString(), nameStack_);
    names->addWidget(status_);
    row->addWidget(nameStack_);
    row->addStretch(1);
    stop_ = new QPushButton(Symbols::icon(QStringLiteral("stop"), palette().color(QPalette::ButtonText)), tr("Stop"), bar);
    // The shortcut itself is set up in the constructor. Both places spell out the key, so a change
    // to one needs the same change in the other.
    stop_->setToolTip(tr("Stop") + QStringLiteral(" (") + QKeySequence(Qt::CTRL | Qt::Key_Period).toString(QKeySequence::NativeText)
                      + u')');
    // Tab reaches the toolbar's buttons; a click leaves the keyboard where it was.
    stop_->setFocusPolicy(Qt::TabFocus);
    row->addWidget(stop_);
    settings_ = new QToolButton(bar);
    settings_->setIcon(Symbols::icon(QStringLiteral("sliders"), palette().color(QPalette::ButtonText), 18));
    settings_->setIconSize(QSize(18, 18));
    settings_->setToolTip(tr("System prompt, reply budget, temperature"));
    settings_->setAccessibleName(settings_->toolTip());
    settings_->setFocusPolicy(Qt::TabFocus);
    row->addWidget(settings_);
    new_ = new QPushButton(tr("New"), bar);
    new_->setFocusPolicy(Qt::TabFocus);
    row->addWidget(new_);
    return bar;
}

QWidget* ChatView::currentContent() const { return content_->currentWidget(); }
ChatSettings* ChatView::settingsSheet() const { return settingsSheet_; }
CorrectionSheet* ChatView::correctionSheet() const { return correctionSheet_; }

// Derives everything from the model's present state, so it can run after any signal, in any order
// and more than once. It needs the toolbar and both stack pages to exist.
void ChatView::refresh()
{
    const bool ready = chat_.phase().kind == ChatModel::Phase::Kind::ready;
    const bool generating = chat_.isGenerating();
    content_->setCurrentWidget(ready ? conversation_ : static_cast<QWidget*>(panel_));
    mark_->setActive(generating);
    name_->setText(chat_.modelPath().isEmpty() ? QStringLiteral("DAD-Uviva") : ModelStore::displayName(chat_.modelPath()));
    nameStack_->setToolTip(chat_.modelPath());
    // Outside the ready phase the line holds a space rather than the status of a model that can't
    // answer yet.
    QString status = QStringLiteral(" ");
    if (ready)
        status = chat_.onGPU() ? tr("1.8B · ZIR-Udar · %1 · on this computer's GPU").arg(chat_.weightLabel())
                               : tr("1.8B · ZIR-Udar · on this computer's CPU");
    status_->setText(status);
    stop_->setVisible(generating);
    // With two turns and no reply under way New is enabled; with no turns, or during a reply, it
    // is disabled.
    new_->setEnabled(!generating && chat_.turns().size() > 0);
}

void ChatView::stop()
{
    // Only raises the model's stop flag. The button stays visible until a later refresh() finds
    // that generating has ended.
    if (chat_.isGenerating())
        chat_.stopFlag().stop();
}

void ChatView::showSettings()
{
    if (settingsSheet_)
        return;
    // open() returns at once, so the sheet outlives this call. It deletes itself on closing, which
    // sets the QPointer to null and lets the next call make a new one.
    settingsSheet_ = new ChatSettings(chat_, speech_, this, updates_);
    settingsSheet_->setAttribute(Qt::WA_DeleteOnClose);
    settingsSheet_->open();
}

void ChatView::correct(const QUuid& turn)
{
    // The turn may have gone from the list, in which case find() gives a negative row and no sheet
    // opens.
    const int row = chat_.turns().find(turn);
    if (row < 0 || correctionSheet_)
        return;
    const QString question = chat_.question(turn).value_or(QString());
    // Captures the turn's id, not its row: the row is only good for this call, while saving
    // happens later, when rows may have shifted.
    auto save = [this, turn](const QString& text, bool remember) { chat_.correct(turn, text, remember); };
    correctionSheet_ = new CorrectionSheet(question, chat_.turns().at(row).text, save, this);
    correctionSheet_->setAttribute(Qt::WA_DeleteOnClose);
    correctionSheet_->open();
}
