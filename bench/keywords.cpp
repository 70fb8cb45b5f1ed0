// Keyword search over 10,000 memory-like short texts. The memory store builds
// a fresh index for every search, so the figure that counts is build + score.
#include "assistant/KeywordIndex.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Each text is one subject, verb, object and tail joined in that order, so 8 x 10 x 20 x 8 =
// 12,800 different texts are possible.
const char* const subjects[] = {"Jeg", "Min kone", "Min søn Peter", "Mormor", "Chefen", "Naboen", "Vi", "Lægen"};
const char* const verbs[] = {"kan godt lide", "hader", "spiser", "drikker", "besøger", "arbejder med",
                             "holder af", "køber", "læser om", "taler med"};
const char* const objects[] = {
    "kaffe med mælk", "grøn te", "rugbrød med leverpostej", "cykelture i skoven", "Nørre Snede",
    "møder om mandagen", "bøger af Karen Blixen", "e-mails fra banken", "fodbold på tv", "æblekage",
    "lærerne på skolen", "bilerne i garagen", "huset i Århus", "hunden Bella", "Python og C++",
    "tandlægen kl. 14", "sommerhuset ved Løkken", "vinterbadning", "jazzmusik", "koncerter i Tivoli"};
// A tail brings its own leading space, and the empty one ends the text right after the object, so
// memories() adds no space before it.
const char* const tails[] = {"", " om morgenen", " hver weekend", " siden 2019", " når det regner",
                             " – især om vinteren", " (det er vigtigt)", " sammen med børnene"};

// The seed is fixed, so runs of one build search the same texts. Draws are independent, so a text
// can occur more than once.
std::vector<QString> memories(int count)
{
    std::mt19937 random(7);
    // Takes the array by reference, since std::size needs its length and a decayed pointer has
    // none.
    auto pick = [&](const auto& list) { return list[random() % std::size(list)]; };
    std::vector<QString> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        out.push_back(QString::fromUtf8(pick(subjects)) + u' ' + QString::fromUtf8(pick(verbs)) + u' '
                      + QString::fromUtf8(pick(objects)) + QString::fromUtf8(pick(tails)) + u'.');
    return out;
}

// Returns the rounds' times in ascending order, which print() relies on to read its figures by
// position.
template <typename F>
std::vector<double> timesMs(int rounds, F f)
{
    std::vector<double> out;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        f();
        out.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Needs a sorted list with at least one time. With 200 times the median is ms[100] and the p90
// ms[180].
void print(const char* what, const std::vector<double>& ms)
{
    std::printf("%-34s median %7.3f ms   min %7.3f ms   p90 %7.3f ms\n", what, ms[ms.size() / 2], ms.front(),
                ms[ms.size() * 9 / 10]);
}

} // namespace

int main()
{
    const std::vector<QString> texts = memories(10000);
    const QString queries[] = {
        QStringLiteral("Hvad kan jeg godt lide at drikke om morgenen?"),
        QStringLiteral("Hvornår skal jeg til tandlægen?"),
        QStringLiteral("Hvad hedder hunden?"),
        QStringLiteral("bøger Karen Blixen"),
        QStringLiteral("Hvor ligger sommerhuset?"),
    };
    size_t terms = 0;
    for (const QString& t : texts)
        terms += size_t(KeywordIndex::terms(t).size());
    std::printf("keyword search: %zu texts, %zu terms, %zu queries\n", texts.size(), terms, std::size(queries));

    // Collects something from every result and is printed at the end, so the compiler cannot drop
    // the timed work as unused.
    double sink = 0;
    const int rounds = 40;
    // Ten untimed searches first, so that first-use costs such as cold caches stay out of the
    // figures.
    for (int warm = 0; warm < 10; ++warm)
        sink += double(KeywordIndex(texts).scores(queries[0]).size());
    // Includes scoring a one-letter query, so the figure is slightly more than the build alone.
    print("build index", timesMs(rounds, [&] { sink += double(KeywordIndex(texts).scores(u"x").size()); }));
    const KeywordIndex index(texts);
    // The counter q lives in the lambda and carries over between rounds: 40 x 5 = 200 rounds give
    // each query 40 turns.
    print("score one query (index built)", timesMs(rounds * int(std::size(queries)), [&, q = 0]() mutable {
        const auto s = index.scores(queries[q++ % std::size(queries)]);
        sink += s[0];
    }));
    // Same rotation, but the index is constructed inside the timed call.
    print("search = build + score", timesMs(rounds * int(std::size(queries)), [&, q = 0]() mutable {
        const auto s = KeywordIndex(texts).scores(queries[q++ % std::size(queries)]);
        sink += s[0];
    }));
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly)) // other work on the machine shows in the figures
        std::printf("load average: %s", load.readLine().constData());
    std::printf("(checksum %g)\n", sink);
}
