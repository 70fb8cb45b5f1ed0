#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class UpdateModel;

// The settings sheet's update section: the update choice, the running
// version, a check at once and the agreement to read again.
class UpdateSettings : public QWidget {
    Q_OBJECT

public:
    explicit UpdateSettings(UpdateModel& updates, QWidget* parent = nullptr);

    QCheckBox* toggle() const { return toggle_; }
    QLabel* toggleText() const { return toggleText_; }
    QPushButton* checkButton() const { return check_; }
    QPushButton* licenceButton() const { return licence_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    UpdateModel& updates_;
    QCheckBox* toggle_;
    QLabel* toggleText_;
    QPushButton* check_;
    QPushButton* licence_;
};
