/*
 * Checks how NoteIndex turns Markdown into passages, picks the best of them for a question and
 * words the prompt that quotes them. The tests call passages, rank and prompt separately with
 * hand-made input, so a failure points at one stage; no test runs the whole chain. Passage is the
 * type that ties splitting to prompting, while rank sees only numbers and answers with positions
 * in them. Most tests are tables of named cases, and the small helpers in between cut results down
 * to the part being compared.
 */
#include "notes/NoteIndex.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Joins the copies with single spaces, so the length is count times the word's length plus count -
// 1: 400 copies of a seven-letter word take 2,800 + 399 = 3,199 characters.
QString words(int count, const QString& word = QStringLiteral("ord"))
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << word;
    return out.join(u' ');
}

// A passage reduced to what splitting decides. A missing heading (no heading above the text) and
// an empty one (a bare "#") are different values and must not be merged.
struct Expected {
    std::optional<QString> heading;
    QString text;
};

// Path and title are fixed here because they do not vary between the splitting cases;
// PassagesCarryNoteTitleAndIndexedText checks them.
std::vector<Expected> split(const QString& text)
{
    std::vector<Expected> out;
    for (const NoteIndex::Passage& p : NoteIndex::passages(text, QStringLiteral("A/Note.md"), QStringLiteral("Note")))
        out.push_back({p.heading, p.text});
    return out;
}

void expectPassages(const std::vector<Expected>& got, const std::vector<Expected>& want)
{
    // The loop indexes want by positions in got, so the sizes must agree first. A failed ASSERT
    // leaves only this function, and the caller goes on with its next case.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].heading, want[i].heading);
        EXPECT_EQ(got[i].text, want[i].text);
    }
}

} // namespace

TEST(NoteIndexSplitting, FollowsHeadingsAndTheWordLimit)
{
    // The sizes sit around a limit of 120 words for joining blocks: 80 + 50 = 130 stays apart, 60
    // + 60 = 120 joins and 60 + 61 = 121 does not. The 50 and 10 words would fit together, so what
    // parts them is the heading "Details". A single block of 300 words shows that the limit
    // governs joining and never cuts a block.
    const QString w80 = words(80, u"a"_qs), w50 = words(50, u"b"_qs), w10 = words(10, u"c"_qs);
    const QString w60 = words(60), w61 = words(61), w300 = words(300);
    struct Case {
        const char* name;
        QString text;
        std::vector<Expected> passages;
    } cases[] = {
        {"intro and details", u"# Intro\n\n"_qs + w80 + u"\n\n"_qs + w50 + u"\n\n## Details\n\n"_qs + w10,
         {{u"Intro"_qs, w80}, {u"Intro"_qs, w50}, {u"Details"_qs, w10}}},
        {"60 and 60 words join", w60 + u"\n\n"_qs + w60, {{std::nullopt, w60 + u"\n\n"_qs + w60}}},
        {"60 and 61 words do not", w60 + u"\n\n"_qs + w61, {{std::nullopt, w60}, {std::nullopt, w61}}},
        {"a long block is never cut", w300, {{std::nullopt, w300}}},
        {"empty heading", u"før\n\n#\n\nefter"_qs, {{std::nullopt, u"før"_qs}, {u""_qs, u"efter"_qs}}},
        {"heading without space", u"#tag\n\ntekst"_qs, {{u"tag"_qs, u"tekst"_qs}}},
        {"heading with text below is text", u"# Titel\nafsnit"_qs, {{std::nullopt, u"# Titel\nafsnit"_qs}}},
        {"trailing hashes and tabs stay", u"##\t Mål #\t\n\nx"_qs, {{u"Mål #"_qs, u"x"_qs}}},
        {"fence in one block", u"```\nkode\n\n```\n\nefter"_qs, {{std::nullopt, u"efter"_qs}}},
        {"whole fenced block", u"```swift\nlet x = 1\n```\n\nefter"_qs, {{std::nullopt, u"efter"_qs}}},
        {"fence lines alone", u"```\n\nkode\n\n```\n\nefter"_qs, {{std::nullopt, u"efter"_qs}}},
        {"front matter", u"---\ntitle: x\ntags: y\n---\n\nbrødtekst"_qs, {{std::nullopt, u"brødtekst"_qs}}},
        {"unclosed front matter", u"---\ntitle: x\n\nbrødtekst"_qs,
         {{std::nullopt, u"---\ntitle: x\n\nbrødtekst"_qs}}},
        {"only headings and code", u"# A\n\n## B\n\n```\nx\n```\n\n\n"_qs, {}},
        {"blocks are trimmed", u"  \n\n  a b  \n\n\n\n\tc\n"_qs, {{std::nullopt, u"a b\n\nc"_qs}}},
        // Mends.
        {"CRLF line ends", u"# Mål\r\n\r\nførste\r\nlinje\r\n\r\nanden"_qs,
         {{u"Mål"_qs, u"første\nlinje\n\nanden"_qs}}},
        {"lone CR stays", u"a\r\rb"_qs, {{std::nullopt, u"a\r\rb"_qs}}},
        {"line of spaces and tabs separates", u"# Mål\n \t \nførst\n  \nså"_qs, {{u"Mål"_qs, u"først\n\nså"_qs}}},
        {"empty front matter", u"---\n---\nbrødtekst"_qs, {{std::nullopt, u"brødtekst"_qs}}},
        {"closing fence ends a block", u"```\nkode\n\nmere kode\n```\n\nefter"_qs, {{std::nullopt, u"efter"_qs}}},
        {"closing fence with language line", u"```py\nx\n\ny\n```\n\n# H\n\nefter"_qs, {{u"H"_qs, u"efter"_qs}}},
    };
    for (const Case& c : cases) {
        // Names the case in failure messages, which otherwise give only positions and texts.
        SCOPED_TRACE(c.name);
        expectPassages(split(c.text), c.passages);
    }
}

