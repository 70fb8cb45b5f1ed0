#pragma once

#include "SeededRandom.h"

#include <QString>
#include <QStringList>

// Markdown of the notes' dialect, line by line: every kind of block, markers
// that pair and that do not, escapes, links, wiki links and raw lines.
class MarkdownMaker {
public:
    explicit MarkdownMaker(SeededRandom& r) : r_(r) {}

    QString note()
    {
        QStringList lines;
        if (r_.chance(10))
            lines << "---" << "title: x" << "---";
        const int count = 1 + r_.below(12);
        for (int k = 0; k < count; ++k)
            block(lines);
        return lines.join(QLatin1Char('\n')) + (r_.chance(50) ? "\n" : "");
    }

private:
    void block(QStringList& lines)
    {
        switch (r_.below(12)) {
        case 0:
        case 1:
            lines << text();
            while (r_.chance(30))
                lines << continuation() + text();
            break;
        case 2: {
            const int levels = 1 + r_.below(3);
            for (int k = r_.below(4); k >= 0; --k) {
                const QString indent = QString(r_.below(levels) * 2, QLatin1Char(' '));
                lines << indent + r_.pick<QString>({"- ", "* ", "+ ", "1. ", "7) ", "- [ ] ", "* [x] ", "- [X] "}) + text();
                if (r_.chance(25))
                    lines << indent + "  " + continuation() + text();
            }
            break;
        }
        case 3:
            lines << "> " + text();
            if (r_.chance(40))
                lines << r_.pick<QString>({"> ", ">", ""}) + text();
            break;
        case 4:
            lines << QString(1 + r_.below(6), QLatin1Char('#')) + " " + text() + (r_.chance(20) ? " #" : "");
            break;
        case 5: {
            const QString fence = r_.pick<QString>({"```", "~~~", "````"});
            lines << fence + r_.pick<QString>({"", "py", "c++", "a~b"});
            for (int k = r_.below(3); k > 0; --k)
                lines << r_.pick<QString>({"x = 1", "", "```", "  indented", "`a`", "~~~~"});
            lines << fence;
            break;
        }
        case 6:
            lines << r_.pick<QString>({"| a | b |", "![img](x.png)", "[^1]: note", "$$", "%% c", "<div>", "<!-- c -->",
                                       "</p>", "<br/>"});
            break;
        case 7:
            lines << r_.pick<QString>({"---", "***", "- - -", "___"});
            break;
        default:
            lines << "";
            break;
        }
    }

    // Line starts that the writer must keep from starting blocks.
    QString continuation()
    {
        return r_.chance(30) ? r_.pick<QString>({"\\# ", "\\- ", "1\\. ", "\\> ", "\\| ", "\\$$", "\\%%", "\\![x](y) ",
                                                 "[\\^x](y) ", "\\-- -", "\\+ ", "\\= "})
                             : QString();
    }

    QString text()
    {
        QString out;
        const int count = 1 + r_.below(8);
        for (int k = 0; k < count; ++k)
            out += piece();
        return out;
    }

    QString piece()
    {
        switch (r_.below(18)) {
        case 0: return r_.pick<QString>({"*", "**", "***", "_", "__", "~~", "~"}) + word() + r_.pick<QString>({"*", "**", "***", "_", "__", "~~", "~", ""});
        case 1: return r_.pick<QString>({"*", "_", "~~", "**"});
        case 2: return r_.pick<QString>({" ", "  ", "\t", ", ", ". ", "(", ")", "!", "?", ":", "\"", "'"});
        case 3: return r_.pick<QString>({"`x`", "`` a`b ``", "`  a  `", "` `", "`", "```x``y```", "``", "`a*b*`"});
        case 4: return "[" + word() + "](" + r_.pick<QString>({"u", "http://x.y/a_b", "a(b)c", "<a b>", "a\\)b", "\\<x",
                                                                   // A prepended mark joins the parenthesis after it.
                                                                   ">\u0600(", "(>)\u0600)", "a\u0600\\b"}) + ")";
        case 5: return "[*" + word() + "* " + word() + "](v)";
        case 6: return r_.pick<QString>({"<https://x.y>", "<mailto:a@b.c>", "<a@b.c>", "<1a:b>"});
        case 7: return r_.pick<QString>({"[[wiki]]", "[[a *b* c]]", "[[x]", "[x]", "[^n]", "![i](u)"});
        case 8: return r_.pick<QString>({"\\*", "\\[", "\\\\", "\\a", "\\_", "\\`", "\\"});
        case 9: return r_.pick<QString>({"snake_case_word", "a*b*c", "2*3*4", "æøå", "é", "👍🏽", "x\u00a0y"});
        case 10: return r_.pick<QString>({"# ", "- ", "1. ", "> ", "| ", "$$", "%%", "<div>", "+ ", "= ", "---"});
        case 11: return markupWithMark();
        case 12: return mixedEmphasis();
        default: return word();
        }
    }

    QString word() { return r_.pick<QString>({"a", "note", "Tekst", "ord", "x1", "see", "y"}); }

    // A markup character joined by what follows it: a combining mark, a
    // variation selector, a keycap, a joiner; or a sign that joins what
    // comes after it.
    QString markupWithMark()
    {
        const QString markup = r_.pick<QString>({"#", "+", ">", "|", "*", "_", "`", "[", "]", "\\", "<", "~", "-", "!",
                                                 "$$", "=", "1.", "```"});
        if (r_.chance(15))
            return QString::fromUtf8("\u0600") + markup;
        return markup + r_.pick<QString>({"\u0300", "\u0301", "\u06E2", "\uFE0F\u20E3", "\uFE0F", "\u200D", "\U0001F3FD"});
    }

    // Emphasis of one kind right after emphasis of the other, the second
    // beginning or ending with punctuation: "*Pris*__(100 kr)__".
    QString mixedEmphasis()
    {
        const QString first = r_.pick<QString>({"*", "**", "_", "__"});
        QString second = r_.pick<QString>({"*", "**", "_", "__"});
        const QString punctuation = r_.pick<QString>({"(", "!", ":", ".", ")", "\"", "-"});
        const QString inner = r_.chance(50) ? punctuation + word() + r_.pick<QString>({"", ")", "!"}) : punctuation;
        const bool punctuationFirst = r_.chance(70);
        return punctuationFirst ? first + word() + first + second + inner + second
                                : second + inner + second + first + word() + first;
    }

    SeededRandom& r_;
};
