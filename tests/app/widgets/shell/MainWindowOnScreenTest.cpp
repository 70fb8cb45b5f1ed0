// The window at a person's pace: a page command, a hand-over or a control
// that vanishes leaves the keyboard in the main field of the page shown, so
// nothing typed lands in a hidden or unrelated control.
#include "OnScreen.h"
#include "models/MemoryModel.h"
#include "models/WriteModel.h"
#include "widgets/chat/BubbleText.h"
#include "widgets/chat/ChatComposer.h"
#include "widgets/chat/ChatSettings.h"
#include "widgets/common/SheetEditor.h"
#include "widgets/chat/ChatTranscript.h"
#include "widgets/chat/ChatView.h"
#include "widgets/chat/ComposerField.h"
#include "widgets/chat/CorrectionSheet.h"
#include "widgets/chat/TurnBubble.h"
#include "widgets/memory/MemoryRow.h"
#include "widgets/memory/MemoryView.h"
#include "widgets/notes/NoteEditor.h"
#include "widgets/shell/RootView.h"
#include "widgets/shell/Sidebar.h"
#include "widgets/speech/DictationButton.h"
#include "widgets/speech/SpeechSettings.h"
#include "widgets/update/AgreementView.h"
#include "widgets/update/UpdateBanner.h"
#include "widgets/update/UpdateSettings.h"
#include "widgets/write/WriteView.h"

#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>

namespace {

struct PageKeys : ShownWindow {
    RootView* root() { return window->root(); }
    MemoryModel& memory() { return app->chat().memory(); }
    MemoryView* memoryPage() { return static_cast<MemoryView*>(root()->memoryPage()); }
    WriteView* writePage() { return static_cast<WriteView*>(root()->writePage()); }
    QWidget* messageField() { return root()->chatPage()->composer()->field(); }
    QString memoryFile() { return fileText(MemoryStore::defaultURL()); }
    QStringList memoryTexts()
    {
        QStringList texts;
        for (const Memory& m : memory().memories())
            texts.append(m.text);
        return texts;
    }
    // A click on the notes header, which puts the keyboard in the sidebar.
    void clickNotesHeader()
    {
        SidebarTree* tree = root()->sidebar()->tree();
        const QModelIndex row = root()->sidebar()->model()->notesHeader();
        ASSERT_TRUE(row.isValid());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(row).center());
        QTest::qWait(kKeyPauseMs);
        ASSERT_EQ(QApplication::focusWidget(), tree);
    }
    void chatTurn(const QString& message)
    {
        scripted->answer(QStringLiteral("Svar på ") + message);
        const qsizetype before = app->chat().turns().size();
        typeText(message);
        pressKey(Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return app->chat().turns().size() == before + 2 && !app->chat().isGenerating(); }, 5000));
    }
};

// From the sidebar, where a click on its notes header left the keyboard,
// each command's page takes what is typed next; each page is seen for the
// first time.
TEST_F(PageKeys, EachPageCommandGivesTheKeyboardToItsPage)
{
    ASSERT_TRUE(waitFor([&] { return app->chat().phase().kind == ChatModel::Phase::Kind::ready; }));
    struct Case {
        const char* name;
        QKeyCombination keys;
        std::function<QWidget*()> field;
        QString typed;
        bool submitted;
        std::function<bool()> landed;
    };
    const auto sent = [&](const QString& text) {
        const TurnList& turns = app->chat().turns();
        return turns.size() == 2 && turns.at(0).text == text && !app->chat().isGenerating();
    };
    const Case cases[] = {
        {"memory", Qt::CTRL | Qt::Key_3, [&] { return memoryPage()->addField(); }, QStringLiteral("I like tea"), true,
         [&] { return memoryTexts() == QStringList{QStringLiteral("I like tea")} && memoryFile().contains(u"I like tea"); }},
        {"writing", Qt::CTRL | Qt::Key_2, [&] { return writePage()->editor(); }, QStringLiteral("Kaere Jens og Mette"), false,
         [&] { return app->write().input() == QStringLiteral("Kaere Jens og Mette"); }},
        {"chat", Qt::CTRL | Qt::Key_1, [&] { return messageField(); }, QStringLiteral("Hvad er klokken"), true,
         [&] { return sent(QStringLiteral("Hvad er klokken")); }},
        {"new conversation", Qt::CTRL | Qt::Key_N, [&] { return messageField(); }, QStringLiteral("Hej igen"), false,
         [&] { return app->chat().turns().size() == 0 && app->chat().draft() == QStringLiteral("Hej igen"); }},
    };
    scripted->answer(QStringLiteral("Klokken er mange."));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clickNotesHeader();
        pressKey(c.keys.key(), c.keys.keyboardModifiers());
        // A space on a control that took the keyboard instead would press it.
        ASSERT_EQ(QApplication::focusWidget(), c.field());
        typeText(c.typed);
        if (c.submitted)
            pressKey(Qt::Key_Return);
        EXPECT_TRUE(waitFor(c.landed, 3000));
    }
    EXPECT_TRUE(memory().enabled());
}

