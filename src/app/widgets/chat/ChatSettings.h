#pragma once

#include "model/WeightFormat.h"

#include <QDialog>

class ChatModel;
class LanguageSection;
class QButtonGroup;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class SheetEditor;
class SpeechModel;
class UpdateModel;

// Every setting in one sheet: system prompt, reply budget, temperature, the
// weight format, dictation, updates and the language. Each control writes at
// once; "Done" closes.
class ChatSettings : public QDialog {
    Q_OBJECT

public:
    // Without an update model the update section stays empty.
    ChatSettings(ChatModel& chat, SpeechModel& speech, QWidget* parent = nullptr, UpdateModel* updates = nullptr);

    SheetEditor* promptEditor() const { return prompt_; }
    QPushButton* resetButton() const { return reset_; }
    QSlider* budgetSlider() const { return budget_; }
    QLabel* budgetCaption() const { return budgetCaption_; }
    QSlider* temperatureSlider() const { return temperature_; }
    QLabel* temperatureCaption() const { return temperatureCaption_; }
    QWidget* formatSection() const { return formatSection_; }
    QToolButton* formatButton(WeightFormat format) const;
    QLabel* formatExplanation() const { return formatExplanation_; }
    QWidget* updatesSection() const { return updates_; }
    QPushButton* doneButton() const { return done_; }

private:
    QWidget* makePromptSection();
    QWidget* makeFormatSection();
    void refresh();

    ChatModel& chat_;
    SheetEditor* prompt_;
    QPushButton* reset_;
    QSlider* budget_;
    QLabel* budgetCaption_;
    QSlider* temperature_;
    QLabel* temperatureCaption_;
    QWidget* formatSection_;
    QButtonGroup* formats_;
    QLabel* formatExplanation_;
    QWidget* updates_;
    QPushButton* done_;
};