TEST(NoteIndexSplitting, PassagesCarryNoteTitleAndIndexedText)
{
    const auto passages = NoteIndex::passages(u"# Mål\n\nlæs mere"_qs, u"Projekter/Plan.md"_qs, u"Plan"_qs);
    // Must stop the test on a wrong size, since the lines below read passages[0].
    ASSERT_EQ(passages.size(), 1u);
    EXPECT_EQ(passages[0], (NoteIndex::Passage{u"Projekter/Plan.md"_qs, u"Plan"_qs, u"Mål"_qs, u"læs mere"_qs}));
    // Title, heading and text are joined by line ends. Without a heading its line is left out,
    // whereas an empty heading keeps an empty line, as the next two checks show.
    EXPECT_EQ(passages[0].indexed(), u"Plan\nMål\nlæs mere"_qs);
    EXPECT_EQ((NoteIndex::Passage{u"a"_qs, u"T"_qs, std::nullopt, u"x"_qs}.indexed()), u"T\nx"_qs);
    EXPECT_EQ((NoteIndex::Passage{u"a"_qs, u"T"_qs, u""_qs, u"x"_qs}.indexed()), u"T\n\nx"_qs);
}

TEST(NoteIndexPrompt, QuotesTheHitsWordForWord)
{
    using P = NoteIndex::Passage;
    // The numbers in the prompt follow the order of this list, and the scores do not appear in it.
    // The third hit has an empty heading, which still prints its parentheses, unlike the missing
    // heading of the second.
    const std::vector<NoteIndex::Hit> hits = {
        {P{u"Projekter/Plan.md"_qs, u"Plan"_qs, u"Mål"_qs, u"Vi skal nå målet."_qs}, 1.0},
        {P{u"Indkøb.md"_qs, u"Indkøb"_qs, std::nullopt, u"mælk\n\nbrød"_qs}, 0.5},
        {P{u"X.md"_qs, u"X"_qs, u""_qs, u"tom"_qs}, 0.2},
    };
    EXPECT_EQ(NoteIndex::prompt(u"Hvad er målet?"_qs, hits),
              u"Her er uddrag fra brugerens egne noter:\n\n"
              u"[1] Fra noten \"Plan\" (Mål):\nVi skal nå målet.\n\n"
              u"[2] Fra noten \"Indkøb\":\nmælk\n\nbrød\n\n"
              u"[3] Fra noten \"X\" ():\ntom\n\n"
              u"Svar på brugerens spørgsmål ud fra uddragene. Står svaret ikke i uddragene, så sig det ærligt i stedet "
              u"for at gætte.\n\nBrugerens spørgsmål: Hvad er målet?"_qs);
    // With no hits the prompt takes another wording altogether. The question goes in untrimmed,
    // hence the two spaces after the colon and the one at the end.
    EXPECT_EQ(NoteIndex::prompt(u" hvad? "_qs, {}),
              u"Brugeren har bedt dig svare ud fra sine egne noter, men der er ingen noter om dette emne. Sig det kort og "
              u"venligt, og svar ikke ud fra din egen viden.\n\nBrugerens spørgsmål:  hvad? "_qs);
}

