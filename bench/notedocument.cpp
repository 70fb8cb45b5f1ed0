// Speed of reading notes into blocks and writing them back: MB/s for
// generated notes from 10 KB to 10 MB (the rate should not fall with size),
// the time for one 1 MB line of text made to defeat a naive reader, and the
// time and peak memory of notes up to the largest the index reads, hostile
// and ordinary, each read in a process of its own.
#include "notes/NoteDocument.h"
#include "notes/NoteFiles.h"

#include "ProcessMemory.h"

#include <QStringList>

#include <ctime>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

struct Figures {
    double readSeconds = 0, writeSeconds = 0;
    double readPeakMB = 0; // the process after reading: the note's text and its blocks
    double peakMB = 0;     // and after writing: the written text too
};

// Reads and writes the note make() gives in a child process, so that the
// peak resident memory is this case's alone.
std::optional<Figures> inChild(const std::function<QString()>& make)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const QString text = make();
        Figures f;
        QList<NoteBlock> blocks;
        f.readSeconds = seconds([&] { blocks = NoteDocument::blocks(text); });
        f.readPeakMB = double(ProcessMemory::statusKB("VmHWM:")) / 1024.0;
        f.writeSeconds = seconds([&] { NoteDocument::markdown(blocks); });
        const bool sent = ::write(fds[1], &f, sizeof f) == ssize_t(sizeof f);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    Figures f;
    const bool got = child > 0 && ::read(fds[0], &f, sizeof f) == ssize_t(sizeof f);
    ::close(fds[0]);
    rusage usage {};
    int status = 0;
    if (child > 0)
        ::wait4(child, &status, 0, &usage);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    f.peakMB = double(usage.ru_maxrss) / 1024.0;
    return f;
}

// bytes of text repeating piece.
QString repeated(const char* piece, qsizetype bytes)
{
    const QString p = QString::fromLatin1(piece);
    return p.repeated(bytes / p.size());
}

void largeNotes()
{
    std::printf("%-18s %5s %7s %9s %10s %7s %10s %8s %12s\n", "large note", "MB", "read s", "read MB/s", "read peak",
                "write s", "peak MB", "x note", "x above empty");
    const struct {
        const char* name;
        std::function<QString(qsizetype)> make;
    } kinds[] = {
        {"\"*a\"", [](qsizetype bytes) { return repeated("*a", bytes); }},
        {"\"[\"", [](qsizetype bytes) { return repeated("[", bytes); }},
        {"ordinary Markdown", [](qsizetype bytes) { return note(bytes, 23); }},
    };
    // The process before it reads anything: the last column leaves it out.
    const std::optional<Figures> empty = inChild([] { return QString(); });
    const double emptyMB = empty ? empty->peakMB : 0;
    if (empty)
        std::printf("%-18s %5s %7s %9s %10.0f %7s %10.0f\n", "(empty)", "0", "", "", empty->readPeakMB, "", empty->peakMB);
    for (const auto& kind : kinds)
        for (const qsizetype bytes : {qsizetype(1) << 20, qsizetype(8) << 20, qsizetype(NoteFiles::maxBytes)}) {
            // The sizes are of the UTF-8 file; the ordinary notes hold a few
            // letters of two bytes, so they are made a little shorter.
            const std::optional<Figures> f = inChild([&] {
                QString text = kind.make(bytes);
                while (text.toUtf8().size() > bytes)
                    text.chop(text.size() / 50 + 1);
                return text;
            });
            const double megabytes = double(bytes) / double(1 << 20);
            if (!f) {
                std::printf("%-18s %5.0f %7s\n", kind.name, megabytes, "failed");
                continue;
            }
            std::printf("%-18s %5.0f %7.2f %9.1f %10.0f %7.2f %10.0f %8.1f %12.1f\n", kind.name, megabytes,
                        f->readSeconds, megabytes / f->readSeconds, f->readPeakMB, f->writeSeconds, f->peakMB,
                        f->peakMB / megabytes, (f->peakMB - emptyMB) / megabytes);
            std::fflush(stdout);
        }
}

} // namespace

int main()
{
    // First, while this process is small: each child starts as a copy of it.
    largeNotes();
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
