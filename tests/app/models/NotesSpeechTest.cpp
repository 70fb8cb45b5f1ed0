// Speech into notes: recordings written out in order, voice notes, and
// dictation that stays with its note.
#include "AppTestSupport.h"
#include "WavFile.h"
#include "models/Background.h"
#include "models/NotesModel.h"
#include "models/SpeechModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives "<missing>" instead of empty bytes, so a failed comparison
// shows whether the note is absent or merely empty.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The recognizer here is a stub that loops while hold is set, on a thread other than the test's,
// which is why the flags it shares with the tests are atomic. A test sets hold, drops a recording,
// waits for running, changes something while the text is still pending, then clears hold and waits
// for drained().
struct NotesSpeech : ::testing::Test {
    TestEnv env;
    QString root = NoteStore::defaultRoot();
    // Counts recognitions and supplies the number in "tekst N". A cancelled one uses up its number
    // too, so the recording after it gets "tekst 2".
    std::atomic<int> calls {0};
    std::atomic<bool> hold {false};
    std::atomic<bool> running {false};
    std::unique_ptr<SpeechModel> speech;
    std::unique_ptr<NotesModel> model;
    QObject context;

    void SetUp() override
    {
        const QString folder = env.path() + QStringLiteral("/hviske");
        for (const char* name : {"config.json", "tokenizer.json", "model.safetensors"})
            writeFile(folder + u'/' + QLatin1String(name), "{}");
        qputenv("QUORIN_SPEECH_MODEL", folder.toUtf8());
        QDir().mkpath(root + QStringLiteral("/Trip"));
        writeFile(root + QStringLiteral("/a.md"), "alpha");
        writeFile(root + QStringLiteral("/b.md"), "beta");
        // Each recording's text names its turn; a held one ends only when stopped.
        speech = std::make_unique<SpeechModel>(
            [this]() -> SpeechModel::Recognize {
                return [this](std::span<const float>, SpeechModel::Style, const std::function<bool()>& cancel,
                              const std::function<void(double)>&) {
                    const int turn = ++calls;
                    running = true;
                    while (hold && !cancel())
                        QThread::msleep(1);
                    running = false;
                    // The loop ends either because hold was cleared or because of a cancel, so
                    // cancel is asked again to tell the two apart.
                    return cancel() ? QStringLiteral("partial") : QStringLiteral("tekst %1").arg(turn);
                };
            },
            [] { return std::make_unique<MicrophoneRecorder>(); });
        model = std::make_unique<NotesModel>();
        model->setSpeech(speech.get());
    }
    void TearDown() override
    {
        // Order matters: a recognizer still looping must be let go before waitForIdle() waits for
        // it; the notes model goes before the speech model whose raw pointer it was given; and the
        // jobs must end before the fixture members their lambda captured are destroyed.
        hold = false;
        model.reset();
        speech.reset();
        Background::waitForIdle();
        qunsetenv("QUORIN_SPEECH_MODEL");
    }
    QString at(const QString& relative) const { return root + u'/' + relative; }
    QUrl recording(const QString& name) const
    {
        const QString path = env.path() + QStringLiteral("/in/") + name;
        const std::vector<int16_t> tone(8000, 800);
        writeFile(path, WavFile::pcm16(1, 16000, tone));
        return QUrl::fromLocalFile(path);
    }
    bool drained()
    {
        // The recording being written out still counts as queued. The speech model must be idle as
        // well before a test looks at the results.
        return waitFor([this] { return model->queuedRecordings() == 0 && !speech->isBusy(); });
    }
};

TEST_F(NotesSpeech, RecordingsBecomeNotesOneAfterAnotherInDropOrder)
{
    hold = true;
    EXPECT_TRUE(model->drop({recording(QStringLiteral("one.wav")), recording(QStringLiteral("two.WAV")),
                             recording(QStringLiteral("three.wav"))},
                            at(QStringLiteral("Trip"))));
    ASSERT_TRUE(waitFor([&] { return running.load(); }));
    // Dropped while the first is written out: it comes last.
    model->drop({recording(QStringLiteral("four.wav"))}, std::nullopt);
    // Three from the first drop plus this one: the recording under way is still counted.
    EXPECT_EQ(model->queuedRecordings(), 4);
    hold = false;
    ASSERT_TRUE(drained());
    EXPECT_EQ(contentOf(at(QStringLiteral("Trip/one.md"))), "tekst 1\n");
    EXPECT_EQ(contentOf(at(QStringLiteral("Trip/two.md"))), "tekst 2\n");
    EXPECT_EQ(contentOf(at(QStringLiteral("Trip/three.md"))), "tekst 3\n");
    EXPECT_EQ(contentOf(at(QStringLiteral("four.md"))), "tekst 4\n");
    EXPECT_EQ(model->selection(), Destination::note(at(QStringLiteral("four.md"))));
    EXPECT_EQ(model->justImported(), at(QStringLiteral("four.md")));
    // Nothing of the audio is kept in the notes folder.
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("Trip/one.wav"))));
}

