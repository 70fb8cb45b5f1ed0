/*
 * Drives the dictation widgets with simulated clicks and keys against a real speech model whose
 * recognizer and recorder are supplied by the fixture. In the usual path a click starts a
 * recording, the test feeds samples by hand, a second click stops it, and the recognizer's fixed
 * answer lands in a callback, draft, page or note. Recognition runs beside the test's own thread,
 * so tests wait for the model to turn idle before they read the text. Setting the shared hold flag
 * before stopping keeps the writing-out state in place long enough to be checked.
 */
#include "AppTestSupport.h"
#include "models/Background.h"
#include "models/MicrophoneRecorder.h"
#include "models/NotesModel.h"
#include "models/SpeechModel.h"
#include "models/WriteModel.h"
#include "speech/SpeechAudio.h"
#include "widgets/chat/ChatComposer.h"
#include "widgets/chat/ChatView.h"
#include "widgets/speech/DictationButton.h"
#include "widgets/editor/FormatBar.h"
#include "widgets/speech/LevelMeter.h"
#include "widgets/speech/MicrophoneCapture.h"
#include "widgets/notes/NoteEditor.h"
#include "widgets/editor/NoteTextView.h"
#include "widgets/editor/RichTextEditor.h"
#include "widgets/speech/SpeechDownloadSheet.h"
#include "widgets/write/WriteView.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <atomic>
#include <gtest/gtest.h>

namespace {

using Face = DictationButton::Face;
using Target = SpeechModel::Target;
using Kind = SpeechModel::Activity::Kind;

// A dictation model over a present speech model folder whose recognizer
// says "hej", or holds until it is cancelled and then says "delvis".
struct Dictation : ::testing::Test {
    TestEnv env;
    // Atomic because the recognizer polls it while the test's thread changes it.
    std::atomic<bool> hold {false};
    // Not owned. It is null until the model asks for a recorder, so a test must start a recording
    // before it feeds samples.
    MicrophoneRecorder* recorder = nullptr;
    std::unique_ptr<SpeechModel> speech;

