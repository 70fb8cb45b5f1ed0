// The chat page in a real window: where the keys go, what the transcript
// shows after each kind of change, and the settings sheet at its real width.
#include "OnScreen.h"
#include "SampleText.h"
#include "models/MemoryModel.h"
#include "models/SpeechModel.h"
#include "models/UpdateModel.h"
#include "widgets/chat/ChatComposer.h"
#include "widgets/chat/ChatSettings.h"
#include "widgets/common/SheetEditor.h"
#include "widgets/chat/ChatTranscript.h"
#include "widgets/chat/ChatView.h"
#include "widgets/chat/CorrectionSheet.h"
#include "widgets/chat/SummaryBox.h"
#include "widgets/chat/UsedMemories.h"
#include "widgets/chat/UsedNotes.h"
#include "widgets/common/Popover.h"
#include "widgets/speech/DictationButton.h"
#include "widgets/speech/SpeechDownloadSheet.h"
#include "widgets/chat/ComposerField.h"
#include "widgets/chat/TurnBubble.h"
#include "widgets/shell/RootView.h"
#include "models/Background.h"
#include "assistant/SystemPrompt.h"
#include "models/AppSettings.h"
#include "model/WeightFormat.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <gtest/gtest.h>

namespace {

using Kind = ChatModel::Phase::Kind;

// A chat page as the only window, over a scripted engine that is ready only
// once the window is active, as after a start.
struct OnScreenChat : ::testing::Test {
    TestEnv env;
    std::shared_ptr<ScriptedEngine> scripted = std::make_shared<ScriptedEngine>(env.path() + QStringLiteral("/engine"));
    std::atomic<bool> loaded{false};
    std::unique_ptr<ChatModel> chat;
    SpeechModel speech;
    std::unique_ptr<UpdateModel> updates;
    std::unique_ptr<ChatView> view;

    void SetUp() override
    {
        qputenv("QUORIN_MODEL", (env.path() + QStringLiteral("/engine")).toUtf8());
        writeFile(env.path() + QStringLiteral("/engine/config.json"), "{}");
        writeFile(env.path() + QStringLiteral("/engine/model.safetensors"), "");
        std::shared_ptr<Redor> engine(scripted, scripted->engine.get());
        chat = std::make_unique<ChatModel>([this, engine](const QString&, WeightFormat) {
            while (!loaded)
                QThread::msleep(2);
            return engine;
        });
        chat->memory().setEnabled(false);
        updates = std::make_unique<UpdateModel>(env.path() + QStringLiteral("/agreement.json"), withUpdateAddress(env));
        view = std::make_unique<ChatView>(*chat, speech, nullptr, updates.get());
        view->resize(800, 700);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        loaded = true;
        ASSERT_TRUE(waitFor([&] { return chat->phase().kind == Kind::ready; }));
    }
    void TearDown() override
    {
        view.reset();
        Background::waitForIdle();
    }

    ChatTranscript& transcript() { return *view->transcript(); }
    // The settings sheet, shown and given the keyboard, or null.
    ChatSettings* openSettings()
    {
        view->showSettings();
        ChatSettings* sheet = view->settingsSheet();
        if (!sheet || !QTest::qWaitForWindowActive(sheet))
            return nullptr;
        // Active before the window system hands it the keyboard.
        QTest::qWait(kKeyPauseMs);
        return sheet;
    }

    // Types as a person does: into whatever has the keyboard, then Return.
    void type(const QString& text)
    {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus) << "no widget has the keyboard";
        QTest::keyClicks(focus, text, Qt::NoModifier, 20);
        QTest::keyClick(focus, Qt::Key_Return);
    }

