/*
 * Checks the text steps around speech recognition: moving punctuation and capitals from one text
 * onto the words of another, splitting text into words for scoring, counting word errors, and
 * removing fillers and doubled words. Tables of worked examples fix the rules. Transfer and error
 * counting are also compared on random texts with slow, full-table versions written here, which
 * must follow the same rules, including how ties are broken. The generators have fixed seeds, so a
 * failing round comes back on the next run.
 */
#include "assistant/SpeechText.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <random>

namespace {

// Reads up to the terminating zero, which lets the case tables hold plain literals.
QString q(const char16_t* text) { return QString::fromUtf16(text); }

// The transfer written out plainly for ASCII texts, with the whole table.
QString plainTransfer(const QString& from, const QString& onto)
{
    // The three parts joined in order give the word back; only the core takes part in matching.
    struct Word {
        QString lead, core, trail;
    };
    const auto split = [](const QString& text) {
        std::vector<Word> words;
        for (const QString& w : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
            // Opening marks are taken from the left first, then closing marks from the right, with
            // a and b as the bounds of the core. For "(hej," the core is hej, with ( before it and
            // the comma after it. A word such as "..." ends with a == b: its core is empty and the
            // marks are all in the trail.
            qsizetype a = 0, b = w.size();
            while (a < b && QStringLiteral("\"([\'").contains(w[a]))
                ++a;
            while (b > a && QStringLiteral(".,!?;:\")]\'").contains(w[b - 1]))
                --b;
            words.push_back({w.first(a), w.sliced(a, b - a), w.sliced(b)});
        }
        return words;
    };
    // The target comes first: t holds the words that are kept, s those that lend their marks.
    const std::vector<Word> t = split(onto), s = split(from);
    // A target without words goes back untouched, white space included.
    if (t.empty())
        return onto;
    const std::size_t n = t.size(), m = s.size();
    const auto match = [&](std::size_t i, std::size_t j) {
        // The test for an empty core keeps two words made of listed marks from matching each
        // other.
        return !t[i].core.isEmpty() && t[i].core.toLower() == s[j].core.toLower();
    };
    // d[i][j] is the largest number of pairs between the target words from i on and the source
    // words from j on. The extra row and column of zeros stand for a used-up text, and filling
    // from the end has each needed neighbour ready.
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            d[i][j] = match(i, j) ? d[i + 1][j + 1] + 1 : std::max(d[i + 1][j], d[i][j + 1]);
    std::vector<int> partner(n, -1);
    // Walks the table from the front and pairs equal words as they meet. On a tie the target word
    // is skipped: with target "a b" and source "b a" both ways give one pair, so a is passed over
    // and b is paired. The tested code has to break ties the same way to give equal output.
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (match(i, j))
            partner[i++] = int(j++);
        else if (d[i + 1][j] < d[i][j + 1])
            ++j;
        else
            ++i;
    }
    QStringList out;
    // True when the next word begins a sentence, as the first one does.
    bool start = true;
    for (std::size_t i = 0; i < n; ++i) {
        QString core = t[i].core, trail = t[i].trail;
        // Writes to the first character, so callers must make sure that the core is not empty.
        const auto upperFirst = [&core] { core[0] = core[0].toUpper(); };
        if (partner[i] >= 0) {
            const Word& p = s[std::size_t(partner[i])];
            // A capital is only copied upwards; a lower-case source word leaves a capital in the
            // target alone.
            if (!p.core.isEmpty() && p.core[0].isUpper() && !core.isEmpty() && core[0].isLower())
                upperFirst();
            // A paired word loses its own punctuation but keeps its closing brackets and quotes,
            // and the source's punctuation follows them. Target "hej)," with source "hej." becomes
            // "hej).".
            trail.clear();
            for (QChar c : t[i].trail)
                if (QStringLiteral("\")]\'").contains(c))
                    trail += c;
            for (QChar c : p.trail)
                if (QStringLiteral(".,!?;:").contains(c))
                    trail += c;
        }
        if (start && !core.isEmpty() && core[0].isLower())
            upperFirst();
        const auto endsSentence = [](const QString& x) { return x.contains(QRegularExpression("[.!?]")); };
        // The text must end as a sentence: soft marks at the very end give way to a full stop, so
        // "mere," becomes "mere." while "mere?" stays.
        if (i + 1 == n && !endsSentence(trail))
            trail = trail.remove(QRegularExpression("[,;:]")) + ".";
        // Read from the finished trail, so punctuation taken from the source also makes the next
        // word a sentence start.
        start = endsSentence(trail);
        out.append(t[i].lead + core + trail);
    }
    // Single spaces replace whatever stood between the target words, line breaks included.
    return out.join(' ');
}

