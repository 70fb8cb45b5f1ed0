/*
 * Builds a sidebar of navigation buttons and saved conversations beside a stack of pages, and
 * keeps the visible page in step with the selection in the notes model. Nothing in the sidebar
 * turns a page itself: the buttons trigger app commands and a list entry sets the selection. The
 * page turns when selectionChanged reaches showSelection, so a selection made elsewhere in the
 * program moves it in the same way.
 */
#include "widgets/RootView.h"

#include "models/ConversationList.h"
#include "models/NotesModel.h"
#include "models/QuorinApp.h"
#include "widgets/ChatView.h"
#include "widgets/MemoryView.h"
#include "widgets/WriteView.h"

#include <QLabel>
#include <QListView>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton* navigation(const QString& text, const QString& icon, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setIcon(QIcon(icon));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

// Titles take the list's width and are cut with "…" there; the tooltip shows
// them whole.
class TitleDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // A width of 1 keeps a long title from making the rows wider than the list, so the view has a
    // reason to elide. The height still comes from the style and font.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {1, QStyledItemDelegate::sizeHint(option, index).height()};
    }
};

// The page shows nothing, so its accessible name is the one thing that tells a screen reader where
// it is.
QWidget* blankPage(const QString& name, QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setAccessibleName(name);
    return page;
}

} // namespace

RootView::RootView(QuorinApp& app, QWidget* parent) : QWidget(parent), app_(app)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(this);
    layout->addWidget(splitter);

    auto* sidebar = new QWidget(splitter);
    auto* side = new QVBoxLayout(sidebar);
    auto* chatButton = navigation(tr("Chat with Redor"), QStringLiteral(":/icons/chat.svg"), sidebar);
    auto* writeButton = navigation(tr("Write"), QStringLiteral(":/icons/write.svg"), sidebar);
    auto* memoryButton = navigation(tr("Memory"), QStringLiteral(":/icons/memory.svg"), sidebar);
    for (QToolButton* button : {chatButton, writeButton, memoryButton})
        side->addWidget(button);
    auto* heading = new QLabel(tr("Conversations"), sidebar);
    heading->setTextFormat(Qt::PlainText);
    side->addSpacing(8);
    side->addWidget(heading);
    list_ = new QListView(sidebar);
    // The view only borrows the model, which must outlive it or be detached first.
    list_->setModel(&app_.chat().saved());
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // setItemDelegate takes no ownership, so the list is made the delegate's parent and deletes
    // it.
    list_->setItemDelegate(new TitleDelegate(list_));
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setTextElideMode(Qt::ElideRight);
    list_->setAccessibleName(tr("Conversations"));
    side->addWidget(list_, 1);
    sidebar->setMinimumWidth(200);

    pages_ = new QStackedWidget(splitter);
    chat_ = new ChatView(app_.chat(), app_.speech(), pages_, &app_.updates());
    write_ = new WriteView(app_.write(), app_.chat(), app_.speech(), pages_);
    memory_ = new MemoryView(app_.chat().memory(), [this] { app_.trigger(QuorinApp::Command::showChat); }, pages_);
    notes_ = blankPage(tr("Notes"), pages_);
    // The cast gives the braced list one element type; chat_ is a ChatView pointer and the others
    // are plain widget pointers.
    for (QWidget* page : {static_cast<QWidget*>(chat_), write_, memory_, notes_})
        pages_->addWidget(page);
    // Index 1 is the stack of pages: it takes the extra width when the window grows, while the
    // sidebar keeps its own.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({240, 800});

    connect(chatButton, &QToolButton::clicked, this, [this] { app_.trigger(QuorinApp::Command::showChat); });
    connect(writeButton, &QToolButton::clicked, this, [this] { app_.trigger(QuorinApp::Command::showWrite); });
    connect(memoryButton, &QToolButton::clicked, this, [this] { app_.trigger(QuorinApp::Command::showMemory); });
    connect(list_, &QListView::activated, this, [this](const QModelIndex& index) {
        app_.notes().setSelection(Destination::conversationWith(index.data(ConversationList::IdRole).toUuid()));
    });
    // A single click opens a conversation even where the platform's style activates items only on
    // a double click or Enter.
    connect(list_, &QListView::clicked, list_, &QListView::activated);
    connect(&app_.notes(), &NotesModel::selectionChanged, this, &RootView::showSelection);
    // The signal reports later changes only, so the selection that already exists is shown here.
    showSelection();
}

QWidget* RootView::currentPage() const { return pages_->currentWidget(); }

// Maps each kind of destination to one of the four pages. Several kinds share a page: a
// conversation opens the chat page, and notes and folders both open the blank one.
void RootView::showSelection()
{
    using Kind = Destination::Kind;
    const auto& selection = app_.notes().selection();
    // With nothing selected the chat page is shown.
    const Kind kind = selection ? selection->kind : Kind::chat;
    switch (kind) {
    case Kind::chat:
    case Kind::conversation:
        pages_->setCurrentWidget(chat_);
        break;
    case Kind::write:
        pages_->setCurrentWidget(write_);
        break;
    case Kind::memory:
        pages_->setCurrentWidget(memory_);
        break;
    case Kind::note:
    case Kind::folder:
        pages_->setCurrentWidget(notes_);
        break;
    }
}
