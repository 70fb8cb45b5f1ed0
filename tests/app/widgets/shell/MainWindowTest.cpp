/*
 * Drives the app's models and its main window together in one process and checks what each shows
 * after a command, a model change, a hand-over or a quit. The window tests share a fixture that
 * builds a QuorinApp around a scripted engine and then a MainWindow on that app, so a test can act
 * on either side and read the result on the other. Results that arrive through the event loop are
 * awaited with waitFor, while checks made without waiting prove that the change was immediate. The
 * window is destroyed before the app it refers to, with background work finished in between.
 * SingleInstance is tested apart from the window, over a socket in the test's own folder.
 */
#include "AppTestSupport.h"
#include "ReleaseFeed.h"
#include "assistant/WritingTask.h"
#include "models/Background.h"
#include "models/MemoryModel.h"
#include "models/NotesModel.h"
#include "models/QuorinApp.h"
#include "models/SpeechModel.h"
#include "models/UpdateModel.h"
#include "models/WriteModel.h"
#include "update/SelfUpdate.h"
#include "widgets/update/AgreementView.h"
#include "widgets/chat/ChatView.h"
#include "widgets/shell/MainWindow.h"
#include "widgets/notes/FolderDetail.h"
#include "widgets/notes/NoteEditor.h"
#include "widgets/shell/RootView.h"
#include "widgets/shell/Sidebar.h"
#include "widgets/shell/SingleInstance.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QDialog>
#include <QFileInfo>
#include <QListView>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using Command = QuorinApp::Command;

// The members build on each other in this order: env gives the folder the engine and the update
// seams need, and the window comes last because it refers to the app.
struct Window : ::testing::Test {
    TestEnv env;
    std::shared_ptr<ScriptedEngine> scripted = std::make_shared<ScriptedEngine>(env.path() + QStringLiteral("/engine"));
    // Shares ownership with scripted but points at the engine inside it, so the inner engine lives
    // as long as either pointer is held.
    std::shared_ptr<Redor> engine{scripted, scripted->engine.get()};
    // Kept as a member so that a test can change a seam and call open() again to get an app built
    // with it.
    UpdateModel::Seams updateSeams = withUpdateAddress(env);
    std::unique_ptr<QuorinApp> app;
    std::unique_ptr<MainWindow> window;

    // The model folder, the variable that names it and the accepted agreement are all in place
    // before open() builds the app. Version 3 is the one that lets the window start on its pages
    // instead of the agreement gate.
    void SetUp() override
    {
        qputenv("QUORIN_MODEL", (env.path() + QStringLiteral("/engine")).toUtf8());
        writeFile(env.path() + QStringLiteral("/engine/config.json"), "{}");
        writeFile(env.path() + QStringLiteral("/engine/model.safetensors"), "");
        writeAgreement(3);
        open();
    }
    // Also serves as a restart within a test: the old window and app are taken down in the order
    // TearDown uses, then built anew from what is on disk and in updateSeams. On the first call
    // both pointers are null and the resets do nothing.
    void open()
    {
        window.reset();
        Background::waitForIdle();
        app.reset();
        // The loader ignores the path and the weight format and returns the same engine each time,
        // so answers scripted through scripted reach whichever app is open.
        app = std::make_unique<QuorinApp>([this](const QString&, WeightFormat) { return engine; }, updateSeams);
        window = std::make_unique<MainWindow>(*app);
        window->show();
    }
    // Written out because the members' own destruction would not wait for background work between
    // the window and the app.
    void TearDown() override
    {
        window.reset();
        Background::waitForIdle();
        app.reset();
    }
    // Returns false if the model is not ready before waitFor gives up, so callers assert it before
    // they send anything.
    bool ready()
    {
        return waitFor([&] { return app->chat().phase().kind == ChatModel::Phase::Kind::ready; });
    }
};

TEST_F(Window, SizeTitleAndTheChatPage)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Chat"));
    EXPECT_EQ(window->size(), QSize(1040, 700));
    EXPECT_EQ(window->minimumSize(), QSize(780, 460));
    ASSERT_TRUE(ready());
    EXPECT_EQ(window->root()->currentPage(), window->root()->chatPage());
    EXPECT_EQ(window->root()->chatPage()->currentContent(), window->root()->chatPage()->conversation());
}

