// Figures for the notes: the notes index over 5,000 generated notes of
// 50,000 passages, embedded by a stub that returns 1,536 values (refreshing,
// searching, and the cache's size, saving and loading); then the notes page:
// the sidebar's reload of 5,000 notes in 550 folders beside a plain walk of
// that tree, searching them and 2,000 conversations, and an edit of a 1 MB note.
#include "BenchText.h"
#include "ReadBandwidth.h"
#include "TestEnv.h"
#include "assistant/CentredSimilarity.h"
#include "assistant/KeywordIndex.h"
#include "notes/NoteIndex.h"
#include "notes/NoteIndexCache.h"
#include "assistant/ConversationStore.h"
#include "models/Background.h"
#include "models/ChatModel.h"
#include "models/NotesModel.h"
#include "models/SpeechModel.h"
#include "widgets/notes/NoteEditor.h"
#include "widgets/shell/Sidebar.h"

#include <QApplication>
#include <QDirIterator>
#include <QLineEdit>
#include <QThread>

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

// Shared by the index half and the page half, which lay the notes out in different folders.
constexpr int kNotes = 5000;
// Length of each stub vector. At 4 bytes a float one vector takes 6,144 bytes, which the size and
// bandwidth figures below build on.
constexpr int kDims = 1536;
const QString kQuestion = QStringLiteral("hvornår skal min bror til tandlæge efter ferie");

// Takes its own copy, so the caller's runs keep their order. The list must not be empty; the
// callers pass odd counts, so the middle element is the exact median (index 10 of 21).
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Goes through nanoseconds because elapsed() counts whole milliseconds, too coarse for the shorter
// figures.
double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// A note of ten passages of two paragraphs of 45 to 60 words, a heading now
// and then: a third paragraph would pass the word limit.
QString noteText(std::mt19937& random)
{
    QString text;
    for (int passage = 0; passage < 10; ++passage) {
        // About one passage in three gets a heading.
        if (random() % 3 == 0)
            text += QStringLiteral("## ") + BenchText::sentence(random, 2) + QStringLiteral("\n\n");
        // Adds 0 to 15 to 45, so two blocks make 90 to 120 words.
        for (int block = 0; block < 2; ++block)
            text += BenchText::sentence(random, 45 + int(random() % 16)) + QStringLiteral("\n\n");
    }
    return text;
}

// Puts 100 notes in each folder: note 1234 becomes "Mappe 12/Note 1234.md", and 5,000 notes fill
// folders 0 to 49.
QString notePath(const QString& root, int i) { return root + QStringLiteral("/Mappe %1/Note %2.md").arg(i / 100).arg(i); }

// Seeds the generator with a hash of the text, so the same text gets the same vector wherever it
// is embedded, while different texts get unrelated ones. No model is needed, and the cost of a
// real embedding stays out of the timings.
std::vector<float> stubVector(const QString& text)
{
    std::mt19937 random(uint32_t(NoteIndexCache::fnv1a(text.toUtf8())));
    std::vector<float> v(kDims);
    // Reads the 32 random bits as a signed number and divides by 2^31, which spreads the values
    // over -1 to 1: 1073741824 becomes 0.5.
    for (float& x : v)
        x = float(int32_t(random())) / 2147483648.0f;
    return v;
}

// Resident memory now and at its peak since the last reset, in bytes.
std::pair<double, double> residentMemory()
{
    // Linux only. If the file can't be opened, both figures stay 0.
    QFile status(QStringLiteral("/proc/self/status"));
    double now = 0, peak = 0;
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n')) {
            // Both labels looked for are six characters long and followed by a tab, so the number
            // starts after the seventh: "VmRSS:\t  2048 kB" gives 2048. Other lines are parsed
            // too, but their result is dropped.
            const double kb = line.mid(7).trimmed().split(' ').first().toDouble();
            if (line.startsWith("VmRSS:"))
                now = kb * 1024;
            if (line.startsWith("VmHWM:"))
                peak = kb * 1024;
        }
    return {now, peak};
}

