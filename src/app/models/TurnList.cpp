/*
 * Keeps the turns in a vector and announces each change to the attached views, since a change
 * without its signals would leave them out of step.
 */
#include "models/TurnList.h"

// The list is flat, so a valid parent has no children.
int TurnList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : size(); }

QVariant TurnList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= size())
        return {};
    const ChatTurnData& turn = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return turn.text;
    case IsUserRole:
        return turn.role == ChatTurnData::Role::user;
    default:
        return {};
    }
}

int TurnList::find(const QUuid& id) const
{
    for (int row = 0; row < size(); ++row)
        if (turns_[size_t(row)].id == id)
            return row;
    return -1;
}

void TurnList::append(ChatTurnData turn)
{
    // The new row's number is the size before the push: with three turns, row 3.
    beginInsertRows({}, size(), size());
    turns_.push_back(std::move(turn));
    endInsertRows();
}

void TurnList::appendText(int row, const QString& piece)
{
    // Also takes the -1 that find returns for an unknown id, and then does nothing.
    if (row < 0 || row >= size())
        return;
    turns_[size_t(row)].text += piece;
    Q_EMIT dataChanged(index(row), index(row), {Qt::DisplayRole});
}

void TurnList::replace(int row, ChatTurnData turn)
{
    if (row < 0 || row >= size())
        return;
    turns_[size_t(row)] = std::move(turn);
    // Without a role list, views treat all roles of the row as changed.
    Q_EMIT dataChanged(index(row), index(row));
}

void TurnList::remove(int row)
{
    if (row < 0 || row >= size())
        return;
    beginRemoveRows({}, row, row);
    turns_.erase(turns_.begin() + row);
    endRemoveRows();
}

void TurnList::reset(std::vector<ChatTurnData> turns)
{
    beginResetModel();
    turns_ = std::move(turns);
    endResetModel();
}
