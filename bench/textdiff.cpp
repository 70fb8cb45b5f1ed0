// Speed of the word-level diff and peak memory of the diff and of the
// punctuation transfer. Each memory case runs in a child process of its own,
// so that its high-water mark is not hidden by an earlier case.
#include "assistant/SpeechText.h"
#include "assistant/TextDiff.h"
#include "base/CommonSubsequence.h"

#include <QHash>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A small set on purpose of use: one to three of these give at most 20 + 400 + 8000 = 8420
// different words, so long texts repeat many of them.
const QStringList syllables = {"hus", "bil", "sko", "ven", "dag", "let", "mør", "kø", "ræv", "and", "er", "en",
                               "lig", "hed", "ning", "sol", "træ", "vej", "by", "ø"};

QString randomWord(std::mt19937& rng)
{
    QString w;
    const int parts = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int k = 0; k < parts; ++k)
        w += syllables[std::uniform_int_distribution<qsizetype>(0, syllables.size() - 1)(rng)];
    return w;
}

QStringList randomWords(std::mt19937& rng, int count)
{
    QStringList words;
    for (int k = 0; k < count; ++k) {
        QString w = randomWord(rng);
        // Every ninth word ends in a comma, except that every 27th ends in a full stop: words 8
        // and 17 get commas and word 26 the stop.
        if (k % 9 == 8)
            w += k % 27 == 26 ? "." : ",";
        words.append(w);
    }
    return words;
}

// A copy with the given share of its words replaced by others.
QStringList changed(std::mt19937& rng, QStringList words, double share)
{
    // Rounded down: 2000 words at 0.05 give 100 replacements. Positions are drawn with repetition,
    // so slightly fewer words may differ, and a replaced word loses its comma or full stop. The
    // list is a copy, so the caller's words stay as they were.
    const int changes = int(words.size() * share);
    for (int k = 0; k < changes; ++k)
        words[std::uniform_int_distribution<qsizetype>(0, words.size() - 1)(rng)] = randomWord(rng);
    return words;
}

