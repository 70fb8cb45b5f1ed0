#include "widgets/shell/MainWindow.h"

#include "models/AppSettings.h"
#include "models/SpeechModel.h"
#include "models/UpdateModel.h"
#include "widgets/update/AgreementView.h"
#include "widgets/shell/RootView.h"
#include "widgets/shell/Sidebar.h"
#include "widgets/speech/SpeechDownloadSheet.h"
#include "widgets/update/UpdateBanner.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {

const QString geometryKey = QStringLiteral("windowGeometry");

// A window-modal sheet for the agreement.
QDialog* blankSheet(const QString& name, QWidget* parent)
{
    auto* sheet = new QDialog(parent);
    sheet->setWindowTitle(name);
    sheet->setAccessibleName(name);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->resize(520, 360);
    return sheet;
}

// The edit commands act on whichever text field has the focus.
void editFocused(void (*line)(QLineEdit*), void (*plain)(QPlainTextEdit*), void (*rich)(QTextEdit*))
{
    QWidget* focus = QApplication::focusWidget();
    if (auto* e = qobject_cast<QLineEdit*>(focus))
        line(e);
    else if (auto* e = qobject_cast<QPlainTextEdit*>(focus))
        plain(e);
    else if (auto* e = qobject_cast<QTextEdit*>(focus))
        rich(e);
}

// The window a sheet was opened from takes the keyboard back when it closes:
// without a window manager no window would have it.
void giveKeysBack(QDialog* sheet)
{
    if (QWindow* opener = sheet->windowHandle()->transientParent(); opener && opener->isVisible())
        opener->requestActivate();
}

} // namespace

MainWindow::MainWindow(QuorinApp& app, QWidget* parent) : QMainWindow(parent), app_(app)
{
    setWindowTitle(tr("Quorin"));
    resize(1040, 700);
    setMinimumSize(780, 460);
    restoreGeometry(AppSettings::open()->value(geometryKey).toByteArray());

    gate_ = new QStackedWidget(this);
    agreement_ = new AgreementView(app_.updates(), UpdateModel::language(), false, gate_);
    connect(agreement_, &AgreementView::quitRequested, qApp, &QApplication::quit, Qt::QueuedConnection);
    auto* main = new QWidget(gate_);
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    banner_ = new UpdateBanner(app_.updates(), UpdateModel::language(), main);
    column->addWidget(banner_);
    root_ = new RootView(app_, main);
    column->addWidget(root_, 1);
    gate_->addWidget(agreement_);
    gate_->addWidget(main);
    setCentralWidget(gate_);

    agreementSheet_ = blankSheet(tr("Licence Agreement"), this);
    auto* reading = new AgreementView(app_.updates(), UpdateModel::language(), true, agreementSheet_);
    (new QVBoxLayout(agreementSheet_))->addWidget(reading);
    agreementSheet_->layout()->setContentsMargins(0, 0, 0, 0);
    agreementSheet_->resize(640, 680);
    connect(reading, &AgreementView::closeRequested, agreementSheet_, &QDialog::reject);
    speechSheet_ = new SpeechDownloadSheet(app_.speech(), this);
    dictationAlert_ = new QMessageBox(QMessageBox::Warning, tr("Dictation"), QString(), QMessageBox::Ok, this);
    dictationAlert_->setTextFormat(Qt::PlainText);
    dictationAlert_->setWindowModality(Qt::WindowModal);

    buildMenus();
    UpdateModel& updates = app_.updates();
    SpeechModel& speech = app_.speech();
    connect(&updates, &UpdateModel::stateChanged, this, &MainWindow::showGate);
    connect(&app_, &QuorinApp::commandsChanged, this, &MainWindow::refreshCommands);
    connect(root_, &RootView::titleChanged, this, &MainWindow::showGate);
    connect(&updates, &UpdateModel::showingAgreementChanged, this, [this, &updates] {
        setSheetVisible(agreementSheet_, updates.showingAgreement());
    });
    connect(agreementSheet_, &QDialog::finished, this, [&updates] { updates.setShowingAgreement(false); });
    connect(&speech, &SpeechModel::offerDownloadChanged, this, [this, &speech] {
        setSheetVisible(speechSheet_, speech.offerDownload());
    });
    for (QDialog* sheet : {agreementSheet_, speechSheet_})
        connect(sheet, &QDialog::finished, this, [sheet] { giveKeysBack(sheet); });
    connect(&speech, &SpeechModel::errorMessageChanged, this, &MainWindow::showDictationError);
    connect(dictationAlert_, &QMessageBox::finished, this, [&speech] { speech.setErrorMessage(std::nullopt); });
    connect(qApp, &QApplication::focusChanged, this, &MainWindow::keysLeft);
    showGate();
}

