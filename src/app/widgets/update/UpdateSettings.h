#pragma once

#include <QWidget>

class QCheckBox;
class QPushButton;
class UpdateModel;

// The settings sheet's update section: the update choice, the running
// version, a check at once and the agreement to read again.
class UpdateSettings : public QWidget {
    Q_OBJECT

public:
    explicit UpdateSettings(UpdateModel& updates, QWidget* parent = nullptr);

    QCheckBox* toggle() const { return toggle_; }
    QPushButton* checkButton() const { return check_; }
    QPushButton* licenceButton() const { return licence_; }

private:
    void refresh();

    UpdateModel& updates_;
    QCheckBox* toggle_;
    QPushButton* check_;
    QPushButton* licence_;
};
