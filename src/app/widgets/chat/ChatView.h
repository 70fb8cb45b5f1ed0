/*
 * Declares the chat page, which joins the toolbar, the phase panel and the conversation around one
 * chat model. The accessors hand out widgets that the page keeps owning through Qt's parent links,
 * and the two sheet accessors give null while no such sheet exists.
 */
#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

class ChatComposer;
class ChatModel;
class ChatPhasePanel;
class ChatSettings;
class ChatTranscript;
class CorrectionSheet;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QuorinMark;
class SpeechModel;

// The chat page: a toolbar with the mark, the model's name and status, then
// the conversation while the model is ready, else the panel of its phase.
// Every action goes to the chat model.
class UpdateModel;

class ChatView : public QWidget {
    Q_OBJECT

public:
    // The chat and speech models are kept by reference and must outlive the view. `updates` may be
    // null and is only passed on to the settings sheet.
    ChatView(ChatModel& chat, SpeechModel& speech, QWidget* parent = nullptr, UpdateModel* updates = nullptr);

    QuorinMark* mark() const { return mark_; }
    QLabel* modelName() const { return name_; }
    QLabel* statusLine() const { return status_; }
    QPushButton* stopButton() const { return stop_; }
    QToolButton* settingsButton() const { return settings_; }
    QPushButton* newButton() const { return new_; }
    ChatPhasePanel* panel() const { return panel_; }
    ChatTranscript* transcript() const { return transcript_; }
    ChatComposer* composer() const { return composer_; }
    QWidget* conversation() const { return conversation_; }
    QWidget* currentContent() const;
    ChatSettings* settingsSheet() const;
    CorrectionSheet* correctionSheet() const;

    void showSettings();
    // Does nothing for an unknown turn or while a correction sheet is already there.
    void correct(const QUuid& turn);

private:
    QWidget* makeToolbar();
    void refresh();
    void stop();

    ChatModel& chat_;
    SpeechModel& speech_;
    UpdateModel* updates_;
    // The widget pointers below have no initial value; makeToolbar() and the constructor set them
    // before the first refresh().
    QuorinMark* mark_;
    QWidget* nameStack_;
    QLabel* name_;
    QLabel* status_;
    QPushButton* stop_;
    QToolButton* settings_;
    QPushButton* new_;
    QStackedWidget* content_;
    ChatPhasePanel* panel_;
    QWidget* conversation_;
    ChatTranscript* transcript_;
    ChatComposer* composer_;
    QPointer<ChatSettings> settingsSheet_;
    QPointer<CorrectionSheet> correctionSheet_;
};
