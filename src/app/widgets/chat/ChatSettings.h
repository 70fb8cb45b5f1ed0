#pragma once

#include "model/WeightFormat.h"

#include <QDialog>

class ChatModel;
class QAbstractButton;
class LanguageSection;
class QBoxLayout;
class QButtonGroup;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QToolButton;
class SheetEditor;
class SpeechModel;
class UpdateModel;

// Every setting in one sheet: system prompt, reply budget, temperature, the
// weight format, dictation, updates and the language. Each control writes at
// once; "Done" closes. In a window shorter than the sheet the sections scroll
// between the title and "Done".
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
    QScrollArea* sectionsArea() const { return scroll_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makePromptSection();
    QWidget* makeFormatSection();
    // Chooses the speed beside `from` for an arrow key; false for other keys.
    bool chooseNext(QAbstractButton* from, int key);
    void refresh();
    // Caps the sections so that the whole sheet fits the window it belongs to.
    void fitToWindow();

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
    QScrollArea* scroll_;
    QBoxLayout* titleRow_;
    QBoxLayout* buttonsRow_;
};
