/*
 * Drives the chat page as a user would, with key presses, clicks and slider moves, and checks both
 * the widgets and the chat model behind them. Most tests use a fixture that shows a ChatView over
 * a scripted chat, so the reply text is fixed in advance. The phase test makes its own models to
 * reach the missing, loading and failed states, and the last test runs a small model written to
 * disk. Changes to the turns reach the bubbles through the transcript, which is flushed before a
 * bubble is looked up. Results that arrive through the event loop are polled with waitFor().
 */
#include "AppTestSupport.h"
#include "TinyModel.h"
#include "assistant/SystemPrompt.h"
#include "base/QuorinError.h"
#include "models/Background.h"
#include "models/MemoryModel.h"
#include "models/SpeechModel.h"
#include "widgets/chat/BubbleText.h"
#include "widgets/chat/ChatComposer.h"
#include "widgets/chat/ChatPhasePanel.h"
#include "widgets/chat/ChatSettings.h"
#include "widgets/chat/ChatTranscript.h"
#include "widgets/chat/ChatView.h"
#include "widgets/chat/ComposerField.h"
#include "widgets/chat/CorrectionSheet.h"
#include "widgets/common/Popover.h"
#include "widgets/common/QuorinMark.h"
#include "widgets/common/SheetEditor.h"
#include "widgets/chat/TurnBubble.h"
#include "widgets/chat/UsedMemories.h"
#include "widgets/chat/UsedNotes.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <atomic>
#include <gtest/gtest.h>

namespace {

using Kind = ChatModel::Phase::Kind;

// A chat page over a chat model; the model is made by each test.
struct Page {
    std::unique_ptr<ChatModel> chat;
    SpeechModel speech;
    std::unique_ptr<ChatView> view;

    // The view is built on the caller's model and not on the chat member, so the caller must keep
    // that model alive for as long as the view is in use. A second call replaces the earlier view.
    void show(ChatModel& model)
    {
        view = std::make_unique<ChatView>(model, speech);
        view->resize(820, 640);
        view->show();
    }
    ~Page()
    {
        // The view goes first, while speech still exists, and only then is background work waited
        // for. When a test has already reset the view, this reset does nothing.
        view.reset();
        Background::waitForIdle();
    }
};

// Members are destroyed in reverse order, so page goes before the scripted chat it shows, and env
// goes last.
struct ChatPage : ::testing::Test {
    TestEnv env;
    std::unique_ptr<ScriptedChat> s;
    Page page;

