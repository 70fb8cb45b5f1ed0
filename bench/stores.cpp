// Figures for the stores: listing stored conversations for the sidebar,
// searching the memories with a question's vector, and listing the notes tree.
#include "BenchText.h"
#include "TestEnv.h"
#include "assistant/ConversationStore.h"
#include "assistant/MemoryStore.h"
#include "base/IsoDate.h"
#include "notes/NoteStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <random>

namespace {

// Works on a copy, which the callers rely on: they print ms[0] as the first run, and sorting their
// own list would turn that into the fastest. The list must not be empty; 5, 11 and 21 runs give
// index 2, 5 and 10.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void listing(const TestEnv& env)
{
    std::mt19937 rng(1);
    ConversationStore store(env.dataHome() + QStringLiteral("/Quorin/Conversations"));
    qint64 bytes = 0;
    for (int i = 0; i < 2000; ++i) {
        // The first time falls steadily with i, while the second repeats every 500: conversation
        // 1700 gets 1700 and 200 minutes back. The two orders therefore differ, and about four
        // conversations share each second time.
        StoredConversation c{QUuid::createUuid(), BenchText::sentence(rng, 5), QDateTime::currentDateTimeUtc().addSecs(-i * 60),
                             QDateTime::currentDateTimeUtc().addSecs(-(i % 500) * 60), {}, std::nullopt};
        for (int t = 0; t < 24; ++t)
            c.turns.push_back({t % 2 ? StoredConversation::Turn::Role::assistant : StoredConversation::Turn::Role::user,
                               BenchText::sentence(rng, 130), std::nullopt, {}, std::nullopt, false, false, std::nullopt, std::nullopt});
        // Encoded here only to add up the size for the printed figure; save gets the conversation
        // itself.
        const QByteArray json = ConversationStore::encode(c);
        bytes += json.size();
        store.save(c);
    }
    std::vector<double> ms;
    size_t found = 0;
    // All runs use the store that did the saving, and the first is reported apart from the median.
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        found = store.all().size();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("listing %zu conversations (%.1f MB of JSON): median %.0f ms, first %.0f ms (target < 1000 ms)\n", found,
                double(bytes) / 1e6, median(ms), ms[0]);
}

void searching(const TestEnv& env)
{
    std::mt19937 rng(2);
    std::normal_distribution<float> gauss;
    const int count = 10000, dims = 1536;
    // A header line, then one JSON object a line for each memory.
    QByteArray file = "{\"embedding\":\"e\",\"format\":\"quorin-memory\",\"version\":1}\n";
    std::vector<float> v(dims);
    for (int i = 0; i < count; ++i) {
        // The one vector is refilled for each memory, so only the encoded text piles up: as plain
        // floats the 10,000 vectors would be about 61 MB.
        for (float& x : v)
            x = gauss(rng);
        // The sentence goes in without escaping, so the words must hold no quotes or backslashes.
        // Numbering gives each memory its own id.
        file += "{\"created\":\"2026-03-01T09:30:00Z\",\"id\":\"" + QByteArray::number(i) + "\",\"kind\":\"fact\",\"text\":\"" +
                BenchText::sentence(rng, 10).toUtf8() + "\",\"v\":\"" + MemoryStore::encodeVector(v).toLatin1() + "\"}\n";
    }
    const QString path = env.dataHome() + QStringLiteral("/memories.jsonl");
    writeFile(path, file);
    // Started after the file is written, so the load time covers the store's constructor alone.
    QElapsedTimer timer;
    timer.start();
    MemoryStore store(path);
    const double loadMs = double(timer.nsecsElapsed()) / 1e6;
    // The question gets fresh random values, so it is not a copy of a stored vector.
    for (float& x : v)
        x = gauss(rng);
    std::vector<double> ms;
    size_t hits = 0;
    // The same question each time; the first search is printed on its own so that one-time costs
    // show.
    for (int run = 0; run < 21; ++run) {
        timer.restart();
        hits = store.search(QStringLiteral("hvornår har min bror fødselsdag"), std::span<const float>(v), 4, false).size();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("loading %zu memories with %d-value vectors (%.1f MB): %.0f ms\n", store.memories().size(), dims,
                double(file.size()) / 1e6, loadMs);
    std::printf("searching them: first %.1f ms, median %.1f ms, %zu hits (target < 20 ms)\n", ms[0], median(ms), hits);
}

void notesTree(const TestEnv& env)
{
    std::mt19937 rng(3);
    const QString root = env.dataHome() + QStringLiteral("/Notes");
    for (int folder = 0; folder < 1000; ++folder) {
        // Ten subfolders to each top folder: 237 becomes "Emne 23/Del 7". That makes 100 top
        // folders and 1000 below them, the 1100 in the printed line.
        const QString path = root + QStringLiteral("/Emne %1/Del %2").arg(folder / 10).arg(folder % 10);
        // The number at the end keeps the ten names in a folder distinct even when the random
        // words repeat.
        for (int note = 0; note < 10; ++note)
            writeFile(path + QStringLiteral("/%1 %2.md").arg(BenchText::sentence(rng, 2)).arg(note), "x");
    }
    const NoteStore store(root);
    std::vector<double> ms;
    size_t top = 0;
    for (int run = 0; run < 11; ++run) {
        QElapsedTimer timer;
        timer.start();
        top = store.tree().size();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("notes tree of 10000 notes in 1100 folders (%zu at the top): first %.0f ms, median %.0f ms (target < 100 ms)\n",
                top, ms[0], median(ms));
}

} // namespace

int main()
{
    TestEnv env;
    // The three parts share the environment but write to separate places under the data home:
    // Conversations, memories.jsonl and Notes.
    listing(env);
    searching(env);
    notesTree(env);
}
