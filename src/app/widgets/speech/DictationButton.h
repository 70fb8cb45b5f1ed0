#pragma once

#include "models/SpeechModel.h"

#include <QWidget>

class LevelMeter;
class QLabel;
class QToolButton;

// The dictation control of one screen. Idle, it is a microphone button that
// starts a recording for its target (disabled while the dictation model is
// busy elsewhere); while its target records, it shows Stop, the level, the
// elapsed time and Discard (Escape); while its recording is written out,
// "Writing it out…". The finished text goes to `deliver` on the GUI thread,
// only when it is not empty and only while this button lives. A screen that
// cannot take text now disables the whole control with setEnabled(false).
class DictationButton : public QWidget {
    Q_OBJECT

public:
    enum class Face { microphone, recording, writing };

    // compact: a smaller microphone for tight toolbars.
    DictationButton(SpeechModel& speech, SpeechModel::Target target, SpeechModel::Deliver deliver,
                    bool compact = false, QWidget* parent = nullptr);

    Face face() const { return face_; }
    QToolButton* microphoneButton() const { return microphone_; }
    QToolButton* stopButton() const { return stop_; }
    QToolButton* discardButton() const { return discard_; }
    LevelMeter* meter() const { return meter_; }
    QLabel* elapsedLabel() const { return elapsed_; }
    QLabel* writingLabel() const { return writing_; }

    // Minutes and seconds, "m:ss"; the minutes run on past 59.
    static QString elapsedText(double seconds);

private:
    void refresh();

    SpeechModel& speech_;
    SpeechModel::Target target_;
    SpeechModel::Deliver deliver_;
    Face face_ = Face::microphone;
    QWidget* idlePage_;
    QWidget* recordingPage_;
    QWidget* writingPage_;
    QToolButton* microphone_;
    QToolButton* stop_;
    QToolButton* discard_;
    LevelMeter* meter_;
    QLabel* elapsed_;
    QLabel* writing_;
};
