// Figures for the writing page on a scripted engine: the GUI thread's cost
// of streaming a long result (edits received, time busy, longest event), and for a long proofreading the time
// to build its corrections, to toggle one, and the longest single event the
// GUI thread handles meanwhile.
//   bench-writeview
#include "ScriptedEngine.h"
#include "BenchText.h"
#include "TestEnv.h"
#include "models/Background.h"
#include "models/ChatModel.h"
#include "models/MemoryModel.h"
#include "models/SpeechModel.h"
#include "models/WriteModel.h"
#include "widgets/write/WriteView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

// Times each event the GUI thread handles, counting nested ones in the outer.
class TimedApp : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        // The test sees the depth before this event: an outer event finds 0 and is timed, while
        // one sent from inside its handler finds 1 and is only passed on. Without this a nested
        // event's time would be added to busy twice.
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        const double ms = timer.nsecsElapsed() / 1e6;
        longest = std::max(longest, ms);
        busy += ms;
        return handled;
    }

    // Both are in milliseconds and grow until a benchmark sets them back to zero just before the
    // part it measures.
    double longest = 0;
    double busy = 0;

private:
    int depth_ = 0;
};

// The cast is unchecked and holds because main() makes the application object a TimedApp.
TimedApp* timedApp() { return static_cast<TimedApp*>(QCoreApplication::instance()); }

// There is no time limit: a condition that never comes true keeps this looping. The condition is
// tested on the calling thread, between rounds of events.
void waitUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The index is clamped to the last element: of 60 values, 0.5 gives index 30, and 1.0 would
    // give 60 but takes 59, the largest.
    return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

// The writing page over a chat model whose engine is scripted.
struct Page {
    TestEnv env;
    std::shared_ptr<ScriptedEngine> scripted;
    std::unique_ptr<ChatModel> chat;
    // Holds a plain pointer to the chat model, so it is declared after it and destroyed before it.
    WriteModel write;
    // The GUI thread's time in the page's own handling of each change.
    std::vector<double> handling;
    int edits = 0;
    QElapsedTimer clock;
    SpeechModel speech {nullptr, nullptr};
    std::unique_ptr<WriteView> view;

    Page()
    {
        const QString folder = env.path() + QStringLiteral("/engine");
        scripted = std::make_shared<ScriptedEngine>(folder, 65536);
        // Set before the chat model is made. The weights file can stay empty because the function
        // handed to ChatModel ignores both its arguments and returns the scripted engine.
        qputenv("QUORIN_MODEL", folder.toUtf8());
        QFile config(folder + QStringLiteral("/config.json"));
        config.open(QIODevice::WriteOnly);
        config.write("{}");
        QFile(folder + QStringLiteral("/model.safetensors")).open(QIODevice::WriteOnly);
        // This pointer leads to the inner engine but shares ownership of the whole ScriptedEngine,
        // which therefore lives as long as anyone holds the engine.
        std::shared_ptr<Redor> engine(scripted, scripted->engine.get());
        chat = std::make_unique<ChatModel>([engine](const QString&, WeightFormat) { return engine; });
        chat->memory().setEnabled(false);
        write.chat = chat.get();
        // Around the page's own slot: connected before it and after it.
        QObject::connect(&write, &WriteModel::changed, [this] { clock.start(); });
        // Directly connected slots run in the order of connection, so the place of this line
        // decides what is timed: made any earlier or later, the view would do its work outside the
        // two clock readings.
        view = std::make_unique<WriteView>(write, *chat, speech);
        QObject::connect(&write, &WriteModel::changed, [this] { handling.push_back(clock.nsecsElapsed() / 1e6); });
        QObject::connect(&write, &WriteModel::outputEdited, [this] { ++edits; });
        view->resize(1000, 720);
        view->show();
        waitUntil([this] { return chat->phase().kind == ChatModel::Phase::Kind::ready; });
    }
    // Background work is waited for while every member still exists; then the view goes, before
    // the models it was given.
    ~Page()
    {
        Background::waitForIdle();
        view.reset();
    }

