#include "widgets/chat/ChatTranscript.h"

#include "models/ChatModel.h"
#include "widgets/common/Annotation.h"
#include "widgets/common/QuorinMark.h"
#include "widgets/common/Symbols.h"
#include "widgets/common/TabChain.h"
#include "widgets/chat/SummaryBox.h"
#include "widgets/chat/TurnBubble.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Rows of the column before the first bubble: placeholder, summary.
constexpr int headRows = 2;

QWidget* makePlaceholder(QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(6);
    auto* mark = new QuorinMark(64, box);
    column->addWidget(mark);
    column->addSpacing(8);
    QLabel* title = Annotation::label(ChatTranscript::tr("Ask Redor something."), box, 1.25);
    column->addWidget(title);
    QLabel* about = Annotation::label(ChatTranscript::tr("DAD-Uviva is a Danish model from Danish Foundation Models. It "
                                                         "runs entirely on this machine — nothing you type leaves it."),
                                      box);
    about->setWordWrap(true);
    Symbols::setTextColor(about, Symbols::secondary(box));
    column->addWidget(about);
    return box;
}

} // namespace

ChatTranscript::ChatTranscript(ChatModel& chat, QWidget* parent) : QScrollArea(parent), chat_(chat)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // Nothing here takes typing: neither Tab nor a click between the bubbles
    // takes the keyboard from the message field.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column_ = new QWidget(this);
    layout_ = new QVBoxLayout(column_);
    layout_->setContentsMargins(16, 16, 16, 16);
    layout_->setSpacing(16);
    placeholder_ = makePlaceholder(column_);
    layout_->addWidget(placeholder_);
    summary_ = new SummaryBox(ChatSummary{}, column_);
    layout_->addWidget(summary_);
    error_ = Annotation::label(QString(), column_);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    error_->setObjectName(QStringLiteral("chatError"));
    error_->setStyleSheet(QStringLiteral("#chatError { color: #d70015; background: rgba(255, 59, 48, 20); "
                                         "border-radius: 8px; padding: 10px; }"));
    layout_->addWidget(error_);
    layout_->addStretch(1);
    setWidget(column_);

    scroll_.setDuration(120);
    scroll_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&scroll_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (first_ > 0 && value < viewport()->height())
            QTimer::singleShot(0, this, &ChatTranscript::buildOlder);
    });

    TurnList& turns = chat_.turns();
    connect(&turns, &TurnList::modelReset, this, &ChatTranscript::rebuild);
    connect(&turns, &TurnList::rowsInserted, this, [this](const QModelIndex&, int from, int to) {
        for (int row = from; row <= to; ++row) {
            TurnBubble* bubble = makeBubble(row);
            bubbles_.insert(bubbles_.begin() + (row - first_), bubble);
            layout_->insertWidget(headRows + row - first_, bubble);
            TabChain::placeAfter(tabBefore(row - first_), bubble);
        }
        refreshExtras();
        scheduleRow(to);
        follow();
    });
    connect(&turns, &TurnList::rowsRemoved, this, [this](const QModelIndex&, int from, int to) {
        for (int row = to; row >= from; --row) {
            if (row < first_) {
                --first_;
                continue;
            }
            delete bubbles_[size_t(row - first_)];
            bubbles_.erase(bubbles_.begin() + (row - first_));
        }
        dirty_.clear();
        refreshExtras();
    });
    connect(&turns, &TurnList::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
        for (int row = from.row(); row <= to.row(); ++row)
            scheduleRow(row);
        if (to.row() == chat_.turns().size() - 1)
            follow();
    });
    connect(&chat_, &ChatModel::generatingChanged, this, [this] {
        if (chat_.turns().size() > 0)
            scheduleRow(chat_.turns().size() - 1);
    });
    connect(&chat_, &ChatModel::errorMessageChanged, this, [this] {
        refreshExtras();
        // An error is the newest thing on the page: it is brought into view.
        if (chat_.errorMessage())
            follow();
    });
    connect(&chat_, &ChatModel::conversationChanged, this, &ChatTranscript::refreshExtras);
    rebuild();
}

TurnBubble* ChatTranscript::bubble(int row) const
{
    return row >= first_ && row - first_ < int(bubbles_.size()) ? bubbles_[size_t(row - first_)] : nullptr;
}

bool ChatTranscript::isWriting(int row) const
{
    return chat_.isGenerating() && row == chat_.turns().size() - 1;
}

TurnBubble* ChatTranscript::makeBubble(int row)
{
    auto* bubble = new TurnBubble(chat_, column_);
    bubble->setTurn(chat_.turns().at(row), isWriting(row));
    connect(bubble, &TurnBubble::correctRequested, this, &ChatTranscript::correctRequested);
    return bubble;
}

// Bubbles are made after the composer below them: Tab goes through them in
// the column's order instead. Only new bubbles are placed; Qt walks the
// window's chain to place each control.
QWidget* ChatTranscript::tabBefore(int index)
{
    for (int i = index - 1; i >= 0; --i)
        if (QWidget* control = TabChain::last(bubbles_[size_t(i)], nullptr))
            return control;
    return TabChain::last(summary_, this);
}