// The excerpt of one hit in the prompt for a question.
QString excerptOf(const QString& text, const QString& question = QStringLiteral("q"))
{
    // The heading has to be missing: with one, its parentheses would stand between the closing
    // quote of the title and the colon, and the search below would not find the start.
    const std::vector<NoteIndex::Hit> hits = {{NoteIndex::Passage{u"L.md"_qs, u"L"_qs, std::nullopt, text}, 1.0}};
    const QString prompt = NoteIndex::prompt(question, hits);
    // The 3 skips the quote, the colon and the line end, so the excerpt begins at its own first
    // character. It ends before the closing instruction, so the text under test must not contain
    // that phrase.
    const qsizetype from = prompt.indexOf(u"\":\n"_qs) + 3;
    return prompt.sliced(from, prompt.indexOf(u"\n\nSvar på"_qs) - from);
}

TEST(NoteIndexPrompt, ClipsHugeExcerptsAtWhiteSpace)
{
    const QString exact = QString(2000, u'x');
    EXPECT_EQ(excerptOf(exact), exact) << "2,000 characters stay whole";
    const QString log = words(400, u"logline"_qs) + u' ' + words(400, u"logline"_qs); // 6,399 characters
    const QString clipped = excerptOf(log);
    EXPECT_TRUE(clipped.startsWith(u"logline logline"_qs)) << "without a word of the question: the head";
    EXPECT_TRUE(clipped.endsWith(u"logline…"_qs));
    // The limit of 2,000 plus the ellipsis. Words repeat every 8 characters, so 250 whole ones
    // take 1,999, and the lower bound below catches a cut that gives up more than about a word.
    EXPECT_LE(clipped.size(), 2001);
    EXPECT_GT(clipped.size(), 1990);
    EXPECT_EQ(excerptOf(QString(3000, u'y')), QString(2000, u'y') + u'…') << "no white space: cut at the limit";
    // Characters, not UTF-16 units: a flag is one character of four units.
    const QString flags = u"🇩🇰"_qs.repeated(2100);
    // 2,100 flags are 8,400 units; the 2,000 kept are 8,000 units. Counting units would keep only
    // 500 flags.
    EXPECT_EQ(excerptOf(flags), u"🇩🇰"_qs.repeated(2000) + u'…');
}