    // The widget's lower edge lies inside the visible part of the transcript.
    bool inView(const QWidget* widget)
    {
        if (!widget || !widget->isVisible())
            return false;
        const int bottom = widget->mapTo(transcript().viewport(), QPoint(0, widget->height())).y();
        return bottom > 0 && bottom <= transcript().viewport()->height();
    }
    TurnBubble* lastBubble()
    {
        transcript().flush();
        return transcript().bubble(chat->turns().size() - 1);
    }
    // What the page shows once the pending changes are drawn and the scroll
    // animation has ended; never long enough for a held reply to come.
    bool showsAfterAWhile(const std::function<const QWidget*()>& widget)
    {
        QTest::qWait(400);
        return inView(widget());
    }
    QUuid storeLongConversation(int exchanges)
    {
        StoredConversation c;
        c.id = QUuid::createUuid();
        c.title = QStringLiteral("lang");
        c.created = c.updated = QDateTime::currentDateTimeUtc();
        for (int i = 1; i <= exchanges; ++i) {
            c.turns.push_back(storedTurn(true, QStringLiteral("Spørgsmål %1").arg(i)));
            c.turns.push_back(storedTurn(false, QStringLiteral("Et langt svar nummer %1. ").arg(i).repeated(12)));
        }
        chat->store().save(c);
        return c.id;
    }
};

TEST_F(OnScreenChat, TheFieldKeepsTheKeyboardFromMessageToMessage)
{
    EXPECT_TRUE(view->composer()->field()->hasFocus());
    const QString messages[] = {QStringLiteral("Hej Redor"), QStringLiteral("Hvad er klokken"), QStringLiteral("Tak for hjælpen")};
    int sent = 0;
    for (const QString& message : messages) {
        SCOPED_TRACE(message.toStdString());
        scripted->answer(QStringLiteral("Svar på ") + message);
        type(message);
        ++sent;
        ASSERT_TRUE(waitFor([&] { return chat->turns().size() == 2 * sent && !chat->isGenerating(); }, 5000));
        EXPECT_EQ(chat->turns().at(2 * sent - 2).text, message);
        EXPECT_TRUE(view->composer()->field()->hasFocus());
    }
}

