/*
 * Checks how FileManager::show reveals a file: through D-Bus when a file manager answers there,
 * otherwise by opening the containing folder. The test runs its own bus daemon and makes the same
 * call twice, before and after a fake file manager registers on that bus. The outcome comes back
 * through two callbacks, one for the way taken and one for the folder opened.
 */
#include "AppTestSupport.h"
#include "widgets/common/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Stands in for the desktop's file manager on a private bus.
struct FakeFileManager : QDBusVirtualObject {
    QStringList shown;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("ShowItems"))
            return false;
        // value(0) gives an invalid variant when the message has no arguments, so the list is then
        // empty.
        shown = message.arguments().value(0).toStringList();
        // A virtual object has to send its own reply; returning true only tells Qt that the
        // message is dealt with.
        connection.send(message.createReply());
        return true;
    }
};

// A session bus of our own, gone with the test.
struct PrivateBus {
    QProcess daemon;
    QString address;
    PrivateBus()
    {
        // Without forking, the daemon stays the direct child of this QProcess, so the destructor
        // can end it. It prints its address to standard output, where the next lines read it.
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--nosyslog"), QStringLiteral("--print-address")});
        // If either wait fails the address stays empty, which the test checks before it connects.
        if (daemon.waitForStarted(5000) && daemon.waitForReadyRead(5000))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        daemon.kill();
        daemon.waitForFinished(5000);
    }
};

TEST(FileManager, SelectsTheItemOverTheBusElseOpensItsFolder)
{
    TestEnv env;
    const QString note = env.path() + QStringLiteral("/Notes/Trip/c d.md");
    writeFile(note, "x");
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    QDBusConnection caller = QDBusConnection::connectToBus(bus.address, QStringLiteral("quorin-caller"));
    ASSERT_TRUE(caller.isConnected());
    QList<QUrl> opened;
    const auto open = [&](const QUrl& url) {
        opened.append(url);
        return true;
    };
    std::optional<FileManager::Way> way;
    const auto done = [&](FileManager::Way w) { way = w; };

    // Nobody answers on the bus: the note's folder is opened.
    FileManager::show(note, caller, done, open);
    ASSERT_TRUE(waitFor([&] { return way.has_value(); }, 10000));
    EXPECT_EQ(*way, FileManager::Way::folderOpened);
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(env.path() + QStringLiteral("/Notes/Trip"))});

    FakeFileManager fake;
    QDBusConnection service = QDBusConnection::connectToBus(bus.address, QStringLiteral("quorin-fake-fm"));
    // The object is registered before the name, so whoever finds the service also finds the
    // object.
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    // The same callbacks serve the second call: a value left in way would end the wait at once.
    way.reset();
    opened.clear();
    FileManager::show(note, caller, done, open);
    ASSERT_TRUE(waitFor([&] { return way.has_value(); }, 10000));
    EXPECT_EQ(*way, FileManager::Way::selected);
    EXPECT_EQ(fake.shown, QStringList{QUrl::fromLocalFile(note).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(opened.isEmpty());

    // The connection refers to fake, a local of this test, so it is taken off before fake goes out
    // of scope.
    service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("quorin-fake-fm"));
    QDBusConnection::disconnectFromBus(QStringLiteral("quorin-caller"));
    // For a folder the answer is the folder itself, not its parent.
    EXPECT_EQ(FileManager::folderToOpen(env.path() + QStringLiteral("/Notes")), env.path() + QStringLiteral("/Notes"));
}

} // namespace
