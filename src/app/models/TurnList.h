#pragma once

#include "models/ChatTurn.h"

#include <QAbstractListModel>
#include <vector>

// The open conversation's turns as a list model. A streamed piece changes the
// text of one row, which the views see as one dataChanged.
class TurnList : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { TurnRole = Qt::UserRole + 1, IsUserRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<ChatTurnData>& turns() const { return turns_; }
    int size() const { return int(turns_.size()); }
    const ChatTurnData& at(int row) const { return turns_.at(size_t(row)); }
    // Row of the turn with this id, or -1.
    int find(const QUuid& id) const;

    void append(ChatTurnData turn);
    void appendText(int row, const QString& piece);
    void replace(int row, ChatTurnData turn);
    void remove(int row);
    void reset(std::vector<ChatTurnData> turns);

private:
    std::vector<ChatTurnData> turns_;
};
