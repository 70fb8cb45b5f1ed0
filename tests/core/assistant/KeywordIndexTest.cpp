/*
 * Tests the keyword search from its parts up to the whole: stem cuts a word's ending, terms splits
 * a text and drops stop words, and scores ranks texts by BM25 over those terms. The scores are
 * compared with figures worked out by hand and with edge cases such as empty texts and repeated
 * query words. The last test splits random texts into groups of postings and demands the same
 * scores as from a single index.
 */
#include "assistant/KeywordIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Builds an index for one query only; the result has one score per text, in the order of the
// texts.
std::vector<double> scoresOf(std::vector<QString> texts, const QString& query)
{
    return KeywordIndex(texts).scores(query);
}

} // namespace

TEST(KeywordIndex, StripsDanishSuffixes)
{
    // One suffix at most is cut, and at least three characters must stay. In "søerne" cutting
    // "erne" would leave "sø", so only the final "e" goes and "søern" remains, while "lærerne" can
    // lose all of "erne".
    struct Case {
        const char16_t* word;
        const char16_t* stem;
    } cases[] = {
        {u"lærerne", u"lær"}, {u"bilerne", u"bil"}, {u"huset", u"hus"}, {u"biler", u"bil"},
        {u"danske", u"dansk"},
        {u"skene", u"sken"},     // "ene" would leave two characters
        {u"huse", u"huse"},      // under five characters
        {u"mail", u"mail"},
        {u"kagens", u"kagen"},   // one suffix only
        {u"12345", u"12345"},
        {u"søerne", u"søern"},
        {u"so\u0308erne", u"so\u0308ern"}, // decomposed ø is one character
        {u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.word).toStdString());
        EXPECT_EQ(KeywordIndex::stem(QString::fromUtf16(c.word)), QString::fromUtf16(c.stem));
    }
}

TEST(KeywordIndex, SplitsLowerCasesAndDropsStopWords)
{
    // Terms of a single character are dropped, which is why "e-mail" gives only "mail" and the 7
    // disappears while 42 stays. The Greek row shows that a capital sigma at the end of a word
    // becomes the final form, so both spellings meet in one term.
    struct Case {
        const char16_t* text;
        QStringList terms;
    } cases[] = {
        {u"Kaffe og KAFFE", {u"kaff"_qs, u"kaff"_qs}},
        {u"e-mail", {u"mail"_qs}},
        {u"Hvad er det?", {}},
        {u"Bil nr. 42 og 7", {u"bil"_qs, u"nr"_qs, u"42"_qs}},
        {u"heren", {u"her"_qs}}, // stop words go before stemming
        {u"  Lærerne, kører!! ", {u"lær"_qs, u"kør"_qs}},
        {u"kaffe\u2615te", {u"kaff"_qs, u"te"_qs}},
        {u"\u039F\u0394\u039F\u03A3 \u03BF\u03B4\u03BF\u03C2", {u"\u03BF\u03B4\u03BF\u03C2"_qs, u"\u03BF\u03B4\u03BF\u03C2"_qs}},
        {u"Pa\u030A \u00C5RHUS", {u"\u00E5rhu"_qs}}, // compared in NFC: "på" is a stop word
        {u"Straße", {u"straß"_qs}},
        {u"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(KeywordIndex::terms(QString::fromUtf16(c.text)), c.terms);
    }
    EXPECT_EQ(KeywordIndex::stopWords().size(), 106u);
    for (std::u16string_view stop : KeywordIndex::stopWords()) {
        const QString word = QString::fromUtf16(stop.data(), qsizetype(stop.size()));
        // Each stop word is tried in capitals and as listed. The "x" between them is a single
        // character and so adds no term.
        EXPECT_TRUE(KeywordIndex::terms(word.toUpper() + u" x "_qs + word).isEmpty()) << word.toStdString();
    }
}

TEST(KeywordIndex, ScoresLikeAHandComputedBm25)
{
    const std::vector<QString> texts = {
        u"Jeg drikker kaffe med mælk"_qs, // drikk kaff mælk
        u"Kaffe, kaffe og mere kaffe!"_qs, // kaff kaff kaff
        u"Te om morgenen"_qs,             // te morgen
        u"Det er det"_qs,                 // nothing
    };
    // The figures below rest on these terms, so the test stops here if the splitting changes.
    ASSERT_EQ(KeywordIndex::terms(texts[0]), (QStringList{u"drikk"_qs, u"kaff"_qs, u"mælk"_qs}));
    ASSERT_EQ(KeywordIndex::terms(texts[2]), (QStringList{u"te"_qs, u"morgen"_qs}));
    // N = 4, average length 8 / 4 = 2; df(kaff) = 2, df(mælk) = 1.
    const double idfKaffe = std::log((4 - 2 + 0.5) / (2 + 0.5) + 1);
    // This gives ln(3.5 / 1.5 + 1) = 1.204 for the rarer word, against ln 2 = 0.693 for "kaff".
    const double idfMaelk = std::log((4 - 1 + 0.5) / (1 + 0.5) + 1);
    // Both texts with "kaff" have three terms, so they share this value: 1.2 * (0.25 + 1.125) =
    // 1.65. The first text then scores (0.693 + 1.204) * 2.2 / 2.65 = 1.575 and the second 0.693 *
    // 6.6 / 4.65 = 0.984.
    const double norm3 = 1.2 * (0.25 + 0.75 * 3 / 2.0);
    const std::vector<double> expected = {
        idfKaffe * 1 * 2.2 / (1 + norm3) + idfMaelk * 1 * 2.2 / (1 + norm3),
        idfKaffe * 3 * 2.2 / (3 + norm3),
        0,
        0,
    };
    // "kaffe" stands twice in the query but enters the expected sums once.
    const std::vector<double> got = KeywordIndex(texts).scores(u"Kaffe mælk kaffe?");
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-12) << "text " << i;
}

