#pragma once

#include <QWidget>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class UpdateModel;

// The settings sheet's update section: the update choice, the running
// version, a check at once and the agreement to read again. A build without
// an update address says so in place of the choice and the check, which are
// then null.
class UpdateSettings : public QWidget {
    Q_OBJECT

public:
    explicit UpdateSettings(UpdateModel& updates, QWidget* parent = nullptr);

    QCheckBox* toggle() const { return toggle_; }
    QLabel* toggleText() const { return toggleText_; }
    QPushButton* checkButton() const { return check_; }
    QPushButton* licenceButton() const { return licence_; }
    QLabel* noAddressText() const { return noAddress_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The choice above the row, the check in it.
    void addChoice(QVBoxLayout* column, QHBoxLayout* row);
    void refresh();

    UpdateModel& updates_;
    QCheckBox* toggle_ = nullptr;
    QLabel* toggleText_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* licence_ = nullptr;
    QLabel* noAddress_ = nullptr;
};
