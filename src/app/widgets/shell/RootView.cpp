/*
 * Shows, beside the sidebar, the page that the notes model's selection calls for. A change of
 * selection arrives as a signal at showSelection(), which switches the stack, hands the path to
 * the note or folder page and reports a new title. Keyboard focus is handled apart from that:
 * focusPage() sends it to the field mainField() names for the current page. followConversation()
 * runs the other way, writing the chat's state back into the selection.
 */
#include "widgets/shell/RootView.h"

#include "models/NotesModel.h"
#include "models/QuorinApp.h"
#include "widgets/chat/ChatComposer.h"
#include "widgets/chat/ChatView.h"
#include "widgets/chat/ComposerField.h"
#include "widgets/notes/FolderDetail.h"
#include "widgets/memory/MemoryView.h"
#include "widgets/notes/NoteEditor.h"
#include "widgets/common/QuorinMark.h"
#include "widgets/shell/Sidebar.h"
#include "widgets/common/Symbols.h"
#include "widgets/write/WriteView.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

RootView::RootView(QuorinApp& app, QWidget* parent) : QWidget(parent), app_(app)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(this);
    splitter_->setChildrenCollapsible(false);
    layout->addWidget(splitter_);

    NotesModel& notes = app_.notes();
    ChatModel& chat = app_.chat();
    // Created with the splitter as parent, the sidebar and then the page stack join it in that
    // order, so the sidebar is index 0 and the stack index 1 for the stretch factor and sizes
    // below.
    sidebar_ = new Sidebar(notes, chat, app_.speech(), splitter_);
    sidebar_->setMinimumWidth(200);
    sidebar_->setMaximumWidth(380);

    pages_ = new QStackedWidget(splitter_);
    chat_ = new ChatView(chat, app_.speech(), pages_, &app_.updates());
    write_ = new WriteView(app_.write(), chat, app_.speech(), pages_);
    memory_ = new MemoryView(chat.memory(), [this] { app_.trigger(QuorinApp::Command::showChat); }, pages_);
    editor_ = new NoteEditor(notes, app_.speech(), pages_);
    folder_ = new FolderDetail(notes, pages_);
    empty_ = buildEmptyPage();
    for (QWidget* page : std::initializer_list<QWidget*>{chat_, write_, memory_, editor_, folder_, empty_})
        pages_->addWidget(page);
    // Only the stack stretches: when the window grows, the extra width goes to the page and the
    // sidebar keeps its own.
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({240, 800});

    alert_ = new QMessageBox(QMessageBox::Warning, tr("Notes"), QString(), QMessageBox::Ok, this);
    alert_->setTextFormat(Qt::PlainText);
    alert_->setWindowModality(Qt::WindowModal);
    // Closed in any way (OK, Escape), the error is read.
    connect(alert_, &QMessageBox::finished, &notes, &NotesModel::clearError);
    connect(&notes, &NotesModel::errorChanged, this, &RootView::showError);

    chat.setNotesRoot(notes.store().root());
    // The chat model holds this callback, so it carries a guarded pointer: once the notes model is
    // gone, opening a citation does nothing.
    chat.openNote = [notes = QPointer<NotesModel>(&notes)](const QString& relative) {
        if (notes)
            notes->openCited(relative);
    };
    // The root passed above is only the present one; a change of store has to be passed on too, or
    // the chat would keep the old folder.
    connect(&notes, &NotesModel::storeChanged, this, [this] { app_.chat().setNotesRoot(app_.notes().store().root()); });
    connect(&notes, &NotesModel::selectionChanged, this, &RootView::showSelection);
    connect(&chat, &ChatModel::conversationChanged, this, &RootView::followConversation);
    // A request for a page moves the keyboard even when it was outside the pages, which
    // showSelection() by itself does not do.
    connect(&app_, &QuorinApp::pageRequested, this, &RootView::focusPage);
    connect(sidebar_, &Sidebar::pageChosen, this, &RootView::focusPage);
    connect(sidebar_, &Sidebar::noteEntered, this, [this] { editor_->titleField()->setFocus(Qt::TabFocusReason); });
    // The signals report only later changes, so the selection that already exists is shown here.
    showSelection();
}