qsizetype plainEditDistance(const QStringList& a, const QStringList& b)
{
    // e[i][j] is the least number of insertions, deletions and substitutions that turn the first i
    // words of a into the first j words of b. Against an empty list the distance is the other
    // list's length.
    std::vector<std::vector<qsizetype>> e(std::size_t(a.size()) + 1, std::vector<qsizetype>(std::size_t(b.size()) + 1));
    for (qsizetype i = 0; i <= a.size(); ++i)
        for (qsizetype j = 0; j <= b.size(); ++j)
            e[i][j] = i == 0 ? j
                : j == 0     ? i
                             : std::min({e[i - 1][j] + 1, e[i][j - 1] + 1, e[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
    return e[std::size_t(a.size())][std::size_t(b.size())];
}

} // namespace

TEST(SpeechText, TransferPunctuationExamples)
{
    // The source lends marks and capitals, the target its words. In "Det er godt." onto "det er
    // fint" the last words do not pair, so the full stop comes from the rule for the end of the
    // text.
    struct Case {
        const char16_t* from;
        const char16_t* onto;
        const char16_t* expected;
    } cases[] = {
        {u"Hej, jeg hedder Anna. Hvordan går det?", u"hej jeg hedder anna hvordan går det",
         u"Hej, jeg hedder Anna. Hvordan går det?"},
        {u"Det er godt.", u"det er fint", u"Det er fint."},
        // The second target word loses its own comma to the bare source word.
        {u"ja, ja", u"ja, ja, ja", u"Ja, ja ja."},
        // Nothing pairs: own sentence ends, a capital at the start, a final
        // full stop in place of the trailing comma.
        {u"This is English.", u"det er dansk. og mere,", u"Det er dansk. Og mere."},
        {u"hej.", u"(hej)", u"(Hej)."},
        {u"«Ja,» sagde hun.", u"«ja» sagde hun", u"«Ja», sagde hun."},
        {u"En to tre.", u"en\n  to\n\ttre", u"En to tre."},
        {u"", u"", u""},
        {u"Hej.", u" \n\t ", u" \n\t "},
        {u"", u"hej med dig", u"Hej med dig."},
        {u"", u"hej med dig?", u"Hej med dig?"},
        // No capital is ever lowered; a source capital raises the target's.
        {u"jeg bor i aarhus.", u"Jeg bor i Aarhus", u"Jeg bor i Aarhus."},
        {u"Han bor i Ærø.", u"han bor i ærø", u"Han bor i Ærø."},
        // Cores compare lower-cased in NFC; the target keeps its own letters.
        {u"Café, ja.", u"cafe\u0301 ja", u"Cafe\u0301, ja."},
        // Words made only of marks never pair.
        {u"hej - med dig.", u"hej - med dig", u"Hej - med dig."},
        // The target's closing mark comes before the source's punctuation.
        {u"„Ja!” Nej.", u"„ja” nej", u"„Ja”! Nej."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(q(c.from).toStdString() + " onto " + q(c.onto).toStdString());
        EXPECT_EQ(SpeechText::transferPunctuation(q(c.from), q(c.onto)), q(c.expected));
    }
}

TEST(SpeechText, TransferPunctuationEqualsThePlainTable)
{
    // Few words in several spellings and with various marks make repeats and ties frequent, which
    // is where two ways of pairing would differ.
    const QStringList vocabulary = {"ja", "Ja", "nej", "hej", "det", "Det", "er", "godt", "(hej", "\"ja\"",
                                    "ja,", "nej.", "det?", "er;", "godt!", "-", "...", ")", "'ok'", "hej:"};
    std::mt19937 rng(3);
    const auto text = [&] {
        QStringList words;
        // A count of zero is allowed, so empty sources and targets occur too.
        const int count = std::uniform_int_distribution<int>(0, 25)(rng);
        for (int k = 0; k < count; ++k)
            words.append(vocabulary[std::uniform_int_distribution<qsizetype>(0, vocabulary.size() - 1)(rng)]);
        // About one text in four is joined with line breaks, to show that the kind of white space
        // does not matter.
        return words.join(std::uniform_int_distribution<int>(0, 3)(rng) ? " " : " \n ");
    };
    for (int round = 0; round < 500; ++round) {
        const QString from = text(), onto = text();
        SCOPED_TRACE(from.toStdString() + " onto " + onto.toStdString());
        ASSERT_EQ(SpeechText::transferPunctuation(from, onto), plainTransfer(from, onto));
    }
}

TEST(SpeechText, ScoringWords)
{
    // A typographic apostrophe splits a word, while a straight one or a hyphen stays inside it and
    // is stripped at its ends. Results are lower-case and composed.
    struct Case {
        const char16_t* text;
        QStringList words;
    } cases[] = {
        {u"Hej, det’s Anne-Marie's 2. bil!", {"hej", "det", "s", "anne-marie's", "2", "bil"}},
        {u"", {}},
        {u" -- '' ", {}},
        {u"'citat' -og- ÆBLE", {"citat", "og", "æble"}},
        {u"cafe\u0301 İstanbul", {u"caf\u00E9"_qs, u"i\u0307stanbul"_qs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(q(c.text).toStdString());
        EXPECT_EQ(SpeechText::scoringWords(q(c.text)), c.words);
    }
}

TEST(SpeechText, WordErrors)
{
    // The first number counts errors, the second the reference words. Here "to" is missing and
    // "fire" is added: 2 errors against 3 words.
    EXPECT_EQ(SpeechText::wordErrors(u"en to tre", u"en tre fire"), (SpeechText::WordErrors{2, 3}));
    // With an empty reference each heard word is an error, and the count of reference words stays
    // 0, so a caller forming a rate must not divide by it blindly.
    EXPECT_EQ(SpeechText::wordErrors(u"", u"en to"), (SpeechText::WordErrors{2, 0}));
    EXPECT_EQ(SpeechText::wordErrors(u"En, to.", u"en to"), (SpeechText::WordErrors{0, 2}));
    EXPECT_EQ(SpeechText::wordErrors(u"en to", u""), (SpeechText::WordErrors{2, 2}));

    // Plain lower-case words without marks come through the splitting unchanged, so the distance
    // between the lists is comparable with that between the joined texts.
    const QStringList vocabulary = {"en", "to", "tre", "fire", "fem"};
    std::mt19937 rng(5);
    const auto words = [&] {
        QStringList out;
        const int count = std::uniform_int_distribution<int>(0, 12)(rng);
        for (int k = 0; k < count; ++k)
            out.append(vocabulary[std::uniform_int_distribution<qsizetype>(0, vocabulary.size() - 1)(rng)]);
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        const QStringList r = words(), h = words();
        SCOPED_TRACE(r.join(' ').toStdString() + " / " + h.join(' ').toStdString());
        const SpeechText::WordErrors expected{r.isEmpty() ? h.size() : plainEditDistance(r, h), r.size()};
        ASSERT_EQ(SpeechText::wordErrors(r.join(' '), h.join(' ')), expected);
    }
}

TEST(SpeechText, CleanDropsFillersAndDoublesAndStartsSentences)
{
    // A removed filler hands its sentence end to the word kept before it: in "godt; øhm? nå" the
    // question mark takes the place of the semicolon, and the next word gets a capital. With
    // capitalize off, fillers and doubles still go but letters keep their case.
    struct Case {
        const char16_t* text;
        bool capitalize;
        const char16_t* expected;
    } cases[] = {
        {u"øh jeg tror øhm det er godt", true, u"Jeg tror det er godt"},
        {u"jeg jeg tror", true, u"Jeg tror"},
        {u"det det er", true, u"Det det er"}, // a double that Danish allows
        {u"ja ja.", true, u"Ja."},
        {u"godt, øh.", true, u"Godt."},
        {u"Hmm", true, u""},
        {u"1 1", true, u"1 1"}, // no letter, no double
        // The filler's sentence end goes on although the word has one already.
        {u"nej. øh. ja", true, u"Nej.. Ja"},
        {u"øh hej hej", false, u"hej"},
        {u"hej. dav", false, u"hej. dav"},
        {u"hej . dav", true, u"Hej . Dav"}, // punctuation alone is a word, and ends a sentence
        {u"ja, ja", true, u"Ja, ja"}, // the kept word's comma is part of it
        {u"Jeg JEG går", true, u"Jeg går"},
        {u"hej hej! øh, hvad så", true, u"Hej! Hvad så"}, // a filler without a sentence end changes nothing
        {u"godt; øhm? nå", true, u"Godt? Nå"},
        {u",godt, øh!.", true, u"godt."}, // soft marks leave both ends; the last sentence end moves
        {u"ØH  mm ja", true, u"Ja"},
        {u"øh. hej", true, u"Hej"}, // nothing kept to take the sentence end
        {u"ærlig talt. ønsker du", true, u"Ærlig talt. Ønsker du"},
        {u"(ja). nej", true, u"(ja). Nej"}, // a parenthesis is no lower-case letter
        {u"straße", true, u"Straße"},
        {u"ßtart", true, u"SStart"}, // the upper-case form may be longer
        {u"", true, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(q(c.text).toStdString());
        EXPECT_EQ(SpeechText::clean(q(c.text), c.capitalize), q(c.expected));
    }
}
