// `quorin --task` as a user runs it: the real program, offscreen, handing
// text to a listening instance or starting one of its own.
#include "AppTestSupport.h"
#include "models/AppSettings.h"
#include "widgets/shell/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Gives each test its own runtime folder, so the programs it starts meet only the test's socket
// and not a Quorin the developer has open. env must stay declared before runtime, whose
// initializer uses its path.
struct QuorinTask : ::testing::Test {
    TestEnv env;
    QString runtime = env.path() + QStringLiteral("/run");

    QuorinTask()
    {
        QDir().mkpath(runtime);
        // Mode 0700, as the XDG base directory rules ask of a runtime folder.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Must equal the name the program works out from XDG_RUNTIME_DIR and the user id, or the two
    // never meet.
    QString socketName() const { return runtime + QStringLiteral("/quorin-") + QString::number(getuid()); }

    // Starts the program; the caller waits for it with the event loop running.
    void start(QProcess& quorin, const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // Never the developer's own session bus.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + env.path() + QStringLiteral("/no-bus"));
        environment.insert(QStringLiteral("QUORIN_MODEL"), env.path() + QStringLiteral("/no-model"));
        quorin.setProcessEnvironment(environment);
        quorin.start(QStringLiteral(QUORIN_BINARY_DIR "/bin/quorin"), arguments);
    }

    // Runs this process's event loop while waiting. QProcess::waitForFinished() would block it,
    // and the listening SingleInstance could not take the text the program is handing over.
    bool ended(QProcess& quorin)
    {
        return waitFor([&] { return quorin.state() == QProcess::NotRunning; }, 30000);
    }
};

// The test process plays the running instance, and each case starts the real program against it.
// Success means exit code 0 and the exact text received; refusal means code 1, a telling message
// and nothing received.
TEST_F(QuorinTask, HandsTextToTheRunningInstanceOrRefusesWithAMessage)
{
    SingleInstance running(socketName());
    ASSERT_TRUE(running.listen());
    std::vector<std::pair<QString, QString>> received;
    QObject::connect(&running, &SingleInstance::handOverRequested,
                     [&](const QString& task, const QString& text) { received.emplace_back(task, text); });
    const QString letter = env.path() + QStringLiteral("/brev.txt");
    writeFile(letter, "Kære Søren, tak for sidst.");

    struct Case {
        const char* name;
        QStringList arguments;
        QByteArray input;
        int exitCode;
        QString text;      // what arrives, for exit code 0
        const char* error; // part of the message, for exit code 1
    };
    // The refusals cover each input source: a missing file, no source at all, input of only white
    // space, and input one byte over the limit. The unknown task comes with a readable file, so
    // only the task name can be at fault.
    const Case cases[] = {
        {"file", {QStringLiteral("proofread"), letter}, {}, 0, QStringLiteral("Kære Søren, tak for sidst."), nullptr},
        {"standard input", {QStringLiteral("summarize"), QStringLiteral("-")}, "Vejret i dag: sol.\n", 0,
         QStringLiteral("Vejret i dag: sol.\n"), nullptr},
        {"bad file", {QStringLiteral("open"), env.path() + QStringLiteral("/findes-ikke.txt")}, {}, 1, {}, "findes-ikke.txt"},
        {"empty clipboard", {QStringLiteral("proofread")}, {}, 1, {}, "pipe"},
        {"empty input", {QStringLiteral("open"), QStringLiteral("-")}, " \n", 1, {}, "no text"},
        {"unknown task", {QStringLiteral("delete"), letter}, {}, 1, {}, "--task takes"},
        {"over 64 MB", {QStringLiteral("open"), QStringLiteral("-")}, QByteArray(SingleInstance::textLimit + 1, 'a'), 1, {}, "64 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Text left from the case before would satisfy the wait below.
        received.clear();
        QProcess quorin;
        start(quorin, QStringList{QStringLiteral("--task")} + c.arguments);
        ASSERT_TRUE(quorin.waitForStarted(10000));
        quorin.write(c.input);
        // Sends end of input; a program reading "-" would otherwise wait for more.
        quorin.closeWriteChannel();
        ASSERT_TRUE(ended(quorin));
        const QString error = QString::fromUtf8(quorin.readAllStandardError());
        EXPECT_EQ(quorin.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(quorin.exitCode(), c.exitCode) << error.toStdString();
        if (c.exitCode == 0) {
            // The program may exit before the signal is delivered here, so arrival needs its own
            // wait.
            ASSERT_TRUE(waitFor([&] { return !received.empty(); }));
            EXPECT_EQ(received[0].first, c.arguments[0]);
            EXPECT_EQ(received[0].second, c.text);
        } else {
            EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
            // Lets a wrongly sent text arrive before the check that none did.
            QCoreApplication::processEvents();
            EXPECT_TRUE(received.empty());
        }
    }
}

// Without a running Quorin the command starts one and delivers after its
// window is shown; a later command reaches that one.
TEST_F(QuorinTask, StartsQuorinWhenNoneRuns)
{
    // Stored before any program starts, so each finds the agreement accepted.
    writeAgreement(3);
    // The test cannot look inside the other process, so it polls the draft in the settings, opened
    // anew for each read.
    const auto draft = [] { return AppSettings::readString(*AppSettings::open(), QStringLiteral("writeDraft")); };
    QProcess first;
    // The null device gives end of input at once.
    first.setStandardInputFile(QProcess::nullDevice());
    start(first, {QStringLiteral("--task"), QStringLiteral("open"), QStringLiteral("-")});
    // Standard input is empty: nothing to hand over, so nothing starts.
    ASSERT_TRUE(ended(first));
    EXPECT_EQ(first.exitCode(), 1);

    QProcess quorin;
    start(quorin, {QStringLiteral("--task"), QStringLiteral("open"), QStringLiteral("-")});
    quorin.write("Første tekst.");
    quorin.closeWriteChannel();
    EXPECT_TRUE(waitFor([&] { return draft() == QStringLiteral("Første tekst."); }, 30000));
    // With no instance to hand over to, this process becomes the instance and stays, unlike the
    // next one, which delivers its text and exits.
    EXPECT_EQ(quorin.state(), QProcess::Running) << quorin.readAllStandardError().toStdString();

    QProcess second;
    start(second, {QStringLiteral("--task"), QStringLiteral("open"), QStringLiteral("-")});
    second.write("Anden tekst.");
    second.closeWriteChannel();
    ASSERT_TRUE(ended(second));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    // The second text replaces the first in the draft, which shows that the first process received
    // it.
    EXPECT_TRUE(waitFor([&] { return draft() == QStringLiteral("Anden tekst."); }, 30000));

    // Sends SIGTERM; code 0 shows an orderly end.
    quorin.terminate();
    ASSERT_TRUE(ended(quorin));
    EXPECT_EQ(quorin.exitCode(), 0);
}

} // namespace