    void SetUp() override
    {
        presentSpeechModel(env);
        speech = std::make_unique<SpeechModel>(
            [this]() -> SpeechModel::Recognize {
                return [this](std::span<const float>, SpeechModel::Style, const std::function<bool()>& cancel,
                              const std::function<void(double)>&) {
                    // Without hold the loop ends at once. With it, the recognizer stays here until
                    // the test clears the flag or the model cancels.
                    while (hold && !cancel())
                        QThread::msleep(1);
                    // Cancel is asked again after the loop, so a cancelled run answers "delvis"
                    // whether or not it was held.
                    return cancel() ? QStringLiteral("delvis") : QStringLiteral("hej");
                };
            },
            [this] {
                auto made = std::make_unique<MicrophoneRecorder>();
                // The address is kept before ownership passes to the model, since that is the way
                // tests reach the recorder.
                recorder = made.get();
                return made;
            });
    }
    void TearDown() override
    {
        // The order matters: a held recognizer is let go first, then the model is destroyed, then
        // background work is waited for. The recognizer reads hold through the fixture, so it must
        // not still be running when the fixture is gone.
        hold = false;
        speech.reset();
        Background::waitForIdle();
        // The environment is shared by the whole process, so a value left here would reach later
        // tests.
        qunsetenv("QUORIN_SPEECH_MODEL");
    }
    // A second of sound into the running recording.
    void speak() { recorder->feed(std::vector<float>(16000, 0.1f)); }
};

TEST_F(Dictation, EachButtonShowsItsOwnTargetsRecordingAndWritingOut)
{
    QStringList notes;
    DictationButton chat(*speech, Target::chat, [](const QString&) { ADD_FAILURE() << "not the chat's"; });
    DictationButton note(*speech, Target::note, [&](const QString& text) { notes << text; }, true);
    struct Expected {
        Face chat, note;
        bool chatMicrophone;
    };
    // Checks both buttons at each step, since they share one model: while the note records or is
    // written out, the chat button keeps its microphone face but is disabled, and its tooltip
    // stays the same.
    const auto check = [&](const char* when, Expected e) {
        SCOPED_TRACE(when);
        EXPECT_EQ(chat.face(), e.chat);
        EXPECT_EQ(note.face(), e.note);
        EXPECT_EQ(chat.microphoneButton()->isEnabled(), e.chatMicrophone);
        EXPECT_EQ(chat.microphoneButton()->toolTip(), QStringLiteral("Dictate in Danish"));
    };
    check("idle", {Face::microphone, Face::microphone, true});
    QTest::mouseClick(note.microphoneButton(), Qt::LeftButton);
    check("the note records", {Face::microphone, Face::recording, false});
    EXPECT_EQ(note.stopButton()->accessibleName(), QStringLiteral("Stop, and write what was said"));
    EXPECT_EQ(note.discardButton()->accessibleName(), QStringLiteral("Throw the recording away"));
    speak();
    // Set before the stop click, otherwise the recognizer could answer before the writing face is
    // checked.
    hold = true;
    QTest::mouseClick(note.stopButton(), Qt::LeftButton);
    check("the note is written out", {Face::microphone, Face::writing, false});
    EXPECT_EQ(note.writingLabel()->text(), QStringLiteral("Writing it out…"));
    hold = false;
    ASSERT_TRUE(waitFor([&] { return speech->activity().kind == Kind::idle; }));
    check("done", {Face::microphone, Face::microphone, true});
    // The whole list is compared, so a text delivered twice would fail as well as a missing one.
    EXPECT_EQ(notes, QStringList {QStringLiteral("hej")});
}

TEST_F(Dictation, TheRecordingFaceFollowsTheLevelAndTheTime)
{
    DictationButton button(*speech, Target::write, [](const QString&) {});
    QTest::mouseClick(button.microphoneButton(), Qt::LeftButton);
    EXPECT_EQ(button.elapsedLabel()->text(), QStringLiteral("0:00"));
    // Full-scale samples, so the meter is expected to reach exactly 1.0. The level may arrive
    // after this call returns, hence the wait.
    recorder->feed(std::vector<float>(1600, 1.0f));
    ASSERT_TRUE(waitFor([&] { return button.meter()->shownLevel() == 1.0f; }));
    EXPECT_EQ(button.meter()->accessibleName(), QStringLiteral("Microphone level"));
    ASSERT_TRUE(waitFor([&] { return speech->elapsed() > 0; }));
    // Fractions of a second are dropped from the text, so the label can still read "0:00" although
    // the elapsed time is already above zero.
    EXPECT_EQ(button.elapsedLabel()->text(), DictationButton::elapsedText(speech->elapsed()));
    QTest::mouseClick(button.discardButton(), Qt::LeftButton);
    EXPECT_EQ(speech->activity().kind, Kind::idle);
    EXPECT_EQ(button.face(), Face::microphone);
}

TEST(DictationFaces, ElapsedTimeAndLitBars)
{
    // Seconds are cut, not rounded, so 9.9 gives "0:09". Minutes run on past an hour: 3725 is 62
    // times 60 plus 5, hence "62:05".
    const std::pair<double, const char*> times[] = {{0, "0:00"}, {9.9, "0:09"}, {65, "1:05"}, {3725, "62:05"}};
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(DictationButton::elapsedText(seconds), QString::fromUtf8(text)) << seconds;
    // Eight bars, rounded up: 0.125 times 8 is exactly 1 and lights one bar, while 0.126 gives
    // 1.008 and lights two. Only a level of zero leaves them all dark.
    const std::pair<float, int> bars[] = {{0, 0}, {0.125f, 1}, {0.126f, 2}, {0.875f, 7}, {0.876f, 8}, {1, 8}};
    for (const auto& [level, lit] : bars)
        EXPECT_EQ(LevelMeter::litBars(level), lit) << level;
}

TEST_F(Dictation, EscapeDiscardsUnlessAnItemEditorHasTheFocus)
{
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* table = new QTableWidget(1, 1, &window);
    table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("a")));
    // Made without a parent; adding it to the layout hands it to the window, which deletes it.
    auto* button = new DictationButton(*speech, Target::chat, [](const QString&) {});
    column->addWidget(table);
    column->addWidget(button);
    window.show();
    // Key focus depends on an active window, so the test goes no further until the window has
    // become one.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QTest::mouseClick(button->microphoneButton(), Qt::LeftButton);
    table->editItem(table->item(0, 0));
    QWidget* editor = QApplication::focusWidget();
    // The focus must have moved into the cell's own editor, or the Escape below would test the
    // wrong widget.
    ASSERT_TRUE(editor && editor != table);
    QTest::keyClick(editor, Qt::Key_Escape);
    // Time for a wrongly triggered discard to take effect, so that the check below doesn't pass
    // merely by being early.
    QTest::qWait(200);
    EXPECT_EQ(speech->activity().kind, Kind::recording) << "the editor's Escape";
    EXPECT_FALSE(table->isPersistentEditorOpen(table->item(0, 0)));

    // Once the cell editor has closed there may be no focus widget, and then the window itself
    // gets the key.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return speech->activity().kind == Kind::idle; }, 2000));
    EXPECT_EQ(speech->level(), 0.0f);
}