    void SetUp() override
    {
        s = std::make_unique<ScriptedChat>(env);
        // Memory is turned off before the page is shown, so tests that need a memory on a turn put
        // it there by hand.
        s->chat->memory().setEnabled(false);
        page.show(*s->chat);
    }
    void TearDown() override
    {
        // Runs before any fixture member is destroyed, so the view is gone and background work has
        // ended while the chat and its environment still exist.
        page.view.reset();
        Background::waitForIdle();
    }
    ChatView& view() { return *page.view; }
    ChatTranscript& transcript() { return *view().transcript(); }
    // Flushes first so the lookup matches the current turns. Tests call this again after each
    // change instead of keeping the old pointer, and they check for null before the first use of a
    // row.
    TurnBubble* bubble(int row)
    {
        transcript().flush();
        return transcript().bubble(row);
    }
    // The reply has to be scripted before the question is sent. Callers read the finished bubble
    // right afterwards, so tests that need a reply still in progress call send() on the chat model
    // instead.
    void answer(const QString& question, const QString& reply)
    {
        s->scripted->answer(reply);
        s->send(question);
        transcript().flush();
    }
};

TEST(ChatPagePhases, EachPhaseShowsItsPanelAndABlankStatusLine)
{
    TestEnv env;
    Page page;
    {
        ChatModel missing;
        page.show(missing);
        ChatView& view = *page.view;
        ASSERT_EQ(missing.phase().kind, Kind::missing);
        EXPECT_EQ(view.currentContent(), view.panel());
        EXPECT_EQ(view.modelName()->text(), QStringLiteral("DAD-Uviva"));
        // The blank status is a single space, so a comparison with an empty string would fail
        // here.
        EXPECT_EQ(view.statusLine()->text(), QStringLiteral(" "));
        EXPECT_EQ(view.panel()->title()->text(), QStringLiteral("DAD-Uviva is not on this computer yet"));
        EXPECT_EQ(view.panel()->action()->text(), QStringLiteral("Download DAD-Uviva"));
        EXPECT_FALSE(view.newButton()->isEnabled());
        EXPECT_TRUE(view.stopButton()->isHidden());
        // The view refers to the model declared in this block, so it must be destroyed before the
        // block ends.
        page.view.reset();
    }

    // A loader that waits, then fails: loading with its note, then the failure.
    qputenv("QUORIN_MODEL", (env.path() + QStringLiteral("/engine")).toUtf8());
    // The loader below ignores both of its arguments, so it never reads the contents of these
    // files.
    writeFile(env.path() + QStringLiteral("/engine/config.json"), "{}");
    writeFile(env.path() + QStringLiteral("/engine/model.safetensors"), "");
    writeFile(env.path() + QStringLiteral("/engine/tokenizer.json"), "{}");
    // Written by the test while the loader polls it on another thread, hence atomic. It is
    // declared before the model because the loader captures it by reference.
    std::atomic<bool> release{false};
    ChatModel failing([&](const QString&, WeightFormat) -> std::shared_ptr<Redor> {
        while (!release)
            QThread::msleep(2);
        // The message has two lines so that the check below can tell whether the panel keeps the
        // line break.
        throw QuorinError::badConfig(QStringLiteral("line one\nline two"));
    });
    page.show(failing);
    ChatView& view = *page.view;
    // This state cannot slip past before the checks, since the loader stays in its loop until
    // release is set.
    ASSERT_EQ(failing.phase().kind, Kind::loading);
    EXPECT_EQ(view.panel()->text()->text(), QStringLiteral("Loading DAD-Uviva…"));
    EXPECT_FALSE(view.panel()->note()->isHidden());
    EXPECT_EQ(view.statusLine()->text(), QStringLiteral(" "));
    release = true;
    ASSERT_TRUE(waitFor([&] { return failing.phase().kind == Kind::failed; }));
    EXPECT_EQ(view.panel()->title()->text(), QStringLiteral("Something went wrong"));
    EXPECT_TRUE(view.panel()->text()->text().contains(QStringLiteral("line one\nline two")));
    EXPECT_TRUE(view.panel()->text()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_EQ(view.panel()->action()->text(), QStringLiteral("Try Again"));
    EXPECT_TRUE(view.panel()->progress()->isHidden());
}

TEST_F(ChatPage, ReadyShowsTheConversationAndTheProcessorStatus)
{
    EXPECT_EQ(view().currentContent(), view().conversation());
    EXPECT_EQ(view().statusLine()->text(), QStringLiteral("1.8B · ZIR-Udar · on this computer's CPU"));
    EXPECT_EQ(view().modelName()->parentWidget()->toolTip(), s->chat->modelPath());
    // There are no turns yet, so there is nothing to clear. The button becomes available once a
    // reply has ended.
    EXPECT_FALSE(view().newButton()->isEnabled());
    EXPECT_FALSE(transcript().placeholder()->isHidden());
}

TEST_F(ChatPage, WhileAReplyRunsInputsAreOffAndCtrlPeriodStopsIt)
{
    // Ctrl+. without a reply does nothing.
    QTest::keyClick(view().composer()->field(), Qt::Key_Period, Qt::ControlModifier);
    EXPECT_FALSE(s->chat->stopFlag().isStopped());
    // A reply of 200 characters leaves something to interrupt when the shortcut arrives.
    s->scripted->answer(QString(200, u'a'));
    s->chat->setDraft(QStringLiteral("Hej"));
    s->chat->send();
    ASSERT_TRUE(s->chat->isGenerating());
    EXPECT_FALSE(view().stopButton()->isHidden());
    EXPECT_FALSE(view().newButton()->isEnabled());
    EXPECT_FALSE(view().composer()->field()->isEnabled());
    EXPECT_FALSE(view().composer()->notesToggle()->isEnabled());
    EXPECT_FALSE(view().composer()->sendButton()->isEnabled());
    EXPECT_TRUE(view().mark()->isActive());
    // The field that took the shortcut at the start is disabled during a reply, so the key goes to
    // the view itself. Stopping must work without a focused composer.
    QTest::keyClick(&view(), Qt::Key_Period, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return !s->chat->isGenerating(); }));
    EXPECT_TRUE(view().stopButton()->isHidden());
    EXPECT_TRUE(view().newButton()->isEnabled());
    EXPECT_TRUE(view().composer()->field()->isEnabled());
    EXPECT_FALSE(view().mark()->isActive());
    view().newButton()->click();
    EXPECT_EQ(s->chat->turns().size(), 0);
}

