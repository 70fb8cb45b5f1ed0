// Speed of reading notes into blocks and writing them back: MB/s for
// generated notes from 10 KB to 10 MB (the rate should not fall with size),
// and the time for one 1 MB line of text made to defeat a naive reader.
#include "notes/NoteDocument.h"

#include <QStringList>

#include <ctime>
#include <cstdio>
#include <functional>
#include <random>

namespace {

const QStringList words = {"note", "tekst", "møde", "plan", "idé", "kode", "side", "liste", "ord", "dag",
                           "and", "the", "with", "snake_case", "2*3", "(see)", "a.b", "x1", "ræv", "sol"};

QString sentence(std::mt19937& rng)
{
    QString out;
    const int count = std::uniform_int_distribution<int>(6, 16)(rng);
    for (int k = 0; k < count; ++k) {
        const QString& w = words[std::uniform_int_distribution<qsizetype>(0, words.size() - 1)(rng)];
        switch (std::uniform_int_distribution<int>(0, 11)(rng)) {
        case 0: out += "*" + w + "*"; break;
        case 1: out += "**" + w + "**"; break;
        case 2: out += "`" + w + "`"; break;
        case 3: out += "[" + w + "](https://example.org/" + w + ")"; break;
        case 4: out += "~~" + w + "~~"; break;
        case 5: out += "[[" + w + "]]"; break;
        default: out += w; break;
        }
        out += k + 1 < count ? " " : ".";
    }
    return out;
}

// A note of about size UTF-16 units: headings, paragraphs, lists, quotes, code.
QString note(qsizetype size, uint32_t seed)
{
    std::mt19937 rng(seed);
    QString out;
    while (out.size() < size) {
        switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
        case 0: out += "## " + sentence(rng) + "\n\n"; break;
        case 1:
        case 2:
            for (int k = 0; k < 4; ++k)
                out += QString(k % 2, QLatin1Char('\t')) + "- " + sentence(rng) + "\n";
            out += "\n";
            break;
        case 3: out += "1. " + sentence(rng) + "\n2. " + sentence(rng) + "\n\n"; break;
        case 4: out += "> " + sentence(rng) + "\n> " + sentence(rng) + "\n\n"; break;
        case 5: out += "```py\nx = 1\nprint(x)\n```\n\n"; break;
        default: out += sentence(rng) + "\n" + sentence(rng) + "\n\n"; break;
        }
    }
    return out;
}

// Processor time of this thread: the work runs on one thread, so on an idle
// machine this is the elapsed time, and on a busy one it leaves out the
// time the thread waited for a core.
double seconds(const std::function<void()>& work)
{
    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    const double start = now();
    work();
    return now() - start;
}

// The best of a few runs, so that one slow run does not decide.
double best(int runs, const std::function<void()>& work)
{
    double fastest = 1e9;
    for (int k = 0; k < runs; ++k)
        fastest = std::min(fastest, seconds(work));
    return fastest;
}

} // namespace

int main()
{
    std::printf("%-10s %14s %14s\n", "note", "read MB/s", "write MB/s");
    for (const qsizetype size : {10'000, 100'000, 1'000'000, 10'000'000}) {
        const QString text = note(size, 17);
        const double megabytes = double(text.toUtf8().size()) / 1e6;
        const int runs = size >= 10'000'000 ? 1 : 5;
        QList<NoteBlock> blocks;
        const double read = best(runs, [&] { blocks = NoteDocument::blocks(text); });
        QString written;
        const double write = best(runs, [&] { written = NoteDocument::markdown(blocks); });
        std::printf("%-10.2f %14.1f %14.1f\n", megabytes, megabytes / read, megabytes / write);
    }

    std::printf("\n%-28s %10s %10s\n", "1 MB line", "read ms", "write ms");
    std::mt19937 rng(5);
    QString backticks;
    while (backticks.size() < 1'000'000)
        backticks += QString(std::uniform_int_distribution<int>(1, 40)(rng), QLatin1Char('`')) + "a";
    const std::pair<const char*, QString> lines[] = {
        {"\"[\"", QString(1'000'000, QLatin1Char('['))},
        {"\"[[a \"", QStringLiteral("[[a ").repeated(250'000)},
        {"\"a* \"", QStringLiteral("a* ").repeated(333'334)},
        {"\"[a](\"", QStringLiteral("[a](").repeated(250'000)},
        {"\"<a:\"", QStringLiteral("<a:").repeated(333'334)},
        {"\"*a _\"", QStringLiteral("*a _").repeated(250'000)},
        {"\"**a \" then \" a*\"", QStringLiteral("**a ").repeated(125'000) + QStringLiteral(" a*").repeated(166'667)},
        {"varied backtick runs", backticks},
    };
    for (const auto& [name, line] : lines) {
        QList<NoteBlock> blocks;
        const double read = seconds([&] { blocks = NoteDocument::blocks(line); });
        const double write = seconds([&] { NoteDocument::markdown(blocks); });
        std::printf("%-28s %10.1f %10.1f\n", name, read * 1e3, write * 1e3);
    }
    return 0;
}