TEST_F(OnScreenChat, AStoredConversationOpensAtItsEnd)
{
    const QUuid id = storeLongConversation(12);
    chat->open(id);
    ASSERT_TRUE(showsAfterAWhile([&] { return lastBubble(); }));
    EXPECT_GT(transcript().verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(inView(transcript().bubble(transcript().firstBuilt())));
}

TEST_F(OnScreenChat, TheNewestTurnIsShownWhateverComesNext)
{
    auto notes = std::make_shared<HeldNotes>();
    chat->setNotesAnsweringMaker([&](const QString&) { return notes; });
    chat->setNotesRoot(env.path());
    const QUuid id = storeLongConversation(10);
    chat->open(id);
    ASSERT_TRUE(showsAfterAWhile([&] { return lastBubble(); }));

    // A question waiting for its first token: the question and the empty reply.
    chat->setUseNotes(true);
    scripted->answer(QStringLiteral("Et svar fra noterne."));
    type(QStringLiteral("Hvad står der i noterne"));
    ASSERT_TRUE(chat->isGenerating());
    EXPECT_TRUE(showsAfterAWhile([&] { return lastBubble(); }));
    notes->release = true;
    ASSERT_TRUE(waitFor([&] { return !chat->isGenerating(); }));
    chat->setUseNotes(false);

    // A remembered fact streams nothing.
    type(QStringLiteral("Husk at kaffen står i skabet"));
    ASSERT_TRUE(chat->turns().at(chat->turns().size() - 1).isNote);
    EXPECT_TRUE(showsAfterAWhile([&] { return lastBubble(); }));

    // A failed reply leaves its question and the error.
    ASSERT_TRUE(waitFor([&] { return chat->memory().indexing() == 0; }));
    scripted->model->failAt = scripted->model->calls.size();
    type(QStringLiteral("Og nu en fejl"));
    ASSERT_TRUE(waitFor([&] { return !chat->isGenerating(); }));
    ASSERT_TRUE(chat->errorMessage());
    EXPECT_TRUE(showsAfterAWhile([&] { return transcript().errorText(); }));
    EXPECT_TRUE(inView(lastBubble()));
}

// Nothing is cut off: every button gets the room its text needs and every
// control ends inside the sheet's margin, which only a scroll bar may take.
void expectNothingCutOff(ChatSettings* sheet)
{
    EXPECT_EQ(sheet->width(), 420);
    QScrollArea* area = sheet->sectionsArea();
    for (QWidget* child : sheet->findChildren<QWidget*>()) {
        if (!child->isVisible() || child->isWindow())
            continue;
        const bool sections = area->widget() == child || area->widget()->isAncestorOf(child);
        if ((child == area || area->isAncestorOf(child)) && !sections && area->verticalScrollBar()->isVisible())
            continue;
        const int right = child->mapTo(sheet, QPoint(child->width(), 0)).x();
        EXPECT_LE(right, sheet->width() - 20 + 1) << child->metaObject()->className() << " "
                                                   << child->objectName().toStdString();
        if (auto* button = qobject_cast<QAbstractButton*>(child)) {
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        }
    }
}

// The whole widget lies inside the part of the sections the sheet shows.
bool shownIn(QScrollArea* area, QWidget* widget)
{
    const QRect rect(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
    return area->viewport()->rect().contains(rect);
}

TEST_F(OnScreenChat, TheSettingsSheetIsItsOwnWidthInEitherLanguage)
{
    for (const char* language : {"en", "da"}) {
        SCOPED_TRACE(language);
        CatalogueScope catalogue(QString::fromLatin1(language));
        view->showSettings();
        ChatSettings* sheet = view->settingsSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        expectNothingCutOff(sheet);
        sheet->doneButton()->click();
        ASSERT_TRUE(waitFor([&] { return !view->settingsSheet(); }));
    }
}

// In the smallest window the sheet would be taller than the window: its
// sections scroll between the title and Done, and Tab brings each control
// into view, also when it wraps round from Done to the top.
TEST_F(OnScreenChat, TheSettingsSheetFitsTheSmallestWindow)
{
    view->resize(780, 460);
    ASSERT_TRUE(waitFor([&] { return view->size() == QSize(780, 460); }));
    for (const char* language : {"en", "da"}) {
        SCOPED_TRACE(language);
        CatalogueScope catalogue(QString::fromLatin1(language));
        view->showSettings();
        ChatSettings* sheet = view->settingsSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        EXPECT_LE(sheet->height(), view->height());
        const QRect done(sheet->doneButton()->mapTo(sheet, QPoint(0, 0)), sheet->doneButton()->size());
        EXPECT_TRUE(sheet->doneButton()->isVisible());
        EXPECT_TRUE(sheet->rect().contains(done));
        QScrollArea* area = sheet->sectionsArea();
        ASSERT_GT(area->verticalScrollBar()->maximum(), 0);
        expectNothingCutOff(sheet);

        // Twice round the sheet's controls each way, starting from Done.
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
            sheet->doneButton()->setFocus(Qt::TabFocusReason);
            int sections = 0;
            for (int press = 0; press < 40; ++press) {
                QTest::keyClick(QApplication::focusWidget(), key);
                QTest::qWait(20);
                QWidget* focus = QApplication::focusWidget();
                ASSERT_TRUE(focus);
                if (area->widget()->isAncestorOf(focus)) {
                    ++sections;
                    EXPECT_TRUE(shownIn(area, focus)) << (key == Qt::Key_Tab ? "Tab " : "Shift+Tab ") << focus->metaObject()->className() << " "
                                                      << focus->accessibleName().toStdString();
                }
            }
            EXPECT_GT(sections, 5);
        }
        sheet->doneButton()->click();
        ASSERT_TRUE(waitFor([&] { return !view->settingsSheet(); }));
    }
}

// The sheet opens with the keyboard in its first field, the system prompt,
// whether or not "Reset to Default" shows above it: never on the sections'
// scroll area, which shows nothing of having it.
TEST_F(OnScreenChat, TheSettingsSheetOpensWithTheKeyboardInItsFirstField)
{
    for (const QString& prompt : {SystemPrompt::standard.toString(), QStringLiteral("Svar kort.")}) {
        SCOPED_TRACE(prompt.toStdString());
        chat->setSystemPrompt(prompt);
        ChatSettings* sheet = openSettings();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(sheet->promptEditor())) << describe(QApplication::focusWidget());
        EXPECT_FALSE(sheet->sectionsArea()->focusPolicy() & Qt::TabFocus);
        sheet->doneButton()->click();
        ASSERT_TRUE(waitFor([&] { return !view->settingsSheet(); }));
    }
}