TEST_F(ChatPage, ReturnSendsShiftReturnAddsALineAndInputMethodsWrite)
{
    ComposerField* field = view().composer()->field();
    field->setFocus();
    // A draft of spaces alone counts as empty: Return adds no turn and the send button stays off.
    // The spaces are cleared afterwards so they do not end up in the draft checked below.
    QTest::keyClicks(field, QStringLiteral("  "));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(s->chat->turns().size(), 0);
    EXPECT_FALSE(view().composer()->sendButton()->isEnabled());
    field->clear();

    QTest::keyClicks(field, QStringLiteral("Hvad"));
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    // A composition in progress keeps its Return; the committed text is ours.
    QInputMethodEvent composing(QStringLiteral("blå"), {});
    QApplication::sendEvent(field, &composing);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(s->chat->turns().size(), 0);
    // The committed text takes the place of the composition, so "blå" must not show up in the
    // draft.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("ærø å"));
    QApplication::sendEvent(field, &commit);
    // The one line break comes from Shift+Return. The Return pressed during the composition
    // neither sent the message nor added a second break.
    EXPECT_EQ(s->chat->draft(), QStringLiteral("Hvad\nærø å"));
    EXPECT_TRUE(view().composer()->sendButton()->isEnabled());

    s->scripted->answer(QStringLiteral("Svar"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !s->chat->isGenerating(); }));
    // One exchange makes two turns, the question in row 0 and the reply in row 1.
    ASSERT_EQ(s->chat->turns().size(), 2);
    EXPECT_EQ(s->chat->turns().at(0).text, QStringLiteral("Hvad\nærø å"));
    EXPECT_TRUE(field->toPlainText().isEmpty());
}