// The way to a changed memory: the keyboard left in a row, the page
// left and shown again by its command.
TEST_F(PageKeys, AMemoryChangesOnlyByKeysPutInItsField)
{
    ASSERT_TRUE(waitFor([&] { return app->chat().phase().kind == ChatModel::Phase::Kind::ready; }));
    ASSERT_TRUE(memory().add(QStringLiteral("I live in Aarhus"), Memory::Kind::fact));
    pressKey(Qt::Key_3, Qt::ControlModifier);
    ASSERT_EQ(memoryPage()->rows().size(), 1);
    MemoryRow* row = memoryPage()->rows().first();
    QTest::mouseClick(row->field()->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
    QTest::qWait(kKeyPauseMs);
    ASSERT_EQ(QApplication::focusWidget(), row->field());

    pressKey(Qt::Key_1, Qt::ControlModifier);
    chatTurn(QStringLiteral("Hej"));
    pressKey(Qt::Key_3, Qt::ControlModifier);
    typeText(QStringLiteral("I like tea"));
    pressKey(Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return memoryTexts().size() == 2; }, 3000)) << memoryTexts().join(u'|').toStdString();
    EXPECT_TRUE(memoryTexts().contains(QStringLiteral("I live in Aarhus")));
    EXPECT_TRUE(memoryTexts().contains(QStringLiteral("I like tea")));
    EXPECT_FALSE(memoryFile().contains(u"AarhusI")) << memoryFile().toStdString();
}

// A hand-over while a menu is open: the menu goes, the text takes the keyboard.
TEST_F(PageKeys, AHandOverClosesAnOpenMenuAndGivesTheKeyboardToTheText)
{
    ASSERT_TRUE(waitFor([&] { return app->chat().phase().kind == ChatModel::Phase::Kind::ready; }));
    typeText(QStringLiteral("halvt skrevet"));
    QMenu* file = window->menuBar()->actions().first()->menu();
    window->menuBar()->setActiveAction(window->menuBar()->actions().first());
    ASSERT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == file; }, 3000));

    scripted->answer(QStringLiteral("Kære Jens."));
    ASSERT_TRUE(app->handOver(QStringLiteral("open"), QStringLiteral("Kære Jens")));
    window->bringForward();
    QTest::qWait(kKeyPauseMs);
    ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
    ASSERT_EQ(QApplication::focusWidget(), writePage()->editor());
    pressKey(Qt::Key_End, Qt::ControlModifier);
    typeText(QStringLiteral(" og Mette"));
    EXPECT_EQ(app->write().input(), QStringLiteral("Kære Jens og Mette"));
    EXPECT_EQ(app->chat().draft(), QStringLiteral("halvt skrevet"));
}

// The keyboard was on a control that goes away: it lands in the page's field,
// never on the next control in the window's chain.
TEST_F(PageKeys, AVanishingControlHandsTheKeyboardToThePage)
{
    ASSERT_TRUE(waitFor([&] { return app->chat().phase().kind == ChatModel::Phase::Kind::ready; }));

    // The banner's buttons go with its question.
    app->updates().setPhase(UpdateModel::Phase::of(UpdateModel::Phase::Kind::asking));
    QTest::qWait(kKeyPauseMs);
    QPushButton* notNow = nullptr;
    for (QPushButton* button : window->banner()->buttons())
        if (button->text() == QStringLiteral("Not Now"))
            notNow = button;
    ASSERT_TRUE(notNow);
    notNow->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), notNow);
    pressKey(Qt::Key_Space);
    ASSERT_FALSE(window->banner()->isVisible());
    ASSERT_EQ(QApplication::focusWidget(), messageField());

    // The correction's button goes with the saved correction.
    chatTurn(QStringLiteral("Hvem er Loke"));
    ChatTranscript* transcript = root()->chatPage()->transcript();
    transcript->flush();
    QToolButton* correct = transcript->bubble(int(app->chat().turns().size()) - 1)->correctButton();
    QTest::mouseClick(correct, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
        return root()->chatPage()->correctionSheet() && QApplication::activeWindow() == root()->chatPage()->correctionSheet();
    }, 3000));
    typeText(QStringLiteral("Loke er en gud"));
    pressKey(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_FALSE(root()->chatPage()->correctionSheet());
    // The window manager hands the window back its activation; Xvfb has none.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::qWait(kKeyPauseMs);
    EXPECT_FALSE(correct->isEnabled());
    ASSERT_EQ(QApplication::focusWidget(), messageField());

    // A memory forgotten by its button: its neighbour's text never takes the keys.
    memory().add(QStringLiteral("Jeg bor i Aarhus"), Memory::Kind::fact);
    pressKey(Qt::Key_3, Qt::ControlModifier);
    const QList<MemoryRow*> rows = memoryPage()->rows();
    ASSERT_EQ(rows.size(), 2);
    rows.first()->deleteButton()->setFocus(Qt::TabFocusReason);
    pressKey(Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return memoryPage()->rows().size() == 1; }, 3000));
    EXPECT_EQ(QApplication::focusWidget(), memoryPage()->addField());
}

