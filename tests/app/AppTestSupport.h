#pragma once

#include "ScriptedEngine.h"
#include "TestEnv.h"
#include "models/ChatModel.h"
#include "models/NotesAnswering.h"
#include "models/UpdateModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTranslator>
#include <atomic>
#include <functional>
#include <memory>

// Runs the event loop until the condition holds; false after the timeout.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// A speech model folder that locate() takes as complete, named by
// QUORIN_SPEECH_MODEL; the recognizer itself comes from the test.
inline void presentSpeechModel(const TestEnv& env)
{
    const QString folder = env.path() + QStringLiteral("/hviske");
    for (const char* name : {"config.json", "tokenizer.json", "model.safetensors"})
        writeFile(folder + QLatin1Char('/') + QLatin1String(name), "{}");
    qputenv("QUORIN_SPEECH_MODEL", folder.toUtf8());
}

// The real update seams in a build with an update address: a version feed
// in the test's folder, missing unless the test writes it. The test build
// itself has none.
inline UpdateModel::Seams withUpdateAddress(const TestEnv& env)
{
    UpdateModel::Seams seams = UpdateModel::realSeams();
    seams.feed = [feed = QUrl::fromLocalFile(env.path() + QStringLiteral("/site/version.json"))] {
        return std::optional<QUrl>(feed);
    };
    return seams;
}

// Stores the agreement as accepted in that version, or as never accepted.
inline void writeAgreement(std::optional<int> version)
{
    AgreementState state;
    if (version) {
        state.acceptedVersion = version;
        state.acceptedAt = QDateTime::currentDateTimeUtc();
    }
    state.save(UpdateModel::dataFolder() + QStringLiteral("/agreement.json"));
}

// A chat model whose engine is a scripted one, made in the test's own folders.
struct ScriptedChat {
    explicit ScriptedChat(const TestEnv& env, int64_t window = 4096)
        : scripted(std::make_shared<ScriptedEngine>(env.path() + QStringLiteral("/engine"), window))
    {
        // Any complete folder will do: the maker ignores it.
        qputenv("QUORIN_MODEL", (env.path() + QStringLiteral("/engine")).toUtf8());
        writeFile(env.path() + QStringLiteral("/engine/config.json"), "{}");
        writeFile(env.path() + QStringLiteral("/engine/model.safetensors"), "");
        // Shares the scripted engine, which stays in place for answer().
        std::shared_ptr<Redor> engine(scripted, scripted->engine.get());
        chat = std::make_unique<ChatModel>([engine](const QString&, WeightFormat) { return engine; });
        waitFor([this] { return chat->phase().kind == ChatModel::Phase::Kind::ready; });
    }

    // Sends a message and waits for its reply to end.
    void send(const QString& text)
    {
        chat->setDraft(text);
        chat->send();
        waitFor([this] { return !chat->isGenerating(); });
    }

    std::shared_ptr<ScriptedEngine> scripted;
    std::unique_ptr<ChatModel> chat;
};

// Reads the notes only when the test lets it, so the window can be looked
// at while a message waits for its first token.
struct HeldNotes : NotesAnswering {
    std::atomic<bool> release{false};
    Answer answer(const QString& question, Redor&, const StopFlag&, const Progress&) override
    {
        while (!release)
            QThread::msleep(2);
        return {question, {}};
    }
};

// Installs the app's catalogue for a language while it lives.
class CatalogueScope {
public:
    explicit CatalogueScope(const QString& language)
    {
        if (translator_.load(QStringLiteral(":/i18n/quorin_") + language))
            QCoreApplication::installTranslator(&translator_);
    }
    ~CatalogueScope() { QCoreApplication::removeTranslator(&translator_); }
    bool isLoaded() const { return !translator_.isEmpty(); }

private:
    QTranslator translator_;
};

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

inline QString fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A file's or folder's permission bits; -1 when it is not there.
inline int fileMode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The usual desktop umask while it lives, whatever the test runner has.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask = 022) : saved_(::umask(mask)) {}
    ~UmaskScope() { ::umask(saved_); }

private:
    mode_t saved_;
};

// Makes every file write beyond a few bytes fail while it lives, as a full
// disk does; reading still works. (Tests run as root, so permissions cannot.)
class WriteLimit {
public:
    WriteLimit()
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_;
        small.rlim_cur = 8;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~WriteLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

inline StoredConversation::Turn storedTurn(bool user, const QString& text, std::optional<QString> sent = std::nullopt)
{
    StoredConversation::Turn turn;
    turn.role = user ? StoredConversation::Turn::Role::user : StoredConversation::Turn::Role::assistant;
    turn.text = text;
    turn.sent = std::move(sent);
    return turn;
}