TEST_F(Dictation, TheComposerAppendsDictatedTextToTheDraft)
{
    ScriptedChat s(env);
    ChatView view(*s.chat, *speech);
    view.show();
    auto* button = view.composer()->findChild<DictationButton*>();
    ASSERT_TRUE(button);
    // The draft ends without a space, so the expected "Skriv: hej" also shows that one is put in
    // before the dictated text.
    s.chat->setDraft(QStringLiteral("Skriv:"));
    QTest::mouseClick(button->microphoneButton(), Qt::LeftButton);
    speak();
    QTest::mouseClick(button->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return speech->activity().kind == Kind::idle; }));
    EXPECT_EQ(s.chat->draft(), QStringLiteral("Skriv: hej"));
}

TEST_F(Dictation, TheWritingPageDictatesIntoItsInputAndWritesOutRecordings)
{
    ScriptedChat s(env);
    WriteModel write;
    // A plain pointer to the scripted chat, which is declared first and so outlives both the model
    // and the view.
    write.chat = s.chat.get();
    WriteView view(write, *s.chat, *speech);
    view.show();
    write.show(QStringLiteral("Tekst"));
    QTest::mouseClick(view.dictationButton()->microphoneButton(), Qt::LeftButton);
    EXPECT_FALSE(view.openButton()->isEnabled()) << "busy";
    speak();
    QTest::mouseClick(view.dictationButton()->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return speech->activity().kind == Kind::idle; }));
    EXPECT_EQ(write.input(), QStringLiteral("Tekst hej"));
    EXPECT_EQ(view.editor()->toPlainText(), QStringLiteral("Tekst hej"));

    const QString wav = env.path() + QStringLiteral("/memo.wav");
    std::vector<float> second(16000, 0.2f);
    SpeechAudio::writeWav(wav, second);
    // Holds the recognizer on the file, so the progress row and the disabled buttons can be seen
    // before it ends.
    hold = true;
    view.openPath(wav);
    ASSERT_TRUE(waitFor([&] { return speech->fileProgress().has_value() && !view.fileProgressRow()->isHidden(); }));
    EXPECT_EQ(view.fileProgressLabel()->text(), QStringLiteral("Writing out memo.wav…"));
    EXPECT_FALSE(view.openButton()->isEnabled());
    EXPECT_FALSE(view.dictationButton()->microphoneButton()->isEnabled());
    // Hold is still set, so it is the cancel from this click that ends the recognizer, with
    // "delvis".
    QTest::mouseClick(view.fileStopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !speech->fileProgress(); }));
    // Text from a file takes the place of "Tekst hej", where dictation added to the input. What
    // was recognized before the stop is kept.
    EXPECT_EQ(write.input(), QStringLiteral("delvis"));
    EXPECT_TRUE(view.fileProgressRow()->isHidden());
}