TEST_F(Window, TheGateFollowsTheAcceptedVersion)
{
    EXPECT_FALSE(window->showsAgreementGate());
    // No accepted version and an older one, 2 where 3 is wanted, must both bring up the gate; the
    // trace shows the missing one as 0.
    for (const std::optional<int> version : {std::optional<int>(), std::optional<int>(2)}) {
        SCOPED_TRACE(version.value_or(0));
        writeAgreement(version);
        open();
        EXPECT_TRUE(window->showsAgreementGate());
        EXPECT_FALSE(window->action(Command::licence)->isEnabled());
        EXPECT_FALSE(window->action(Command::lookForUpdate)->isEnabled());
    }
    // Behind the agreement the model loads all the same.
    EXPECT_TRUE(ready());
    // Accepting on the gate itself switches the same window to the pages.
    window->agreementView()->choices()->button(0)->click();
    // The loop left version 2 on disk. Accepting with the choice of id 0 must raise it to 3 and
    // store updateChecks as false.
    window->agreementView()->acceptButton()->click();
    EXPECT_FALSE(window->showsAgreementGate());
    EXPECT_TRUE(window->action(Command::licence)->isEnabled());
    // Read back from the file, not from the model, so that the acceptance is known to survive a
    // restart.
    const AgreementState stored = AgreementState::load(UpdateModel::dataFolder() + QStringLiteral("/agreement.json"));
    EXPECT_EQ(stored.acceptedVersion, 3);
    EXPECT_FALSE(stored.updateChecks);
}

