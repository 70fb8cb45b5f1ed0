#pragma once

#include <QScrollArea>
#include <QSet>
#include <QVariantAnimation>
#include <vector>

class ChatModel;
class QLabel;
class QVBoxLayout;
class SummaryBox;
class TurnBubble;

// The conversation as a column of bubbles, with its placeholder, summary and
// last error; it follows the last turn's text as it grows. Bubbles are made
// for the newest turns first and for older ones when scrolled near.
class ChatTranscript : public QScrollArea {
    Q_OBJECT

public:
    explicit ChatTranscript(ChatModel& chat, QWidget* parent = nullptr);

    QWidget* placeholder() const { return placeholder_; }
    SummaryBox* summaryBox() const { return summary_; }
    QLabel* errorText() const { return error_; }
    // The bubble of a row, or null when it is not made yet.
    TurnBubble* bubble(int row) const;
    int firstBuilt() const { return first_; }
    // Makes every pending change visible now (tests and benchmarks).
    void flush();

    static constexpr int batch = 30;
    // The longest the column is given to find its height before a scroll.
    static constexpr int settleLimitMs = 100;

Q_SIGNALS:
    void correctRequested(const QUuid& turn);

private:
    void rebuild();
    // The control Tab reaches right before the bubble at an index of bubbles_.
    QWidget* tabBefore(int index);
    // Places the first `count` bubbles in the tab order.
    void placeTabs(int count);
    TurnBubble* makeBubble(int row);
    void buildOlder();
    void refreshRow(int row);
    void scheduleRow(int row);
    // Brings the newest turn (or the error under it) into view once the
    // pending changes are drawn.
    void follow(bool animated = true);
    void schedule();
    void refreshExtras();
    void followLastTurn(bool animated);
    void settleColumn();
    bool isWriting(int row) const;

    ChatModel& chat_;
    QWidget* column_;
    QVBoxLayout* layout_;
    QWidget* placeholder_;
    SummaryBox* summary_ = nullptr;
    QLabel* error_;
    // Bubbles of rows first_ … size-1, in order.
    std::vector<TurnBubble*> bubbles_;
    int first_ = 0;
    QSet<int> dirty_;
    bool scheduled_ = false;
    bool follow_ = false;
    bool animate_ = true;
    QVariantAnimation scroll_;
};
