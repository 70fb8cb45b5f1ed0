#pragma once

#include <QString>
#include <QTemporaryDir>

// Gives a test its own HOME and XDG folders and clears the variables that
// steer model lookup, so that nothing reads or writes the developer's files.
class TestEnv {
public:
    TestEnv();
    ~TestEnv();
    TestEnv(const TestEnv&) = delete;
    TestEnv& operator=(const TestEnv&) = delete;

    // Root of this test's temporary tree.
    QString path() const { return dir_.path(); }
    QString home() const { return dir_.path() + QStringLiteral("/home"); }
    QString dataHome() const { return dir_.path() + QStringLiteral("/data"); }
    QString cacheHome() const { return dir_.path() + QStringLiteral("/cache"); }
    QString configHome() const { return dir_.path() + QStringLiteral("/config"); }

private:
    QTemporaryDir dir_;
    QList<QPair<QByteArray, QByteArray>> saved_;
};

// Writes bytes to a file, creating its folder; fails the calling test on error.
void writeFile(const QString& path, const QByteArray& bytes);

// Makes sure a QCoreApplication exists, as QtNetwork needs one (its event
// loop need not run). Call it from the main thread.
void ensureCoreApplication();

// The path of a committed fixture under tests/data.
QString testDataFile(const QString& relative);
