/*
 * Checks how settings are stored and read back, and how ChatModel takes its options from them and
 * moves through its phases. A test first prepares the TestEnv, stored values and environment
 * variables and only then builds a ChatModel, because the constructor reads the options and may
 * start loading at once. Loads and downloads finish later, so the tests poll phase() with waitFor.
 * Hub takes the place of the model server and Engines that of the engine loader, which lets a test
 * choose success or failure.
 */
#include "AppTestSupport.h"
#include "LocalHttpServer.h"
#include "TinyModel.h"
#include "assistant/SystemPrompt.h"
#include "model/ModelStore.h"
#include "models/AppSettings.h"
#include "base/QuorinError.h"
#include "models/LocaleText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

namespace {

using Kind = ChatModel::Phase::Kind;

// Only the exact words "true" and "false" or a real boolean count; other values give the fallback.
// The fallbacks are chosen to expose a loose reader: "True" and "1" have false, so accepting them
// would return true and fail the row.
TEST(AppSettings, ReadsBooleansStrictly)
{
    TestEnv env;
    struct Case {
        QVariant stored;
        bool fallback;
        bool expected;
    };
    const Case cases[] = {
        {QStringLiteral("true"), false, true}, {QStringLiteral("false"), true, false},
        {QStringLiteral("True"), false, false}, {QStringLiteral("1"), false, false},
        {QStringLiteral("yes"), true, true},  {QVariant(), true, true},
        {true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        {
            // The inner block ends the writing handle before the check opens its own, so the value
            // is read through a second handle.
            const auto settings = AppSettings::open();
            // An invalid QVariant stands for an absent key. The cases share one TestEnv, so the
            // key must be removed or the value of the previous row would be read.
            if (c.stored.isValid())
                settings->setValue(QStringLiteral("flag"), c.stored);
            else
                settings->remove(QStringLiteral("flag"));
        }
        EXPECT_EQ(AppSettings::readBool(*AppSettings::open(), QStringLiteral("flag"), c.fallback), c.expected);
    }
}

TEST(AppSettings, FollowsTheConfigFolderOfEachTest)
{
    QString first;
    {
        TestEnv env;
        first = AppSettings::path();
        EXPECT_TRUE(first.startsWith(env.configHome())) << first.toStdString();
    }
    TestEnv env;
    EXPECT_TRUE(AppSettings::path().startsWith(env.configHome()));
    // A path worked out once and kept for the process would still be the first one here.
    EXPECT_NE(AppSettings::path(), first);
}

// The settings hold the writing draft: the file is the user's alone, in a
// folder of the user's alone, whether it is new or left by an older run.
TEST(AppSettings, TheFileIsPrivateInAPrivateFolder)
{
    struct Case {
        const char* name;
        int folderBefore; // -1: no folder
        int fileBefore;   // -1: no file
    };
    const Case cases[] = {
        {"first run", -1, -1},
        {"open folder of an older run", 0755, 0644},
        {"open folder without a file", 0755, -1},
        {"private folder, readable file", 0700, 0644},
    };
    UmaskScope umask;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each row, so that the folder and file of the previous row do not
        // count as already there.
        TestEnv env;
        const QString folder = env.configHome() + QStringLiteral("/Quorin");
        if (c.folderBefore >= 0) {
            // The mode given by mkpath depends on the umask, so chmod sets the exact starting mode
            // afterwards.
            ASSERT_TRUE(QDir().mkpath(folder));
            ::chmod(QFile::encodeName(folder).constData(), mode_t(c.folderBefore));
        }
        if (c.fileBefore >= 0) {
            writeFile(AppSettings::path(), "[General]\ninterfaceLanguage=da\n");
            ::chmod(QFile::encodeName(AppSettings::path()).constData(), mode_t(c.fileBefore));
        }
        {
            const auto settings = AppSettings::open();
            // The folder must be closed to others as soon as open() returns, before the draft is
            // written into it.
            EXPECT_EQ(fileMode(folder), 0700);
            settings->setValue(QStringLiteral("writeDraft"), QStringLiteral("Kære Anne, jeg har fået svar fra lægen."));
        }
        EXPECT_EQ(fileMode(folder), 0700);
        // The file mode is checked after the block because QSettings may hold a change back until
        // its handle is destroyed.
        EXPECT_EQ(fileMode(AppSettings::path()), 0600);
        const auto settings = AppSettings::open();
        EXPECT_EQ(AppSettings::readString(*settings, QStringLiteral("writeDraft")),
                  QStringLiteral("Kære Anne, jeg har fået svar fra lægen."));
        // Tightening the modes must not cost the user the values already in the file.
        if (c.fileBefore >= 0) {
            EXPECT_EQ(AppSettings::readString(*settings, QStringLiteral("interfaceLanguage")), QStringLiteral("da"));
        }
    }
}

// A stored name wins, then the environment, then q4mix. Names match by exact spelling, and an
// unknown one counts as absent: stored "Q4" with "bf16" in the environment gives bf16, while
// "BF16" in the environment alone gives q4mix.
TEST(ChatModelSettings, WeightFormatFromSettingsThenEnvironment)
{
    struct Case {
        const char* stored; // nullptr: absent
        const char* environment;
        WeightFormat expected;
    };
    const Case cases[] = {
        {"bf16", nullptr, WeightFormat::bf16},  {"q4", "bf16", WeightFormat::q4},
        {"Q4", nullptr, WeightFormat::q4mix},   {"Q4", "bf16", WeightFormat::bf16},
        {"junk", "q4", WeightFormat::q4},       {nullptr, nullptr, WeightFormat::q4mix},
        {nullptr, "q4", WeightFormat::q4},      {nullptr, "BF16", WeightFormat::q4mix},
        {"", nullptr, WeightFormat::q4mix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "(none)") + " / " + (c.environment ? c.environment : "(none)"));
        TestEnv env;
        if (c.stored)
            AppSettings::open()->setValue(QStringLiteral("weightFormat"), QString::fromLatin1(c.stored));
        if (c.environment)
            qputenv("QUORIN_WEIGHTS", c.environment);
        ChatModel chat;
        EXPECT_EQ(chat.weightFormat(), c.expected);
        // The variable belongs to the process, and the rows without an environment value need it
        // unset.
        qunsetenv("QUORIN_WEIGHTS");
    }
}

