// Figures for starting the program: from main to the window's first paint and
// to a loaded model, with many stored conversations and memories, and the
// embedding pass over the memories that follows.
//   bench-startup [MODEL_DIR]   MODEL_DIR: a bench-shaped model to time as well
#include "BenchText.h"
#include "TestEnv.h"
#include "TinyModel.h"
#include "assistant/ConversationStore.h"
#include "models/Background.h"
#include "models/MemoryModel.h"
#include "models/QuorinApp.h"
#include "widgets/shell/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <set>
#include <sys/stat.h>

namespace {

const char* const kWords[] = {"kaffe", "morgen", "cykel", "hund", "bil", "farve", "sko", "møde", "fredag", "mor",
                              "bror", "arbejde", "ferie", "sommer", "bog", "musik", "løb", "kage", "have", "kat"};

// Draws words with replacement, so they can repeat. The generator is advanced by one step a word,
// which makes the text depend on the seed and on the order of the calls.
QString sentence(std::mt19937& rng, int words)
{
    QStringList out;
    for (int i = 0; i < words; ++i)
        out << QString::fromUtf8(kWords[rng() % std::size(kWords)]);
    return out.join(u' ');
}

// Processor time of the calling thread only. Time spent blocked in an event loop does not count,
// nor does work on other threads, so a difference between two calls is what this thread itself
// did.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Conversations of 12 turns and memories without vectors, as after a change of weights.
void prepare(const QString& data, int conversations, int memories)
{
    std::mt19937 rng(7);
    ConversationStore store(data + QStringLiteral("/Quorin/Conversations"));
    for (int i = 0; i < conversations; ++i) {
        // Conversation i is dated i minutes back, so the stored conversations have spread-out
        // times: number 499 lies 499 minutes before now.
        StoredConversation c{QUuid::createUuid(), sentence(rng, 5), QDateTime::currentDateTimeUtc().addSecs(-i * 60),
                             QDateTime::currentDateTimeUtc().addSecs(-i * 60), {}, std::nullopt};
        // Even turns are the user's and odd ones the assistant's, 60 words each, so a conversation
        // opens with the user and ends with a reply.
        for (int t = 0; t < 12; ++t)
            c.turns.push_back({t % 2 ? StoredConversation::Turn::Role::assistant : StoredConversation::Turn::Role::user,
                               sentence(rng, 60), std::nullopt, {}, std::nullopt, false, false, std::nullopt, std::nullopt});
        store.save(c);
    }
    const QByteArray bytes = BenchText::memories(memories, 7);
    // The folder has to exist first, as opening a QFile for writing does not create it.
    QDir().mkpath(data + QStringLiteral("/Quorin/Memory"));
    QFile file(data + QStringLiteral("/Quorin/Memory/memories.jsonl"));
    // A short write counts as a failure too. It is only reported, and the runs go on.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write the memories\n");
}

// The measured start, in a process of its own so that "main" means main.
int child(int argc, char** argv, const QElapsedTimer& sinceMain, bool timePass)
{
    QApplication app(argc, argv);
    QuorinApp quorin;
    MainWindow window(quorin);
    qint64 paint = -1;
    // Watches the window's events through two pointers into child's locals, which outlive every
    // event loop run below.
    struct FirstPaint : QObject {
        qint64* at;
        const QElapsedTimer* timer;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // A negative value means no paint yet, so later paints leave the first time alone. The
            // filter runs before the window handles the event, so this is when painting begins.
            if (event->type() == QEvent::Paint && *at < 0)
                *at = timer->elapsed();
            // False lets the event go on to the window; true would swallow it and nothing would be
            // painted.
            return false;
        }
    } filter;
    filter.at = &paint;
    filter.timer = &sinceMain;
    // Installed before show, so that the first paint cannot slip by unseen.
    window.installEventFilter(&filter);
    window.show();
    ChatModel& chat = quorin.chat();
    // Waiting in an event loop, so that the GUI thread's time is its work alone.
    const auto waitUntil = [](auto* sender, auto signal, const std::function<bool()>& done) {
        // The condition is tested again at each signal. The loop is also the context object of the
        // connection, so the connection goes when waitUntil returns and the captured references
        // are not used afterwards.
        QEventLoop loop;
        QObject::connect(sender, signal, &loop, [&] {
            if (done())
                loop.quit();
        });
        // Tested once before entering the loop: if the state was reached already, the signal might
        // not come again and the wait would never end.
        if (!done())
            loop.exec();
    };
    // Failure ends the wait as well, otherwise a model that cannot load would hang the child.
    waitUntil(&chat, &ChatModel::phaseChanged, [&] {
        return chat.phase().kind == ChatModel::Phase::Kind::ready || chat.phase().kind == ChatModel::Phase::Kind::failed;
    });
    const qint64 ready = sinceMain.elapsed();
    if (chat.phase().kind == ChatModel::Phase::Kind::failed) {
        std::printf("failed: %s\n", qPrintable(chat.phase().detail));
        return 1;
    }
    MemoryModel& memory = chat.memory();
    const QString file = memory.store().url();
    // Tells the writes of the memory file apart by inode number: a save that puts a new file in
    // place of the old one brings a new inode, while writing into the same file would add nothing.
    std::set<ino_t> versions;
    const auto note = [&] {
        struct stat s {};
        if (stat(QFile::encodeName(file).constData(), &s) == 0)
            versions.insert(s.st_ino);
    };
    // Records the file as it stands before the pass. This entry is the one taken off again in the
    // printed count.
    note();
    // On a full-size model a pass over thousands of memories takes many minutes.
    const int vectors = timePass ? memory.indexing() : 0;
    QObject::connect(&memory, &MemoryModel::indexingChanged, note);
    QElapsedTimer pass;
    pass.start();
    // Taken just before the wait, so the difference covers this thread's share of the pass: 4 s of
    // it over 2000 vectors would print as 2.000 ms each.
    const double cpu = threadSeconds();
    if (timePass)
        waitUntil(&memory, &MemoryModel::indexingChanged, [&] { return memory.indexing() == 0; });
    const double guiSeconds = threadSeconds() - cpu;
    note();
    // Six fields parted by single spaces, in the order scenario reads them: first paint, ready,
    // vectors, GUI milliseconds per vector, writes, seconds. A change here needs the same change
    // there.
    std::printf("%lld %lld %d %.3f %zu %.2f\n", static_cast<long long>(paint), static_cast<long long>(ready), vectors,
                vectors > 0 ? guiSeconds * 1000.0 / vectors : 0.0, versions.size() - 1, pass.elapsed() / 1000.0);
    // _Exit neither flushes stdio nor runs destructors, so without this the line could be lost on
    // its way to the parent's pipe. Skipping the destructors keeps shutdown out of the run.
    std::fflush(stdout);
    std::_Exit(0);
}

