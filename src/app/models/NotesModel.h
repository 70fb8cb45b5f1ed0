#pragma once

#include "notes/NoteStore.h"

#include <QList>
#include <QFileSystemWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <atomic>
#include <deque>
#include <memory>
#include <exception>
#include <optional>
#include <vector>

// What the window shows.
struct Destination {
    enum class Kind { conversation, note, folder, chat, write, memory };
    Kind kind = Kind::chat;
    QUuid conversation;
    // The note or folder, for those kinds.
    QString path;

    static Destination of(Kind kind) { return Destination{kind, {}, {}}; }
    static Destination conversationWith(const QUuid& id) { return Destination{Kind::conversation, id, {}}; }
    static Destination note(const QString& path) { return Destination{Kind::note, {}, path}; }
    static Destination folder(const QString& path) { return Destination{Kind::folder, {}, path}; }
    bool operator==(const Destination&) const = default;
};

size_t qHash(const Destination& destination, size_t seed = 0);

class SpeechModel;

// The window's selection and the notes page: the notes folder and its tree,
// the open note with its unsaved edits, and the operations on both. Every
// change of the folder is read back from disk as a whole tree.
class NotesModel : public QObject {
    Q_OBJECT

public:
    struct NoteHit {
        QString path;
        QString snippet;
        bool operator==(const NoteHit&) const = default;
    };

    static constexpr int saveDelayMs = 600;
    // Outside changes often come in bursts (an atomic save is several).
    static constexpr int refreshDelayMs = 200;

    explicit NotesModel(QObject* parent = nullptr);

    const std::optional<Destination>& selection() const { return selection_; }
    // Writes the open note's edits before another note or page replaces it.
    void setSelection(std::optional<Destination> selection);

    const std::vector<NoteNode>& tree() const { return *tree_; }
    const NoteStore& store() const { return store_; }
    const std::optional<QString>& openNote() const { return openNote_; }
    const QString& text() const { return text_; }
    bool isDirty() const { return dirty_; }
    const std::optional<QString>& errorMessage() const { return error_; }
    void clearError();
    const std::optional<QString>& justCreated() const { return justCreated_; }
    void clearJustCreated() { justCreated_.reset(); }
    const std::optional<QString>& justImported() const { return justImported_; }
    bool isSavePending() const { return saveTimer_.isActive(); }
    // "Importing “name”…" while documents are being read.
    const std::optional<QString>& importing() const { return importing_; }

    // The editor's change of the open note's text; saved a moment after the
    // last change.
    void edit(const QString& text);
    // Writes unsaved edits now.
    void save();
    // Before quitting: saves, or keeps edits that cannot be saved elsewhere.
    void flush();
    // Takes over what other programs changed, when the app becomes active.
    void refreshFromDisk();

    QString rootName() const;
    // Opens a note that the chat cited, by its path inside the notes folder;
    // a path that leads outside is refused.
    void openCited(const QString& relative);
    // Where new items go by default; none is the top level.
    std::optional<QString> currentFolder() const;

    std::optional<QString> newNote(const std::optional<QString>& folder = {});
    std::optional<QString> newFolder(const std::optional<QString>& folder = {});
    std::optional<QString> rename(const QString& item, const QString& name);
    void move(const QString& item, const std::optional<QString>& folder);
    void remove(const QString& item);
    // Another notes folder, as the user chose it.
    void useRoot(const QString& folder);

    // Items dropped on the sidebar; true when any was taken.
    bool drop(const QList<QUrl>& urls, const std::optional<QString>& folder);
    // Documents chosen to import: into the selected folder, else the top level.
    void importDocuments(const QStringList& files);

    // Notes whose name or text hold every word of the query, in tree order.
    std::vector<NoteHit> search(const QString& query) const;
    // The same off the GUI thread; hits() follows the newest query.
    void startSearch(const QString& query);
    const std::vector<NoteHit>& hits() const { return hits_; }

    // The dictation model; recordings and voice notes wait for it.
    void setSpeech(SpeechModel* speech);
    SpeechModel* speech() const;
    // A new note for dictation: the editor that shows dictateInto() starts it.
    void newVoiceNote();
    const std::optional<QString>& dictateInto() const { return dictateInto_; }
    void clearDictateInto();
    // A dictation started for a note lands in that note even after the user
    // moved on: in its text while it is open, else appended to its file.
    void bindDictation(const QString& note) { dictationNote_ = note; }
    const std::optional<QString>& dictationNote() const { return dictationNote_; }
    void unbindDictation() { dictationNote_.reset(); }
    void deliverDictation(const QString& text);
    // Recordings waiting to be written out into notes, the running one first.
    int queuedRecordings() const { return int(recordings_.size()); }

    static Destination startPage();
    // Where a path is after `from` moved to `to`: the item itself or one inside it.
    static QString movedPath(const QString& path, const QString& from, const QString& to);
    // Where edits that could not be saved are kept.
    static QString recoveredFolder();

Q_SIGNALS:
    void selectionChanged();
    void treeChanged();
    void storeChanged();
    // The open note, its text or its unsaved state.
    void noteChanged();
    void errorChanged();
    void justCreatedChanged();
    void justImportedChanged();
    void hitsChanged();
    void importingChanged();
    void dictateIntoChanged();
    // An item and everything under it moved; views remap what they keep.
    void itemMoved(const QString& from, const QString& to);

private:
    // A document or recording waiting, and the folder its note goes into.
    struct PendingImport {
        QString document;
        std::optional<QString> folder;
    };

    static QString configuredRoot();
    static QString describe(const std::exception& error);
    void setError(const QString& text);
    void reloadTree();
    void watch();
    bool openAfterRead(const std::optional<QString>& note);
    void keepUnsaved();
    QString keepRecovered(const QString& name, const QString& text);
    void queueRecording(const QString& recording, const std::optional<QString>& folder);
    void nextRecording();
    void makeRecordingNote(const PendingImport& recording, const QString& text);
    void finishRecording(const QString& text, const std::optional<QString>& error, bool cancelled);
    void keepOtherVersion();
    void followMove(const QString& from, const QString& to);
    std::optional<QString> create(const std::optional<QString>& folder, bool isFolder);
    void importDocument(const QString& document, const std::optional<QString>& folder);
    void nextImport();
    void finishImport(const QString& text, const std::exception_ptr& failure);
    bool isAffected(const QString& item) const;

    std::optional<Destination> selection_;
    NoteStore store_;
    // Replaced whole, never changed in place: a search may still hold the old one.
    std::shared_ptr<const std::vector<NoteNode>> tree_ = std::make_shared<const std::vector<NoteNode>>();
    std::optional<QString> openNote_;
    QString text_;
    bool dirty_ = false;
    std::optional<QString> error_;
    std::optional<QString> justCreated_;
    QTimer saveTimer_;
    QFileSystemWatcher watcher_;
    QTimer refreshTimer_;
    QString diskText_;
    std::optional<QString> justImported_;
    quint64 searchGeneration_ = 0;
    // The newest search, for the running ones to see that they are stale.
    std::shared_ptr<std::atomic<quint64>> latestSearch_ = std::make_shared<std::atomic<quint64>>(0);
    std::deque<PendingImport> imports_;
    std::optional<QString> importing_;
    std::vector<NoteHit> hits_;
    QPointer<SpeechModel> speech_;
    std::optional<QString> dictateInto_;
    std::optional<QString> dictationNote_;
    std::deque<PendingImport> recordings_;
};
