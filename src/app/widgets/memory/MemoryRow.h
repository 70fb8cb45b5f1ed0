#pragma once

#include "assistant/MemoryStore.h"

#include <QPlainTextEdit>
#include <QWidget>

class MemoryModel;
class QLabel;
class QToolButton;

// A memory's text, edited in place: it wraps and grows with its content, and
// Return or leaving the field saves it.
class MemoryTextField : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit MemoryTextField(QWidget* parent = nullptr);
    QSize sizeHint() const override;

Q_SIGNALS:
    void committed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
};

// One memory on the memory page: its kind, its editable text, its date, and
// the buttons that pin and forget it.
class MemoryRow : public QWidget {
    Q_OBJECT

public:
    MemoryRow(MemoryModel& memory, const Memory& item, QWidget* parent = nullptr);

    const Memory& item() const { return item_; }
    // A republished memory: the field takes a changed stored text only, so
    // typing in a row whose memory did not change stays.
    void setItem(const Memory& item);

    MemoryTextField* field() const { return field_; }
    QToolButton* pinButton() const { return pin_; }
    QToolButton* deleteButton() const { return delete_; }

private:
    void commit();
    void showPin();

    MemoryModel& memory_;
    Memory item_;
    MemoryTextField* field_;
    QLabel* date_;
    QToolButton* pin_;
    QToolButton* delete_;
};
