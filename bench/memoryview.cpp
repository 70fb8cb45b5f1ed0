// Figures for the memory page with 2,000 memories: building the page, showing
// it to its first paint, and one edit's republish (store written, rows updated).
//   bench-memoryview
#include "BenchText.h"
#include "TestEnv.h"
#include "models/MemoryModel.h"
#include "widgets/memory/MemoryRow.h"
#include "widgets/memory/MemoryView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Notes the time of the first paint of the watched widget.
struct FirstPaint : QObject {
    QElapsedTimer* timer = nullptr;
    qint64 at = -1;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && at < 0)
            at = timer->nsecsElapsed();
        return false;
    }
};

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

void run(int count)
{
    TestEnv env;
    writeFile(MemoryStore::defaultURL(), BenchText::memories(count, 5, 50));
    MemoryModel model(std::make_unique<MemoryStore>(MemoryStore::defaultURL()),
                      std::make_unique<FeedbackLog>(FeedbackLog::defaultURL()));

    QElapsedTimer timer;
    timer.start();
    MemoryView view(model, [] {});
    view.resize(900, 700);
    const double built = timer.nsecsElapsed() / 1e6;
    // The page is made hidden with the window, and fills in while another page shows.
    double filled = 0;
    double longestTurn = 0;
    while (view.rows().size() < count) {
        timer.restart();
        QCoreApplication::processEvents();
        filled += timer.nsecsElapsed() / 1e6;
        longestTurn = std::max(longestTurn, timer.nsecsElapsed() / 1e6);
    }
    FirstPaint paint;
    paint.timer = &timer;
    view.installEventFilter(&paint);
    timer.restart();
    view.show();
    while (paint.at < 0)
        QCoreApplication::processEvents();
    const double shown = paint.at / 1e6;
    // Rows below the first screenfuls are shown in later turns.
    const auto allVisible = [&] {
        const QList<MemoryRow*> rows = view.rows();
        return std::all_of(rows.begin(), rows.end(), [](MemoryRow* row) { return row->isVisible(); });
    };
    double revealed = 0;
    double longestReveal = 0;
    while (!allVisible()) {
        timer.restart();
        QCoreApplication::processEvents();
        revealed += timer.nsecsElapsed() / 1e6;
        longestReveal = std::max(longestReveal, timer.nsecsElapsed() / 1e6);
    }

    std::vector<double> edits;
    std::vector<double> pins;
    std::vector<double> writes;
    std::vector<double> republishes;
    for (int i = 0; i < 40; ++i) {
        const Memory& memory = model.memories()[size_t(i * 37) % model.memories().size()];
        const QString id = memory.id;
        timer.restart();
        model.update(id, memory.text + QStringLiteral(" rettet"));
        edits.push_back(timer.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
        timer.restart();
        model.setPinned(true, id);
        pins.push_back(timer.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
        // The same edit in its two halves: the store's part (the file is
        // written in the background), then the page's update.
        timer.restart();
        model.store().update(id, memory.text + QStringLiteral(" igen"));
        writes.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        model.refresh();
        republishes.push_back(timer.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }
    std::printf("%d memories: page made hidden in %.0f ms, its other rows in %.0f ms over later turns (the longest "
                "%.0f ms); shown to its first paint in %.0f ms, its other rows shown in %.0f ms over later turns (the "
                "longest %.0f ms); an edit's republish median %.2f ms, max %.2f ms (the "
                "store's write median %.2f ms, the page's update median %.2f ms, max %.2f ms); a pin's median %.2f ms, "
                "max %.2f ms\n",
                count, built, filled, longestTurn, shown, revealed, longestReveal, percentile(edits, 0.5), percentile(edits, 1.0),
                percentile(writes, 0.5), percentile(republishes, 0.5), percentile(republishes, 1.0), percentile(pins, 0.5),
                percentile(pins, 1.0));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    run(2000);
    return 0;
}
