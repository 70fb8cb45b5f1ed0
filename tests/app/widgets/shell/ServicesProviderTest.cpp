/*
 * Checks that a text given to ServicesProvider, by a direct call or over D-Bus, reaches the
 * writing page of a running app. The fixture gives the provider a callback that counts each
 * delivery and passes it to handOver(), so a test can tell the delivery from its effect in the
 * models. Calls return before their text is delivered, so the tests wait on the counter first and
 * on the app's state after it. The bus test starts a dbus-daemon of its own and puts server and
 * client connections on it.
 */
#include "AppTestSupport.h"
#include "models/Background.h"
#include "models/MemoryModel.h"
#include "models/NotesModel.h"
#include "models/QuorinApp.h"
#include "models/WriteModel.h"
#include "widgets/shell/ServicesProvider.h"

#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

// A session bus of the test's own, so no call reaches the developer's desktop.
class PrivateBus {
public:
    // The daemon prints its address as one line, which is the only way to learn where to connect;
    // --nofork keeps it the direct child that the destructor can kill. If it does not start, no
    // address is read and the test stops at its isConnected() check.
    PrivateBus()
    {
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address")});
        if (!daemon_.waitForStarted(5000))
            return;
        // Output may come in pieces, so this waits until a whole line is there, or gives up after
        // five seconds without any.
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    // Qt keeps connections by name beyond the QDBusConnection objects, so each is dropped before
    // the daemon goes away.
    ~PrivateBus()
    {
        for (const QString& name : names_)
            QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }

    // Each caller needs a name of its own: Qt returns the existing connection for a name already
    // in use.
    QDBusConnection connect(const QString& name)
    {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

const QString appId = QStringLiteral("dk.quorin.Test");

struct Provider : ::testing::Test {
    TestEnv env;
    std::shared_ptr<ScriptedEngine> scripted = std::make_shared<ScriptedEngine>(env.path() + QStringLiteral("/engine"));
    std::unique_ptr<QuorinApp> app;
    int delivered = 0;
    std::unique_ptr<ServicesProvider> provider;

    void SetUp() override
    {
        qputenv("QUORIN_MODEL", (env.path() + QStringLiteral("/engine")).toUtf8());
        writeFile(env.path() + QStringLiteral("/engine/config.json"), "{}");
        writeFile(env.path() + QStringLiteral("/engine/model.safetensors"), "");
        writeAgreement(3);
        std::shared_ptr<Redor> engine(scripted, scripted->engine.get());
        app = std::make_unique<QuorinApp>([engine](const QString&, WeightFormat) { return engine; });
        app->windowShown();
        app->chat().memory().setEnabled(false);
        // With the model loaded before the provider exists, a delivered task has no loading to
        // wait for.
        ASSERT_TRUE(waitFor([&] { return app->chat().phase().kind == ChatModel::Phase::Kind::ready; }));
        provider = std::make_unique<ServicesProvider>([this](const QString& task, const QString& text) {
            // Counted before handOver() and whatever it returns, so the counter stands for
            // deliveries and not for accepted tasks.
            ++delivered;
            app->handOver(task, text);
        });
    }
    void TearDown() override
    {
        // The callback uses app, so the provider goes first; background work then ends before the
        // app does.
        provider.reset();
        Background::waitForIdle();
        app.reset();
    }
};

TEST_F(Provider, ACallReturnsBeforeTheTextIsDelivered)
{
    provider->Open(QStringLiteral("Et brev."));
    // No event has been processed since the call, so a count of zero shows that the delivery was
    // put off to the event loop.
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(waitFor([&] { return delivered == 1; }));
    EXPECT_EQ(app->write().input(), QStringLiteral("Et brev."));
}

TEST_F(Provider, EachMethodOnTheBusReachesTheWritingPage)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateBus bus;
    QDBusConnection server = bus.connect(QStringLiteral("quorin-test-server"));
    ASSERT_TRUE(server.isConnected());
    ASSERT_TRUE(provider->registerOn(server, appId));
    // The name is one program's: a second start cannot take it.
    ServicesProvider second([](const QString&, const QString&) {});
    EXPECT_FALSE(second.registerOn(bus.connect(QStringLiteral("quorin-test-second")), appId));

    QDBusConnection client = bus.connect(QStringLiteral("quorin-test-client"));
    struct Case {
        const char* method;
        QString text;
        QString answer;
        // Open only places the text, so no task is expected after it.
        std::optional<WritingTask> task;
    };
    const Case cases[] = {
        {"Proofread", QStringLiteral("jeg bor i aarhus"), QStringLiteral("Jeg bor i Aarhus."), WritingTask::proofread()},
        {"Summarize", QStringLiteral("En lang tekst om vejret i dag."), QStringLiteral("Vejret."), WritingTask::summarize()},
        {"Open", QStringLiteral("Bare en tekst."), QString(), std::nullopt},
        // An empty text changes nothing at all.
        {"Proofread", QString(), QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + (" " + c.text.toStdString()));
        const QString before = app->write().input();
        const int deliveredBefore = delivered;
        if (!c.answer.isEmpty())
            scripted->answer(c.answer);
        QDBusMessage call = QDBusMessage::createMethodCall(appId, QStringLiteral("/Writing"), appId + QStringLiteral(".Writing"),
                                                           QString::fromLatin1(c.method));
        call << c.text;
        // Client and provider share this thread: a blocking call would stop the very loop that has
        // to answer it.
        QDBusPendingReply<> reply = client.asyncCall(call);
        ASSERT_TRUE(waitFor([&] { return reply.isFinished(); }));
        EXPECT_FALSE(reply.isError()) << reply.error().message().toStdString();
        if (c.text.isEmpty()) {
            // Gives a delivery that was wrongly queued the chance to run before its absence is
            // checked.
            QCoreApplication::processEvents();
            EXPECT_EQ(delivered, deliveredBefore);
            EXPECT_EQ(app->write().input(), before);
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return delivered == deliveredBefore + 1; }));
        EXPECT_EQ(app->write().input(), c.text);
        EXPECT_EQ(app->notes().selection()->kind, Destination::Kind::write);
        // The task must be over before its output is read and before the next case scripts its
        // answer.
        ASSERT_TRUE(waitFor([&] { return !app->write().isRunning() && !app->chat().isGenerating(); }));
        EXPECT_FALSE(app->write().hasPending());
        EXPECT_EQ(app->write().task(), c.task);
        if (c.task) {
            EXPECT_FALSE(app->write().output().isEmpty());
        }
    }
}

} // namespace
