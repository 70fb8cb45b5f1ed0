/*
 * Checks that a NoteRuns gives back the runs it was filled with, whether they came from a list, by
 * append or by extendLast. A plain QList<NoteRun> holds the expected side, so those checks do not
 * lean on the container's own comparison. Equality between two containers is tested apart, against
 * a table of near misses.
 */
#include "notes/NoteRuns.h"

#include <gtest/gtest.h>

namespace {

const QString u = QStringLiteral("https://example.org/u");
const QString v = QStringLiteral("https://example.org/v");

} // namespace

// Runs come back as appended: empty ones, equal neighbours and formats
// shared between runs far apart, each with its own text, style and link.
TEST(NoteRuns, GiveBackEachRunAsAppended)
{
    const QList<NoteRun> runs = {
        NoteRun("plain"),
        NoteRun("bold", NoteRun::bold),
        NoteRun("", NoteRun::italic),
        NoteRun("bold again", NoteRun::bold),
        NoteRun("linked", 0, u),
        NoteRun("linked too", 0, u),
        NoteRun("other link", NoteRun::italic, v),
        NoteRun("u again", NoteRun::italic, u),
        NoteRun("odd style bits", 1 << 20),
        NoteRun("plain"),
    };
    const NoteRuns held(runs);
    EXPECT_EQ(held.size(), runs.size());
    EXPECT_EQ(held.toList(), runs);
    EXPECT_EQ(held.text(), QStringLiteral("plainboldbold againlinkedlinked tooother linku againodd style bitsplain"));
    // Indexing is a second way out of the container besides toList(), so every position is
    // compared on its own as well.
    for (qsizetype r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(held[r].toRun(), runs[r]);
    }
    // Many formats: past the short table each run may take a new entry.
    NoteRuns many;
    QList<NoteRun> expected;
    for (int k = 0; k < 40; ++k) {
        // For k = 7 this gives the text "7", style 1 and link "0"; every fifth run has no link.
        // Formats also return later: k = 1 and k = 22 both have style 1 and link "1".
        expected.append(NoteRun(QString::number(k), k % 3, k % 5 ? std::optional(QString::number(k % 7)) : std::nullopt));
        many.append(expected.last());
    }
    EXPECT_EQ(many.toList(), expected);
}

TEST(NoteRuns, EqualWhenTheirRunsAre)
{
    const NoteRuns a{NoteRun("ab", NoteRun::bold, u), NoteRun("c")};
    struct Case {
        const char* name;
        NoteRuns other;
        bool equal;
    };
    // Each row joins to the text "abc", so comparing text() alone would call them all equal.
    const Case cases[] = {
        {"the same runs", NoteRuns{NoteRun("ab", NoteRun::bold, u), NoteRun("c")}, true},
        {"cut elsewhere", NoteRuns{NoteRun("a", NoteRun::bold, u), NoteRun("bc")}, false},
        {"split in two", NoteRuns{NoteRun("a", NoteRun::bold, u), NoteRun("b", NoteRun::bold, u), NoteRun("c")}, false},
        {"another style", NoteRuns{NoteRun("ab", NoteRun::italic, u), NoteRun("c")}, false},
        {"another link", NoteRuns{NoteRun("ab", NoteRun::bold, v), NoteRun("c")}, false},
        {"no link", NoteRuns{NoteRun("ab", NoteRun::bold), NoteRun("c")}, false},
        {"an empty run more", NoteRuns{NoteRun("ab", NoteRun::bold, u), NoteRun("c"), NoteRun("")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(a == c.other, c.equal);
    }
}

TEST(NoteRuns, ExtendLastAddsToTheLastRunOnly)
{
    NoteRuns runs;
    // With no run to extend, this starts one without style or link. Later "old" joins "b" inside
    // the bold run, and "lone" stays as it was.
    runs.extendLast(u"lone");
    runs.append(u"b", NoteRun::bold);
    runs.extendLast(u"old");
    EXPECT_EQ(runs.toList(), (QList<NoteRun>{NoteRun("lone"), NoteRun("bold", NoteRun::bold)}));
    runs.clear();
    EXPECT_TRUE(runs.isEmpty());
    EXPECT_TRUE(runs.text().isEmpty());
}