TEST(KeywordIndex, EdgesOfScoring)
{
    EXPECT_TRUE(scoresOf({}, u"kaffe"_qs).empty());
    // A query of stop words has no terms left, yet the result still has one zero per text.
    EXPECT_EQ(scoresOf({u"kaffe"_qs, u"te"_qs}, u"Hvad er det?"_qs), (std::vector<double>{0, 0}));
    const std::vector<QString> texts = {u"kaffe med mælk"_qs, u"te og kage"_qs, u"sort kaffe"_qs};
    EXPECT_EQ(KeywordIndex(texts).scores(u"kaffe kaffe"), KeywordIndex(texts).scores(u"kaffe"));

    // A repeated word in a text raises its score.
    const auto repeated = scoresOf({u"kaffe kaffe te"_qs, u"kaffe te"_qs, u"øl"_qs}, u"kaffe"_qs);
    EXPECT_GT(repeated[0], repeated[1]);

    // A text of stop words has length 0 and still counts; with every length
    // below 1 on average the average is 1: idf ln 2 times 2.2 / 2.2.
    const auto sparse = scoresOf({u"og det"_qs, u"kaffe"_qs}, u"kaffe"_qs);
    EXPECT_EQ(sparse[0], 0);
    EXPECT_NEAR(sparse[1], std::log(2.0), 1e-12);

    // Long and non-Latin terms are told apart as well as short ones.
    const auto longTerms = scoresOf({u"vinterbadning hver dag"_qs, u"badning"_qs, u"vinterbadninger"_qs}, u"Vinterbadning"_qs);
    EXPECT_GT(longTerms[0], 0);
    // Terms match whole, so "badning" is not found inside "vinterbadning".
    EXPECT_EQ(longTerms[1], 0);
    EXPECT_GT(longTerms[2], 0); // "vinterbadninger" stems to the same term
    const auto cjk = scoresOf({u"東京 tårn"_qs, u"京都"_qs}, u"東京"_qs);
    EXPECT_GT(cjk[0], 0);
    // The two names share a character but are different terms, since a run of such characters is
    // not split.
    EXPECT_EQ(cjk[1], 0);

    // Decomposed and composed letters are one term.
    EXPECT_GT(scoresOf({u"A\u030Arhus"_qs, u"Odense"_qs}, u"århus"_qs)[0], 0);
}

TEST(KeywordIndex, PostingsPerGroupScoreAsOneIndex)
{
    // The fixed seed gives the same texts and groups in each run, so a failure can be repeated.
    std::mt19937 random(5);
    const QString vocabulary[] = {u"kaffe"_qs, u"Kaffen"_qs, u"møde"_qs, u"mødet"_qs, u"fredag"_qs, u"og"_qs,
                                  u"cykelturene"_qs, u"bibliotekerne"_qs, u"Århus"_qs, u"ΟΔΟΣ"_qs, u"42"_qs,
                                  u"e\u0301clair"_qs, u"x"_qs};
    std::vector<QString> texts;
    for (int i = 0; i < 200; ++i) {
        QString text;
        // The count can be 0, which puts empty texts among the others.
        const int count = int(random() % 30);
        for (int w = 0; w < count; ++w)
            text += vocabulary[random() % std::size(vocabulary)] + u' ';
        texts.push_back(text);
    }
    // Groups of 0 to 9 texts, as notes hold passages.
    std::vector<KeywordIndex::Postings> groups;
    for (size_t at = 0; at < texts.size();) {
        // A size of 0 adds an empty group and leaves the position where it is; the loop then draws
        // again. The minimum keeps the last group from running past the end.
        const size_t size = std::min(texts.size() - at, size_t(random() % 10));
        groups.emplace_back(std::span<const QString>(texts).subspan(at, size));
        at += size;
    }
    // The pointers are taken only after groups is complete, because a growing vector moves its
    // elements and would leave them dangling.
    std::vector<const KeywordIndex::Postings*> pointers;
    for (const auto& g : groups)
        pointers.push_back(&g);
    const KeywordIndex whole(texts);
    for (const QString& query : {u"kaffe møde"_qs, u"Cykelturene i Århus, kaffe"_qs, u"bibliotekerne ΟΔΟΣ 42"_qs,
                                 u"éclair"_qs, u"ukendt"_qs, u""_qs}) {
        SCOPED_TRACE(query.toStdString());
        const std::vector<double> expected = whole.scores(query);
        // The doubles are compared without tolerance. Adding the same parts in another order could
        // change the last bit, so the grouped scoring has to sum as the single index does.
        EXPECT_EQ(KeywordIndex::scores(pointers, query), expected) << "equal to the bit";
    }
    EXPECT_TRUE(KeywordIndex::scores({}, u"kaffe"_qs).empty());
}