TEST_F(ChatPage, TheFieldGrowsFromOneToSixLines)
{
    ComposerField* field = view().composer()->field();
    const int one = field->height();
    EXPECT_EQ(one, field->lineLimitHeight(1));
    // The text is set on the model and the height is read at once, so the field must follow the
    // draft and resize without waiting for the event loop.
    s->chat->setDraft(QStringLiteral("1\n2\n3"));
    EXPECT_GT(field->height(), one);
    // Nine lines are more than the limit, so the height must stop at that of maximumLines.
    s->chat->setDraft(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9"));
    EXPECT_EQ(field->height(), field->lineLimitHeight(ComposerField::maximumLines));
}

TEST_F(ChatPage, NotesToggleChangesPlaceholderAndTooltipTogether)
{
    QToolButton* toggle = view().composer()->notesToggle();
    toggle->click();
    EXPECT_TRUE(s->chat->useNotes());
    EXPECT_EQ(view().composer()->field()->placeholderText(), QStringLiteral("Ask your notes…"));
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Answering from your notes. Click to answer from Redor alone."));
    toggle->click();
    EXPECT_EQ(view().composer()->field()->placeholderText(), QStringLiteral("Write a message…"));
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Answer from your notes"));
}

TEST_F(ChatPage, AReplyIsFinishedWithStatisticsThumbsAndUnderlines)
{
    answer(QStringLiteral("Hvor bor Ib?"), QStringLiteral("Ib bor i **Aarhus**."));
    TurnBubble* question = bubble(0);
    TurnBubble* reply = bubble(1);
    ASSERT_TRUE(question && reply);
    EXPECT_TRUE(transcript().placeholder()->isHidden());
    EXPECT_TRUE(question->replyRow()->isHidden());
    EXPECT_FALSE(reply->replyRow()->isHidden());
    EXPECT_TRUE(reply->statistics()->text().contains(QStringLiteral("prompt tokens")));
    // The asterisks are gone because the reply is rendered as Markdown, which also shifts
    // character positions compared with the raw reply.
    EXPECT_EQ(reply->body()->toPlainText(), QStringLiteral("Ib bor i Aarhus."));
    // The warning's container is what gets hidden. isHidden() on the label would not report that,
    // since it ignores hidden ancestors.
    EXPECT_TRUE(reply->unsureWarning()->parentWidget()->isHidden());

    reply->thumbsUp()->click();
    // The bubble is fetched again after each click, because a rating changes the turn and the old
    // pointer may not survive the update.
    reply = bubble(1);
    EXPECT_TRUE(reply->thumbsUp()->property("filled").toBool());
    reply->thumbsDown()->click();
    reply = bubble(1);
    EXPECT_FALSE(reply->thumbsUp()->property("filled").toBool());
    EXPECT_TRUE(reply->thumbsDown()->property("filled").toBool());

    ChatTurnData unsure = s->chat->turns().at(1);
    unsure.unsure = {QStringLiteral("Aarhus")};
    // The turn is edited as a copy and put back with replace(), so the change goes through the
    // turn list that the transcript shows.
    s->chat->turns().replace(1, unsure);
    reply = bubble(1);
    EXPECT_FALSE(reply->unsureWarning()->parentWidget()->isHidden());
    QTextCursor cursor(reply->body()->document());
    // charFormat() describes the character before the cursor. "Ib bor i A" has 10 characters, so
    // position 10 reads the format of the "A" at index 9, the first letter of the unsure word. The
    // dotted underline must be added without losing the bold from the Markdown.
    cursor.setPosition(int(QStringLiteral("Ib bor i A").size()));
    EXPECT_EQ(cursor.charFormat().underlineStyle(), QTextCharFormat::DotLine);
    EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
}

TEST_F(ChatPage, ABubbleWithoutTextShowsAnEllipsisAndNoRow)
{
    // Appended straight to the turns with no reply running, so this covers an assistant turn that
    // is empty at rest.
    ChatTurnData empty;
    empty.role = ChatTurnData::Role::assistant;
    s->chat->turns().append(empty);
    TurnBubble* reply = bubble(0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body()->toPlainText(), QStringLiteral("…"));
    EXPECT_TRUE(reply->replyRow()->isHidden());
}

TEST_F(ChatPage, TheCorrectionSheetSavesOnlyAVisibleTextAndEscapeChangesNothing)
{
    answer(QStringLiteral("Hvem er Loke?"), QStringLiteral("En gudinde."));
    bubble(1)->correctButton()->click();
    CorrectionSheet* sheet = view().correctionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->rememberBox()->isChecked());
    // Spaces and a line break are not a visible text, so saving stays off.
    sheet->editor()->setPlainText(QStringLiteral("  \n "));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Escape);
    // The sheet does not have to be gone as soon as the key is handled, so its removal is polled.
    ASSERT_TRUE(waitFor([&] { return !view().correctionSheet(); }));
    EXPECT_FALSE(s->chat->turns().at(1).rating);
    EXPECT_FALSE(s->chat->turns().at(1).corrected);

    bubble(1)->correctButton()->click();
    sheet = view().correctionSheet();
    ASSERT_TRUE(sheet);
    // The whitespace typed before Escape was dropped with the first sheet and is not offered
    // again.
    EXPECT_TRUE(sheet->editor()->toPlainText().isEmpty());
    sheet->rememberBox()->setChecked(false);
    sheet->editor()->setFocus();
    QTest::keyClicks(sheet->editor(), QStringLiteral(" Loke er en gud. "));
    QTest::keyClick(sheet->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return !view().correctionSheet(); }));
    EXPECT_TRUE(s->chat->turns().at(1).corrected);
    // Saving a correction also rates the reply as bad, although no thumb was clicked.
    EXPECT_EQ(s->chat->turns().at(1).rating, FeedbackLog::Rating::bad);
    EXPECT_TRUE(s->chat->memory().memories().empty());
    TurnBubble* reply = bubble(1);
    EXPECT_EQ(reply->correctButton()->text(), QStringLiteral("Corrected"));
    EXPECT_FALSE(reply->correctButton()->isEnabled());
}

TEST_F(ChatPage, UsedNotesFollowTheSentMessageNotTheText)
{
    const QString prefix = TurnBubble::noNotesPrefix.toString();
    struct Case {
        const char* name;
        // What went to the model, which can differ from the text in the bubble. It is empty when
        // nothing separate was recorded.
        std::optional<QString> sent;
        QString text;
        bool shown;
    };
    const Case cases[] = {
        {"no hit, sent", prefix + QStringLiteral(" … Spørgsmål: x"), QStringLiteral("x"), true},
        {"text only", std::nullopt, prefix, false},
        {"plain sent", QStringLiteral("x"), QStringLiteral("x"), false},
    };
    // The first case shows the widget because sent starts with the prefix, though the bubble reads
    // "x". The second has the prefix in the visible text but no sent message, so a user who types
    // those words does not trigger it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the turns so that the one appended below is row 0 in each case.
        s->chat->reset();
        ChatTurnData turn;
        turn.text = c.text;
        turn.sent = c.sent;
        s->chat->turns().append(turn);
        TurnBubble* question = bubble(0);
        ASSERT_TRUE(question);
        auto* notes = question->annotations()->findChild<UsedNotes*>();
        EXPECT_EQ(notes != nullptr, c.shown);
        if (notes) {
            // With no passages behind the message there is nothing to open, so the widget has no
            // button.
            EXPECT_EQ(notes->button(), nullptr);
        }
    }
}