// An absent key means the standard prompt, and an empty stored prompt means no prompt. The two
// must stay apart, so choosing the standard text removes the key instead of storing a copy.
TEST(ChatModelSettings, SystemPromptEmptyIsKeptAndStandardIsNotStored)
{
    TestEnv env;
    {
        ChatModel chat;
        EXPECT_EQ(chat.systemPrompt(), SystemPrompt::standard);
        chat.setSystemPrompt(QString());
        EXPECT_EQ(AppSettings::readString(*AppSettings::open(), QStringLiteral("systemPrompt")), QString());
    }
    {
        ChatModel chat;
        // A second ChatModel has only the stored value to go by. Had the empty prompt been dropped
        // on saving, the standard one would show up here.
        EXPECT_EQ(chat.systemPrompt(), QString());
        chat.setSystemPrompt(SystemPrompt::standard.toString());
        EXPECT_FALSE(AppSettings::open()->contains(QStringLiteral("systemPrompt")));
    }
}

TEST(ChatModelSettings, UseNotesIsStoredAndReadStrictly)
{
    TestEnv env;
    AppSettings::open()->setValue(QStringLiteral("useNotes"), QStringLiteral("yes"));
    {
        ChatModel chat;
        // "yes" is not a strict boolean, so the default, false, applies although the key exists.
        EXPECT_FALSE(chat.useNotes());
        chat.setUseNotes(true);
    }
    ChatModel chat;
    EXPECT_TRUE(chat.useNotes());
    EXPECT_EQ(chat.replyBudget, 1024);
    EXPECT_DOUBLE_EQ(chat.temperature, 0.7);
}