// Writing 5 to this file makes Linux set the peak (VmHWM) back to the present resident size, so a
// later reading covers only what came in between.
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

    // Counts the calls of the stub across every index that uses it. It is set to 0 before each
    // part that reports it.
    int64_t embedded = 0;
    const NoteIndex::Embed embed = [&](const QString& text) {
        ++embedded;
        return stubVector(text);
    };
    const NoteIndex::Progress quiet = [](int64_t, int64_t) {};
    NoteIndex index(root, cache);
    QElapsedTimer timer;
    timer.start();
    // The refresh is timed apart from the flush after it, so the wait for the background save
    // appears as a figure of its own.
    index.refresh(QStringLiteral("stub"), embed, quiet);
    const double firstMs = ms(timer);
    timer.restart();
    index.flush();
    std::printf("notes index: %d notes, %zu passages, %zu vectors of %d values (%.0f MB)\n", kNotes, index.count(),
                index.vectorCount(), kDims, double(index.vectorCount()) * kDims * 4 / 1e6);
    std::printf("first refresh, stub embedding: %.0f ms, then %.0f ms until the last save was written\n", firstMs, ms(timer));
    // The plain size of the vectors, against which the peak memory of loading the cache is
    // measured further down.
    const double vectorBytes = double(index.vectorCount()) * kDims * 4;

    std::vector<double> unchanged;
    // The notes are untouched between these runs, so they time only the work of finding that
    // nothing changed.
    for (int run = 0; run < 15; ++run) {
        timer.restart();
        index.refresh(QStringLiteral("stub"), embed, quiet);
        unchanged.push_back(ms(timer));
    }
    std::printf("refresh, nothing changed: median %.1f ms (target < 50 ms)\n", median(unchanged));

    std::vector<double> oneChanged, saving;
    embedded = 0;
    for (int run = 0; run < 7; ++run) {
        // A stride of 617 picks seven different notes, 0, 617 and so on up to 3702, each in
        // another folder.
        const QString path = notePath(root, run * 617 % kNotes);
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        QString text = QString::fromUtf8(f.readAll());
        f.close();
        // Each generated note ends in two newlines, so this puts the new word at the end of the
        // last paragraph and leaves the earlier passages as they were.
        text.insert(text.size() - 2, QStringLiteral(" ændret"));
        writeFile(path, text.toUtf8());
        timer.restart();
        index.refresh(QStringLiteral("stub"), embed, quiet);
        oneChanged.push_back(ms(timer));
        // Waiting for the save here also keeps it from running into the timed refresh of the next
        // round.
        timer.restart();
        index.flush(); // the background save of the whole file
        saving.push_back(ms(timer));
    }
    // The counter ran over all seven rounds, so it is divided by their number.
    std::printf("refresh, one note changed: median %.1f ms, %.1f passage(s) embedded each (target < 100 ms)\n",
                median(oneChanged), double(embedded) / double(oneChanged.size()));
    const double cacheBytes = double(QFileInfo(index.cacheFile()).size());
    std::printf("cache file: %.1f MB; saving it (in the background): median %.0f ms\n", cacheBytes / 1e6, median(saving));

    // Loading: the reader alone, then a new index that reads notes and cache.
    std::unordered_set<QString> wanted;
    // The texts the index now holds. The load below asks for each text whether it is wanted, and
    // the set keeps that question cheap.
    for (const NoteIndex::Passage& p : index.passages())
        wanted.insert(p.indexed());
    {
        // The reset must come before the reading of the present size: the peak then starts from
        // that size, and subtracting it leaves what the loading itself added. The block frees the
        // loaded vectors before the next measurement.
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
        // Starts with nothing in memory but the same notes and cache folder, so the number
        // embedded shows how many passages the cache did not supply.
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
    // Holds addresses rather than copies, so the vectors they point to must stay in place until
    // the last search below.
    std::vector<const float*> vectors;
    std::vector<QString> texts;
    for (const NoteIndex::Passage& p : index.passages()) {
        texts.push_back(p.indexed());
        // Filled in step with texts, so one position means the same passage in both; the ranking
        // of the plain search needs its two score lists to line up. The result is used unchecked,
        // so every passage must have a vector.
        vectors.push_back(index.vector(texts.back())->data());
    }
    // Computed once outside the timed pass, which then measures the similarities alone. The plain
    // search below computes it anew inside its timing.
    const std::vector<float> mean = CentredSimilarity::mean(vectors, kDims);
    // Taken in turns, so that other work on the machine weighs on each alike.
    std::vector<double> searching, keywordsOnly, pass;
    size_t hits = 0;
    double firstSearch = 0;
    for (int run = 0; run < 21; ++run) {
        timer.restart();
        hits = index.search(kQuestion, question, 3, true).size();
        searching.push_back(ms(timer));
        // Reported beside the median, so that a one-off cost of the first search would show.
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
    // Bytes read divided by seconds, the median being in milliseconds. For example, 50,000 vectors
    // are 307.2 MB, and a pass of 10 ms would be 30.7 GB/s.
    const double passGBs = double(vectors.size()) * kDims * 4 / (median(pass) / 1e3) / 1e9;
    const double bandwidth = readBandwidth();
    std::printf("vector pass: median %.1f ms = %.1f GB/s, %.2f of the read bandwidth %.1f GB/s (target >= 0.5)\n",
                median(pass), passGBs, passGBs / bandwidth, bandwidth);

    std::vector<double> plain;
    for (int run = 0; run < 5; ++run) {
        timer.restart();
        const std::vector<double> keyword = KeywordIndex(texts).scores(kQuestion);
        const auto s = CentredSimilarity::similarities(vectors, question, CentredSimilarity::mean(vectors, kDims));
        // Ranks with the same limit of 3 as the indexed search, so the two timings answer the same
        // question.
        hits = NoteIndex::rank(keyword, s, 3, true).size();
        plain.push_back(ms(timer));
    }
    std::printf("plain search (keyword index built and vectors centred per question): median %.0f ms\n", median(plain));
}

// 5,000 notes of 5 kB in 550 folders: 50 top folders of 10 subfolders each.
int writeNotesTree(const QString& root)
{
    // Counts top folders as well as subfolders: the first subfolder of each top folder adds 2, the
    // other nine add 1, which makes 50 x 11 = 550.
    int folders = 0;
    for (int top = 0; top < 50; ++top)
        for (int sub = 0; sub < 10; ++sub) {
            QDir().mkpath(root + QStringLiteral("/Emne %1/Del %2").arg(top).arg(sub));
            folders += sub == 0 ? 2 : 1;
        }
    for (int i = 0; i < kNotes; ++i) {
        // Cycles through the top folders first and moves to the next subfolder after every 50
        // notes. Note 1234 lands in "Emne 34/Del 4", since 1234 / 50 is 24 and 24 % 10 is 4. The
        // pattern repeats after 500 notes, so each subfolder gets ten.
        const QString path = root + QStringLiteral("/Emne %1/Del %2/Note %3.md").arg(i % 50).arg(i / 50 % 10).arg(i);
        writeFile(path, BenchText::text(5000, uint32_t(i)));
    }
    return folders;
}

// 2,000 conversations of 20 kB.
void writeConversations()
{
    const ConversationStore store(ConversationStore::defaultFolder());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 2000; ++i) {
        StoredConversation c;
        c.id = QUuid::createUuid();
        c.title = QStringLiteral("Samtale %1").arg(i);
        // Each conversation is a second older than the one before, so no two share a time and
        // number 0 is the newest.
        c.created = c.updated = now.addSecs(-i);
        for (int turn = 0; turn < 4; ++turn) {
            StoredConversation::Turn t;
            t.role = turn % 2 ? StoredConversation::Turn::Role::assistant : StoredConversation::Turn::Role::user;
            // Seeds start at 100,000, past the 0 to 4,999 used for the notes, and i * 4 + turn
            // gives every turn its own.
            t.text = QString::fromUtf8(BenchText::text(5000, uint32_t(100000 + i * 4 + turn)));
            c.turns.push_back(t);
        }
        store.save(c);
    }
}