// The sheet opens with the keyboard in the system prompt, where Return, as
// anywhere in the sheet, closes it through Done and Escape closes it too,
// with the settings file untouched; Shift+Return starts a new line. Closed,
// the sheet hands the keyboard back to the message field.
TEST_F(OnScreenChat, ReturnInTheSystemPromptClosesTheSheetUnchanged)
{
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool closes;
    } cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, true},
        {"Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, true},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, true},
        {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString settings = fileText(AppSettings::path());
        ChatSettings* sheet = openSettings();
        ASSERT_TRUE(sheet);
        ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(sheet->promptEditor()));
        pressKey(c.key, c.modifiers);
        if (c.closes) {
            EXPECT_TRUE(waitFor([&] { return !view->settingsSheet(); }, 3000)) << "the sheet stayed open";
            EXPECT_EQ(chat->systemPrompt(), SystemPrompt::standard);
            EXPECT_EQ(fileText(AppSettings::path()), settings);
            // The window manager hands the window back its activation; Xvfb has none.
            view->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
            QTest::qWait(kKeyPauseMs);
            EXPECT_EQ(QApplication::focusWidget(), view->composer()->field()) << describe(QApplication::focusWidget());
        } else {
            EXPECT_EQ(chat->systemPrompt(), u'\n' + SystemPrompt::standard.toString());
            ASSERT_EQ(view->settingsSheet(), sheet) << "the sheet closed";
            sheet->doneButton()->click();
            ASSERT_TRUE(waitFor([&] { return !view->settingsSheet(); }));
            chat->setSystemPrompt(SystemPrompt::standard.toString());
        }
    }
}

// "Speed and precision" is one stop for Tab, on the checked choice; the
// arrows choose. While the model reloads, the keyboard stays on the choice,
// where a space starts nothing, and it is still there once the model is back.
TEST_F(OnScreenChat, TheSpeedsAreOneKeyboardGroup)
{
    scripted->model->gpu = true;
    ChatSettings* sheet = openSettings();
    ASSERT_TRUE(sheet);
    QToolButton* fast = sheet->formatButton(WeightFormat::q4);
    QToolButton* balanced = sheet->formatButton(WeightFormat::q4mix);
    QToolButton* exact = sheet->formatButton(WeightFormat::bf16);
    ASSERT_TRUE(balanced->isChecked());

    sheet->temperatureSlider()->setFocus(Qt::TabFocusReason);
    pressKey(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), balanced) << describe(QApplication::focusWidget());
    EXPECT_TRUE(showsKeyboardFocus(balanced));
    pressKey(Qt::Key_Tab);
    EXPECT_FALSE(sheet->formatSection()->isAncestorOf(QApplication::focusWidget()));
    pressKey(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), balanced);

    const struct {
        Qt::Key key;
        QToolButton* chosen;
        WeightFormat format;
    } steps[] = {
        {Qt::Key_Left, fast, WeightFormat::q4},     {Qt::Key_Left, fast, WeightFormat::q4},
        {Qt::Key_Right, balanced, WeightFormat::q4mix}, {Qt::Key_Down, exact, WeightFormat::bf16},
        {Qt::Key_Right, exact, WeightFormat::bf16}, {Qt::Key_Up, balanced, WeightFormat::q4mix},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.chosen->text().toStdString());
        const bool changes = chat->weightFormat() != step.format;
        loaded = false;
        pressKey(step.key);
        EXPECT_EQ(chat->weightFormat(), step.format);
        EXPECT_EQ(QApplication::focusWidget(), step.chosen);
        if (changes) {
            ASSERT_NE(chat->phase().kind, Kind::ready);
            pressKey(Qt::Key_Space);
            EXPECT_EQ(QApplication::focusWidget(), step.chosen);
            EXPECT_EQ(QApplication::activeModalWidget(), sheet) << "a space opened another window";
        }
        loaded = true;
        ASSERT_TRUE(waitFor([&] { return chat->phase().kind == Kind::ready; }));
        QTest::qWait(20);
        EXPECT_EQ(QApplication::focusWidget(), step.chosen);
        EXPECT_TRUE(step.chosen->isChecked());
        EXPECT_TRUE(showsKeyboardFocus(step.chosen));
        EXPECT_EQ(AppSettings::open()->value(QStringLiteral("weightFormat")).toString(), WeightFormats::rawValue(step.format));
    }

    // On the processor the choice of exact weights takes the section away:
    // the keyboard goes back to the control before it.
    scripted->model->gpu = false;
    pressKey(Qt::Key_Right);
    ASSERT_TRUE(waitFor([&] { return chat->phase().kind == Kind::ready && sheet->formatSection()->isHidden(); }));
    QTest::qWait(20);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(sheet->temperatureSlider()));
    sheet->doneButton()->click();
}

