#pragma once

#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class UpdateModel;

// The strip above the pages through which the update model speaks: an icon,
// a message and the buttons that answer it; hidden while there is nothing to say.
class UpdateBanner : public QWidget {
    Q_OBJECT

public:
    UpdateBanner(UpdateModel& updates, const QString& language, QWidget* parent = nullptr);

    QString iconName() const { return iconName_; }
    QLabel* message() const { return message_; }
    QLabel* notes() const { return notes_; }
    QProgressBar* progress() const { return progress_; }
    QList<QPushButton*> buttons() const;

private:
    void refresh();
    QPushButton* addButton(const QString& text, bool prominent, std::function<void()> action, bool flat = false);

    UpdateModel& updates_;
    QString language_;
    QString iconName_;
    QLabel* icon_;
    QLabel* message_;
    QLabel* notes_;
    QProgressBar* progress_;
    QProgressBar* busy_;
    QHBoxLayout* buttonRow_;
};