// Without a window manager the window comes back active only at the next
// click, say on Send; the keyboard, nowhere while the reply is written, is
// then not handed to the search field but goes back to the message field.
TEST_F(PageKeys, AWindowActivatedDuringAReplyKeepsTheKeyboardForTheField)
{
    ASSERT_TRUE(waitFor([&] { return app->chat().phase().kind == ChatModel::Phase::Kind::ready; }));
    typeText(QStringLiteral("Hvem er Loke"));
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    other.hide();
    QTest::qWait(kKeyPauseMs);

    scripted->answer(QStringLiteral("En gud."));
    scripted->model->held = true;
    auto release = qScopeGuard([&] { scripted->model->held = false; });
    app->chat().send();
    ASSERT_TRUE(app->chat().isGenerating());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::qWait(kKeyPauseMs);
    EXPECT_EQ(QApplication::focusWidget(), nullptr);

    scripted->model->held = false;
    ASSERT_TRUE(waitFor([&] { return !app->chat().isGenerating(); }, 5000));
    QTest::qWait(kKeyPauseMs);
    EXPECT_EQ(QApplication::focusWidget(), messageField());
}

// Tab goes through the chat page as it is shown: the toolbar, the turns from
// the top, then the composer from the left, though the turns and the
// dictation button are made after the message field.
TEST_F(PageKeys, TabFollowsTheChatPageAsShown)
{
    ASSERT_TRUE(waitFor([&] { return app->chat().phase().kind == ChatModel::Phase::Kind::ready; }));
    chatTurn(QStringLiteral("Hej"));
    ChatView* chat = root()->chatPage();
    chat->transcript()->flush();
    TurnBubble* question = chat->transcript()->bubble(0);
    TurnBubble* reply = chat->transcript()->bubble(1);
    ASSERT_TRUE(question && reply);
    QList<QWidget*> expected = std::initializer_list<QWidget*>{chat->newButton(), question->body(), reply->body(),
                             reply->thumbsUp(), reply->thumbsDown(), reply->correctButton(), chat->composer()->notesToggle()};
    for (QWidget* child : chat->composer()->findChild<DictationButton*>()->findChildren<QWidget*>())
        if ((child->focusPolicy() & Qt::TabFocus) && child->isVisible())
            expected.append(child);
    expected.append(messageField());
    ASSERT_EQ(expected.size(), 9);

    chat->newButton()->setFocus(Qt::TabFocusReason);
    QList<QWidget*> visited{QApplication::focusWidget()};
    while (visited.size() < expected.size()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget());
    }
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(visited[i], expected[i]) << "stop " << i << ": " << visited[i]->metaObject()->className() << " "
                                           << visited[i]->accessibleName().toStdString();
}