// Keeps the event loop turning while it waits, because results queued for the GUI thread would
// otherwise never arrive. Gives up after 60 seconds and returns false.
bool waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void notesPage()
{
    const QString root = NoteStore::defaultRoot();
    const int folders = writeNotesTree(root);
    writeConversations();
    // The loader returns null, so the page runs without a language model.
    ChatModel chat([](const QString&, WeightFormat) -> std::shared_ptr<Redor> { return nullptr; });
    SpeechModel speech;
    NotesModel notes;
    Sidebar sidebar(notes, chat, speech);
    sidebar.resize(280, 800);
    sidebar.show();
    // Lets the first showing of the sidebar finish before the timing starts.
    QCoreApplication::processEvents();

    std::vector<double> walks, reloads, trees;
    QElapsedTimer timer;
    // The three measurements take turns within each run, so a spell of other load falls on all of
    // them and the ratio suffers less.
    for (int run = 0; run < 9; ++run) {
        timer.restart();
        int files = 0;
        // Lists folders as well as files, as a reader of the tree must. The iterator moves on in
        // the loop header.
        for (QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++files;
        walks.push_back(ms(timer));
        timer.restart();
        notes.refreshFromDisk(); // the tree read again, and the sidebar rebuilt from it
        reloads.push_back(ms(timer));
        timer.restart();
        const auto tree = notes.store().tree();
        trees.push_back(ms(timer));
    }
    std::printf("\nsidebar reload, %d notes in %d folders: median %.1f ms (reading the tree alone %.1f ms); plain QDir "
                "walk %.1f ms; ratio %.2f (target <= 2)\n",
                kNotes, folders, median(reloads), median(trees), median(walks), median(reloads) / median(walks));

    // Typing a query: the time each keystroke takes on the GUI thread, and
    // until both halves of the results are shown.
    const QString query = QStringLiteral("hvornår ferie");
    std::vector<double> keystrokes, searches;
    for (int run = 0; run < 5; ++run) {
        // Each run starts from an empty field, so that its first letter is a new query again.
        sidebar.searchField()->clear();
        QCoreApplication::processEvents();
        double slowest = 0;
        timer.restart();
        QElapsedTimer whole;
        whole.start();
        // Sets the field to a prefix one letter longer each time, 13 in all, and keeps only the
        // slowest: a single slow key is what a user would notice.
        for (qsizetype length = 1; length <= query.size(); ++length) {
            timer.restart();
            sidebar.searchField()->setText(query.left(length));
            slowest = std::max(slowest, ms(timer));
        }
        // The order matters: first the results must be on show, then the background work must end,
        // and then the events it queued for this thread must be handled before the clock is read.
        waitUntil([&] { return sidebar.model()->showsResults(); });
        Background::waitForIdle();
        QCoreApplication::processEvents();
        searches.push_back(ms(whole));
        keystrokes.push_back(slowest);
    }
    std::printf("search of %d notes (%.0f MB) and 2,000 conversations (%.0f MB): median %.0f ms after the last key "
                "(target < 500 ms); slowest keystroke on the GUI thread median %.2f ms (target <= 5 ms); %d workers\n",
                kNotes, kNotes * 5000 / 1e6, 2000 * 20000 / 1e6, median(searches), median(keystrokes),
                Background::pool().maxThreadCount());
    std::vector<double> notesOnly;
    size_t noteHits = 0;
    for (int run = 0; run < 5; ++run) {
        timer.restart();
        // Calls the search directly, without the sidebar or the conversations, to show the notes'
        // share of the time above.
        noteHits = notes.search(query).size();
        notesOnly.push_back(ms(timer));
    }
    std::printf("of which the notes alone (on all workers): median %.0f ms, %zu hits\n", median(notesOnly), noteHits);

    // An edit of a 1 MB note and its word count, as the editor makes them.
    const QString big = root + QStringLiteral("/big.md");
    // Written only now, so the large note doesn't count in the reload and search figures above.
    writeFile(big, BenchText::text(1 << 20, 7));
    notes.setSelection(Destination::note(big));
    QString text = notes.text();
    std::vector<double> edits;
    int words = 0;
    for (int run = 0; run < 21; ++run) {
        // Appends a space and a letter by turns, so the text differs in every run and each letter
        // starts a new word. This happens before the clock restarts, so only the edit and the
        // count are timed.
        text.append(run % 2 ? QStringLiteral("a") : QStringLiteral(" "));
        timer.restart();
        notes.edit(text);
        words = NoteEditor::wordCount(notes.text());
        edits.push_back(ms(timer));
    }
    std::printf("edit plus word count of a %.1f MB note (%d words): median %.2f ms (target < 2 ms)\n",
                double(text.toUtf8().size()) / 1e6, words, median(edits));
    // Kept out of the timing above, which covers no writing to disk.
    notes.save();
}

} // namespace

int main(int argc, char** argv)
{
    // A platform chosen by the caller is kept. The variable must be set before the QApplication
    // below is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application, so it is destroyed after it and its folder outlasts
    // everything that uses it.
    TestEnv env;
    QApplication app(argc, argv);
    noteIndex(env);
    notesPage();
    QFile load(QStringLiteral("/proc/loadavg"));
    // The line read keeps its own newline, so the format has none. Where the file doesn't exist,
    // the figure is left out.
    if (load.open(QIODevice::ReadOnly)) // other work on the machine shows in the figures
        std::printf("load average: %s", load.readLine().constData());
}
