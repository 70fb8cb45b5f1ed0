/*
 * Displays one chat turn and updates it in place as the turn changes. The first setTurn builds the
 * widgets for either a notice or a message; later calls compare the new turn with the stored one
 * and redo the body and annotations only where needed. The fill methods read turn_, so it has to
 * be stored before they run. Ratings go straight to the chat model, while a wish to correct is
 * passed on as a signal with the turn's id.
 */
#include "widgets/chat/TurnBubble.h"

#include "models/ChatModel.h"
#include "widgets/common/Annotation.h"
#include "widgets/chat/BubbleText.h"
#include "widgets/common/QuorinMark.h"
#include "widgets/chat/ReplyDocument.h"
#include "widgets/common/Symbols.h"
#include "widgets/common/TabChain.h"
#include "widgets/chat/UsedMemories.h"
#include "widgets/chat/UsedNotes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QColor orange() { return QColor(0xe0, 0x7a, 0x00); }

QToolButton* feedbackButton(const QString& tooltip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    // The thumb buttons carry no text, so the tooltip also serves as the name that screen readers
    // announce.
    button->setAccessibleName(tooltip);
    // Tab reaches it; a click leaves the keyboard in the message field.
    button->setFocusPolicy(Qt::TabFocus);
    Symbols::setFontScale(button, 0.85);
    Symbols::setTextColor(button, Symbols::secondary(parent));
    return button;
}

// Moves the label into a new row beside its icon and returns the row. The label's parent is then
// that row, which setTurn uses to hide icon and text together.
QWidget* iconLabel(const QString& symbol, const QColor& color, QLabel* text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* icon = new QLabel(row);
    // The icon follows the text's height, so the label's font scale must be set before this call.
    const int size = text->fontMetrics().height();
    icon->setPixmap(Symbols::icon(symbol, color, size).pixmap(size, size));
    layout->addWidget(icon, 0, Qt::AlignTop);
    text->setParent(row);
    layout->addWidget(text, 1);
    return row;
}

} // namespace

TurnBubble::TurnBubble(ChatModel& chat, QWidget* parent) : QWidget(parent), chat_(chat) {}

// Defined here because destroying the unique_ptr needs the complete ReplyDocument, which is only
// forward-declared beside the class.
TurnBubble::~TurnBubble() = default;

// Without a sent prompt the answer is false, even if there are passages. With no passages, the
// prompt's opening words tell a search that found nothing from a question asked without notes.
bool TurnBubble::showsUsedNotes(const ChatTurnData& turn)
{
    return turn.role == ChatTurnData::Role::user && turn.sent
           && (!turn.notePassages.empty() || turn.sent->startsWith(noNotesPrefix));
}