TEST(NoteIndexPrompt, HugeExcerptsKeepTheWordsAsked)
{
    const QString filler = u"bogstav"_qs;
    // The fillers make the texts longer than one excerpt: 400 of them are 3,199 characters, and
    // 300 on either side of a match leave 2,399 to each end. In the case of the closest matches,
    // 600 fillers (4,799 characters) part the lone word from the group, so only one place can be
    // kept. The first case, 1,195 + 7 = 1,202 characters, fits whole.
    struct Case {
        const char* name;
        QString text;
        QString question;
        QStringList kept; // must be in the excerpt
        bool head, tail; // "…" before, after
    } cases[] = {
        {"a 300-word passage is whole", words(299, u"ord"_qs) + u" kaffen"_qs, u"Hvor er kaffe?"_qs, {u"kaffen"_qs},
         false, false},
        {"match at the end", words(400, filler) + u" kaffen."_qs, u"Hvor er kaffe?"_qs, {u"kaffen."_qs}, true, false},
        {"match in the middle", words(300, filler) + u" møde fredag "_qs + words(300, filler), u"Hvad skal jeg på fredag?"_qs,
         {u"møde fredag"_qs}, true, true},
        {"the closest matches win", u"kaffe "_qs + words(600, filler) + u" kaffe te kaffe te kaffe"_qs,
         u"kaffe"_qs, {u"kaffe te kaffe te kaffe"_qs}, true, false},
        {"any case, other forms", words(500, filler) + u" Mødet i KØBENHAVN "_qs + words(500, filler),
         u"møder københavn"_qs, {u"Mødet i KØBENHAVN"_qs}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString excerpt = excerptOf(c.text, c.question);
        for (const QString& k : c.kept)
            EXPECT_TRUE(excerpt.contains(k)) << excerpt.toStdString();
        EXPECT_EQ(excerpt.startsWith(u'…'), c.head);
        EXPECT_EQ(excerpt.endsWith(u'…'), c.tail);
        // 2,000 characters and an ellipsis at both ends.
        EXPECT_LE(excerpt.size(), 2002);
        if (c.head) {
            EXPECT_TRUE(excerpt.startsWith(u"…"_qs + filler)) << "cut at white space";
        }
        if (c.tail) {
            EXPECT_TRUE(excerpt.endsWith(filler + u'…')) << "cut at white space";
        }
        // No ellipsis is a promise that nothing was left out, so the excerpt must equal the text.
        if (!c.head && !c.tail) {
            EXPECT_EQ(excerpt, c.text);
        }
    }
}

TEST(NoteIndexRanking, WorkedExample)
{
    // Keyword scores are divided by the largest: 0.6 / 2.4 = 0.25 for passage 1. The similarities
    // have mean 0.65 / 4 = 0.1625 and standard deviation 0.216146 (dividing by 4, not 3), and
    // passage 2 gets half its distance from the mean in deviations. Passages 0 and 1 lie below the
    // mean, yet nothing is taken off their scores. Passage 3 has neither keyword nor standout and
    // is not returned.
    const std::vector<double> keyword = {2.4, 0.6, 0, 0};
    const std::vector<std::optional<double>> similarity = {0.10, 0.15, 0.50, -0.10};
    const auto anyway = NoteIndex::rank(keyword, similarity, 3, true);
    ASSERT_EQ(anyway.size(), 3u);
    EXPECT_EQ(anyway[0].passage, 0u);
    EXPECT_DOUBLE_EQ(anyway[0].score, 1.0);
    EXPECT_EQ(anyway[1].passage, 2u);
    EXPECT_NEAR(anyway[1].score, 0.5 * (0.50 - 0.1625) / 0.216146, 1e-5);
    EXPECT_NEAR(anyway[1].score, 0.781, 1e-3);
    EXPECT_EQ(anyway[2].passage, 1u);
    EXPECT_DOUBLE_EQ(anyway[2].score, 0.25);
    // Strict mode drops passage 1, whose keyword score of 0.6 and similarity of 0.15 are both too
    // weak; passage 2 stays on its similarity of 0.50.
    const auto strict = NoteIndex::rank(keyword, similarity, 3, false);
    ASSERT_EQ(strict.size(), 2u);
    EXPECT_EQ(strict[0].passage, 0u);
    EXPECT_EQ(strict[1].passage, 2u);
}

TEST(NoteIndexRanking, AdmissionRules)
{
    using Sims = std::vector<std::optional<double>>;
    const auto none = std::nullopt;
    // In the standout case the mean is 0.118 and the deviation 0.036, so 0.19 lies (0.19 - 0.118)
    // / 0.036 = 2 deviations up and scores 0.5 * 2 = 1. Equal similarities have a deviation of
    // zero and must yield a standout of zero, not a division by it.
    struct Case {
        const char* name;
        std::vector<double> keyword;
        // May be shorter than keyword or empty; a passage without an entry is ranked on its
        // keywords alone, as one with nullopt is.
        Sims similarity;
        bool anyway;
        int limit;
        std::vector<size_t> order;
        // May be shorter than order: only the scores given are compared, and an empty list checks
        // the order alone.
        std::vector<double> scores;
    } cases[] = {
        {"keywords only, anyway", {0.5, 0, 1.0}, {}, true, 3, {2, 0}, {1.0, 0.5}},
        {"keywords only, strict", {0.5, 0, 1.3}, {}, false, 3, {2}, {1.0}},
        {"strict admits at the threshold", {1.2, 0}, {}, false, 3, {0}, {1.0}},
        {"two similarities admit nothing alone", {0, 0, 0}, Sims{0.9, -0.9, none}, true, 3, {}, {}},
        {"three similarities: 0.2 admits strictly", {0, 0, 0, 0}, Sims{0.2, 0.19, 0.1, none}, false, 3, {0}, {}},
        {"standout above one admits with anyway", {0, 0, 0, 0, 0}, Sims{0.1, 0.1, 0.1, 0.1, 0.19}, true, 5, {4}, {1.0}},
        {"equal similarities: no standout", {0, 0, 0, 0.5}, Sims{0.1, 0.1, 0.1, 0.1}, true, 5, {3}, {1.0}},
        {"strong similarity below a keyword hit", {0, 0, 0, 0.5}, Sims{0.3, 0.3, 0.3, 0.3}, false, 5, {3, 0, 1, 2},
         {1.0, 0, 0, 0}},
        {"single similarity stands out by zero", {1, 0}, Sims{none, 0.9}, true, 3, {0}, {1.0}},
        {"ties keep passage order", {1, 1, 1, 1}, {}, true, 3, {0, 1, 2}, {1, 1, 1}},
        {"limit 0", {1, 1}, {}, true, 0, {}, {}},
        {"no keyword evidence anywhere", {0, 0}, {}, true, 3, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ranked = NoteIndex::rank(c.keyword, c.similarity, c.limit, c.anyway);
        // Guards the indexing of order below. This ASSERT stands in the test body itself, so a
        // wrong count ends the test and the remaining cases do not run.
        ASSERT_EQ(ranked.size(), c.order.size());
        for (size_t i = 0; i < ranked.size(); ++i) {
            EXPECT_EQ(ranked[i].passage, c.order[i]);
            if (i < c.scores.size()) {
                EXPECT_NEAR(ranked[i].score, c.scores[i], 1e-9);
            }
        }
    }
}
