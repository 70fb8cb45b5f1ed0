#pragma once

#include "assistant/ConversationStore.h"

#include <QAbstractListModel>
#include <vector>

// The stored conversations for the sidebar, newest first; the title is the
// display text and IdRole the conversation's id.
class ConversationList : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<StoredConversation>& conversations() const { return items_; }
    int size() const { return int(items_.size()); }
    int find(const QUuid& id) const;

    void reset(std::vector<StoredConversation> items);
    // Drops the first entry with this id and puts the conversation first.
    void putFirst(const StoredConversation& conversation);
    void setTitle(int row, const QString& title);
    void removeAll(const QUuid& id);

private:
    std::vector<StoredConversation> items_;
};
