#pragma once

#include "models/ChatModel.h"
#include "models/UpdateModel.h"

#include <QObject>
#include <memory>
#include <optional>
#include <utility>

class NotesModel;
class SpeechModel;
class WriteModel;

// The program's five long-lived models, how they are wired together, and
// what each menu command does and when it can.
class QuorinApp : public QObject {
    Q_OBJECT

public:
    enum class Command {
        lookForUpdate,
        licence,
        newConversation,
        newNote,
        newFolder,
        newVoiceNote,
        saveNote,
        showChat,
        showWrite,
        showMemory,
    };

    // Behind an unaccepted agreement the chat model is still made, so the
    // language model loads meanwhile.
    explicit QuorinApp(ChatModel::EngineMaker maker = {}, UpdateModel::Seams updateSeams = UpdateModel::realSeams(),
        QObject* parent = nullptr);
    ~QuorinApp() override;

    UpdateModel& updates() { return *updates_; }
    ChatModel& chat() { return *chat_; }
    NotesModel& notes() { return *notes_; }
    WriteModel& write() { return *write_; }
    SpeechModel& speech() { return *speech_; }

    // The links that are made when the window is first shown.
    void windowShown();
    bool isEnabled(Command command) const;
    void trigger(Command command);
    // Text handed over by another program for "proofread", "summarize" or
    // "open": the writing page shows it and runs the task. Before the
    // agreement is accepted it waits (the newest one) until it is, and goes
    // with the program when it quits. False for an unknown task or an empty
    // text, which change nothing.
    bool handOver(const QString& task, const QString& text);
    static bool isHandOverTask(const QString& task);
    // Stops the running reply or task and writes what must not be lost; joins nothing.
    void quit();

Q_SIGNALS:
    void commandsChanged();
    // A command or a hand-over asked for a page: what is typed next belongs
    // in that page's main field.
    void pageRequested();

private:
    std::unique_ptr<UpdateModel> updates_;
    std::unique_ptr<SpeechModel> speech_;
    std::unique_ptr<ChatModel> chat_;
    std::unique_ptr<NotesModel> notes_;
    std::unique_ptr<WriteModel> write_;
    std::optional<std::pair<QString, QString>> heldHandOver_;
};