    // Clears only the handling times, so that back() afterwards belongs to this run. The edit
    // count and the application's figures are the caller's to reset.
    void run(const WritingTask& task)
    {
        handling.clear();
        write.run(task);
        waitUntil([this] { return !write.isRunning(); });
        // One more round handles what was still queued when the run ended, so it falls within the
        // caller's figures.
        QCoreApplication::processEvents();
    }
};

void streaming()
{
    Page page;
    std::mt19937 rng(7);
    const QString input = BenchText::sentence(rng, 2500);
    // An answer of at least 5,000 tokens, streamed one token at a time.
    QString answer;
    // The answer grows by whole lines and may end somewhat past 5,000 tokens, which is why the
    // printed count is encoded afresh.
    while (page.scripted->tokenizer->encode(answer).size() < 5000)
        answer += BenchText::sentence(rng, 50) + QStringLiteral(".\n");
    page.write.setInput(input);
    page.scripted->answer(answer);
    // Reset only now, so that loading the engine and showing the page are left out.
    timedApp()->longest = 0;
    timedApp()->busy = 0;
    page.edits = 0;
    QElapsedTimer wall;
    wall.start();
    page.run(WritingTask::translate(TranslationTarget::english));
    const double total = wall.nsecsElapsed() / 1e6;
    std::printf("streaming %zu tokens (%d edits received, %lld characters): GUI thread busy %.1f ms in all; longest GUI "
                "event %.1f ms; whole run %.0f ms\n",
                page.scripted->tokenizer->encode(answer).size(), page.edits, static_cast<long long>(page.write.output().size()),
                timedApp()->busy, timedApp()->longest, total);
    // Flushed so that these figures are out even if the next benchmark does not finish.
    std::fflush(stdout);
}

void corrections()
{
    Page page;
    std::mt19937 rng(11);
    // 500 sentences of 10 words, each answered with one word changed.
    QString input;
    for (int i = 0; i < 500; ++i) {
        QString sentence = BenchText::sentence(rng, 10);
        sentence[0] = sentence[0].toUpper();
        input += sentence + (i % 20 == 19 ? QStringLiteral(".\n") : QStringLiteral(". "));
    }
    // The input is split with the same task as the run below, giving one answer for each text
    // part, in order.
    for (const WritingPieces::Part& part : WritingPieces::split(input, WritingTask::proofread())) {
        if (!part.isText)
            continue;
        QStringList sentence = part.text.split(u' ');
        // Picks one of the words 1 to 7 of ten, leaving alone the capitalised first word and the
        // last one with its full stop.
        sentence[1 + rng() % 7] = QStringLiteral("rettet");
        page.scripted->answer(sentence.join(u' '));
    }
    page.write.setInput(input);
    timedApp()->longest = 0;
    page.run(WritingTask::proofread());
    if (!page.write.diff()) {
        std::printf("corrections: no diff (%s)\n", qPrintable(page.write.errorMessage().value_or(QString())));
        return;
    }
    // The last change handled in the run is taken as the one that built the corrections.
    const double built = page.handling.empty() ? 0 : page.handling.back();
    // Copied now because the toggling below starts the longest event again from zero.
    const double longestRun = timedApp()->longest;
    const auto changes = page.write.diff()->changes();

    std::vector<double> toggles;
    timedApp()->longest = 0;
    for (int i = 0; i < 60; ++i) {
        QElapsedTimer timer;
        timer.start();
        // Steps of seven spread the toggles over the text: with 500 changes they hit 0, 7, 14 up
        // to 413, each once.
        page.write.toggle(changes[size_t(i * 7) % changes.size()].id);
        QCoreApplication::processEvents();
        toggles.push_back(timer.nsecsElapsed() / 1e6);
    }
    // simplified() leaves single spaces between words, so the words are one more than the spaces.
    std::printf("proofreading %lld words with %zu changes: corrections built in %.1f ms; toggle and repaint median "
                "%.2f ms, max %.2f ms; longest GUI event %.1f ms during the run, %.1f ms while toggling\n",
                static_cast<long long>(page.write.input().simplified().count(u' ') + 1),
                changes.size(), built, percentile(toggles, 0.5), percentile(toggles, 1.0), longestRun, timedApp()->longest);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each benchmark makes and destroys its own page, but they share this one application object
    // and its figures.
    TimedApp app(argc, argv);
    streaming();
    corrections();
    return 0;
}