TEST_F(Window, EachCommandsTextShortcutAndState)
{
    struct Case {
        Command command;
        QString text;
        // An empty sequence states that the command has no shortcut; it does not skip the check.
        QKeySequence shortcut;
        bool enabled;
    };
    const Case cases[] = {
        {Command::newConversation, QStringLiteral("New Conversation"), QKeySequence(QStringLiteral("Ctrl+N")), true},
        {Command::newNote, QStringLiteral("New Note"), QKeySequence(QStringLiteral("Ctrl+Shift+N")), true},
        {Command::newFolder, QStringLiteral("New Folder"), QKeySequence(), true},
        {Command::newVoiceNote, QStringLiteral("New Voice Note"), QKeySequence(QStringLiteral("Ctrl+Shift+R")), true},
        {Command::saveNote, QStringLiteral("Save Note"), QKeySequence(QStringLiteral("Ctrl+S")), true},
        {Command::showChat, QStringLiteral("Chat with Redor"), QKeySequence(QStringLiteral("Ctrl+1")), true},
        {Command::showWrite, QStringLiteral("Write"), QKeySequence(QStringLiteral("Ctrl+2")), true},
        {Command::showMemory, QStringLiteral("Memory"), QKeySequence(QStringLiteral("Ctrl+3")), true},
        {Command::lookForUpdate, QStringLiteral("Look for a New Version…"), QKeySequence(), true},
        {Command::licence, QStringLiteral("Licence Agreement"), QKeySequence(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QAction* action = window->action(c.command);
        EXPECT_EQ(action->text(), c.text);
        EXPECT_EQ(action->shortcut(), c.shortcut);
        EXPECT_EQ(action->isEnabled(), c.enabled);
    }
}

// Follows one conversation through its life: sent, kept while its reply runs, cleared once the
// reply is over, then opened again from the sidebar with both its turns.
TEST_F(Window, CommandsSwitchPagesAndStartAfresh)
{
    ASSERT_TRUE(ready());
    window->action(Command::showWrite)->trigger();
    EXPECT_EQ(app->notes().selection(), Destination::of(Destination::Kind::write));
    EXPECT_NE(window->root()->currentPage(), window->root()->chatPage());
    window->action(Command::showMemory)->trigger();
    EXPECT_EQ(app->notes().selection(), Destination::of(Destination::Kind::memory));

    app->chat().memory().setEnabled(false);
    // The answer is scripted before send(), since the engine may be asked for it as soon as the
    // message goes out.
    scripted->answer(QStringLiteral("svar"));
    app->chat().setDraft(QStringLiteral("spørgsmål"));
    app->chat().send();
    // While the reply runs, a new conversation only switches to the chat.
    window->action(Command::newConversation)->trigger();
    EXPECT_EQ(window->root()->currentPage(), window->root()->chatPage());
    // The question and the reply in progress make two turns. The same command empties the list
    // further down, when nothing is being generated.
    EXPECT_EQ(app->chat().turns().size(), 2);
    ASSERT_TRUE(waitFor([&] { return !app->chat().isGenerating(); }));
    window->action(Command::newConversation)->trigger();
    EXPECT_EQ(app->chat().turns().size(), 0);

    // The sidebar opens a stored conversation.
    const QUuid stored = app->chat().saved().conversations().at(0).id;
    const QModelIndex row = window->root()->sidebar()->indexOf(Destination::conversationWith(stored));
    ASSERT_TRUE(row.isValid());
    // Emits the view's own signal, which takes the sidebar's path for a chosen row without
    // depending on focus or on where the row is drawn.
    Q_EMIT window->root()->sidebar()->tree()->activated(row);
    EXPECT_EQ(app->chat().turns().size(), 2);

    window->action(Command::licence)->trigger();
    EXPECT_TRUE(window->agreementSheet()->isVisible());
    window->agreementSheet()->reject();
    // Closing the sheet must also clear the model's flag, or model and window would disagree about
    // whether it is open.
    EXPECT_FALSE(app->updates().showingAgreement());
}

// Opening another conversation is refused while the open one cannot be
// saved: the sidebar stays on the conversation the chat page shows.
TEST_F(Window, ARefusedOpenLeavesTheSidebarOnTheOpenConversation)
{
    ASSERT_TRUE(ready());
    app->chat().memory().setEnabled(false);
    scripted->answer(QStringLiteral("svar"));
    app->chat().setDraft(QStringLiteral("gemt"));
    app->chat().send();
    // Waits for the id as well as the end of the reply, because the next line dereferences it.
    ASSERT_TRUE(waitFor([&] { return !app->chat().isGenerating() && app->chat().conversationID(); }));
    const QUuid stored = *app->chat().conversationID();
    app->chat().reset();
    {
        // Saving fails while this object lives. The attempt to switch has to be made inside the
        // block, while the open conversation still has no id.
        WriteLimit full;
        scripted->answer(QStringLiteral("svar"));
        app->chat().setDraft(QStringLiteral("ikke gemt"));
        app->chat().send();
        ASSERT_TRUE(waitFor([&] { return !app->chat().isGenerating(); }));
        // Confirms the precondition: the reply is complete but was not stored, so switching away
        // would lose it.
        ASSERT_FALSE(app->chat().conversationID());
        app->notes().setSelection(Destination::conversationWith(stored));
    }
    // The unsaved question is still the first turn, and the selection has gone back to the chat
    // instead of staying on the stored conversation that was asked for.
    EXPECT_EQ(app->chat().turns().at(0).text, QStringLiteral("ikke gemt"));
    EXPECT_EQ(app->notes().selection(), Destination::of(Destination::Kind::chat));
    EXPECT_EQ(window->root()->currentPage(), window->root()->chatPage());
}

TEST_F(Window, TheDictationAlertShowsEachErrorAndClearsIt)
{
    // The second message proves that the alert comes up again after it has been closed once.
    for (const QString& message : {QStringLiteral("Mikrofonen svarer ikke"), QStringLiteral("Igen")}) {
        app->speech().setErrorMessage(message);
        ASSERT_TRUE(window->dictationAlert()->isVisible());
        EXPECT_EQ(window->dictationAlert()->text(), message);
        EXPECT_EQ(window->dictationAlert()->windowTitle(), QStringLiteral("Dictation"));
        // Ends the alert as its OK button would; the model's message must then be gone, not just
        // the box.
        window->dictationAlert()->done(QMessageBox::Ok);
        EXPECT_EQ(app->speech().errorMessage(), std::nullopt);
    }
    app->speech().setOfferDownload(true);
    EXPECT_TRUE(window->speechDownloadSheet()->isVisible());
    window->speechDownloadSheet()->reject();
    EXPECT_FALSE(app->speech().offerDownload());
}

// Covers the two things a task can wait for: a model still loading, then a reply still running. In
// both, receive() leaves it pending and the end of the wait starts it without another call.
TEST_F(Window, AWaitingWritingTaskStartsWhenTheChatIsReadyAndIdle)
{
    app->write().receive(QStringLiteral("tekst uden punktum"), WritingTask::proofread());
    EXPECT_TRUE(app->write().hasPending());
    ASSERT_TRUE(ready());
    // The phase change started it.
    EXPECT_FALSE(app->write().hasPending());
    // Lets the first task finish, so that in the second half only the reply sent below can hold a
    // task back.
    ASSERT_TRUE(waitFor([&] { return !app->write().isRunning(); }));

    app->chat().memory().setEnabled(false);
    scripted->answer(QStringLiteral("svar"));
    app->chat().setDraft(QStringLiteral("spørgsmål"));
    app->chat().send();
    app->write().receive(QStringLiteral("mere"), WritingTask::summarize());
    EXPECT_TRUE(app->write().hasPending());
    // The end of the reply starts it.
    ASSERT_TRUE(waitFor([&] { return !app->write().hasPending(); }));
}

TEST_F(Window, QuitStopsAReplyWithoutWaitingForIt)
{
    ASSERT_TRUE(ready());
    app->chat().memory().setEnabled(false);
    // Long enough that the reply cannot end on its own before quit() is called.
    const QString answer = QStringLiteral("et langt svar ").repeated(300).trimmed();
    scripted->answer(answer);
    app->chat().setDraft(QStringLiteral("spørgsmål"));
    app->chat().send();
    app->quit();
    // Checked with no wait after quit(), so the stop must have been requested before quit()
    // returned.
    EXPECT_TRUE(app->chat().stopFlag().isStopped());
    ASSERT_TRUE(waitFor([&] { return !app->chat().isGenerating(); }));
    // Turn 0 is the question and turn 1 the reply. A text other than the full answer shows that
    // the reply was cut short, not merely finished.
    EXPECT_NE(app->chat().turns().at(1).text, answer);
}

// The swap script gives up after two minutes: quitting from the window must
// hand a staged update over at once, with a reply still running.
TEST_F(Window, QuitHandsAStagedUpdateOverWithAReplyRunning)
{
    const ReleaseSigner signer;
    const QString version = QStringLiteral("99.0.0");
    const QString name = QStringLiteral("Quorin-99.0.0.zip");
    const QString site = env.path() + QStringLiteral("/site");
    const QByteArray zip = ReleaseFeed::archive(version);
    writeFile(site + u'/' + name, zip);
    writeFile(site + QStringLiteral("/version.json"),
        ReleaseFeed::json(ReleaseFeed::release(version, SelfUpdate::platform(),
            ReleaseFeed::signedFile(signer, version, SelfUpdate::platform(), name, zip))));
    // The feed is a local file, so the update check needs no network.
    qputenv("QUORIN_UPDATE_FEED", QUrl::fromLocalFile(site + QStringLiteral("/version.json")).toEncoded());
    // The app checks the release against the key of the signer made above; the lambda holds its
    // own copy of that key.
    updateSeams.releaseKey = [key = signer.publicKey()] { return key; };
    updateSeams.installRoot = [root = env.path() + QStringLiteral("/opt/Quorin")] { return std::optional(root); };
    std::vector<bool> relaunches;
    // Takes the place of the real swap: it records the relaunch flag of each call and reports
    // success, so no installed program is touched.
    updateSeams.apply = [&](const SelfUpdate::Staged&, const QString&, bool relaunch, qint64 pid) {
        EXPECT_EQ(pid, QCoreApplication::applicationPid());
        relaunches.push_back(relaunch);
        return true;
    };
    // The app from SetUp was built before the seams and the feed were set, so a new one is opened
    // with them.
    open();
    ASSERT_TRUE(ready());
    app->updates().check();
    ASSERT_TRUE(waitFor([&] { return app->updates().phase().kind == UpdateModel::Phase::Kind::ready; }));

    app->chat().memory().setEnabled(false);
    scripted->answer(QStringLiteral("et langt svar ").repeated(300).trimmed());
    app->chat().setDraft(QStringLiteral("spørgsmål"));
    app->chat().send();
    // Without a reply still running here, the test would pass without covering the case it is for.
    ASSERT_TRUE(app->chat().isGenerating());

    QAction* quit = nullptr;
    for (QAction* action : window->findChildren<QAction*>())
        if (action->text() == QStringLiteral("Quit Quorin"))
            quit = action;
    ASSERT_NE(quit, nullptr);
    // Ends the loop after ten seconds if the Quit action does not, so that a failure is reported
    // instead of hanging the run.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, qApp, &QCoreApplication::quit);
    safety.start(10000);
    // Triggered from inside the loop, because a quit requested before exec() has started has no
    // effect.
    QTimer::singleShot(0, quit, &QAction::trigger);
    QCoreApplication::exec();
    // As the program does once its loop has ended.
    app->quit();
    // A single-shot timer is inactive once it has fired, so an active one proves that the loop was
    // ended by the action.
    EXPECT_TRUE(safety.isActive());
    // Exactly one entry, false: the update was handed over once, although quit() is called again
    // after the loop, and no relaunch was asked for.
    EXPECT_EQ(relaunches, std::vector<bool>{false});
    EXPECT_TRUE(app->chat().stopFlag().isStopped());
    ASSERT_TRUE(waitFor([&] { return !app->chat().isGenerating(); }));
}

TEST(SingleInstance, ASecondStartRaisesTheFirst)
{
    TestEnv env;
    const QString name = env.path() + QStringLiteral("/socket");
    SingleInstance first(name);
    // Nobody listens on the socket yet, so there is no running instance to raise and this one goes
    // on to listen.
    EXPECT_FALSE(first.raiseRunning());
    ASSERT_TRUE(first.listen());
    int raised = 0;
    QObject::connect(&first, &SingleInstance::raiseRequested, [&] { ++raised; });
    SingleInstance second(name);
    EXPECT_TRUE(second.raiseRunning());
    // The signal reaches the first instance through the event loop, so the count is awaited, not
    // read at once.
    EXPECT_TRUE(waitFor([&] { return raised == 1; }));
    // Only the owner may connect.
    EXPECT_EQ(QFileInfo(name).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), 0);
}

TEST(SingleInstance, AHandOverReachesTheRunningInstanceWhole)
{
    TestEnv env;
    const QString name = env.path() + QStringLiteral("/socket");
    SingleInstance first(name);
    ASSERT_TRUE(first.listen());
    std::vector<std::pair<QString, QString>> received;
    QObject::connect(&first, &SingleInstance::handOverRequested,
                     [&](const QString& task, const QString& text) { received.emplace_back(task, text); });
    // 23 characters repeated 20000 times make 460,000, or 520,000 bytes in UTF-8. The comparison
    // of the whole text at the end would show a lost tail or a Danish letter broken between two
    // reads.
    const QString large = QStringLiteral("Et langt brev med æøå.\n").repeated(20000);
    struct Case {
        QString task;
        QString text;
    };
    // The second case has no text at all: the task name alone must still arrive as a hand-over.
    const Case cases[] = {{QStringLiteral("proofread"), large}, {QStringLiteral("open"), QString()}};
    for (const Case& c : cases) {
        SingleInstance second(name);
        QThread sender;
        bool sent = false;
        // The sender blocks while writing, so it runs beside the listening loop.
        QObject::connect(&sender, &QThread::started, [&] { sent = second.handOverToRunning(c.task, c.text); });
        second.moveToThread(&sender);
        sender.start();
        // The expected count comes from the case's place in the array: one after the first, two
        // after the second.
        EXPECT_TRUE(waitFor([&] { return received.size() == size_t(&c - cases + 1); }));
        sender.quit();
        // The thread has to be finished before sender and second go out of scope, and waiting for
        // it also makes sent readable from this thread.
        sender.wait();
        EXPECT_TRUE(sent);
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].first, QStringLiteral("proofread"));
    EXPECT_EQ(received[0].second, large);
    EXPECT_EQ(received[1].first, QStringLiteral("open"));
    EXPECT_TRUE(received[1].second.isEmpty());
}