// The plain table walk, to show that the bounded one gives the same path.
std::vector<CommonSubsequence::Step> plainWalk(const std::vector<int>& a, const std::vector<int>& b)
{
    using CommonSubsequence::Step;
    const std::size_t n = a.size(), m = b.size();
    // at(i, j) is the length of the longest common subsequence of a from i on and b from j on. The
    // extra row and column stay 0 for the empty rests, and filling from the end means the three
    // cells each one needs are ready. The size grows with n times m, so only the 2000-word texts
    // go through here.
    std::vector<int> L((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> int& { return L[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    std::vector<Step> steps;
    // Walks from the start until both lists are used up, so each element of a and b is covered by
    // exactly one step.
    for (std::size_t i = 0, j = 0; i < n || j < m;) {
        if (i < n && j < m && a[i] == b[j]) {
            steps.push_back(Step::both);
            ++i, ++j;
        } else if (i == n || (j < m && at(i, j + 1) >= at(i + 1, j))) {
            // A tie goes to the column, and the bounded walk must choose alike for the paths to
            // compare equal: a = {1} and b = {2} give column, then row.
            steps.push_back(Step::column);
            ++j;
        } else {
            steps.push_back(Step::row);
            ++i;
        }
    }
    return steps;
}

// Gives each distinct token a number in order of first sight, starting at 0. Both texts must be
// passed the same table, or equal tokens would get different numbers and the walks would compare
// nonsense.
std::vector<int> tokenIds(const QString& text, QHash<QString, int>& ids)
{
    std::vector<int> out;
    for (const QString& t : TextDiff::tokens(text)) {
        auto it = ids.constFind(t);
        if (it == ids.constEnd())
            it = ids.insert(t, int(ids.size()));
        out.push_back(it.value());
    }
    return out;
}

double milliseconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void speed()
{
    std::mt19937 rng(1);
    const QStringList words = randomWords(rng, 2000);
    const QString original = words.join(' ');
    const QString revised = changed(rng, words, 0.05).join(' ');
    std::vector<double> times;
    std::size_t changes = 0;
    // Both the diff and the reading of its changes are timed; the texts are built beforehand.
    for (int run = 0; run < 15; ++run)
        times.push_back(milliseconds([&] { changes = TextDiff(original, revised).changes().size(); }));
    // After sorting, the front is the best time and index 7 of the 15 is the median.
    std::sort(times.begin(), times.end());
    QHash<QString, int> ids;
    const std::vector<int> a = tokenIds(original, ids), b = tokenIds(revised, ids);
    // Compares the paths step by step, which is stricter than comparing their lengths, as several
    // paths can be equally long.
    const bool samePath = CommonSubsequence::walk(a, b) == plainWalk(a, b);
    std::printf("diff of two 2000-word texts, 5%% of words changed (%zu x %zu tokens, %zu changes): "
                "median %.2f ms, best %.2f ms; same path as the plain table: %s\n",
                a.size(), b.size(), changes, times[times.size() / 2], times.front(), samePath ? "yes" : "NO");
    const double similarity = milliseconds([&] { TextDiff::similarity(original, revised); });
    std::printf("similarity of the same texts: %.2f ms\n", similarity);
}

// Runs work in a child process and prints its peak resident memory.
void peak(const char* label, const std::function<void()>& work)
{
    std::printf("%-56s", label);
    // Must come before the fork: the child would otherwise inherit the buffered label and print it
    // a second time.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        work();
        // _exit does not flush stdio, so the child's timing text has to be pushed out by hand.
        // _exit is used so that the child does not run the exit handlers it inherited from the
        // parent.
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    // Waits for this child and gets the usage of it alone, which keeps the cases apart. On Linux
    // ru_maxrss is in KB, so dividing by 1024 below gives MB.
    wait4(child, &status, 0, &usage);
    std::printf("peak %6.1f MB%s\n", double(usage.ru_maxrss) / 1024.0,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : " (child failed)");
}

void memory(int words)
{
    // Seeds anew on each call, so every case of a given size gets the same first text. The second
    // is either that text with 5% of its words replaced or one drawn independently.
    const auto texts = [words](bool related) {
        std::mt19937 rng(2);
        const QStringList a = randomWords(rng, words);
        return std::pair(a.join(' '), (related ? changed(rng, a, 0.05) : randomWords(rng, words)).join(' '));
    };
    // Runs inside the child and leaves the line open; the parent adds the peak to it once the
    // child has ended.
    const auto timed = [](const char* what, const std::function<void()>& work) {
        std::printf("%6.0f ms %-8s ", milliseconds(work), what);
    };
    char label[128];
    std::snprintf(label, sizeof label, "%d-word texts alone (baseline)", words);
    // Builds the texts and nothing more, to show how much of the other peaks is the input itself.
    // The blanks stand in for the time column.
    peak(label, [&] {
        texts(false);
        std::printf("%18s", "");
    });
    for (const bool related : {true, false}) {
        const char* kind = related ? "5% changed" : "unrelated";
        std::snprintf(label, sizeof label, "diff of two %d-word texts, %s", words, kind);
        peak(label, [&] {
            // The texts are made in the child but outside the timed call: they count towards the
            // peak, not towards the time.
            const auto [a, b] = texts(related);
            timed("diff", [&] { TextDiff(a, b); });
        });
        std::snprintf(label, sizeof label, "punctuation transfer, %d words, %s", words, kind);
        peak(label, [&] {
            const auto [a, b] = texts(related);
            timed("transfer", [&] { SpeechText::transferPunctuation(a, b); });
        });
    }
}

} // namespace

int main()
{
    speed();
    // Rising sizes show how the peak grows with the length of the texts.
    memory(2000);
    memory(20000);
    memory(100000);
    return 0;
}