// Once round each page by Tab, and round the settings sheet: every stop
// shows that it has the keyboard, so no key goes where the user cannot see.
TEST_F(PageKeys, EveryTabStopShowsItHasTheKeyboard)
{
    ASSERT_TRUE(waitFor([&] { return app->chat().phase().kind == ChatModel::Phase::Kind::ready; }));
    window->resize(1040, 700);
    chatTurn(QStringLiteral("Hej"));
    ChatView* chat = root()->chatPage();
    memory().add(QStringLiteral("Jeg bor i Aarhus"), Memory::Kind::fact);
    const auto written = [&](const WritingTask& task, const QString& answer) {
        pressKey(Qt::Key_2, Qt::ControlModifier);
        app->write().setInput(QStringLiteral("hej du"));
        scripted->answer(answer);
        app->write().run(task);
        return waitFor([&] { return !app->write().isRunning(); }, 5000);
    };
    const struct {
        const char* page;
        std::function<QWidget*()> start;
    } cases[] = {
        {"chat", [&] {
             pressKey(Qt::Key_1, Qt::ControlModifier);
             return messageField();
         }},
        {"writing, a summary", [&] { return written(WritingTask::summarize(), QStringLiteral("Et kort svar.")) ? writePage()->editor() : nullptr; }},
        {"writing, corrections", [&] { return written(WritingTask::proofread(), QStringLiteral("hej, du")) ? writePage()->editor() : nullptr; }},
        {"memory", [&] {
             pressKey(Qt::Key_3, Qt::ControlModifier);
             return static_cast<QWidget*>(memoryPage()->addField());
         }},
        {"notes", [&] {
             pressKey(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
             return static_cast<QWidget*>(root()->noteEditor()->titleField());
         }},
        {"settings", [&] {
             pressKey(Qt::Key_1, Qt::ControlModifier);
             chat->settingsButton()->click();
             ChatSettings* sheet = chat->settingsSheet();
             return sheet && QTest::qWaitForWindowActive(sheet) ? static_cast<QWidget*>(sheet->promptEditor()) : nullptr;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        QWidget* start = c.start();
        ASSERT_TRUE(start);
        QTest::qWait(kKeyPauseMs);
        ASSERT_EQ(QApplication::focusWidget(), start);
        std::vector<std::string> unmarked;
        const QList<QWidget*> stops = tabRound(unmarked);
        EXPECT_EQ(stops.value(stops.size() - 1), start) << "Tab never came back";
        EXPECT_GT(stops.size(), 2);
        for (const std::string& stop : unmarked)
            ADD_FAILURE() << "shows nothing of having the keyboard: " << stop;
    }
    chat->settingsSheet()->doneButton()->click();
}

// The settings sheet opened and one of its buttons pressed with Return
// after Tab, as a person does; returns the sheet.
ChatSettings* pressInTheSettings(ChatView* chat, const std::function<QPushButton*(ChatSettings*)>& button)
{
    chat->showSettings();
    ChatSettings* sheet = chat->settingsSheet();
    if (!sheet || !waitFor([&] { return sheet->isAncestorOf(QApplication::focusWidget()); }, 3000))
        return nullptr;
    QPushButton* wanted = button(sheet);
    for (int press = 0; press < 40 && !wanted->hasFocus(); ++press)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    if (!wanted->hasFocus())
        return nullptr;
    QTest::keyClick(wanted, Qt::Key_Return);
    return sheet;
}

// The Help menu opened with Alt+H, and "Licence Agreement" chosen in it with
// Return.
void chooseTheLicenceInTheMenu(MainWindow* window)
{
    QAction* licence = window->action(QuorinApp::Command::licence);
    auto* help = qobject_cast<QMenu*>(licence->parent());
    ASSERT_TRUE(help);
    QTest::keyClick(window, Qt::Key_H, Qt::AltModifier);
    ASSERT_TRUE(waitFor([&] { return help->isVisible(); }, 3000));
    help->setActiveAction(licence);
    QTest::keyClick(help, Qt::Key_Return);
}

// A sheet opened from the settings sheet or from a menu is active with the
// keyboard inside it, marked at each stop (the agreement's text included), so
// Escape and Tab work at once; Escape gives the keyboard back to the button
// it was opened from.
TEST_F(PageKeys, ASheetOpenedFromTheSettingsOrAMenuHasTheKeyboard)
{
    ChatView* chat = root()->chatPage();
    const auto licence = [](ChatSettings* sheet) { return sheet->findChild<UpdateSettings*>()->licenceButton(); };
    const auto download = [](ChatSettings* sheet) { return sheet->findChild<SpeechSettings*>()->downloadButton(); };
    const struct {
        const char* name;
        QDialog* sheet;
        std::function<QPushButton*(ChatSettings*)> settingsButton;
    } cases[] = {
        {"the agreement from the settings", window->agreementSheet(), licence},
        {"the speech download from the settings", window->speechDownloadSheet(), download},
        {"the agreement from the Help menu", window->agreementSheet(), nullptr},
    };
    for (const QSize size : {QSize(780, 460), QSize(1040, 700)}) {
        window->resize(size);
        ASSERT_TRUE(waitFor([&] { return window->size() == size; }));
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << size.width() << "x" << size.height());
            // Where a person last clicked: without a window manager nothing
            // gives the window the keyboard back after the settings.
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
            ChatSettings* settings = nullptr;
            if (c.settingsButton) {
                settings = pressInTheSettings(chat, c.settingsButton);
                ASSERT_TRUE(settings);
            } else {
                ASSERT_NO_FATAL_FAILURE(chooseTheLicenceInTheMenu(window.get()));
            }
            ASSERT_TRUE(waitFor([&] { return c.sheet->isVisible(); }, 3000));
            EXPECT_TRUE(QTest::qWaitForWindowActive(c.sheet));
            QTest::qWait(kKeyPauseMs);
            ASSERT_TRUE(c.sheet->isAncestorOf(QApplication::focusWidget())) << "the keyboard is not in the sheet";

            std::vector<std::string> unmarked;
            const QList<QWidget*> stops = tabRound(unmarked);
            EXPECT_GT(stops.size(), 1);
            if (AgreementView* agreement = c.sheet->findChild<AgreementView*>()) {
                EXPECT_TRUE(stops.contains(agreement->text())) << "the text is no Tab stop";
            }
            for (const std::string& stop : unmarked)
                ADD_FAILURE() << "shows nothing of having the keyboard: " << stop;

            pressKey(Qt::Key_Escape);
            ASSERT_TRUE(waitFor([&] { return !c.sheet->isVisible(); }, 3000));
            QWidget* back = settings ? static_cast<QWidget*>(settings) : window.get();
            EXPECT_TRUE(QTest::qWaitForWindowActive(back));
            if (settings) {
                EXPECT_TRUE(c.settingsButton(settings)->hasFocus());
                settings->doneButton()->click();
                ASSERT_TRUE(waitFor([&] { return !chat->settingsSheet(); }));
            }
        }
    }
}

struct PageKeysWhileLoading : PageKeys {
    PageKeysWhileLoading() { loaded = false; }
};

// The message field takes the keyboard only when it can: not from a hidden
// page when the model is ready, and once the reply has ended when a command
// sent the keyboard to it meanwhile.
TEST_F(PageKeysWhileLoading, TheMessageFieldTakesTheKeyboardOnceItCan)
{
    ASSERT_NE(app->chat().phase().kind, ChatModel::Phase::Kind::ready);
    // Nothing has the keyboard yet: the window takes the command's keys.
    QTest::keyClick(window.get(), Qt::Key_3, Qt::ControlModifier);
    ASSERT_EQ(QApplication::focusWidget(), memoryPage()->addField());
    typeText(QStringLiteral("Jeg"));
    loaded = true;
    ASSERT_TRUE(waitFor([&] { return app->chat().phase().kind == ChatModel::Phase::Kind::ready; }));
    QTest::qWait(kKeyPauseMs);
    typeText(QStringLiteral(" drikker te"));
    pressKey(Qt::Key_Return);
    EXPECT_EQ(memoryTexts(), QStringList{QStringLiteral("Jeg drikker te")});
    EXPECT_TRUE(app->chat().draft().isEmpty()) << app->chat().draft().toStdString();

    // A reply sent by the button, which goes dim while the reply runs.
    auto notes = std::make_shared<HeldNotes>();
    const auto released = qScopeGuard([&] { notes->release = true; });
    app->chat().setNotesAnsweringMaker([&](const QString&) { return notes; });
    app->chat().setNotesRoot(env.path());
    app->chat().setUseNotes(true);
    scripted->answer(QStringLiteral("Intet."));
    pressKey(Qt::Key_1, Qt::ControlModifier);
    typeText(QStringLiteral("Hvad drikker jeg"));
    QTest::mouseClick(root()->chatPage()->composer()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(app->chat().isGenerating());
    EXPECT_EQ(QApplication::focusWidget(), nullptr) << "the keyboard waits for the field";
    QTest::keyClick(window.get(), Qt::Key_3, Qt::ControlModifier);
    ASSERT_EQ(QApplication::focusWidget(), memoryPage()->addField());
    pressKey(Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), nullptr) << "the keyboard waits for the field";
    notes->release = true;
    ASSERT_TRUE(waitFor([&] { return !app->chat().isGenerating(); }));
    QTest::qWait(kKeyPauseMs);
    EXPECT_EQ(QApplication::focusWidget(), messageField());
}

} // namespace
