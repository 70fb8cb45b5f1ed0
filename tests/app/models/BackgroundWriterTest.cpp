/*
 * Checks that writes handed to the background land in order, and that a failed one is either
 * reported on the GUI thread or thrown. The tests queue writes, wait for the pool, then read the
 * file back. Reports reach the failure list only when events are processed, so a test must do that
 * before it counts them.
 */
#include "AppTestSupport.h"
#include "base/QuorinError.h"
#include "models/Background.h"
#include "models/BackgroundWriter.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct BackgroundWriterFixture : ::testing::Test {
    TestEnv env;
    QObject owner;
    QStringList failures;
    // Declared after the owner and the failure list because it uses both: members are built in
    // this order and destroyed in reverse.
    BackgroundWriter writer{&owner, [this](const QString& message) { failures.append(message); }};
    QString path = env.path() + QStringLiteral("/file");

    // This body runs before any member is destroyed, so the pool's work ends while the writer and
    // its folder still exist.
    ~BackgroundWriterFixture() override { Background::waitForIdle(); }
};

TEST_F(BackgroundWriterFixture, TheLastBytesGivenWinInEveryWay)
{
    struct Case {
        const char* name;
        std::function<void(BackgroundWriter&, const QString&, const QByteArray&)> last;
        bool waitForPool;
    };
    const Case cases[] = {
        {"written in the background", [](BackgroundWriter& w, const QString& p, const QByteArray& b) { w.write(p, b); }, true},
        {"flushed", [](BackgroundWriter& w, const QString& p, const QByteArray& b) { w.write(p, b); w.flush(); }, false},
        {"written now", [](BackgroundWriter& w, const QString& p, const QByteArray& b) { w.writeNow(p, b); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fifty older writes to the same path are handed over first, giving the last one something
        // to overtake.
        for (int i = 0; i < 50; ++i)
            writer.write(path, QByteArray::number(i));
        c.last(writer, path, "last");
        if (c.waitForPool)
            Background::waitForIdle();
        EXPECT_EQ(contents(path), "last");
        // Nothing older lands after it.
        Background::waitForIdle();
        EXPECT_EQ(contents(path), "last");
    }
    // Delivers reports still queued for this thread; without it the empty list would prove
    // nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(BackgroundWriterFixture, FailuresComeBackOnTheGuiThreadOrAreThrown)
{
    const QString missing = env.path() + QStringLiteral("/missing/file");
    writer.write(missing, "a");
    Background::waitForIdle();
    EXPECT_TRUE(failures.isEmpty()) << "reported on the GUI thread only";
    ASSERT_TRUE(waitFor([&] { return failures.size() == 1; }));
    // The failed bytes are tried again by the flush at quit.
    EXPECT_THROW(writer.flush(), QuorinError);
    ASSERT_TRUE(QDir().mkdir(env.path() + QStringLiteral("/missing")));
    // The folder now exists, so the bytes kept since the first failure reach the disk.
    writer.flush();
    EXPECT_EQ(contents(missing), "a");
    EXPECT_THROW(writer.writeNow(env.path() + QStringLiteral("/gone/file"), "b"), QuorinError);
    writer.flush();
    EXPECT_EQ(contents(missing), "a") << "what was thrown is not tried again";
}

} // namespace