TEST_F(Dictation, TheNoteEditorDictatesAtTheCaretAndRecordsAVoiceNote)
{
    const QString root = NoteStore::defaultRoot();
    QDir().mkpath(root);
    writeFile(root + QStringLiteral("/a.md"), "alpha beta");
    NotesModel notes;
    notes.setSpeech(speech.get());
    NoteEditor editor(notes, *speech);
    editor.resize(700, 500);
    editor.show();
    notes.setSelection(Destination::note(root + QStringLiteral("/a.md")));
    editor.setNote(root + QStringLiteral("/a.md"));
    auto* button = editor.formatBar()->findChild<DictationButton*>();
    ASSERT_TRUE(button);

    NoteTextView* text = qobject_cast<RichTextEditor*>(editor.richBody())->textView();
    QTextCursor caret = text->textCursor();
    // The caret stands before the existing space, so "hej" needs a space in front of it but no
    // second one behind: "alpha hej beta".
    caret.setPosition(5); // after "alpha"
    text->setTextCursor(caret);
    QTest::mouseClick(button->microphoneButton(), Qt::LeftButton);
    speak();
    QTest::mouseClick(button->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return speech->activity().kind == Kind::idle; }));
    EXPECT_EQ(notes.text().trimmed(), QStringLiteral("alpha hej beta"));

    // A new voice note records at once, shown in its editor's button.
    notes.newVoiceNote();
    // Must hold a path before it is dereferenced on the next line.
    ASSERT_TRUE(notes.dictateInto());
    const QString voiceNote = *notes.dictateInto();
    editor.setNote(voiceNote);
    // No click starts this recording; the button takes on the recording face once the editor shows
    // the note being dictated into.
    ASSERT_TRUE(waitFor([&] { return button->face() == Face::recording; }));
    speak();
    QTest::mouseClick(button->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return speech->activity().kind == Kind::idle; }));
    EXPECT_EQ(notes.text().trimmed(), QStringLiteral("hej"));
    notes.flush();
}

TEST_F(Dictation, TheDownloadSheetShowsEachPhase)
{
    SpeechDownloadSheet sheet(*speech);
    EXPECT_TRUE(sheet.downloadButton()->isDefault());
    using P = SpeechModel::Phase;
    struct Case {
        const char* name;
        P phase;
        bool progress, failure, canDownload;
    };
    const Case cases[] = {
        {"missing", P::of(P::Kind::missing), false, false, true},
        {"downloading", P {P::Kind::downloading, 0.5, QStringLiteral("model.safetensors — 1,24 af 2,48 GB")}, true, false, false},
        {"failed", P {P::Kind::failed, 0, QStringLiteral("The download failed")}, false, true, true},
    };
    // One sheet goes through the phases in turn, so each phase must also clear what the one before
    // it showed: "failed" has to hide the progress bar that "downloading" brought up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        speech->setPhase(c.phase);
        // The sheet hasn't been shown yet, so isVisible would be false for every child. isHidden
        // tells whether the widget itself was hidden.
        EXPECT_EQ(!sheet.progressBar()->isHidden(), c.progress);
        EXPECT_EQ(!sheet.detailLabel()->isHidden(), c.progress);
        EXPECT_EQ(!sheet.failureLabel()->isHidden(), c.failure);
        EXPECT_EQ(sheet.downloadButton()->isEnabled(), c.canDownload);
        if (c.progress) {
            // The bar counts in thousandths: a fraction of 0.5 gives 500.
            EXPECT_EQ(sheet.progressBar()->value(), 500);
            EXPECT_EQ(sheet.detailLabel()->text(), c.phase.detail);
        }
        if (c.failure) {
            EXPECT_EQ(sheet.failureLabel()->text(), c.phase.detail);
        }
    }
    // The offer is switched on first so that Escape has something to withdraw, besides closing the
    // sheet.
    speech->setOfferDownload(true);
    sheet.show();
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(speech->offerDownload()) << "Escape is Not Now";
    EXPECT_FALSE(sheet.isVisible());
}

TEST(MicrophoneCapture, ANullDeviceHasNoInput)
{
    ensureCoreApplication();
    // A default-constructed device is a null one, which stands for a machine without a microphone.
    MicrophoneCapture capture {QAudioDevice()};
    try {
        capture.start([](float) {});
        // Reached only if start returns without throwing, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE() << "started";
    } catch (const MicrophoneRecorder::NoInput& error) {
        EXPECT_STREQ(error.what(), "No microphone was found.");
    }
    // Stopping after a failed start is allowed and yields no samples.
    EXPECT_TRUE(capture.stop().empty());
}

} // namespace
