#pragma once

#include <QDialog>
#include <functional>

class QCheckBox;
class QPushButton;
class SheetEditor;

// Asks for the right answer to one reply as a fact and hands it back, with
// whether to remember it; it stores nothing itself.
class CorrectionSheet : public QDialog {
    Q_OBJECT

public:
    using Save = std::function<void(const QString& text, bool remember)>;

    CorrectionSheet(const QString& question, const QString& answer, Save save, QWidget* parent = nullptr);

    SheetEditor* editor() const { return editor_; }
    QCheckBox* rememberBox() const { return remember_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    void saveAndClose();

    Save onSave_;
    SheetEditor* editor_;
    QCheckBox* remember_;
    QPushButton* save_;
    QPushButton* cancel_;
};