TEST(ChatModelLoading, MissingThenTheTinyModelIsReadyOnTheProcessor)
{
    TestEnv env;
    {
        ChatModel chat;
        // Nothing has been set up for the model to find, so the constructor ends in missing and
        // starts no load.
        EXPECT_EQ(chat.phase().kind, Kind::missing);
    }
    const QString folder = env.path() + QStringLiteral("/tiny");
    TinyModel::write(folder, TinyModelOptions{});
    qputenv("QUORIN_MODEL", folder.toUtf8());
    ChatModel chat;
    // The constructor starts the load itself, so QUORIN_MODEL has to be set before it runs.
    EXPECT_EQ(chat.phase().kind, Kind::loading);
    // Waiting for the end of loading, not for ready, lets a failed load stop the wait at once and
    // print its detail below.
    ASSERT_TRUE(waitFor([&] { return chat.phase().kind != Kind::loading; }));
    EXPECT_EQ(chat.phase().kind, Kind::ready) << chat.phase().detail.toStdString();
    EXPECT_EQ(chat.modelPath(), folder);
    EXPECT_FALSE(chat.onGPU());
    // Without a GPU the model runs BF16 whatever format was chosen.
    EXPECT_EQ(chat.weightFormat(), WeightFormat::q4mix);
    // weightFormat() keeps the user's choice while weightLabel() names what actually runs, so the
    // two differ here.
    EXPECT_EQ(chat.weightLabel(), QStringLiteral("BF16"));
    EXPECT_TRUE(chat.engine());
}

TEST(ChatModelLoading, ABrokenFolderFailsWithItsErrorAndRetryLoadsAgain)
{
    TestEnv env;
    const QString folder = env.path() + QStringLiteral("/broken");
    // The files exist, so the folder is found and a load begins, but the JSON is cut off and the
    // load has to fail.
    writeFile(folder + QStringLiteral("/config.json"), "{");
    writeFile(folder + QStringLiteral("/tokenizer.json"), "{}");
    writeFile(folder + QStringLiteral("/model.safetensors"), "x");
    qputenv("QUORIN_MODEL", folder.toUtf8());
    ChatModel chat;
    ASSERT_TRUE(waitFor([&] { return chat.phase().kind == Kind::failed; }));
    EXPECT_FALSE(chat.phase().detail.isEmpty());
    TinyModel::write(folder, TinyModelOptions{});
    // locate() looks at the folder again on the same ChatModel, which must be able to leave failed
    // without being rebuilt.
    chat.locate();
    ASSERT_TRUE(waitFor([&] { return chat.phase().kind == Kind::ready; }));
}

