// Figures for the notes: the notes index over 5,000 generated notes of
// 50,000 passages, embedded by a stub that returns 1,536 values (refreshing,
// searching, and the cache's size, saving and loading).
#include "BenchText.h"
#include "ReadBandwidth.h"
#include "TestEnv.h"
#include "assistant/CentredSimilarity.h"
#include "assistant/KeywordIndex.h"
#include "notes/NoteIndex.h"
#include "notes/NoteIndexCache.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <random>
#include <sys/stat.h>
#include <unordered_set>

namespace {

constexpr int kNotes = 5000;
constexpr int kDims = 1536;
const QString kQuestion = QStringLiteral("hvornår skal min bror til tandlæge efter ferie");

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// A note of ten passages of two paragraphs of 45 to 60 words, a heading now
// and then: a third paragraph would pass the word limit.
QString noteText(std::mt19937& random)
{
    QString text;
    for (int passage = 0; passage < 10; ++passage) {
        if (random() % 3 == 0)
            text += QStringLiteral("## ") + BenchText::sentence(random, 2) + QStringLiteral("\n\n");
        for (int block = 0; block < 2; ++block)
            text += BenchText::sentence(random, 45 + int(random() % 16)) + QStringLiteral("\n\n");
    }
    return text;
}

QString notePath(const QString& root, int i) { return root + QStringLiteral("/Mappe %1/Note %2.md").arg(i / 100).arg(i); }

std::vector<float> stubVector(const QString& text)
{
    std::mt19937 random(uint32_t(NoteIndexCache::fnv1a(text.toUtf8())));
    std::vector<float> v(kDims);
    for (float& x : v)
        x = float(int32_t(random())) / 2147483648.0f;
    return v;
}

// Resident memory now and at its peak since the last reset, in bytes.
std::pair<double, double> residentMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    double now = 0, peak = 0;
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n')) {
            const double kb = line.mid(7).trimmed().split(' ').first().toDouble();
            if (line.startsWith("VmRSS:"))
                now = kb * 1024;
            if (line.startsWith("VmHWM:"))
                peak = kb * 1024;
        }
    return {now, peak};
}

void resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// The notes index over the generated folder.
void noteIndex(const TestEnv& env)
{
    const QString root = env.path() + QStringLiteral("/Notes");
    const QString cache = env.path() + QStringLiteral("/cache");
    std::mt19937 random(1);
    for (int i = 0; i < kNotes; ++i)
        writeFile(notePath(root, i), noteText(random).toUtf8());

    int64_t embedded = 0;
    const NoteIndex::Embed embed = [&](const QString& text) {
        ++embedded;
        return stubVector(text);
    };
    const NoteIndex::Progress quiet = [](int64_t, int64_t) {};
    NoteIndex index(root, cache);
    QElapsedTimer timer;
    timer.start();
    index.refresh(QStringLiteral("stub"), embed, quiet);
    const double firstMs = ms(timer);
    timer.restart();
    index.flush();
    std::printf("notes index: %d notes, %zu passages, %zu vectors of %d values (%.0f MB)\n", kNotes, index.count(),
                index.vectorCount(), kDims, double(index.vectorCount()) * kDims * 4 / 1e6);
    std::printf("first refresh, stub embedding: %.0f ms, then %.0f ms until the last save was written\n", firstMs, ms(timer));
    const double vectorBytes = double(index.vectorCount()) * kDims * 4;

    std::vector<double> unchanged;
    for (int run = 0; run < 15; ++run) {
        timer.restart();
        index.refresh(QStringLiteral("stub"), embed, quiet);
        unchanged.push_back(ms(timer));
    }
    std::printf("refresh, nothing changed: median %.1f ms (target < 50 ms)\n", median(unchanged));

    std::vector<double> oneChanged, saving;
    embedded = 0;
    for (int run = 0; run < 7; ++run) {
        const QString path = notePath(root, run * 617 % kNotes);
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        QString text = QString::fromUtf8(f.readAll());
        f.close();
        text.insert(text.size() - 2, QStringLiteral(" ændret"));
        writeFile(path, text.toUtf8());
        timer.restart();
        index.refresh(QStringLiteral("stub"), embed, quiet);
        oneChanged.push_back(ms(timer));
        timer.restart();
        index.flush(); // the background save of the whole file
        saving.push_back(ms(timer));
    }
    std::printf("refresh, one note changed: median %.1f ms, %.1f passage(s) embedded each (target < 100 ms)\n",
                median(oneChanged), double(embedded) / double(oneChanged.size()));
    const double cacheBytes = double(QFileInfo(index.cacheFile()).size());
    std::printf("cache file: %.1f MB; saving it (in the background): median %.0f ms\n", cacheBytes / 1e6, median(saving));

    // Loading: the reader alone, then a new index that reads notes and cache.
    std::unordered_set<QString> wanted;
    for (const NoteIndex::Passage& p : index.passages())
        wanted.insert(p.indexed());
    {
        resetPeakMemory();
        const double before = residentMemory().first;
        timer.restart();
        const auto loaded = NoteIndexCache::load(index.cacheFile(), QStringLiteral("stub"),
                                                 [&](const QString& text) { return wanted.contains(text); });
        const double loadMs = ms(timer);
        const double peak = residentMemory().second - before;
        std::printf("loading the cache: %.0f ms, %zu vectors; peak memory %.0f MB = %.2f x the vectors (target < 1.5)\n",
                    loadMs, loaded ? loaded->size() : 0, peak / 1e6, peak / vectorBytes);
    }
    {
        NoteIndex second(root, cache);
        embedded = 0;
        timer.restart();
        second.refresh(QStringLiteral("stub"), embed, quiet);
        std::printf("first refresh of a new index with the cache: %.0f ms, %lld embedded\n", ms(timer),
                    static_cast<long long>(embedded));
    }

    // Searching: the index as built, the vector pass alone, and the plain
    // search that builds the keyword index and centres every vector per question.
    const std::vector<float> question = stubVector(kQuestion);
    std::vector<const float*> vectors;
    std::vector<QString> texts;
    for (const NoteIndex::Passage& p : index.passages()) {
        texts.push_back(p.indexed());
        vectors.push_back(index.vector(texts.back())->data());
    }
    const std::vector<float> mean = CentredSimilarity::mean(vectors, kDims);
    // Taken in turns, so that other work on the machine weighs on each alike.
    std::vector<double> searching, keywordsOnly, pass;
    size_t hits = 0;
    double firstSearch = 0;
    for (int run = 0; run < 21; ++run) {
        timer.restart();
        hits = index.search(kQuestion, question, 3, true).size();
        searching.push_back(ms(timer));
        if (run == 0)
            firstSearch = searching[0];
        timer.restart();
        index.search(kQuestion, std::nullopt, 3, true);
        keywordsOnly.push_back(ms(timer));
        timer.restart();
        const auto s = CentredSimilarity::similarities(vectors, question, mean);
        pass.push_back(ms(timer));
    }
    std::printf("search: median %.1f ms, first %.1f ms, %zu hits (target < 20 ms); without a question vector %.1f ms\n",
                median(searching), firstSearch, hits, median(keywordsOnly));
    const double passGBs = double(vectors.size()) * kDims * 4 / (median(pass) / 1e3) / 1e9;
    const double bandwidth = readBandwidth();
    std::printf("vector pass: median %.1f ms = %.1f GB/s, %.2f of the read bandwidth %.1f GB/s (target >= 0.5)\n",
                median(pass), passGBs, passGBs / bandwidth, bandwidth);

    std::vector<double> plain;
    for (int run = 0; run < 5; ++run) {
        timer.restart();
        const std::vector<double> keyword = KeywordIndex(texts).scores(kQuestion);
        const auto s = CentredSimilarity::similarities(vectors, question, CentredSimilarity::mean(vectors, kDims));
        hits = NoteIndex::rank(keyword, s, 3, true).size();
        plain.push_back(ms(timer));
    }
    std::printf("plain search (keyword index built and vectors centred per question): median %.0f ms\n", median(plain));
}

} // namespace

int main()
{
    TestEnv env;
    noteIndex(env);
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly)) // other work on the machine shows in the figures
        std::printf("load average: %s", load.readLine().constData());
}