TEST_F(Window, AHandOverShowsTheWritingPageAndRunsTheTask)
{
    // An unknown task and a text of only white space are both refused, and neither may move the
    // selection to the writing page.
    EXPECT_FALSE(app->handOver(QStringLiteral("delete"), QStringLiteral("tekst")));
    EXPECT_FALSE(app->handOver(QStringLiteral("proofread"), QStringLiteral(" \n")));
    // The selection may be empty; it then counts as the chat, so the comparison needs no case of
    // its own.
    EXPECT_NE(app->notes().selection() ? app->notes().selection()->kind : Destination::Kind::chat, Destination::Kind::write);
    ASSERT_TRUE(app->handOver(QStringLiteral("proofread"), QStringLiteral("tekst uden punktum")));
    EXPECT_EQ(app->notes().selection()->kind, Destination::Kind::write);
    EXPECT_EQ(app->write().input(), QStringLiteral("tekst uden punktum"));
    // The model's loading is not awaited here, so the task may be waiting for it or may already
    // have begun.
    EXPECT_TRUE(app->write().hasPending() || app->write().isRunning());
}

} // namespace

namespace {

TEST_F(Window, TheNotesPagesAndTheirTitles)
{
    const QString root = NoteStore::defaultRoot();
    writeFile(root + QStringLiteral("/Trip/a.md"), "a");
    writeFile(root + QStringLiteral("/Trip/b.md"), "b");
    writeFile(root + QStringLiteral("/Trip/Inner/c.md"), "c");
    writeFile(root + QStringLiteral("/Trip/Inner/d.md"), "d");
    writeFile(root + QStringLiteral("/Trip/Inner/Deep/e.md"), "e");
    // Reads the new files in at once, so the test does not depend on when a folder watcher would
    // notice them.
    app->notes().refreshFromDisk();
    RootView* view = window->root();
    struct Case {
        std::optional<Destination> selection;
        QWidget* page;
        QString title;
    };
    const Case cases[] = {
        {std::nullopt, view->emptyPage(), QStringLiteral("Quorin")},
        {Destination::folder(root + QStringLiteral("/Trip")), view->folderPage(), QStringLiteral("Trip")},
        {Destination::note(root + QStringLiteral("/Trip/Inner/c.md")), view->noteEditor(), QStringLiteral("c")},
        {Destination::of(Destination::Kind::memory), view->memoryPage(), QStringLiteral("Memory")},
        {Destination::of(Destination::Kind::chat), view->chatPage(), QStringLiteral("Chat")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        app->notes().setSelection(c.selection);
        EXPECT_EQ(view->currentPage(), c.page);
        EXPECT_EQ(window->windowTitle(), c.title);
    }
    app->notes().setSelection(Destination::folder(root + QStringLiteral("/Trip")));
    // Notes in subfolders count too: two in Trip, two in Inner and one in Deep make five.
    EXPECT_EQ(view->folderPage()->countLabel()->text(), QStringLiteral("5 notes"));
    {
        // The singular form is checked with the English catalogue in force, for this block only.
        CatalogueScope english(QStringLiteral("en"));
        EXPECT_EQ(FolderDetail::noteCount(app->notes().tree(), root + QStringLiteral("/Trip/Inner/Deep")), 1);
        app->notes().setSelection(Destination::folder(root + QStringLiteral("/Trip/Inner/Deep")));
        EXPECT_EQ(view->folderPage()->countLabel()->text(), QStringLiteral("1 note"));
    }
    // Gone while selected: its name and nothing in it.
    ASSERT_TRUE(QDir(root + QStringLiteral("/Trip/Inner")).removeRecursively());
    // Removing Inner took the selected Deep with it, so the page is refreshed for a folder that is
    // no longer on disk.
    app->notes().refreshFromDisk();
    EXPECT_EQ(view->folderPage()->nameLabel()->text(), QStringLiteral("Deep"));
    EXPECT_EQ(view->folderPage()->countLabel()->text(), QStringLiteral("0 notes"));
}

TEST_F(Window, NewNoteCitedNotesAndTheNotesAlert)
{
    RootView* view = window->root();
    window->action(Command::newNote)->trigger();
    EXPECT_EQ(view->currentPage(), view->noteEditor());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("New Note"));
    const QString root = NoteStore::defaultRoot();
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/New Note.md")));
    // The new note must be the sidebar's current row as well as the open page, so the two agree on
    // what is selected.
    EXPECT_EQ(view->sidebar()->tree()->currentIndex(),
              view->sidebar()->indexOf(Destination::note(root + QStringLiteral("/New Note.md"))));

    writeFile(root + QStringLiteral("/Trip/c.md"), "gamma");
    app->notes().refreshFromDisk();
    app->notes().setSelection(Destination::of(Destination::Kind::chat));
    // Checked first because the next line calls it.
    ASSERT_TRUE(app->chat().openNote);
    // The path is relative to the notes folder, as the next refusal of one that climbs out of it
    // also relies on.
    app->chat().openNote(QStringLiteral("Trip/c.md"));
    EXPECT_EQ(view->currentPage(), view->noteEditor());
    EXPECT_EQ(app->chat().notesRoot(), root);

    // A path out of the notes folder is refused in the alert, which any close clears.
    app->chat().openNote(QStringLiteral("../secret.md"));
    QMessageBox* alert = view->notesAlert();
    ASSERT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Notes"));
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(alert->text().startsWith(QStringLiteral("Could not open “../secret.md”")));
    QTest::keyClick(alert, Qt::Key_Escape);
    EXPECT_FALSE(app->notes().errorMessage());
    // The refused path leaves the note opened before it on the page.
    EXPECT_EQ(view->currentPage(), view->noteEditor());
}

} // namespace
