#pragma once

#include "models/NotesModel.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <functional>
#include <memory>
#include <vector>

class ChatModel;

// Everything the sidebar lists, as one tree so that selection and keys act
// on one list: the pages, the stored conversations, the notes folder's
// outline; while searching, the matching conversations and notes instead.
// Each selectable row carries its Destination.
class SidebarModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum class RowKind { page, section, conversation, more, notesHeader, folder, note, placeholder };
    enum Role {
        DestinationRole = Qt::UserRole + 1, // QVariant of Destination, when selectable
        KindRole,                           // RowKind as int
        PathRole,                           // a note's or folder's path
        SubtitleRole,                       // a conversation's date or a result's snippet
        SubtitleLinesRole,                  // lines the subtitle may take: 0 to 2
    };

    struct ConversationHit {
        QUuid id;
        QString title;
        QString snippet;
    };

    // Shown while browsing before "Show All".
    static constexpr int firstConversations = 15;

    SidebarModel(NotesModel& notes, ChatModel& chat, QObject* parent = nullptr);
    ~SidebarModel() override;

    // Builds the rows again from the models and brings the rows in line with
    // them in place: rows that stay keep their indexes, so that an open name
    // field, a menu's row and expanded folders stay with them.
    void reload();
    // Search results; an empty optional goes back to browsing.
    void showResults(std::optional<std::pair<std::vector<ConversationHit>, std::vector<NotesModel::NoteHit>>> results);
    bool showsResults() const { return results_.has_value(); }
    bool showsAllConversations() const { return showsAll_; }
    // Takes effect at the next reload().
    void setShowsAllConversations(bool all);
    // Tells each listed conversation's age again by the clock, changing
    // only the texts that changed.
    void refreshAges();
    // The clock the ages are told by; tests set their own.
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

    QModelIndex find(const Destination& destination) const;
    QModelIndex notesHeader() const;
    static std::optional<Destination> destination(const QModelIndex& index);
    static RowKind kind(const QModelIndex& index);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;

    // Relative age of a conversation, with full unit words.
    static QString age(const QDateTime& then, const QDateTime& now);

    struct Row;

private:
    void build(Row& root) const;
    void merge(Row& kept, Row& fresh);
    void align(Row& kept, Row& fresh);
    void renumber(Row& parent, size_t from);
    void buildResults(Row& root) const;
    void addOutline(Row& parent, const std::vector<NoteNode>& nodes) const;
    const Row* rowAt(const QModelIndex& index) const;
    QModelIndex indexOf(const Row* row) const;

    NotesModel& notes_;
    ChatModel& chat_;
    std::unique_ptr<Row> root_;
    bool showsAll_ = false;
    std::function<QDateTime()> now_ = [] { return QDateTime::currentDateTime(); };
    std::optional<std::pair<std::vector<ConversationHit>, std::vector<NotesModel::NoteHit>>> results_;
};

Q_DECLARE_METATYPE(Destination)
