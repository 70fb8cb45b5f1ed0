#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

// What the window shows.
struct Destination {
    enum class Kind { conversation, note, folder, chat, write, memory };
    Kind kind = Kind::chat;
    QUuid conversation;
    // The note or folder, for those kinds.
    QString path;

    static Destination of(Kind kind) { return Destination{kind, {}, {}}; }
    static Destination conversationWith(const QUuid& id) { return Destination{Kind::conversation, id, {}}; }
    bool operator==(const Destination&) const = default;
};

// The notes page's model. For now it holds the window's selection only; the
// notes themselves come with the notes page.
class NotesModel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<Destination>& selection() const { return selection_; }
    // Announces a change only when the value differs.
    void setSelection(std::optional<Destination> selection);

Q_SIGNALS:
    void selectionChanged();

private:
    std::optional<Destination> selection_;
};
