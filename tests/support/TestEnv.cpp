/*
 * Isolates tests from the user's environment and offers small file and application helpers. The
 * constructor saves and clears the steering variables before pointing HOME and the XDG folders
 * into a temporary tree; the destructor puts the saved values back. Environment variables belong
 * to the whole process, so two of these must not overlap on different threads.
 */
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <stdexcept>

namespace {

// These are saved and cleared even when unset; the Hugging Face ones then stay unset during the
// test.
const char* const kScoped[] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "HF_HOME", "HF_HUB_CACHE", "HF_ENDPOINT"};

} // namespace

TestEnv::TestEnv()
{
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    QStringList names;
    for (const char* name : kScoped)
        names << QString::fromLatin1(name);
    for (const QString& key : QProcessEnvironment::systemEnvironment().keys())
        if (key.startsWith(QLatin1String("QUORIN_")))
            names << key;
    for (const QString& name : names) {
        const QByteArray key = name.toLatin1();
        saved_.append({key, qgetenv(key.constData())});
        if (!qEnvironmentVariableIsSet(key.constData()))
            saved_.last().second = QByteArray(); // marks "was unset"
        qunsetenv(key.constData());
    }
    for (const QString& folder : {home(), dataHome(), cacheHome(), configHome()})
        QDir().mkpath(folder);
    // Has to follow the loop above, which would otherwise save these paths as the originals and
    // clear them.
    qputenv("HOME", home().toLocal8Bit());
    qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", cacheHome().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
}

TestEnv::~TestEnv()
{
    // Switches a test set that were unset before must not leak into later tests.
    for (const QString& key : QProcessEnvironment::systemEnvironment().keys())
        if (key.startsWith(QLatin1String("QUORIN_")))
            qunsetenv(key.toLatin1().constData());
    // Null and empty differ here: a variable that was set to an empty string is set again, not
    // removed.
    for (const auto& [key, value] : saved_) {
        if (value.isNull())
            qunsetenv(key.constData());
        else
            qputenv(key.constData(), value);
    }
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A short write counts as a failure too.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

void ensureCoreApplication()
{
    if (QCoreApplication::instance())
        return;
    // Static because QCoreApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "quorin-tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: it must outlive every Qt object a test leaves behind.
    new QCoreApplication(argc, argv);
}

QString testDataFile(const QString& relative)
{
    return QStringLiteral(QUORIN_TEST_DATA "/") + relative;
}