// Runs once, from the first setTurn. Whether the bubble is a notice, and whose name and colour it
// bears, is settled here and does not follow later turns.
void TurnBubble::build(bool notice)
{
    built_ = true;
    notice_ = notice;
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(4);
    if (notice) {
        noticeText_ = Annotation::label(QString(), this);
        noticeText_->setWordWrap(true);
        noticeText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        Symbols::setTextColor(noticeText_, QuorinColor::accent());
        QWidget* row = iconLabel(QStringLiteral("brain"), QuorinColor::accent(), noticeText_, this);
        row->setContentsMargins(0, 2, 0, 2);
        column_->addWidget(row);
        // A notice has no body, annotations or reply row: those pointers stay null, and setTurn
        // returns before it would use them.
        return;
    }
    const bool user = turn_.role == ChatTurnData::Role::user;
    name_ = Annotation::caption(user ? tr("You") : QStringLiteral("Redor"), this);
    column_->addWidget(name_);
    body_ = new BubbleText(this);
    body_->setAccessibleName(user ? tr("You") : QStringLiteral("Redor"));
    const QColor fill = user ? QuorinColor::accent() : Symbols::secondary(this);
    // The alpha is out of 255, so 36 gives about 14 percent for the user and 26 about 10 percent
    // for a reply.
    body_->setStyleSheet(QStringLiteral("QTextBrowser { background: rgba(%1, %2, %3, %4); border-radius: 10px; border: none; }")
                             .arg(fill.red()).arg(fill.green()).arg(fill.blue()).arg(user ? 36 : 26));
    // Holds a reference to the text field's own document, so giving body_ another document would
    // leave this one writing to the wrong place.
    document_ = std::make_unique<ReplyDocument>(*body_->document());
    column_->addWidget(body_);
    annotations_ = new QWidget(this);
    auto* annotations = new QVBoxLayout(annotations_);
    annotations->setContentsMargins(0, 0, 0, 0);
    annotations->setSpacing(4);
    column_->addWidget(annotations_);

    QLabel* warning = Annotation::label(tr("Check the underlined: Redor was unsure of these, and may have made them up."), this, 0.85);
    warning->setWordWrap(true);
    Symbols::setTextColor(warning, orange());
    unsure_ = warning;
    QWidget* warningRow = iconLabel(QStringLiteral("unsure"), orange(), warning, this);
    warningRow->setToolTip(tr("Names, numbers and dates that Redor gave less than a 60 percent chance. A small model "
                              "can invent such details while sounding sure."));
    column_->addWidget(warningRow);

    replyRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(replyRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    stats_ = Annotation::label(QString(), replyRow_, 0.8);
    stats_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Symbols::setTextColor(stats_, Symbols::tertiary(this));
    row->addWidget(stats_);
    row->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    up_ = feedbackButton(tr("Good answer"), replyRow_);
    down_ = feedbackButton(tr("Bad answer"), replyRow_);
    correct_ = feedbackButton(tr("Write the right answer. Quorin can remember it from now on."), replyRow_);
    correct_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    for (QToolButton* button : {up_, down_, correct_})
        buttons->addWidget(button);
    row->addLayout(buttons);
    column_->addWidget(replyRow_);
    // The id is read at the click, not at connection time, so the buttons follow whatever turn was
    // set last.
    connect(up_, &QToolButton::clicked, this, [this] { chat_.rate(turn_.id, FeedbackLog::Rating::good); });
    connect(down_, &QToolButton::clicked, this, [this] { chat_.rate(turn_.id, FeedbackLog::Rating::bad); });
    connect(correct_, &QToolButton::clicked, this, [this] { Q_EMIT correctRequested(turn_.id); });
}

void TurnBubble::setTurn(const ChatTurnData& turn, bool writing)
{
    // Stores the new turn first, since build and the fill methods read turn_, and keeps the old
    // one for the comparisons below.
    const ChatTurnData previous = std::exchange(turn_, turn);
    const bool wasWriting = std::exchange(writing_, writing);
    const bool fresh = !built_;
    if (fresh)
        build(turn.isNote);
    if (notice_) {
        noticeText_->setText(turn.text);
        return;
    }
    const bool assistant = turn.role == ChatTurnData::Role::assistant;
    // An empty turn shows an ellipsis as a placeholder, and a user's message goes in as one plain
    // run. A reply is held back from its unsure marks while it is being written, so the change of
    // the writing flag alone must redraw it even when the text is the same.
    if (turn.text.isEmpty())
        document_->setRuns(ChatText::Text{{ChatText::Run{QStringLiteral("…"), ChatText::plain, {}}}});
    else if (!assistant)
        document_->setRuns(ChatText::Text{{ChatText::Run{turn.text, ChatText::plain, {}}}});
    else if (fresh || previous.text != turn.text || previous.unsure != turn.unsure || wasWriting != writing || previous.text.isEmpty())
        document_->setText(turn.text, writing ? QStringList() : turn.unsure);

    // Refilling deletes the annotation widgets along with their state, so a reply that merely grew
    // must not trigger it.
    if (fresh || previous.memories != turn.memories || previous.notePassages != turn.notePassages || previous.sent != turn.sent)
        fillAnnotations();
    // Hides the whole row made by iconLabel, so the icon does not stay behind alone.
    unsure_->parentWidget()->setVisible(assistant && !turn.unsure.isEmpty() && !writing);
    fillReplyRow();
}

void TurnBubble::fillAnnotations()
{
    auto* layout = static_cast<QVBoxLayout*>(annotations_->layout());
    // takeAt hands over the layout item but does not delete its widget, so both are deleted, the
    // widget first because the item is what leads to it.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!turn_.memories.empty())
        layout->addWidget(new UsedMemories(turn_.memories, annotations_));
    if (showsUsedNotes(turn_)) {
        // openNote is looked up at the click, so it may be set after the bubble was filled; while
        // it is empty a click does nothing.
        auto open = [this](const QString& path) {
            if (chat_.openNote)
                chat_.openNote(path);
        };
        layout->addWidget(new UsedNotes(turn_.notePassages, open, annotations_));
    }
    annotations_->setVisible(layout->count() > 0);
    // Qt's tab order follows creation by default, so widgets made in a refill would come after the
    // feedback buttons; the order is set again each time.
    TabChain::placeAfter(body_, annotations_);
}

void TurnBubble::fillReplyRow()
{
    // Statistics mark a reply as finished. The check also guards the dereference below, as stats
    // may hold no value.
    const bool finished = turn_.role == ChatTurnData::Role::assistant && !turn_.text.isEmpty() && turn_.stats;
    replyRow_->setVisible(finished);
    if (!finished)
        return;
    stats_->setText(*turn_.stats);
    const QColor color = Symbols::secondary(this);
    // An unrated turn makes both flags false, so both thumbs are drawn as outlines.
    const bool good = turn_.rating == FeedbackLog::Rating::good;
    const bool bad = turn_.rating == FeedbackLog::Rating::bad;
    up_->setIcon(Symbols::icon(good ? QStringLiteral("thumbsup-fill") : QStringLiteral("thumbsup"), color));
    down_->setIcon(Symbols::icon(bad ? QStringLiteral("thumbsdown-fill") : QStringLiteral("thumbsdown"), color));
    // An icon cannot be asked which symbol it shows, so the state is also kept as a property.
    up_->setProperty("filled", good);
    down_->setProperty("filled", bad);
    correct_->setIcon(Symbols::icon(turn_.corrected ? QStringLiteral("checkmark") : QStringLiteral("pencil"), color));
    correct_->setText(turn_.corrected ? tr("Corrected") : tr("Correct…"));
    // Once corrected, the button is disabled and can no longer emit correctRequested for this
    // turn.
    correct_->setEnabled(!turn_.corrected);
}