TEST(UsedNotes, CountsDistinctNotesAndShowsNamesWithoutTheirLastExtension)
{
    using Source = StoredConversation::Source;
    auto passage = [](std::optional<QString> note) { return Source{Source::Kind::note, QStringLiteral("tekst"), note}; };
    const std::vector<Source> passages = {passage(QStringLiteral("a.b/c.d.md")), passage(QStringLiteral("a.b/c.d.md")),
                                          passage(QStringLiteral("Plan.md")), passage(std::nullopt)};
    // Four passages give 2: "a.b/c.d.md" occurs twice but counts once, "Plan.md" adds one, and the
    // passage without a note adds none.
    EXPECT_EQ(UsedNotes::noteCount(passages), 2);
    EXPECT_EQ(UsedNotes::noteCount({passage(std::nullopt)}), 0);
    // Only the last extension of the file name is cut, so "c.d.md" becomes "c.d". A name that is
    // nothing but an extension stays whole, and the dot in the folder "a.b" does not count for
    // "README".
    const std::pair<QString, QString> names[] = {{QStringLiteral("a.b/c.d.md"), QStringLiteral("a.b/c.d")},
                                                 {QStringLiteral("Projekter/Plan.md"), QStringLiteral("Projekter/Plan")},
                                                 {QStringLiteral(".md"), QStringLiteral(".md")},
                                                 {QStringLiteral("a.b/README"), QStringLiteral("a.b/README")}};
    for (const auto& [path, shown] : names)
        EXPECT_EQ(UsedNotes::shownName(path), shown) << path.toStdString();

    QString opened;
    UsedNotes notes(passages, [&](const QString& path) { opened = path; });
    ASSERT_TRUE(notes.button());
    EXPECT_EQ(notes.button()->text(), QStringLiteral("From 2 notes"));
    notes.show();
    notes.button()->click();
    ASSERT_TRUE(notes.isShowing());
    QList<QToolButton*> links = notes.popover()->findChildren<QToolButton*>();
    ASSERT_EQ(links.size(), 3);
    EXPECT_EQ(links[0]->text(), QStringLiteral("a.b/c.d"));
    links[0]->click();
    EXPECT_FALSE(notes.isShowing());
    // The callback gets the full path with its extension, not the shortened name on the link. The
    // same click also closes the popover.
    EXPECT_EQ(opened, QStringLiteral("a.b/c.d.md"));
}

TEST_F(ChatPage, SettingsSlidersResetAndTheFormatPicker)
{
    view().settingsButton()->click();
    ChatSettings* sheet = view().settingsSheet();
    ASSERT_TRUE(sheet);
    sheet->budgetSlider()->setValue(sheet->budgetSlider()->minimum());
    EXPECT_EQ(s->chat->replyBudget, 128);
    sheet->budgetSlider()->setValue(sheet->budgetSlider()->maximum());
    EXPECT_EQ(s->chat->replyBudget, 2048);
    EXPECT_EQ(sheet->budgetCaption()->text(), QStringLiteral("Reply budget: 2048 tokens"));
    // Zero has its own caption, because the choice of word is then no longer random.
    sheet->temperatureSlider()->setValue(0);
    EXPECT_EQ(s->chat->temperature, 0.0);
    EXPECT_EQ(sheet->temperatureCaption()->text(), QStringLiteral("Temperature: 0.00 (always the most likely word)"));
    sheet->temperatureSlider()->setValue(sheet->temperatureSlider()->maximum());
    // The slider holds whole numbers, so the temperature is converted from a step and compared
    // with a tolerance for rounding.
    EXPECT_DOUBLE_EQ(s->chat->temperature, 1.5);
    EXPECT_EQ(sheet->temperatureCaption()->text(), QStringLiteral("Temperature: 1.50"));

    // Reset is offered only while the prompt differs from the standard one, so it appears after
    // the edit and goes away again once used.
    EXPECT_TRUE(sheet->resetButton()->isHidden());
    sheet->promptEditor()->setPlainText(QStringLiteral("Svar kort."));
    EXPECT_EQ(s->chat->systemPrompt(), QStringLiteral("Svar kort."));
    EXPECT_FALSE(sheet->resetButton()->isHidden());
    sheet->resetButton()->click();
    EXPECT_EQ(sheet->promptEditor()->toPlainText(), SystemPrompt::standard.toString());
    EXPECT_TRUE(sheet->resetButton()->isHidden());

    // On the processor the section shows for a stored compact format only.
    EXPECT_FALSE(sheet->formatSection()->isHidden());
    EXPECT_TRUE(sheet->formatButton(WeightFormat::q4mix)->isChecked());
    EXPECT_TRUE(sheet->formatButton(WeightFormat::q4)->isEnabled());
    sheet->formatButton(WeightFormat::bf16)->click();
    // Both conditions are needed. The phase is already ready before the switch takes hold, so
    // waiting for it alone could end too early.
    ASSERT_TRUE(waitFor([&] { return s->chat->phase().kind == Kind::ready && s->chat->weightFormat() == WeightFormat::bf16; }));
    // The sheet is fetched again because the old pointer may not outlive the model reload.
    sheet = view().settingsSheet();
    ASSERT_TRUE(sheet);
    // bf16 is not a compact format, so the section that was shown for q4mix is now hidden.
    EXPECT_TRUE(sheet->formatSection()->isHidden());

    sheet->doneButton()->click();
    EXPECT_TRUE(waitFor([&] { return !view().settingsSheet(); }));
}