// A click on the transcript between the bubbles leaves the keyboard in the
// message field: the transcript itself cannot be typed into.
TEST_F(OnScreenChat, AClickBetweenTheBubblesLeavesTheKeyboardInTheField)
{
    scripted->answer(QStringLiteral("Hej selv"));
    type(QStringLiteral("Hej"));
    ASSERT_TRUE(waitFor([&] { return chat->turns().size() == 2 && !chat->isGenerating(); }, 5000));
    ASSERT_TRUE(view->composer()->field()->hasFocus());
    QTest::mouseClick(transcript().viewport(), Qt::LeftButton, {}, QPoint(4, transcript().viewport()->height() - 4));
    QTest::qWait(kKeyPauseMs);
    EXPECT_EQ(QApplication::focusWidget(), view->composer()->field());
    EXPECT_FALSE(transcript().focusPolicy() & Qt::ClickFocus);
}

// A long conversation as people keep them: a summary, a pasted text of some
// 6,000 characters among 35 turns, and a last reply with its warning,
// statistics and rating.
StoredConversation pastedTextConversation()
{
    StoredConversation c;
    c.id = QUuid::createUuid();
    c.title = QStringLiteral("Ansøgningen");
    c.created = c.updated = QDateTime::currentDateTimeUtc();
    c.summary = ChatSummary{QStringLiteral("Brugeren skriver en ansøgning til et job som bibliotekar."), 6};
    for (int i = 0; i < 34; ++i) {
        const bool user = i % 2 == 0;
        QString text = user ? QStringLiteral("Spørgsmål %1 om ansøgningen?").arg(i / 2 + 1)
                            : QStringLiteral("Her er et svar med et par linjer tekst, nummer %1. ").arg(i / 2 + 1).repeated(4);
        if (i == 26)
            text = QString::fromUtf8(sampleText(8000, 44)).left(6189);
        c.turns.push_back(storedTurn(user, text));
        if (!user)
            c.turns.back().stats = QStringLiteral("812 prompt tokens at 688/s · 95 generated at 30.6/s");
        if (i == 20) {
            c.turns.push_back(storedTurn(false, QStringLiteral("Husket: ansøgningsfristen er 1. marts.")));
            c.turns.back().isNote = true;
        }
    }
    StoredConversation::Turn& last = c.turns.back();
    last.unsure = QStringList{QStringLiteral("nummer")};
    last.rating = QStringLiteral("good");
    return c;
}

struct ChatInWindow : ShownWindow {
    ChatView& page() { return *window->root()->chatPage(); }
    ChatTranscript& transcript() { return *page().transcript(); }
    ComposerField* field() { return page().composer()->field(); }
};

// A short conversation with a button of every kind a turn has: a summary, a
// question answered from a note, and a reply with a memory and statistics.
StoredConversation annotatedConversation()
{
    StoredConversation c;
    c.id = QUuid::createUuid();
    c.title = QStringLiteral("Ferien");
    c.created = c.updated = QDateTime::currentDateTimeUtc();
    c.summary = ChatSummary{QStringLiteral("Brugeren planlægger en ferie."), 2};
    const StoredConversation::Source note{StoredConversation::Source::Kind::note, QStringLiteral("Tandbørste, pas, oplader."),
                                          QStringLiteral("Pakkeliste.md")};
    c.turns.push_back(storedTurn(true, QStringLiteral("Hvad skal jeg pakke?"), QStringLiteral("Noter: … Hvad skal jeg pakke?")));
    c.turns.back().sources = {note};
    c.turns.push_back(storedTurn(false, QStringLiteral("Pas, tandbørste og oplader.")));
    c.turns.back().sources = {{StoredConversation::Source::Kind::fact, QStringLiteral("Jeg rejser til Rom"), std::nullopt}};
    c.turns.back().stats = QStringLiteral("120 prompt tokens at 688/s · 9 generated at 30.6/s");
    return c;
}

