/*
 * Builds the models, connects their signals and turns menu commands and handed-over text into
 * calls on them. The agreement state in updates_ gates part of this: it decides which commands are
 * enabled and whether a hand-over runs now or waits in heldHandOver_. Page changes go through the
 * selection in NotesModel, whose signal in turn makes the chat open a selected conversation.
 * windowShown() adds the links that dictation and the writing page need, and quit() stops the
 * running work before it saves.
 */
#include "models/QuorinApp.h"

#include "models/MemoryModel.h"
#include "models/NotesModel.h"
#include "models/SpeechModel.h"
#include "models/UpdateModel.h"
#include "models/WriteModel.h"

QuorinApp::QuorinApp(ChatModel::EngineMaker maker, UpdateModel::Seams updateSeams, QObject* parent) : QObject(parent)
{
    // Made first, because its answer picks the branch below. Both branches make the other four
    // models, so the connections that follow can rely on each pointer.
    updates_ = std::make_unique<UpdateModel>(
        UpdateModel::dataFolder() + QStringLiteral("/agreement.json"), std::move(updateSeams));
    if (updates_->isAccepted()) {
        chat_ = std::make_unique<ChatModel>(std::move(maker));
        notes_ = std::make_unique<NotesModel>();
        write_ = std::make_unique<WriteModel>();
        speech_ = std::make_unique<SpeechModel>();
    } else {
        speech_ = std::make_unique<SpeechModel>();
        chat_ = std::make_unique<ChatModel>(std::move(maker));
        write_ = std::make_unique<WriteModel>();
        notes_ = std::make_unique<NotesModel>();
    }
    // A writing task waiting for the engine starts once it is ready and idle.
    connect(chat_.get(), &ChatModel::phaseChanged, write_.get(), &WriteModel::runPending);
    connect(chat_.get(), &ChatModel::generatingChanged, write_.get(), &WriteModel::runPending);
    connect(updates_.get(), &UpdateModel::stateChanged, this, &QuorinApp::commandsChanged);
    connect(updates_.get(), &UpdateModel::stateChanged, this, [this] {
        if (updates_->isAccepted() && heldHandOver_) {
            // The exchange empties the held text before handOver runs, so a further stateChanged
            // can't run the same task twice.
            const auto [task, text] = *std::exchange(heldHandOver_, std::nullopt);
            handOver(task, text);
        }
    });
    connect(updates_.get(), &UpdateModel::phaseChanged, this, &QuorinApp::commandsChanged);
    connect(notes_.get(), &NotesModel::selectionChanged, this, [this] {
        const auto& selection = notes_->selection();
        if (!selection || selection->kind != Destination::Kind::conversation)
            return;
        // Copied, because selection refers to the notes model's own field, which setSelection may
        // overwrite.
        const QUuid wanted = selection->conversation;
        chat_->open(wanted);
        // Refused (a reply runs, or the open conversation cannot be saved):
        // the sidebar goes back to the conversation the chat page shows.
        if (const auto& shown = chat_->conversationID(); shown != wanted)
            notes_->setSelection(shown ? Destination::conversationWith(*shown) : Destination::of(Destination::Kind::chat));
    });
}

// The models go before the wiring they refer to.
QuorinApp::~QuorinApp()
{
    // write_ was given a pointer to the chat model, so it goes before chat_. notes_ also goes
    // before chat_, since its selectionChanged handler uses the chat.
    write_.reset();
    notes_.reset();
    chat_.reset();
    speech_.reset();
    updates_.reset();
}

void QuorinApp::windowShown()
{
    write_->chat = chat_.get();
    // Until this call the notes model has no speech model, and newVoiceNote() returns without
    // doing anything.
    notes_->setSpeech(speech_.get());
}

bool QuorinApp::isEnabled(Command command) const
{
    switch (command) {
    case Command::lookForUpdate:
        return updates_->isAccepted() && updates_->hasUpdateAddress() && updates_->canCheck();
    case Command::licence:
        return updates_->isAccepted();
    case Command::newConversation:
    case Command::showChat:
    case Command::showWrite:
    case Command::showMemory:
    case Command::newNote:
    case Command::newFolder:
    case Command::saveNote:
    case Command::newVoiceNote:
        return true;
    }
    // Reached only by a value outside the enum, as each command is handled above.
    return false;
}

void QuorinApp::trigger(Command command)
{
    // Checked here too, so a command triggered while it is disabled has no effect.
    if (!isEnabled(command))
        return;
    // The commands that show a page break out of the switch; the others return.
    switch (command) {
    case Command::licence:
        updates_->setShowingAgreement(true);
        return;
    case Command::newConversation:
        notes_->setSelection(Destination::of(Destination::Kind::chat));
        chat_->reset();
        break;
    case Command::showChat:
        notes_->setSelection(Destination::of(Destination::Kind::chat));
        break;
    case Command::showWrite:
        notes_->setSelection(Destination::of(Destination::Kind::write));
        break;
    case Command::showMemory:
        notes_->setSelection(Destination::of(Destination::Kind::memory));
        break;
    case Command::lookForUpdate:
        updates_->check();
        return;
    case Command::newNote:
        // The page is requested even when no note could be made; the notes model reports the error
        // itself.
        notes_->newNote();
        break;
    case Command::newFolder:
        // The new folder's name is typed in the sidebar.
        notes_->newFolder();
        return;
    case Command::newVoiceNote:
        notes_->newVoiceNote();
        break;
    case Command::saveNote:
        notes_->save();
        return;
    }
    Q_EMIT pageRequested();
}

bool QuorinApp::isHandOverTask(const QString& task)
{
    // The match is exact, so "Proofread" is refused. A name added here also needs a case in
    // handOver, or it would act like "open".
    return task == QLatin1String("proofread") || task == QLatin1String("summarize") || task == QLatin1String("open");
}

bool QuorinApp::handOver(const QString& task, const QString& text)
{
    // Trimming serves only this test; the text is passed on with its spaces intact.
    if (!isHandOverTask(task) || text.trimmed().isEmpty())
        return false;
    // Nothing runs, and nothing is kept, before the user has accepted.
    if (!updates_->isAccepted()) {
        // Replaces a text that was already waiting. The result is true although nothing has run
        // yet.
        heldHandOver_.emplace(task, text);
        return true;
    }
    // Stays empty for "open", which shows the text without naming a task.
    std::optional<WritingTask> writing;
    if (task == QLatin1String("proofread"))
        writing = WritingTask::proofread();
    else if (task == QLatin1String("summarize"))
        writing = WritingTask::summarize();
    notes_->setSelection(Destination::of(Destination::Kind::write));
    write_->receive(text, writing);
    Q_EMIT pageRequested();
    return true;
}

void QuorinApp::quit()
{
    // The stop is requested before the two flushes, which then write the memory and the open
    // note's edits.
    chat_->stopFlag().stop();
    chat_->memory().flush();
    notes_->flush();
}
