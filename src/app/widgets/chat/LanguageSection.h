#pragma once

#include <QWidget>

class QComboBox;
class QLabel;

// The interface language picker with its restart note; the choice is stored
// at once and used from the next start.
class LanguageSection : public QWidget {
    Q_OBJECT

public:
    explicit LanguageSection(QWidget* parent = nullptr);

    QComboBox* picker() const { return picker_; }
    bool showsRestartNote() const;

private:
    void chosen(int index);

    QComboBox* picker_;
    QLabel* note_;
};
