#pragma once

#include <QWidget>

class ChatModel;
class ComposerField;
class QHBoxLayout;
class QLabel;
class QToolButton;

// Where the next message is written: the notes toggle, the place of the
// dictation button, the growing field and the send button. It edits the
// model's draft and keeps nothing of its own.
class ChatComposer : public QWidget {
    Q_OBJECT

public:
    explicit ChatComposer(ChatModel& chat, QWidget* parent = nullptr);

    QToolButton* notesToggle() const { return notes_; }
    ComposerField* field() const { return field_; }
    QToolButton* sendButton() const { return send_; }
    QWidget* statusLine() const { return status_; }
    QLabel* statusText() const { return statusText_; }
    // The dictation button goes here.
    QHBoxLayout* dictationSlot() const { return dictation_; }
    // Appends dictated text to the draft without sending it.
    void deliverDictation(const QString& text);

private:
    void refresh();
    void showDraft();

    ChatModel& chat_;
    // A reply runs, as last shown.
    bool generating_ = false;
    QWidget* status_;
    QLabel* statusText_;
    QToolButton* notes_;
    QHBoxLayout* dictation_;
    ComposerField* field_;
    QToolButton* send_;
};