void ChatTranscript::placeTabs(int count)
{
    QWidget* previous = tabBefore(0);
    for (int i = 0; i < count; ++i)
        previous = TabChain::placeAfter(previous, bubbles_[size_t(i)]);
}

void ChatTranscript::rebuild()
{
    for (TurnBubble* bubble : bubbles_)
        delete bubble;
    bubbles_.clear();
    dirty_.clear();
    const int size = chat_.turns().size();
    first_ = std::max(0, size - batch);
    column_->setUpdatesEnabled(false);
    for (int row = first_; row < size; ++row) {
        bubbles_.push_back(makeBubble(row));
        layout_->insertWidget(headRows + row - first_, bubbles_.back());
    }
    column_->setUpdatesEnabled(true);
    placeTabs(int(bubbles_.size()));
    refreshExtras();
    // A conversation opens at its end, without an animation.
    follow(false);
}

void ChatTranscript::buildOlder()
{
    if (first_ == 0 || verticalScrollBar()->value() >= viewport()->height())
        return;
    const int from = std::max(0, first_ - batch);
    const int below = column_->height() - verticalScrollBar()->value();
    for (int row = first_ - 1; row >= from; --row) {
        TurnBubble* bubble = makeBubble(row);
        bubbles_.insert(bubbles_.begin(), bubble);
        layout_->insertWidget(headRows, bubble);
    }
    placeTabs(first_ - from);
    first_ = from;
    // What the reader looks at stays in place.
    settleColumn();
    verticalScrollBar()->setValue(column_->height() - below);
}

void ChatTranscript::scheduleRow(int row)
{
    dirty_.insert(row);
    schedule();
}

void ChatTranscript::follow(bool animated)
{
    // Opening jumps; a jump asked for with any animated follow still jumps.
    animate_ = (!follow_ || animate_) && animated;
    follow_ = true;
    schedule();
}

void ChatTranscript::schedule()
{
    if (!scheduled_) {
        scheduled_ = true;
        // Pieces that arrive within one pass of the event loop are drawn together.
        QTimer::singleShot(0, this, &ChatTranscript::flush);
    }
}

void ChatTranscript::flush()
{
    scheduled_ = false;
    const QSet<int> rows = std::exchange(dirty_, {});
    for (int row : rows)
        refreshRow(row);
    if (std::exchange(follow_, false))
        followLastTurn(animate_);
}

void ChatTranscript::refreshRow(int row)
{
    if (TurnBubble* bubble = this->bubble(row); bubble && row < chat_.turns().size())
        bubble->setTurn(chat_.turns().at(row), isWriting(row));
}

void ChatTranscript::refreshExtras()
{
    placeholder_->setVisible(chat_.turns().size() == 0);
    summary_->setVisible(chat_.summary().has_value());
    if (chat_.summary())
        summary_->setSummary(*chat_.summary());
    error_->setVisible(chat_.errorMessage().has_value());
    error_->setText(chat_.errorMessage().value_or(QString()));
}

void ChatTranscript::settleColumn()
{
    // Lays the column out now, so positions are known. A new bubble is shown
    // by the layout only later, its text takes its height from the width it
    // gets, a bubble learns its new height from a posted layout request, and
    // a column that outgrows the view brings the scroll bar, which narrows it
    // again: the passes go on until the column keeps its size, or comes back
    // to one it had (the scroll bar coming and going).
    for (TurnBubble* bubble : bubbles_)
        if (!bubble->testAttribute(Qt::WA_WState_ExplicitShowHide))
            bubble->show();
    QElapsedTimer clock;
    clock.start();
    QList<QSize> seen;
    while (clock.elapsed() < settleLimitMs) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        layout_->activate();
        const int width = viewport()->width();
        const int wanted = column_->heightForWidth(width);
        const QSize size(width, std::max(viewport()->height(), wanted < 0 ? column_->sizeHint().height() : wanted));
        if (size == column_->size() && !seen.isEmpty())
            break;
        if (seen.contains(size)) {
            column_->resize(size);
            break;
        }
        seen.append(size);
        column_->resize(size);
    }
}

void ChatTranscript::followLastTurn(bool animated)
{
    const int last = chat_.turns().size() - 1;
    QWidget* target = error_->isHidden() ? static_cast<QWidget*>(this->bubble(last)) : error_;
    if (!target)
        return;
    settleColumn();
    const int value = std::clamp(target->y() + target->height() + layout_->contentsMargins().bottom() - viewport()->height(), 0,
                                 std::max(0, column_->height() - viewport()->height()));
    scroll_.stop();
    if (!animated) {
        verticalScrollBar()->setValue(value);
        return;
    }
    scroll_.setStartValue(verticalScrollBar()->value());
    scroll_.setEndValue(value);
    scroll_.start();
}
