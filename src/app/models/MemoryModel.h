#pragma once

#include "assistant/FeedbackLog.h"
#include "assistant/MemoryStore.h"
#include "models/BackgroundWriter.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class Redor;

// The memories the program keeps for the user, the switch that says whether
// conversations use them, and the embedding of every memory that has no
// vector yet with the chat engine.
class MemoryModel : public QObject {
    Q_OBJECT

public:
    // Reads "memoryEnabled"; a store that could not read its file reports why.
    MemoryModel(std::unique_ptr<MemoryStore> store, std::unique_ptr<FeedbackLog> feedback, QObject* parent = nullptr);
    ~MemoryModel() override;

    const std::vector<Memory>& memories() const { return memories_; }
    int indexing() const { return indexing_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<QString> message);
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    MemoryStore& store() { return *store_; }
    FeedbackLog& feedback() { return *feedback_; }
    const std::shared_ptr<Redor>& engine() const { return engine_; }

    // The trimmed text as a new unpinned memory; nothing for an empty text or
    // a store that failed (errorMessage says why).
    std::optional<Memory> add(const QString& text, Memory::Kind kind);
    // Each edit republishes the list; a store failure goes to errorMessage.
    // A changed text is embedded again.
    void update(const QString& id, const QString& text);
    void setPinned(bool pinned, const QString& id);
    void remove(const QString& id);
    // Whether a feedback log exists to export; errorMessage says when not.
    bool hasFeedbackToExport();
    // Copies the feedback log byte for byte to target, replacing it only once
    // the copy is whole; the log itself is refused as a target.
    void exportFeedback(const QString& target);
    // The folder that holds the memories file, made (0700) when missing;
    // nothing when it cannot be made (errorMessage says why).
    std::optional<QString> memoryFolder();
    // At most 4 unpinned memories that fit the question, best first; none while off.
    std::vector<Memory> relevant(const QString& question, const std::optional<std::vector<float>>& vector) const;
    // Starts embedding the memories that lack a vector, one at a time.
    void indexPending();
    // The chat engine, handed over when it has loaded (or nothing while it
    // reloads): a running pass ends, and the store adopts the engine's
    // embedding id, so vectors are only ever kept under their engine's id.
    void useEngine(std::shared_ptr<Redor> engine);
    // Republishes the store's memories.
    void refresh();
    // Before quitting: writes the vectors a pass has made so far, and waits
    // until the file holds every edit (they are written off the GUI thread).
    void flush();

Q_SIGNALS:
    void memoriesChanged();
    void indexingChanged();
    void errorMessageChanged();
    void enabledChanged();

private:
    struct Pass;
    void embedNext(std::shared_ptr<Pass> pass);
    void apply(const std::shared_ptr<Pass>& pass, const Memory& entry, std::vector<float> vector);
    void finish(const std::shared_ptr<Pass>& pass, std::optional<QString> failure = std::nullopt);
    template <typename Edit>
    void edit(Edit&& change);
    void writeStore();
    void setIndexing(int value);
    void fail(const std::exception& error);

    std::unique_ptr<MemoryStore> store_;
    std::unique_ptr<FeedbackLog> feedback_;
    std::vector<Memory> memories_;
    int indexing_ = 0;
    std::optional<QString> errorMessage_;
    bool enabled_ = true;
    std::shared_ptr<Redor> engine_;
    std::shared_ptr<Pass> pass_;
    // Vectors a pass applied that are not in the file yet.
    bool unwritten_ = false;
    QElapsedTimer sinceWrite_;
    // Edits reach the file in the background; an add is written at once, so
    // a failed one can leave its text in the field.
    BackgroundWriter writer_;
    bool writeNow_ = false;
};
