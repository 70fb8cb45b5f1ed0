#pragma once

#include "assistant/ChatSummary.h"
#include "model/ChatTemplate.h"
#include "assistant/ConversationStore.h"
#include "assistant/FeedbackLog.h"
#include "base/StopFlag.h"
#include "model/ModelStore.h"
#include "model/WeightFormat.h"
#include "models/ConversationList.h"
#include "models/NotesAnswering.h"
#include "models/TurnList.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class MemoryModel;
class Redor;
class WritingTask;
struct GenerationStats;

// The chat page's model and the owner of the language model: it finds,
// downloads and loads it, sends messages with notes or memories in front of
// them, streams the replies and keeps the conversations. GUI thread only.
class ChatModel : public QObject {
    Q_OBJECT

public:
    struct Phase {
        enum class Kind { downloading, failed, locating, missing, loading, ready };
        Kind kind = Kind::locating;
        QString file;
        double fraction = 0;
        // The progress text while downloading, the error's text when failed.
        QString detail;

        static Phase of(Kind kind) { return Phase{kind, {}, 0, {}}; }
        bool operator==(const Phase&) const = default;
    };
    using EngineMaker = std::function<std::shared_ptr<Redor>(const QString& folder, WeightFormat format)>;
    // The final text of a writing task, or the error's text.
    struct TaskResult {
        QString text;
        std::optional<QString> error;
    };
    // A change to a streamed text: its first `keep` characters stay and
    // `added` follows them.
    struct TextEdit {
        qsizetype keep = 0;
        QString added;
        bool operator==(const TextEdit&) const = default;

        // The one edit that does this one, then `next`.
        TextEdit then(TextEdit next) const;
    };

    // Reads the settings, the stored conversations and the memories, and
    // starts looking for the model. The default maker loads Redor.
    explicit ChatModel(EngineMaker maker = {}, QObject* parent = nullptr);
    ~ChatModel() override;

    const Phase& phase() const { return phase_; }
    TurnList& turns() { return turns_; }
    const QString& draft() const { return draft_; }
    void setDraft(const QString& draft);
    bool isGenerating() const { return generating_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<QString> message);
    const QString& modelPath() const { return modelPath_; }
    bool onGPU() const { return onGPU_; }
    const QString& weightLabel() const { return weightLabel_; }
    WeightFormat weightFormat() const { return weightFormat_; }
    const QString& systemPrompt() const { return systemPrompt_; }
    void setSystemPrompt(const QString& prompt);
    bool useNotes() const { return useNotes_; }
    void setUseNotes(bool on);
    const std::optional<QString>& notesStatus() const { return notesStatus_; }
    const std::optional<QString>& notesRoot() const { return notesRoot_; }
    void setNotesRoot(std::optional<QString> root);
    void setNotesAnsweringMaker(NotesAnsweringMaker maker) { notesMaker_ = std::move(maker); }
    std::function<void(const QString&)> openNote;
    int replyBudget = 1024;
    double temperature = 0.7;
    const std::shared_ptr<Redor>& engine() const { return engine_; }
    StopFlag& stopFlag() { return *stop_; }
    ConversationStore& store() { return store_; }
    ConversationList& saved() { return saved_; }
    const std::optional<QUuid>& conversationID() const { return conversationID_; }
    const std::optional<ChatSummary>& summary() const { return summary_; }
    const std::optional<QString>& conversationTitle() const { return conversationTitle_; }
    MemoryModel& memory() { return *memory_; }
    bool canSend() const;

    void locate();
    void download();
    void setWeightFormat(WeightFormat format);

    void send();
    // Runs a writing task on the engine when it is ready and idle; otherwise
    // calls neither callback. Both callbacks run on the GUI thread. The text
    // streams in as edits, at most one waiting at a time: what the engine
    // makes while the GUI thread is busy arrives as one edit.
    void runTask(const WritingTask& task, const QString& text, std::function<void(const TextEdit&)> onText,
                 std::function<void(const TaskResult&)> done);
    // The earlier exchanges to send: each question as it was sent, paired with
    // its reply; a question without a non-empty reply yields nothing.
    static std::vector<ChatTurn> history(const std::vector<ChatTurnData>& turns);
    // "model.safetensors — 1.25 of 3.50 GB"; the received amount alone when the size is unknown.
    static QString downloadDetail(const ModelStore::Progress& progress, const QLocale& locale = QLocale());
    // "812 prompt tokens (640 cached) at 688/s · 95 generated at 30.6/s"
    static QString summaryLine(const GenerationStats& stats, const QLocale& locale = QLocale());

    // Stores the open conversation; false when that failed (errorMessage says why).
    bool persist();
    void open(const QUuid& id);
    void rename(const QUuid& id, const QString& title);
    void remove(const QUuid& id);
    void reset();
    std::optional<QString> question(const QUuid& turn) const;
    void rate(const QUuid& turn, FeedbackLog::Rating rating);
    void correct(const QUuid& turn, const QString& text, bool remember);

Q_SIGNALS:
    void phaseChanged();
    void generatingChanged();
    void errorMessageChanged();
    void draftChanged();
    void notesStatusChanged();
    void settingsChanged();
    void conversationChanged();
    void engineChanged();

private:
    struct Road;
    void setPhase(Phase phase);
    void setGenerating(bool on);
    void setNotesStatus(std::optional<QString> status);
    void load(const QString& folder, std::optional<WeightFormat> previous);
    void retrieve(const std::shared_ptr<Road>& road);
    void reply(const std::shared_ptr<Road>& road);
    void complete(const std::shared_ptr<Road>& road, int64_t droppedTurns, const GenerationStats& stats);
    void fail(const std::shared_ptr<Road>& road, const QString& message);
    StoredConversation storedConversation() const;
    // Stores the open conversation; the reason when that failed.
    std::optional<QString> storeOpen();
    bool storeUnsaved();
    void record(const ChatTurnData& turn, FeedbackLog::Rating rating, const std::optional<QString>& correction);

    EngineMaker maker_;
    NotesAnsweringMaker notesMaker_;
    Phase phase_;
    TurnList turns_;
    QString draft_;
    bool generating_ = false;
    std::optional<QString> errorMessage_;
    QString modelPath_;
    bool onGPU_ = false;
    QString weightLabel_ = QStringLiteral("BF16");
    WeightFormat weightFormat_ = WeightFormat::q4mix;
    QString systemPrompt_;
    bool useNotes_ = false;
    std::optional<QString> notesStatus_;
    std::optional<QString> notesRoot_;
    std::shared_ptr<NotesAnswering> noteIndex_;
    std::shared_ptr<Redor> engine_;
    std::shared_ptr<StopFlag> stop_ = std::make_shared<StopFlag>();
    ConversationStore store_;
    ConversationList saved_;
    std::optional<QUuid> conversationID_;
    std::optional<ChatSummary> summary_;
    std::optional<QString> conversationTitle_;
    QDateTime conversationCreated_ = QDateTime::currentDateTimeUtc();
    // The last storing failed: the open conversation is not on disk as shown.
    bool unsaved_ = false;
    std::unique_ptr<MemoryModel> memory_;
};