void scenario(const char* self, const char* name, int conversations, int memories, const QString& model, int runs,
              bool timePass = true)
{
    TestEnv env;
    // Prepared once for all runs of the scenario, so a later run starts from the folder as the
    // earlier one left it.
    prepare(env.dataHome(), conversations, memories);
    // The child gets this process's environment plus the model to load and a Qt platform that
    // needs no display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORIN_MODEL"), model);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (int run = 1; run <= runs; ++run) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QString::fromLocal8Bit(self),
                      {QStringLiteral("--child"), timePass ? QStringLiteral("--pass") : QStringLiteral("--no-pass")});
        // No time limit, because a pass over thousands of memories may take longer than the 30 s
        // that Qt waits by default.
        process.waitForFinished(-1);
        const QStringList f = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed().split(u' ');
        // Anything but six fields is taken as a failed start: the exit code, the output and the
        // error text are shown, and the next run still goes ahead.
        if (f.size() != 6) {
            std::printf("%s run %d: exit %d %s\n%s\n", name, run, process.exitCode(), qPrintable(f.join(u' ')),
                        process.readAllStandardError().constData());
            continue;
        }
        std::printf("%-34s run %d: first paint %5s ms, ready %6s ms; pass over %s memories: %s ms GUI-thread time per "
                    "vector, %s writes of the file, %s s\n",
                    name, run, qPrintable(f[0]), qPrintable(f[1]), qPrintable(f[2]), qPrintable(f[3]), qPrintable(f[4]),
                    qPrintable(f[5]));
        // Shows each run as it ends, even when the output goes to a pipe or a file.
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Must stay the first statement: the child's paint and ready times count from here, before any
    // Qt application object exists.
    QElapsedTimer sinceMain;
    sinceMain.start();
    // Branches off before the QCoreApplication below, since a process may hold only one
    // application object and the child makes its own. Without a second flag the pass is timed.
    if (argc > 1 && QByteArrayView(argv[1]) == "--child")
        return child(argc, argv, sinceMain, argc < 3 || QByteArrayView(argv[2]) != "--no-pass");
    QCoreApplication app(argc, argv);
    // Holds the model folders for all scenarios and is removed when main returns, after the last
    // child has ended.
    QTemporaryDir temporary;
    const QString tiny = temporary.path() + QStringLiteral("/tiny");
    TinyModel::write(tiny, TinyModelOptions{});
    scenario(argv[0], "500 conversations, 2000 memories", 500, 2000, tiny, 2);
    scenario(argv[0], "2000 conversations, 10000 memories", 2000, 10000, tiny, 1);
    // The larger model is timed only on request, by argument or environment variable, and with the
    // memory pass left out.
    if (argc > 1 || qEnvironmentVariableIsSet("QUORIN_BENCH_SHAPED")) {
        const QString shaped = TinyModel::benchFolder(argc > 1 ? argv[1] : nullptr, temporary.path() + QStringLiteral("/shaped"));
        scenario(argv[0], "bench-shaped model, 500/2000", 500, 2000, shaped, 2, false);
    }
    return 0;
}