TEST(ChatModelLoading, DownloadDetailInTheLocale)
{
    struct Case {
        int64_t received, expected;
        QLocale locale;
        QString detail;
        double fraction;
    };
    // Amounts are in units of 10^9 bytes with two decimals: 1'250'000'000 gives 1.25, and
    // 5'000'000 is 0.005, rounded to 0.01. Only the number follows the locale; the word "of" stays
    // English.
    const Case cases[] = {
        {1'250'000'000, 3'500'000'000, QLocale(QLocale::English), QStringLiteral("model.safetensors — 1.25 of 3.50 GB"), 1.25 / 3.5},
        {1'250'000'000, 3'500'000'000, QLocale(QLocale::Danish), QStringLiteral("model.safetensors — 1,25 of 3,50 GB"), 1.25 / 3.5},
        // No length from the server: the received amount alone, never "-0.00 GB".
        {5'000'000, -1, QLocale(QLocale::Danish), QStringLiteral("model.safetensors — 0,01 GB"), 0},
        {0, 0, QLocale(QLocale::English), QStringLiteral("model.safetensors — 0.00 GB"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail.toStdString());
        const ModelStore::Progress progress{QStringLiteral("model.safetensors"), c.received, c.expected};
        EXPECT_EQ(ChatModel::downloadDetail(progress, c.locale), c.detail);
        // With an expected size of -1 or 0 the fraction is 0, so an unknown length neither divides
        // by zero nor turns negative.
        EXPECT_DOUBLE_EQ(progress.fraction(), c.fraction);
    }
}

// A hub on 127.0.0.1 that serves each file of the language model with its git
// blob id, as the public hub does for files it keeps in git.
struct Hub {
    LocalHttpServer server;
    explicit Hub(const std::map<QString, QByteArray>& files)
    {
        // The address is set here, so a Hub must exist before download() is called. The tests
        // unset it themselves at their end.
        qputenv("HF_ENDPOINT", server.url().toEncoded());
        for (const auto& [name, content] : files) {
            const QByteArray path = QStringLiteral("/%1/resolve/%2/%3")
                                        .arg(ModelStore::repository, ModelStore::revision, name)
                                        .toUtf8();
            QCryptographicHash blob(QCryptographicHash::Sha1);
            // Git hashes a header before the content: for "{}" it is "blob 2" and a NUL byte. The
            // NUL is added as a char, since appending the literal "\0" would add nothing.
            blob.addData("blob " + QByteArray::number(content.size()) + '\0');
            blob.addData(content);
            const QByteArray tag = '"' + blob.result().toHex() + '"';
            // HEAD and GET carry the same tag, so the blob id can be learned from either answer.
            server.serve("HEAD", path, {200, content, {{"ETag", tag}}});
            server.serve("GET", path, {200, content, {{"ETag", tag}}});
        }
    }
};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a mistake in a path shows up only later,
    // when the model is loaded.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ChatModelLoading, MissingDownloadsWithProgressAndLoads)
{
    TestEnv env;
    ensureCoreApplication();
    const QString tiny = env.path() + QStringLiteral("/tiny");
    TinyModel::write(tiny, TinyModelOptions{});
    Hub hub({{QStringLiteral("config.json"), readAll(tiny + QStringLiteral("/config.json"))},
             {QStringLiteral("tokenizer.json"), readAll(tiny + QStringLiteral("/tokenizer.json"))},
             {QStringLiteral("tokenizer_config.json"), "{}"},
             {QStringLiteral("chat_template.jinja"), "{{ messages }}"},
             {QStringLiteral("model.safetensors"), readAll(tiny + QStringLiteral("/model.safetensors"))}});
    ChatModel chat;
    ASSERT_EQ(chat.phase().kind, Kind::missing);
    QList<ChatModel::Phase> seen;
    // Every change is recorded because loading may come and go between two polls of waitFor.
    QObject::connect(&chat, &ChatModel::phaseChanged, [&] { seen << chat.phase(); });
    chat.download();
    // download() changes the phase before it returns; no events have to be processed first.
    EXPECT_EQ(chat.phase(), (ChatModel::Phase{Kind::downloading, {}, 0, QStringLiteral("starting…")}));
    ASSERT_TRUE(waitFor([&] { return chat.phase().kind == Kind::ready || chat.phase().kind == Kind::failed; }));
    ASSERT_EQ(chat.phase().kind, Kind::ready) << chat.phase().detail.toStdString();
    EXPECT_EQ(chat.modelPath(), ModelStore::downloadDirectory());
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const ChatModel::Phase& p) { return p.kind == Kind::loading; }));
    qunsetenv("HF_ENDPOINT");
}

TEST(ChatModelLoading, AFileTheHubDoesNotHaveFailsTheDownload)
{
    TestEnv env;
    ensureCoreApplication();
    Hub hub({});
    ChatModel chat;
    chat.download();
    ASSERT_TRUE(waitFor([&] { return chat.phase().kind == Kind::failed; }));
    // A status other than success ends in failed, with the file's name and the status in the
    // detail, and not back in missing.
    EXPECT_EQ(chat.phase().detail, QStringLiteral("Download failed: config.json: HTTP 404"));
    qunsetenv("HF_ENDPOINT");
}

// A maker that counts its engines and can be told to fail.
struct Engines {
    TestEnv& env;
    std::shared_ptr<ScriptedEngine> scripted;
    // The maker may be called on a loading thread, hence the atomic flag and the mutex around
    // made. The tests read made without the lock, but only after the phase is ready and no load is
    // running.
    std::atomic<bool> failing{false};
    std::vector<WeightFormat> made;
    std::mutex mutex;

    explicit Engines(TestEnv& e) : env(e), scripted(std::make_shared<ScriptedEngine>(e.path() + QStringLiteral("/engine")))
    {
        // Points ChatModel at a folder with just enough files to be taken for a model. Their
        // contents do not matter, since the maker ignores the path. Engines must therefore be
        // built before the ChatModel.
        qputenv("QUORIN_MODEL", (env.path() + QStringLiteral("/engine")).toUtf8());
        writeFile(env.path() + QStringLiteral("/engine/config.json"), "{}");
        writeFile(env.path() + QStringLiteral("/engine/model.safetensors"), "");
    }
    ChatModel::EngineMaker maker()
    {
        // The lambda keeps this, so Engines has to outlive the ChatModel. The tests declare it
        // first, which destroys it last.
        return [this](const QString&, WeightFormat format) -> std::shared_ptr<Redor> {
            // Throws before the format is recorded, so made lists successful loads only.
            if (failing)
                throw QuorinError::badConfig(QStringLiteral("cannot load this format"));
            std::lock_guard lock(mutex);
            made.push_back(format);
            // The aliasing constructor points at the inner engine but shares ownership of the
            // whole ScriptedEngine, so each load hands out the same engine and keeps its script
            // alive.
            return std::shared_ptr<Redor>(scripted, scripted->engine.get());
        };
    }
};

