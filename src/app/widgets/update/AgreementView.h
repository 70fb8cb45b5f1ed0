#pragma once

#include <QWidget>

class QButtonGroup;
class QPushButton;
class QTextEdit;
class QVBoxLayout;
class UpdateModel;

// The agreement in the interface language. Accepting: the update question,
// "Quit" and "Accept" (enabled once a choice is made); without an update
// address no question, and "Accept" at once. Reading: only "Close".
class AgreementView : public QWidget {
    Q_OBJECT

public:
    AgreementView(UpdateModel& updates, const QString& language, bool reading, QWidget* parent = nullptr);

    QTextEdit* text() const { return text_; }
    // Null without the update question.
    QButtonGroup* choices() const { return choices_; }
    QPushButton* acceptButton() const { return accept_; }
    QPushButton* quitButton() const { return quit_; }
    QPushButton* closeButton() const { return close_; }

Q_SIGNALS:
    void closeRequested();
    // "Quit": the window ends the program.
    void quitRequested();

private:
    QWidget* header(const QString& language);
    QWidget* question();
    void addUpdateQuestion(QVBoxLayout* column, QWidget* box);

    UpdateModel& updates_;
    QTextEdit* text_ = nullptr;
    QButtonGroup* choices_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* quit_ = nullptr;
    QPushButton* close_ = nullptr;
};
