/*
 * Runs short replies, given as words with probabilities, through FactCheck::unsure and compares
 * the names and numbers it reports. The first test is a table in which each row isolates one rule:
 * what counts as unsure, where a sentence starts, which neighbours join a name and which marks are
 * stripped. The second test passes the threshold as an argument, to show that the result follows
 * the caller's value and not the built-in one.
 */
#include "assistant/FactCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// One row of the table. The expected texts stand in the order of the reply, and a name found twice
// is listed twice.
struct Case {
    const char* name;
    std::vector<WordProbability> words;
    QStringList expected;
};

// A word, sure (0.9) unless a probability is given.
WordProbability w(const char16_t* word, float p = 0.9f) { return {QString::fromUtf16(word), p}; }

} // namespace

TEST(FactCheck, FindsUnsureNamesAndNumbers)
{
    // Words without a probability get 0.9, above the threshold, so only the marked ones can start
    // a finding; sure words appear in a result only by joining. In the first row "Nørre" at 0.3
    // draws in the sure "Snede", while "1937." stands alone and loses its period. A capital at a
    // sentence start says nothing about a name, so "Peter" at 0.1 is not reported there.
    const Case cases[] = {
        {"place and year", {w(u"Han"), w(u"besøgte"), w(u"Nørre", 0.3f), w(u"Snede"), w(u"i"), w(u"1937.", 0.2f)},
         {u"Nørre Snede"_qs, u"1937"_qs}},
        {"sentence word at a start does not join",
         {w(u"Det"), w(u"Kongelige", 0.3f), w(u"Teater"), w(u"spiller")}, {u"Kongelige Teater"_qs}},
        {"other capital at a start joins",
         {w(u"Hotel"), w(u"Kongelige", 0.3f), w(u"Teater"), w(u"spiller")}, {u"Hotel Kongelige Teater"_qs}},
        {"just below the threshold", {w(u"Vi"), w(u"mødte"), w(u"Peter", 0.59f)}, {u"Peter"_qs}},
        {"at the threshold", {w(u"Vi"), w(u"mødte"), w(u"Peter", 0.6f)}, {}},
        {"NaN is never unsure", {w(u"Vi"), w(u"mødte"), w(u"Peter", NAN)}, {}},
        {"one capital letter", {w(u"Han"), w(u"købte"), w(u"A", 0.1f), w(u"papir")}, {}},
        {"a digit flags", {w(u"Han"), w(u"købte"), w(u"A4", 0.1f), w(u"papir")}, {u"A4"_qs}},
        {"one decomposed letter is one character", {w(u"Han"), w(u"så"), w(u"A\u030A", 0.1f)}, {}},
        {"first word of the reply", {w(u"Peter", 0.1f), w(u"kom")}, {}},
        {"after a period", {w(u"Han"), w(u"kom."), w(u"Peter", 0.1f), w(u"smilede")}, {}},
        {"after an exclamation mark", {w(u"Hej!"), w(u"Peter", 0.1f)}, {}},
        {"after a question mark", {w(u"Hvem?"), w(u"Peter", 0.1f)}, {}},
        {"after a colon", {w(u"Svar:"), w(u"Peter", 0.1f)}, {}},
        {"after an initial", {w(u"Vi"), w(u"mødte"), w(u"J."), w(u"Jensen", 0.1f)}, {u"J. Jensen"_qs}},
        {"two letters with a period are no initial", {w(u"Vi"), w(u"mødte"), w(u"JK."), w(u"Jensen", 0.1f)}, {}},
        {"an initial in parentheses starts no sentence",
         {w(u"Vi"), w(u"mødte"), w(u"(J.)"), w(u"Jensen", 0.1f)}, {u"J. Jensen"_qs}},
        {"list marker word", {w(u"Se"), w(u"her"), w(u"-"), w(u"Peter", 0.1f)}, {}},
        {"word beginning with a list marker", {w(u"Se"), w(u"*Vigtigt"), w(u"Peter", 0.1f)}, {}},
        {"comma stops joining backwards", {w(u"I"), w(u"Berlin,"), w(u"Paris", 0.1f), w(u"og")}, {u"Paris"_qs}},
        {"comma stops joining forwards", {w(u"Vi"), w(u"så"), w(u"Berlin,", 0.1f), w(u"Paris")}, {u"Berlin"_qs}},
        {"emphasis marks", {w(u"Vi"), w(u"besøgte"), w(u"**Ribe", 0.2f), w(u"Domkirke**"), w(u"i"), w(u"går.")},
         {u"Ribe Domkirke"_qs}},
        {"after an emphasised word", {w(u"Vi"), w(u"besøgte"), w(u"**Ribe"), w(u"Domkirke**", 0.2f)}, {}},
        {"number with inner period", {w(u"Prisen"), w(u"er"), w(u"1.200", 0.1f), w(u"kroner")}, {u"1.200"_qs}},
        {"number with final period", {w(u"Han"), w(u"blev"), w(u"3.", 0.1f), w(u"i"), w(u"løbet")}, {u"3"_qs}},
        {"number joins no neighbours", {w(u"Vi"), w(u"så"), w(u"Peter"), w(u"2CV", 0.1f), w(u"Jensen")}, {u"2CV"_qs}},
        {"lower-case number word", {w(u"Vi"), w(u"fik"), w(u"covid-19,", 0.1f)}, {u"covid-19"_qs}},
        {"quotation marks", {w(u"Han"), w(u"læser"), w(u"„Politiken“", 0.1f)}, {u"Politiken"_qs}},
        {"the same name twice", {w(u"Vi"), w(u"mødte"), w(u"Peter", 0.1f), w(u"og"), w(u"Peter", 0.1f)},
         {u"Peter"_qs, u"Peter"_qs}},
        {"empty words are skipped", {w(u"Vi"), w(u""), w(u"Peter", 0.1f), w(u"", 0.1f)}, {u"Peter"_qs}},
        {"no words", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison is strict: 0.59 is unsure, 0.6 is not, and NaN compares false with any
        // threshold.
        EXPECT_EQ(FactCheck::unsure(c.words, FactCheck::threshold), c.expected);
    }
}

TEST(FactCheck, ThresholdIsTheCallersChoice)
{
    // The 0.7 of "Peter" lies between the two thresholds used below, so it is sure at 0.6 and
    // unsure at 0.8.
    const std::vector<WordProbability> words = {w(u"Vi"), w(u"mødte"), w(u"Peter", 0.7f)};
    // The rows with 0.59 and 0.6 in the table above sit on either side of this value and have to
    // move with it.
    EXPECT_FLOAT_EQ(FactCheck::threshold, 0.6f);
    EXPECT_TRUE(FactCheck::unsure(words, 0.6f).isEmpty());
    EXPECT_EQ(FactCheck::unsure(words, 0.8f), QStringList{u"Peter"_qs});
}