QWidget* RootView::buildEmptyPage()
{
    auto* page = new QWidget(pages_);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new QuorinMark(72, page), 0, Qt::AlignHCenter);
    auto* hint = new QLabel(tr("Choose a note, or write a new one."), page);
    Symbols::setTextColor(hint, Symbols::secondary(page));
    column->addWidget(hint, 0, Qt::AlignHCenter);
    auto* newNote = new QPushButton(tr("New Note"), page);
    connect(newNote, &QPushButton::clicked, this, [this] { app_.notes().newNote(); });
    column->addWidget(newNote, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget* RootView::currentPage() const { return pages_->currentWidget(); }
QWidget* RootView::writePage() const { return write_; }
QWidget* RootView::memoryPage() const { return memory_; }

void RootView::showSelection()
{
    using Kind = Destination::Kind;
    const auto& selection = app_.notes().selection();
    // Left to itself the stack would hand the keyboard from the old page to
    // the first control of the new one, or to what last had it there.
    QWidget* shown = pages_->currentWidget();
    // Read before the stack switches, since hiding the old page can move the focus. The window is
    // asked rather than the application because it remembers its focus widget even while a sheet
    // is active.
    const QWidget* keys = window()->focusWidget();
    const bool keysInPage = keys && pages_->isAncestorOf(keys);
    QString title;
    if (!selection) {
        pages_->setCurrentWidget(empty_);
        title = QStringLiteral("Quorin");
    } else {
        switch (selection->kind) {
        case Kind::chat:
        case Kind::conversation:
            pages_->setCurrentWidget(chat_);
            title = tr("Chat");
            break;
        case Kind::write:
            pages_->setCurrentWidget(write_);
            title = tr("Write");
            break;
        case Kind::memory:
            pages_->setCurrentWidget(memory_);
            title = tr("Memory");
            break;
        case Kind::note:
            pages_->setCurrentWidget(editor_);
            editor_->setNote(selection->path);
            // Drops only the last suffix: "Plan.v2.md" gives "Plan.v2". A folder's name below is
            // kept whole, dots included.
            title = QFileInfo(selection->path).completeBaseName();
            break;
        case Kind::folder:
            pages_->setCurrentWidget(folder_);
            folder_->setFolder(selection->path);
            title = QFileInfo(selection->path).fileName();
            break;
        }
    }
    // Going from one note to another keeps the same page, so the focus stays put; going from a
    // note to a folder changes it. A keyboard in the sidebar is left there, so moving through its
    // tree is not interrupted.
    if (keysInPage && pages_->currentWidget() != shown)
        focusPage();
    if (title != title_) {
        title_ = title;
        Q_EMIT titleChanged();
    }
}

QWidget* RootView::mainField() const
{
    QWidget* page = pages_->currentWidget();
    if (page == chat_)
        return chat_->composer()->field();
    if (page == write_)
        return write_->editor();
    if (page == memory_)
        return memory_->addField();
    if (page == editor_)
        return editor_->mainField();
    // The folder page and the empty page have no field of their own here, so the sidebar's tree
    // stands in.
    return sidebar_->tree();
}

void RootView::focusPage()
{
    // While the agreement gate covers this view, the focus must not be pulled to a hidden field.
    if (!isVisible())
        return;
    QWidget* field = mainField();
    if (field->isVisible() && field->isEnabled()) {
        field->setFocus(Qt::OtherFocusReason);
    } else if (QWidget* keys = window()->focusWidget()) {
        // With the main field hidden or disabled, the window is left with no focus widget, so keys
        // do not act on some other control.
        keys->clearFocus();
    }
}

// The sidebar marks the conversation the chat page shows.
void RootView::followConversation()
{
    NotesModel& notes = app_.notes();
    const auto& id = app_.chat().conversationID();
    const auto& selection = notes.selection();
    // Chat and conversation selections share one page and title, so swapping them here changes
    // neither.
    if (!id) {
        if (selection && selection->kind == Destination::Kind::conversation)
            notes.setSelection(Destination::of(Destination::Kind::chat));
    } else if (selection && selection->kind == Destination::Kind::chat) {
        // Only a plain chat selection is replaced. If a note is selected when the conversation
        // gets its id, the note stays on screen.
        notes.setSelection(Destination::conversationWith(*id));
    }
}

void RootView::showError()
{
    const auto& message = app_.notes().errorMessage();
    if (!message)
        return;
    // The one alert is reused: an error that arrives while it is open replaces the text.
    alert_->setText(*message);
    alert_->open();
}