TEST_F(NotesSpeech, AStoppedRecordingKeepsItsPartialTextAndTheNextStarts)
{
    hold = true;
    model->drop({recording(QStringLiteral("long.wav")), recording(QStringLiteral("next.wav"))}, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return running.load(); }));
    // hold stays set, so only the cancel can end the first recording. The second then starts with
    // a cancel state of its own: it waits for hold to clear and returns its full text, which shows
    // that the stop did not carry over.
    speech->cancel();
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(at(QStringLiteral("long.md"))); }));
    hold = false;
    ASSERT_TRUE(drained());
    EXPECT_EQ(contentOf(at(QStringLiteral("long.md"))), "partial\n");
    EXPECT_EQ(contentOf(at(QStringLiteral("next.md"))), "tekst 2\n");
}

TEST_F(NotesSpeech, ARefusedRecordingIsNamedAndTheQueueGoesOn)
{
    // A dictation holds the speech model: the refusal comes before transcribeFile returns.
    speech->toggle(SpeechModel::Target::chat, &context, [](const QString&) {});
    ASSERT_TRUE(speech->isBusy());
    model->drop({recording(QStringLiteral("memo.wav")), recording(QStringLiteral("memo2.wav"))}, std::nullopt);
    // Read without waiting: both refusals arrive inside drop(), so the queue has already run
    // through memo.wav and memo2.wav, and the later refusal's message has replaced the earlier
    // one.
    EXPECT_EQ(model->queuedRecordings(), 0);
    ASSERT_TRUE(model->errorMessage());
    EXPECT_EQ(*model->errorMessage(), QStringLiteral("memo2.wav: ") + SpeechModel::busyText());
    // Ends the dictation, so the next drop meets the missing phase and not a busy model.
    speech->cancel();

    // Not downloaded: the download is offered, with no message.
    model->clearError();
    speech->setPhase(SpeechModel::Phase::of(SpeechModel::Phase::Kind::missing));
    model->drop({recording(QStringLiteral("memo3.wav"))}, std::nullopt);
    EXPECT_TRUE(speech->offerDownload());
    EXPECT_FALSE(model->errorMessage());
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("memo3.md"))));
}

