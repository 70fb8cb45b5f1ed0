#pragma once

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>

class MemoryModel;
class MemoryRow;
class QCheckBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// The memory page: the switch for using memories, a field that adds one, the
// memories newest first, and a footer with indexing progress and the feedback log.
class MemoryView : public QWidget {
    Q_OBJECT

public:
    MemoryView(MemoryModel& memory, std::function<void()> openChat, QWidget* parent = nullptr);

    QLineEdit* addField() const { return draft_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* backButton() const { return back_; }
    QCheckBox* enabledSwitch() const { return enabled_; }
    QLabel* indexingLabel() const { return indexingText_; }
    QLabel* feedbackLabel() const { return feedbackCount_; }
    // The rows in the order shown, newest first.
    QList<MemoryRow*> rows() const;
    bool showsEmptyState() const;
    QMessageBox* alert() const { return alert_; }
    // The save panel for the feedback log, set up but not shown.
    static QFileDialog* feedbackPanel(QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* header();
    QWidget* content();
    QWidget* footer();
    void add();
    void showMemories();
    void revealLater();
    void revealRows();
    void showIndexing();
    void showError();
    void countFeedback();
    void exportFeedback();
    void showFolder();

    MemoryModel& memory_;
    std::function<void()> openChat_;
    QCheckBox* enabled_ = nullptr;
    QLineEdit* draft_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* back_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    QHash<QString, MemoryRow*> rows_;
    // The rows in the order the list holds them.
    QList<MemoryRow*> order_;
    // Rows are still to be made on a later turn of the event loop.
    bool moreRows_ = false;
    // Rows are made hidden and still to be shown, a batch a turn.
    bool revealing_ = false;
    QWidget* footer_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* indexingText_ = nullptr;
    QLabel* feedbackCount_ = nullptr;
    QMessageBox* alert_ = nullptr;
    // The log is decoded whole for the count, so it is read again only when it changed.
    qint64 logSize_ = -1;
    QDateTime logTime_;
};
