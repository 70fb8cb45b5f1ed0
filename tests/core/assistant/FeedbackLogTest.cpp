/*
 * Writes and reads the feedback file, which holds one JSON object per line. The tests call record
 * and then look at the result twice, as raw bytes and through entries, so that both the stored
 * format and the reader are held to the same rules. Other tests plant a file by hand to show which
 * lines the reader accepts, what happens after a line cut short, and that a failed write throws.
 */
#include "assistant/FeedbackLog.h"

#include "TestEnv.h"
#include "base/QuorinError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// A file that cannot be opened reads as empty bytes, so a missing file fails a comparison with
// expected content instead of stopping the test.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Builds one valid entry without its line end, which callers add themselves. Both arguments are
// pasted in unescaped, so they must hold no quotation marks, backslashes or line breaks.
QByteArray line(const char* question, const char* rating = "good")
{
    return QByteArray("{\"answer\":\"a\",\"created\":\"2026-03-01T09:30:00Z\",\"model\":\"m\",\"question\":\"") + question +
           "\",\"rating\":\"" + rating + "\",\"system\":\"s\"}";
}

} // namespace

TEST(FeedbackLog, FirstRecordCreatesFolderAndOneLine)
{
    // The default path is expected inside env.dataHome(), so env is made before defaultURL() is
    // asked.
    TestEnv env;
    FeedbackLog log(FeedbackLog::defaultURL());
    EXPECT_EQ(log.url(), env.dataHome() + QStringLiteral("/Quorin/Feedback/feedback.jsonl"));
    EXPECT_TRUE(log.entries().empty());
    log.record(QStringLiteral("Hvad er 2+2?\nSvar kort."), QStringLiteral("4"), QStringLiteral("Du er Redor."), FeedbackLog::Rating::good,
               std::nullopt);
    const QByteArray bytes = readAll(log.url());
    // The pattern is anchored at both ends, so an extra key or a second line fails it. The line
    // break in the question must appear as a backslash and an n, since a raw one would split the
    // entry over two lines.
    const QRegularExpression expected(QStringLiteral(
        R"(^\{"answer":"4","created":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","model":"danish-foundation-models/DAD-Uviva-v1.5",)"
        R"("question":"Hvad er 2\+2\?\\nSvar kort\.","rating":"good","system":"Du er Redor\."\}\n$)"));
    EXPECT_TRUE(expected.match(QString::fromUtf8(bytes)).hasMatch()) << bytes.constData();
    EXPECT_EQ(QFileInfo(log.url()).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // In Qt's permission flags 0x0070 stands for the group and 0x0007 for others, so neither may
    // have any access to the folder.
    EXPECT_EQ(QFileInfo(QFileInfo(log.url()).absolutePath()).permissions() & 0x0077, 0);

    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].question, QStringLiteral("Hvad er 2+2?\nSvar kort."));
    EXPECT_EQ(entries[0].rating, FeedbackLog::Rating::good);
    EXPECT_FALSE(entries[0].correction);
    // The file keeps whole seconds and the clock runs on between the calls, so the times are
    // compared with some slack.
    EXPECT_LE(std::abs(entries[0].created.secsTo(QDateTime::currentDateTimeUtc())), 5);
}

TEST(FeedbackLog, CorrectionsAreTrimmedAndKeptEvenWhenEmpty)
{
    TestEnv env;
    FeedbackLog log(env.dataHome() + QStringLiteral("/feedback.jsonl"));
    // The trimming has to take Unicode white space too: here the line separator U+2028, in the
    // next record a no-break space.
    log.record(QStringLiteral("q"), QStringLiteral("a"), QStringLiteral("s"), std::nullopt, QStringLiteral(" \n\tRigtigt svar\u2028 \n"));
    log.record(QStringLiteral("q"), QStringLiteral("a"), QStringLiteral("s"), FeedbackLog::Rating::bad, QStringLiteral("  \u00A0 "));
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].correction, QStringLiteral("Rigtigt svar"));
    EXPECT_FALSE(entries[0].rating);
    // An absent correction would not equal an empty string, so this also shows that the correction
    // is present.
    EXPECT_EQ(entries[1].correction, QString());
    const QList<QByteArray> lines = readAll(log.url()).split('\n');
    // Two lines that each end in a line break split into three parts, the last one empty.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_FALSE(lines[0].contains("\"rating\""));
    EXPECT_TRUE(lines[1].contains("\"correction\":\"\""));
}

TEST(FeedbackLog, ReadsGoodLinesAndSkipsTheRest)
{
    TestEnv env;
    const QString path = env.dataHome() + QStringLiteral("/feedback.jsonl");
    // Only "one", "three" and "four" are valid. The others fail by broken JSON, an empty line, an
    // unknown rating, a missing model, a date without a time and a null model. Windows line ends,
    // null for the optional keys and an unknown key are accepted.
    QByteArray file = line("one") + "\r\n" + "{broken\r\n" + "\r\n\n" + line("two", "meh") + "\n" +
                      "{\"answer\":\"a\",\"created\":\"2026-03-01T09:30:00Z\",\"question\":\"q\",\"system\":\"s\"}\n" +
                      "{\"answer\":\"a\",\"created\":\"2026-03-01\",\"model\":\"m\",\"question\":\"q\",\"system\":\"s\"}\n" +
                      "{\"answer\":\"a\",\"created\":\"2026-03-01T09:30:00Z\",\"model\":null,\"question\":\"q\",\"system\":\"s\"}\n" +
                      line("three") + "\n" +
                      "{\"answer\":\"a\",\"created\":\"2026-03-01T09:30:00Z\",\"model\":\"m\",\"question\":\"four\",\"system\":\"s\","
                      "\"rating\":null,\"correction\":null,\"new\":[1]}\n";
    writeFile(path, file);
    const auto entries = FeedbackLog(path).entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].question, QStringLiteral("one"));
    EXPECT_EQ(entries[1].question, QStringLiteral("three"));
    EXPECT_EQ(entries[2].question, QStringLiteral("four"));
    EXPECT_FALSE(entries[2].rating);
    EXPECT_EQ(entries[0].created, QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC));
}

TEST(FeedbackLog, ANewEntryAfterATornLineStaysReadable)
{
    TestEnv env;
    const QString path = env.dataHome() + QStringLiteral("/feedback.jsonl");
    // The second line is cut after 30 bytes and has no line end, as after an interrupted write.
    writeFile(path, line("one") + "\n" + line("torn").left(30));
    FeedbackLog log(path);
    log.record(QStringLiteral("two"), QStringLiteral("a"), QStringLiteral("s"), FeedbackLog::Rating::bad, std::nullopt);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].question, QStringLiteral("two"));
    // The record starts with a line break of its own here. Without it the new entry would be glued
    // to the torn one and both would be lost to the reader.
    EXPECT_TRUE(readAll(path).startsWith(line("one") + "\n" + line("torn").left(30) + "\n{"));
}

TEST(FeedbackLog, AFailedRecordLeavesTheLogAlone)
{
    TestEnv env;
    // A folder in the file's place cannot be opened for writing.
    const QString path = env.dataHome() + QStringLiteral("/feedback.jsonl");
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_THROW(FeedbackLog(path).record(QStringLiteral("q"), QStringLiteral("a"), QStringLiteral("s"), FeedbackLog::Rating::good,
                                          std::nullopt),
                 QuorinError);
    EXPECT_TRUE(QFileInfo(path).isDir());
}