TEST_F(NotesSpeech, ARecordingFollowsItsFolderAndFallsBackToTheTopLevel)
{
    struct Case {
        const char* name;
        bool removeFolder;
        QString expected;
    };
    // The renamed case leaves its note in Journey, so the top-level memo.md that the second case
    // looks for cannot be a leftover of the first.
    const Case cases[] = {
        {"renamed", false, QStringLiteral("Journey/memo.md")},
        {"removed", true, QStringLiteral("memo.md")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first round renames Trip away, so it has to be made again for the second.
        QDir().mkpath(at(QStringLiteral("Trip")));
        hold = true;
        running = false;
        model->drop({recording(QStringLiteral("memo.wav"))}, at(QStringLiteral("Trip")));
        ASSERT_TRUE(waitFor([&] { return running.load(); }));
        if (c.removeFolder)
            ASSERT_TRUE(QDir(at(QStringLiteral("Trip"))).removeRecursively());
        else
            ASSERT_TRUE(model->rename(at(QStringLiteral("Trip")), QStringLiteral("Journey")));
        hold = false;
        ASSERT_TRUE(drained());
        EXPECT_TRUE(QFileInfo::exists(at(c.expected)));
    }
}

TEST_F(NotesSpeech, AVoiceNoteIsMadeOnlyWhenTheSpeechModelCanListen)
{
    model->setSelection(Destination::note(at(QStringLiteral("a.md"))));
    speech->setPhase(SpeechModel::Phase::of(SpeechModel::Phase::Kind::missing));
    model->newVoiceNote();
    EXPECT_TRUE(speech->offerDownload());
    EXPECT_FALSE(model->dictateInto());
    EXPECT_EQ(model->selection(), Destination::note(at(QStringLiteral("a.md"))));

    speech->setPhase(SpeechModel::Phase::of(SpeechModel::Phase::Kind::available));
    // A time written with colons in some locales: never in the name.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    model->setSelection(Destination::folder(at(QStringLiteral("Trip"))));
    model->newVoiceNote();
    // Put back before the first ASSERT that follows, which could otherwise leave the test early
    // with the changed locale still in force for later tests.
    QLocale::setDefault(QLocale::system());
    ASSERT_TRUE(model->dictateInto());
    const QFileInfo note(*model->dictateInto());
    EXPECT_EQ(note.path(), at(QStringLiteral("Trip")));
    EXPECT_TRUE(note.fileName().startsWith(QStringLiteral("Voice Note ")));
    EXPECT_FALSE(note.fileName().contains(u':'));
    EXPECT_EQ(model->selection(), Destination::note(note.filePath()));
}

TEST_F(NotesSpeech, DictationLandsInTheNoteItWasStartedFor)
{
    model->setSelection(Destination::note(at(QStringLiteral("a.md"))));
    model->bindDictation(at(QStringLiteral("a.md")));
    model->setSelection(Destination::note(at(QStringLiteral("b.md"))));
    // Moved meanwhile: it follows the note.
    ASSERT_TRUE(model->rename(at(QStringLiteral("a.md")), QStringLiteral("first")));
    model->deliverDictation(QStringLiteral("dikteret"));
    // The text is added after a space and written to the file directly, as this note is not the
    // open one; the open note's text stays as it was.
    EXPECT_EQ(contentOf(at(QStringLiteral("first.md"))), "alpha dikteret");
    EXPECT_EQ(model->text(), QStringLiteral("beta"));

    // While its note is open, into the text (and saved like any edit).
    model->bindDictation(at(QStringLiteral("b.md")));
    model->deliverDictation(QStringLiteral("mere"));
    EXPECT_EQ(model->text(), QStringLiteral("beta mere"));
    EXPECT_TRUE(model->isDirty());

    // Its note gone: kept aside, and the alert says where.
    model->bindDictation(at(QStringLiteral("first.md")));
    // Deleted on disk and not through the model, so delivery is where the loss is met. The
    // recovered file takes the note's name and holds the dictated text alone.
    ASSERT_TRUE(QFile::remove(at(QStringLiteral("first.md"))));
    model->deliverDictation(QStringLiteral("tabt"));
    EXPECT_EQ(contentOf(NotesModel::recoveredFolder() + QStringLiteral("/first.md")), "tabt");
    ASSERT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->errorMessage()->contains(NotesModel::recoveredFolder()));
}

TEST_F(NotesSpeech, ACitedNoteOpensOnlyInsideTheNotesFolder)
{
    struct Case {
        QString relative;
        bool opens;
    };
    // The resolved path decides, not the presence of dots: Trip/../a.md comes back to a.md in the
    // root, while Trip/../../outside.md climbs one level above it. The root's parent on its own
    // and an absolute path elsewhere are refused as well.
    const Case cases[] = {
        {QStringLiteral("Trip/../a.md"), true},
        {QStringLiteral("b.md"), true},
        {QStringLiteral("../outside.md"), false},
        {QStringLiteral("Trip/../../outside.md"), false},
        {QStringLiteral("/etc/hostname"), false},
        {QStringLiteral(".."), false},
    };
    writeFile(env.path() + QStringLiteral("/outside.md"), "secret");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative.toStdString());
        // Each round starts with no note open and no message, so neither outcome can be left over
        // from the row before.
        model->setSelection(Destination::of(Destination::Kind::chat));
        model->clearError();
        model->openCited(c.relative);
        EXPECT_EQ(model->openNote().has_value(), c.opens);
        EXPECT_EQ(model->errorMessage().has_value(), !c.opens);
        if (!c.opens) {
            EXPECT_TRUE(model->errorMessage()->startsWith(QStringLiteral("Could not open")));
        }
    }
}

} // namespace
