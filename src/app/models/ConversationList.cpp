/*
 * Serves the conversations to a view as a flat list kept in a shared vector. Changes to rows go
 * through writable(), which copies the vector first if a snapshot still holds it, while reset()
 * puts a new vector in its place.
 */
#include "models/ConversationList.h"

int ConversationList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : size(); }

QVariant ConversationList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= size())
        return {};
    const StoredConversation& c = (*items_)[size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return c.title;
    if (role == IdRole)
        return c.id;
    return {};
}

std::vector<StoredConversation>& ConversationList::writable()
{
    // Without the copy, a search would read a vector while it is being changed.
    if (items_.use_count() > 1)
        items_ = std::make_shared<std::vector<StoredConversation>>(*items_);
    return *items_;
}

int ConversationList::find(const QUuid& id) const
{
    for (int row = 0; row < size(); ++row)
        if ((*items_)[size_t(row)].id == id)
            return row;
    return -1;
}

void ConversationList::reset(std::vector<StoredConversation> items)
{
    beginResetModel();
    items_ = std::make_shared<std::vector<StoredConversation>>(std::move(items));
    endResetModel();
}

void ConversationList::putFirst(const StoredConversation& conversation)
{
    // The row is removed and inserted as two separate changes, each announced to the views before
    // the vector is touched.
    if (const int row = find(conversation.id); row >= 0) {
        beginRemoveRows({}, row, row);
        auto& items = writable();
        items.erase(items.begin() + row);
        endRemoveRows();
    }
    beginInsertRows({}, 0, 0);
    auto& items = writable();
    items.insert(items.begin(), conversation);
    endInsertRows();
}

void ConversationList::setTitle(int row, const QString& title)
{
    if (row < 0 || row >= size())
        return;
    writable()[size_t(row)].title = title;
    Q_EMIT dataChanged(index(row), index(row));
}

void ConversationList::removeAll(const QUuid& id)
{
    // Searches afresh after each removal, because the rows behind it have moved up.
    for (int row = find(id); row >= 0; row = find(id)) {
        beginRemoveRows({}, row, row);
        auto& items = writable();
        items.erase(items.begin() + row);
        endRemoveRows();
    }
}
