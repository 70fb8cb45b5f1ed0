#pragma once

#include "assistant/ConversationStore.h"

#include <QAbstractListModel>
#include <memory>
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

    const std::vector<StoredConversation>& conversations() const { return *items_; }
    // The list as it is now, for a search off the GUI thread: shared, and
    // copied only when the list changes while someone still holds it.
    std::shared_ptr<const std::vector<StoredConversation>> snapshot() const { return items_; }
    int size() const { return int(items_->size()); }
    int find(const QUuid& id) const;

    void reset(std::vector<StoredConversation> items);
    // Drops the first entry with this id and puts the conversation first.
    void putFirst(const StoredConversation& conversation);
    void setTitle(int row, const QString& title);
    void removeAll(const QUuid& id);

private:
    std::vector<StoredConversation>& writable();

    std::shared_ptr<std::vector<StoredConversation>> items_ = std::make_shared<std::vector<StoredConversation>>();
};