// A click on any button of the page, and whatever it opens closed again,
// leaves the keyboard where it was, in the message field: what is typed next
// lands there, its spaces press nothing. Tab still reaches each button and
// shows that it has the keyboard.
TEST_F(ChatInWindow, AClickOnAButtonLeavesTheKeyboardInTheField)
{
    const StoredConversation stored = annotatedConversation();
    app->chat().store().save(stored);
    app->notes().setSelection(Destination::conversationWith(stored.id));
    ASSERT_TRUE(waitFor([&] { return app->chat().conversationID() == stored.id; }));
    transcript().flush();
    TurnBubble* question = transcript().bubble(0);
    TurnBubble* reply = transcript().bubble(1);
    ASSERT_TRUE(question && reply);
    auto held = std::make_shared<HeldNotes>();
    app->chat().setNotesAnsweringMaker([&](const QString&) { return held; });

    // The window manager hands the window back its activation; Xvfb has none.
    const auto activeAgain = [&] {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::qWait(kKeyPauseMs);
    };
    const auto escapeFrom = [&](const std::function<QWidget*()>& shown) {
        ASSERT_TRUE(waitFor([&] {
            QWidget* w = shown();
            return w && w->isVisible() && (w->isActiveWindow() || QApplication::activePopupWidget() == w);
        }));
        QTest::qWait(kKeyPauseMs);
        pressKey(Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !shown() || !shown()->isVisible(); }));
        activeAgain();
    };
    const auto untilAnswered = [&] { ASSERT_TRUE(waitFor([&] { return !app->chat().isGenerating(); }, 5000)); };
    const struct {
        const char* name;
        std::function<QAbstractButton*()> button;
        std::function<void()> before, after;
    } cases[] = {
        {"summary", [&] { return transcript().summaryBox()->button(); }, {}, {}},
        {"from notes", [&] { return question->annotations()->findChild<UsedNotes*>()->button(); }, {},
         [&] { escapeFrom([&] { return question->annotations()->findChild<UsedNotes*>()->popover(); }); }},
        {"used memories", [&] { return reply->annotations()->findChild<UsedMemories*>()->button(); }, {},
         [&] { escapeFrom([&] { return reply->annotations()->findChild<UsedMemories*>()->button()->findChild<Popover*>(); }); }},
        {"thumbs up", [&] { return reply->thumbsUp(); }, {}, {}},
        {"thumbs down", [&] { return reply->thumbsDown(); }, {}, {}},
        {"correct", [&] { return reply->correctButton(); }, {}, [&] { escapeFrom([&] { return page().correctionSheet(); }); }},
        {"notes", [&] { return page().composer()->notesToggle(); }, {}, {}},
        {"microphone", [&] { return page().composer()->findChild<DictationButton*>()->microphoneButton(); }, {},
         [&] { escapeFrom([&]() -> QWidget* { return window->findChild<SpeechDownloadSheet*>(); }); }},
        {"settings", [&] { return page().settingsButton(); }, {},
         [&] {
             ASSERT_TRUE(page().settingsSheet() && QTest::qWaitForWindowActive(page().settingsSheet()));
             QTest::mouseClick(page().settingsSheet()->doneButton(), Qt::LeftButton);
             ASSERT_TRUE(waitFor([&] { return !page().settingsSheet(); }));
             activeAgain();
         }},
        {"send",
         [&] { return page().composer()->sendButton(); },
         [&] {
             app->chat().setUseNotes(false);
             typeText(QStringLiteral("Tak"));
             scripted->answer(QStringLiteral("Selv tak."));
         },
         untilAnswered},
        {"stop",
         [&] { return static_cast<QAbstractButton*>(page().stopButton()); },
         [&] {
             app->chat().setUseNotes(true);
             scripted->answer(QStringLiteral("Den er i tasken."));
             typeText(QStringLiteral("Hvor er passet"));
             pressKey(Qt::Key_Return);
             ASSERT_TRUE(app->chat().isGenerating());
         },
         [&] {
             held->release = true;
             untilAnswered();
             app->chat().setUseNotes(false);
         }},
        {"new", [&] { return static_cast<QAbstractButton*>(page().newButton()); }, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field()->setFocus(Qt::OtherFocusReason);
        app->chat().setDraft(QString());
        if (c.before)
            c.before();
        QAbstractButton* button = c.button();
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::qWait(kKeyPauseMs);
        if (c.after)
            c.after();
        const QString before = app->chat().draft();
        typeText(QStringLiteral("I pack"));
        EXPECT_EQ(QApplication::focusWidget(), field()) << describe(QApplication::focusWidget());
        EXPECT_EQ(app->chat().draft(), before + QStringLiteral("I pack"));
        if (!button->isVisible() || !button->isEnabled())
            continue;
        for (int press = 0; press < 60 && !button->hasFocus(); ++press)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_TRUE(button->hasFocus()) << "Shift+Tab never reached it";
        EXPECT_TRUE(button->hasFocus() && showsKeyboardFocus(button));
    }
}