TEST(ChatModelLoading, AWeightFormatChangesOnlyWhenReadyAndIsStoredOnceItLoads)
{
    TestEnv env;
    Engines engines(env);
    ChatModel chat(engines.maker());
    EXPECT_EQ(chat.phase().kind, Kind::loading);
    chat.setWeightFormat(WeightFormat::q4); // ignored while loading
    EXPECT_EQ(chat.weightFormat(), WeightFormat::q4mix);
    ASSERT_TRUE(waitFor([&] { return chat.phase().kind == Kind::ready; }));
    chat.setWeightFormat(WeightFormat::q4mix); // the same format: nothing
    EXPECT_EQ(chat.phase().kind, Kind::ready);

    chat.setWeightFormat(WeightFormat::bf16);
    EXPECT_EQ(chat.phase().kind, Kind::loading);
    EXPECT_FALSE(chat.engine());
    // The choice is stored only after it has loaded; a format that cannot load would otherwise be
    // tried again at the next start.
    EXPECT_FALSE(AppSettings::open()->contains(QStringLiteral("weightFormat")));
    ASSERT_TRUE(waitFor([&] { return chat.phase().kind == Kind::ready; }));
    EXPECT_EQ(AppSettings::readString(*AppSettings::open(), QStringLiteral("weightFormat")), QStringLiteral("bf16"));
    // Exactly two loads: the call during loading and the one with the same format made no engine.
    EXPECT_EQ(engines.made, (std::vector<WeightFormat>{WeightFormat::q4mix, WeightFormat::bf16}));

    // A format that cannot load fails, is not stored, and the working one comes back for the retry.
    engines.failing = true;
    chat.setWeightFormat(WeightFormat::q4);
    ASSERT_TRUE(waitFor([&] { return chat.phase().kind == Kind::failed; }));
    EXPECT_EQ(chat.phase().detail, QStringLiteral("config.json: cannot load this format"));
    // The failed q4 is given up for bf16, the last format that loaded, so locate() below retries
    // with that one.
    EXPECT_EQ(chat.weightFormat(), WeightFormat::bf16);
    EXPECT_EQ(AppSettings::readString(*AppSettings::open(), QStringLiteral("weightFormat")), QStringLiteral("bf16"));
    EXPECT_EQ(chat.weightLabel(), QStringLiteral("BF16"));
    chat.setWeightFormat(WeightFormat::q4); // not while failed
    EXPECT_EQ(chat.phase().kind, Kind::failed);
    engines.failing = false;
    chat.locate();
    ASSERT_TRUE(waitFor([&] { return chat.phase().kind == Kind::ready; }));
    EXPECT_EQ(engines.made.back(), WeightFormat::bf16);
}

TEST(ChatModelLoading, NoFormatChangeWhileAReplyRuns)
{
    TestEnv env;
    Engines engines(env);
    ChatModel chat(engines.maker());
    ASSERT_TRUE(waitFor([&] { return chat.phase().kind == Kind::ready; }));
    engines.scripted->answer(QStringLiteral("svar"));
    chat.setDraft(QStringLiteral("spørgsmål"));
    chat.send();
    ASSERT_TRUE(chat.isGenerating());
    chat.setWeightFormat(WeightFormat::bf16);
    // The phase stays ready during a reply, so the phase alone cannot hold back a format change;
    // isGenerating() has to count too.
    EXPECT_EQ(chat.phase().kind, Kind::ready);
    EXPECT_EQ(chat.weightFormat(), WeightFormat::q4mix);
    // Lets the reply end before the chat, its engine and the environment are destroyed.
    waitFor([&] { return !chat.isGenerating(); });
}

} // namespace