TEST_F(ChatPage, DataIsShownAsTextAndEveryIconButtonHasAName)
{
    const QString tags = QStringLiteral("<b>x</b>");
    // The same markup is used as question and as reply. The reply is the harder case, since it
    // passes through Markdown, where inline HTML could otherwise turn into bold text.
    answer(tags, tags);
    ChatTurnData question = s->chat->turns().at(0);
    question.memories = {Memory{}};
    question.memories[0].text = tags;
    s->chat->turns().replace(0, question);
    EXPECT_EQ(bubble(0)->body()->toPlainText(), tags);
    EXPECT_EQ(bubble(1)->body()->toPlainText(), tags);
    auto* memories = bubble(0)->annotations()->findChild<UsedMemories*>();
    ASSERT_TRUE(memories);
    memories->button()->click();
    ASSERT_TRUE(memories->isShowing());
    bool found = false;
    for (QLabel* label : memories->findChildren<QLabel*>())
        found = found || (label->text() == tags && label->textFormat() == Qt::PlainText);
    EXPECT_TRUE(found);
    QTest::keyClick(memories->button()->findChild<Popover*>(), Qt::Key_Escape);
    EXPECT_FALSE(memories->isShowing());

    // The sheet is opened first so that its buttons exist when the search below runs.
    view().settingsButton()->click();
    QList<QWidget*> roots = {&view(), view().settingsSheet()};
    for (QWidget* root : roots)
        for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
            if (button->text().isEmpty()) {
                // A button without text gives a screen reader nothing to read unless it has an
                // accessible name. The tooltip is printed on failure to identify the button.
                EXPECT_FALSE(button->accessibleName().isEmpty()) << button->toolTip().toStdString();
            }
}

TEST(ChatPageTinyModel, AMessageTypedAndSentGetsAFinishedReply)
{
    TestEnv env;
    const QString folder = env.path() + QStringLiteral("/tiny");
    TinyModel::write(folder, TinyModelOptions{});
    // Set before the model is constructed, so that it finds the folder just written.
    qputenv("QUORIN_MODEL", folder.toUtf8());
    ChatModel chat;
    // Eight tokens keep the run short. The words of the reply are not predictable, so the checks
    // below look only at the finished row and its statistics.
    chat.replyBudget = 8;
    // Declared after chat so that it is destroyed first, taking the view away while the model
    // still exists.
    Page page;
    page.show(chat);
    ASSERT_TRUE(waitFor([&] { return chat.phase().kind == Kind::ready; }));
    ComposerField* field = page.view->composer()->field();
    QTest::keyClicks(field, QStringLiteral("Hej Redor"));
    QTest::keyClick(field, Qt::Key_Return);
    // Two turns show that the reply was started, and the second condition shows that it has ended.
    // The limit is raised because real inference runs here.
    ASSERT_TRUE(waitFor([&] { return chat.turns().size() == 2 && !chat.isGenerating(); }, 60000));
    page.view->transcript()->flush();
    TurnBubble* reply = page.view->transcript()->bubble(1);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->replyRow()->isHidden());
    EXPECT_TRUE(reply->statistics()->text().contains(QStringLiteral("generated")));
}

} // namespace