// Opened in the smallest and the usual window, the conversation shows its
// end: the last reply down to its rating buttons, with nothing further to
// scroll, however long the column takes to find its height.
TEST_F(ChatInWindow, ALongStoredConversationOpensAtItsVeryEnd)
{
    const StoredConversation stored = pastedTextConversation();
    ASSERT_EQ(stored.turns.size(), 35u);
    app->chat().store().save(stored);
    for (const QSize size : {QSize(780, 460), QSize(1040, 700)}) {
        SCOPED_TRACE(size.width());
        app->notes().setSelection(Destination::of(Destination::Kind::chat));
        app->trigger(QuorinApp::Command::newConversation);
        window->resize(size);
        ASSERT_TRUE(waitFor([&] { return window->size() == size; }));
        QTest::qWait(200);
        app->notes().setSelection(Destination::conversationWith(stored.id));
        ASSERT_TRUE(waitFor([&] { return app->chat().conversationID() == stored.id; }));
        QTest::qWait(1500);
        TurnBubble* last = transcript().bubble(34);
        ASSERT_TRUE(last);
        ASSERT_TRUE(last->replyRow()->isVisible());
        ASSERT_TRUE(last->unsureWarning()->isVisible());
        QScrollBar* bar = transcript().verticalScrollBar();
        EXPECT_EQ(bar->value(), bar->maximum());
        const int bottom = last->replyRow()->mapTo(transcript().viewport(), QPoint(0, last->replyRow()->height())).y();
        EXPECT_LE(bottom, transcript().viewport()->height());
        EXPECT_GT(bottom, 0);
    }
}

// Each button of the sheet by keyboard: Tab to it shows a mark on it, and
// Return acts on it instead of closing the sheet through Done.
TEST_F(OnScreenChat, ReturnActsOnTheSheetButtonThatHasTheKeyboard)
{
    chat->setSystemPrompt(QStringLiteral("Svar kort."));
    view->showSettings();
    ChatSettings* sheet = view->settingsSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    const struct {
        QString text;
        std::function<bool()> acted;
    } cases[] = {
        {QStringLiteral("Reset to Default"), [&] { return chat->systemPrompt() == SystemPrompt::standard; }},
        {QStringLiteral("Look for a New Version Now"), [&] { return updates->phase().kind != UpdateModel::Phase::Kind::idle; }},
        {QStringLiteral("Licence Agreement"), [&] { return updates->showingAgreement(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QPushButton* button = nullptr;
        for (QPushButton* candidate : sheet->findChildren<QPushButton*>())
            if (candidate->text() == c.text)
                button = candidate;
        ASSERT_TRUE(button && button->isVisible());
        sheet->doneButton()->setFocus(Qt::TabFocusReason);
        QTest::qWait(20);
        const QImage unmarked = button->grab().toImage();
        for (int press = 0; press < 40 && !button->hasFocus(); ++press)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(button->hasFocus());
        QTest::qWait(20);
        EXPECT_NE(button->grab().toImage(), unmarked) << "the button shows no sign of having the keyboard";
        QTest::keyClick(button, Qt::Key_Return);
        EXPECT_TRUE(waitFor(c.acted, 3000));
        ASSERT_TRUE(view->settingsSheet() && view->settingsSheet()->isVisible()) << "Return closed the sheet";
    }
    sheet->doneButton()->click();
}

} // namespace
