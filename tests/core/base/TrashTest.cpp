/*
 * Checks moveToTrash against a temporary data home. A folder must arrive in the Trash with its
 * info record; when the Trash cannot be used, the call must throw, leave the file in place and
 * leave the working folder as it was. everythingUnder takes the listings that show this.
 */
#include "base/Trash.h"

#include "TestEnv.h"
#include "base/QuorinError.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Lists direct children, hidden ones included. QDir sorts by name, so an expected list must be in
// name order too.
QStringList everythingUnder(const QString& folder)
{
    QStringList names;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        names << entry.fileName();
    return names;
}

} // namespace

// With a file where the data home's Trash should be, Qt falls back to the
// working folder; the user's file must come back and nothing stay behind there.
TEST(Trash, AMoveOutsideTheTrashLeavesNoTraceInTheWorkingFolder)
{
    struct Case {
        const char* name;
        QStringList foldersBefore;
    } const cases[] = {
        {"clean working folder", {}},
        {"working folder with its own empty files and info", {QStringLiteral("files"), QStringLiteral("info")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        const QString work = env.path() + QStringLiteral("/work");
        QDir().mkpath(work);
        for (const QString& folder : c.foldersBefore)
            QDir().mkpath(work + QLatin1Char('/') + folder);
        writeFile(env.dataHome() + QStringLiteral("/Trash"), "not a folder");
        const QString note = env.path() + QStringLiteral("/notes/a.md");
        writeFile(note, "keep");

        // The working folder belongs to the whole process. EXPECT_THROW does not return on
        // failure, so the old one is restored before the checks and before TestEnv goes.
        const QString before = QDir::currentPath();
        QDir::setCurrent(work);
        EXPECT_THROW(moveToTrash(note), QuorinError);
        QDir::setCurrent(before);

        EXPECT_TRUE(QFileInfo::exists(note));
        EXPECT_EQ(everythingUnder(work), c.foldersBefore);
        // Looks inside the folders that were there before, as leftovers there would not show in
        // the listing above.
        for (const QString& folder : c.foldersBefore)
            EXPECT_EQ(everythingUnder(work + QLatin1Char('/') + folder), QStringList());
    }
}

TEST(Trash, AFolderLandsInTheDataHomeTrash)
{
    TestEnv env;
    const QString folder = env.path() + QStringLiteral("/notes/Trip");
    writeFile(folder + QStringLiteral("/c.md"), "x");
    moveToTrash(folder);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(env.dataHome() + QStringLiteral("/Trash/files/Trip/c.md")));
    EXPECT_TRUE(QFileInfo::exists(env.dataHome() + QStringLiteral("/Trash/info/Trip.trashinfo")));
}
