// Loading a note into an unshown text document and writing it back, against
// a plain fill of its lines and a bare walk over the document's fragments;
// and hostile 1 MB and 2 MB lines, whose time should grow with their size.
#include "text/NoteMarkdown.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>

namespace {

// Runs work three times and returns the fastest run in milliseconds, since other load on the
// machine can only make a run slower. Work must therefore be repeatable, and whatever it changes
// through its captures carries over from one run to the next.
double milliseconds(const std::function<void()>& work)
{
    double fastest = 1e12;
    for (int k = 0; k < 3; ++k) {
        const auto start = std::chrono::steady_clock::now();
        work();
        fastest = std::min(fastest,
                           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return fastest;
}

// About size units of every kind of block, with styles and links.
QString note(qsizetype size)
{
    // The fixed seed gives the same note on every run of the program, so figures from two runs can
    // be compared.
    std::mt19937 rng(3);
    const QStringList inline_ = {"plain", "**bold**", "*it*", "~~gone~~", "`co*de`", "[link](a b.md)", "[[Wiki]]",
                                 "æøå", "snake_case"};
    const auto line = [&] {
        QString s;
        for (int k = 0; k < 10; ++k)
            s += inline_[qsizetype(rng() % inline_.size())] + " ";
        return s.trimmed();
    };
    QString out;
    // The size is checked between blocks only, so the note may end up to one block longer than
    // asked.
    while (out.size() < size) {
        // Cases 0 to 4 get one draw in eight each; 5, 6 and 7 fall to default, so about three
        // blocks in eight are plain paragraphs.
        switch (rng() % 8) {
        case 0: out += "## " + line() + "\n\n"; break;
        case 1: out += "- " + line() + "\n\t- " + line() + "\n- [ ] " + line() + "\n- [x] " + line() + "\n\n"; break;
        case 2: out += "1. " + line() + "\n2. " + line() + "\n\n"; break;
        case 3: out += "> " + line() + "\n> " + line() + "\n\n"; break;
        case 4: out += "```py\nx = 1\nprint(x)\n```\n\n---\n\n| a | b |\n\n"; break;
        default: out += line() + "\n" + line() + "\n\n"; break;
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this when the application object is constructed, so it has to be set first. The
    // offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QString text = note(1'000'000);
    const QStringList lines = text.split(QLatin1Char('\n'));
    QTextDocument document;
    const double fill = milliseconds([&] {
        // Without clearing, the second and third runs would add to the lines of the run before.
        document.clear();
        QTextCursor cursor(&document);
        for (const QString& l : lines) {
            cursor.insertText(l);
            cursor.insertBlock();
        }
    });
    const double load = milliseconds([&] { NoteMarkdown::load(document, text); });
    // Summed over all three walks, so it is three times the units of one walk. It serves only to
    // give the walk a result that the exit code uses.
    qsizetype units = 0;
    // The walk and the write below both read the document that the last load left, so they must
    // stay between that load and the hostile ones.
    const double walk = milliseconds([&] {
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
            units += b.blockFormat().property(NoteMarkdown::noteBlock).toString().size();
            for (auto it = b.begin(); !it.atEnd(); ++it)
                units += it.fragment().text().size() + it.fragment().charFormat().anchorHref().size();
        }
    });
    QString written;
    const double write = milliseconds([&] { written = NoteMarkdown::markdown(document); });
    std::printf("1 MB note (%lld units)\n", static_cast<long long>(text.size()));
    std::printf("  read  %8.1f ms   plain fill %8.1f ms   ratio %.2f\n", load, fill, load / fill);
    std::printf("  write %8.1f ms   bare walk  %8.1f ms   ratio %.2f\n", write, walk, write / walk);

    std::printf("\n%-10s %12s %12s %8s\n", "hostile", "1 MB ms", "2 MB ms", "ratio");
    for (const char* unit : {"*", "a* ", "[", "[["}) {
        const QString u = QString::fromLatin1(unit);
        // Dividing by the unit's length keeps the lines equally long whatever the unit: "a* " is
        // repeated 333,333 times for 999,999 characters.
        const QString one = u.repeated(1'000'000 / u.size()), two = u.repeated(2'000'000 / u.size());
        const double a = milliseconds([&] { NoteMarkdown::load(document, one); });
        const double b = milliseconds([&] { NoteMarkdown::load(document, two); });
        // Twice the input should take about twice the time, a ratio near 2; quadratic work would
        // show as about 4.
        std::printf("%-10s %12.1f %12.1f %8.2f\n", unit, a, b, b / a);
    }
    // Exits with 1 if the walk met no text at all, which would make the figures above meaningless.
    return units == 0;
}