// The focus changes while the children go.
MainWindow::~MainWindow() { disconnect(qApp, &QApplication::focusChanged, this, nullptr); }

QAction* MainWindow::add(QMenu* menu, QuorinApp::Command command, const QString& text, const QKeySequence& shortcut)
{
    auto* action = menu->addAction(text);
    action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this, [this, command] { app_.trigger(command); });
    actions_[command] = action;
    return action;
}

void MainWindow::buildMenus()
{
    using Command = QuorinApp::Command;
    QMenu* file = menuBar()->addMenu(tr("&File"));
    add(file, Command::newConversation, tr("New Conversation"), QKeySequence(Qt::CTRL | Qt::Key_N));
    add(file, Command::newNote, tr("New Note"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    add(file, Command::newFolder, tr("New Folder"));
    add(file, Command::newVoiceNote, tr("New Voice Note"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    file->addSeparator();
    add(file, Command::saveNote, tr("Save Note"), QKeySequence(Qt::CTRL | Qt::Key_S));
    file->addSeparator();
    QAction* quit = file->addAction(tr("Quit Quorin"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    struct EditCommand {
        QString text;
        QKeySequence::StandardKey key;
        void (*line)(QLineEdit*);
        void (*plain)(QPlainTextEdit*);
        void (*rich)(QTextEdit*);
    };
    const EditCommand edits[] = {
        {tr("Undo"), QKeySequence::Undo, [](QLineEdit* e) { e->undo(); }, [](QPlainTextEdit* e) { e->undo(); },
         [](QTextEdit* e) { e->undo(); }},
        {tr("Redo"), QKeySequence::Redo, [](QLineEdit* e) { e->redo(); }, [](QPlainTextEdit* e) { e->redo(); },
         [](QTextEdit* e) { e->redo(); }},
        {tr("Cut"), QKeySequence::Cut, [](QLineEdit* e) { e->cut(); }, [](QPlainTextEdit* e) { e->cut(); },
         [](QTextEdit* e) { e->cut(); }},
        {tr("Copy"), QKeySequence::Copy, [](QLineEdit* e) { e->copy(); }, [](QPlainTextEdit* e) { e->copy(); },
         [](QTextEdit* e) { e->copy(); }},
        {tr("Paste"), QKeySequence::Paste, [](QLineEdit* e) { e->paste(); }, [](QPlainTextEdit* e) { e->paste(); },
         [](QTextEdit* e) { e->paste(); }},
        {tr("Select All"), QKeySequence::SelectAll, [](QLineEdit* e) { e->selectAll(); },
         [](QPlainTextEdit* e) { e->selectAll(); }, [](QTextEdit* e) { e->selectAll(); }},
    };
    for (const EditCommand& command : edits) {
        if (command.key == QKeySequence::Cut)
            edit->addSeparator();
        QAction* action = edit->addAction(command.text);
        action->setShortcut(command.key);
        // The text fields handle these keys themselves; the menu item serves the mouse.
        action->setShortcutContext(Qt::WidgetShortcut);
        connect(action, &QAction::triggered, this, [command] { editFocused(command.line, command.plain, command.rich); });
    }

    QMenu* view = menuBar()->addMenu(tr("&View"));
    add(view, Command::showChat, tr("Chat with Redor"), QKeySequence(Qt::CTRL | Qt::Key_1));
    add(view, Command::showWrite, tr("Write"), QKeySequence(Qt::CTRL | Qt::Key_2));
    add(view, Command::showMemory, tr("Memory"), QKeySequence(Qt::CTRL | Qt::Key_3));

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    // A build without an update address has nowhere to look.
    add(help, Command::lookForUpdate, tr("Look for a New Version…"))->setVisible(app_.updates().hasUpdateAddress());
    add(help, Command::licence, tr("Licence Agreement"));
    refreshCommands();
}

void MainWindow::refreshCommands()
{
    for (const auto& [command, action] : actions_)
        action->setEnabled(app_.isEnabled(command));
}

bool MainWindow::showsAgreementGate() const { return gate_->currentWidget() == agreement_; }

void MainWindow::showGate()
{
    gate_->setCurrentIndex(app_.updates().isAccepted() ? 1 : 0);
    setWindowTitle(app_.updates().isAccepted() ? root_->title() : QStringLiteral("Quorin"));
    refreshCommands();
}

void MainWindow::showDictationError()
{
    const auto& message = app_.speech().errorMessage();
    if (!message)
        return;
    dictationAlert_->setText(*message);
    dictationAlert_->open();
}

void MainWindow::bringForward()
{
    // An open menu would stay behind the window and keep the keyboard.
    while (QWidget* popup = QApplication::activePopupWidget())
        if (!popup->close())
            break;
    showNormal();
    raise();
    activateWindow();
}

// Hidden or disabled with the keyboard, a control hands it on along the tab
// chain: to the next control, which may be anywhere. The page's main field
// takes it instead; the sidebar looks after its own.
void MainWindow::keysLeft(QWidget* from, QWidget* to)
{
    // Qt gives the keyboard of a window activated without it to the first
    // control, the search field; it waits for the page's field instead.
    if (std::exchange(keysWait_, false) && to && isAncestorOf(to)) {
        to->clearFocus();
        return;
    }
    if (from && isAncestorOf(from) && !(from->isVisible() && from->isEnabled()) && !root_->sidebar()->isAncestorOf(from))
        root_->focusPage();
}

// A sheet is modal to the window it is opened from, the settings sheet say,
// and so has the keyboard. Modal to this window beside the settings, it
// blocks them too, and Qt hands their keyboard on to this window, blocked as
// well: nothing then answers Escape or Tab.
void MainWindow::setSheetVisible(QDialog* sheet, bool visible)
{
    if (visible == sheet->isVisible())
        return;
    if (!visible) {
        const bool hadKeys = sheet->isActiveWindow();
        sheet->hide();
        if (hadKeys)
            giveKeysBack(sheet);
        return;
    }
    QWidget* opener = QApplication::activeModalWidget();
    // The native window is made now so that it is shown with its opener.
    sheet->winId();
    sheet->windowHandle()->setTransientParent((opener ? opener : this)->windowHandle());
    // On a small screen the sheet shrinks so that its buttons stay in reach;
    // its frame is taken to be as wide as this window's.
    if (const QScreen* place = screen())
        sheet->resize(sheet->size().boundedTo(place->availableGeometry().size() - (frameGeometry().size() - size())));
    sheet->show();
}

// A control that went away while another window (a sheet) had the keyboard
// is found out when the window is active again: Qt would give the keyboard
// to the next control in the chain, or to the first.
bool MainWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowDeactivate) {
        keysWhenLeft_ = focusWidget();
        leftWithKeys_ = keysWhenLeft_ != nullptr;
    } else if (event->type() == QEvent::WindowActivate && std::exchange(leftWithKeys_, false)) {
        QWidget* keys = keysWhenLeft_;
        if (!keys || focusWidget() != keys || !keys->isVisible() || !keys->isEnabled())
            root_->focusPage();
        keysWait_ = !focusWidget();
        if (keysWait_)
            QTimer::singleShot(0, this, [this] { keysWait_ = false; });
    }
    return QMainWindow::event(event);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    app_.windowShown();
    activateWindow();
    raise();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    AppSettings::open()->setValue(geometryKey, saveGeometry());
    QMainWindow::closeEvent(event);
}
