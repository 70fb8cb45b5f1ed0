/*
 * Checks that makePrivateFolder gives new folders to their owner alone, accepts one that exists
 * and throws where a file is in the way.
 */
#include "base/PrivateFolder.h"

#include "TestEnv.h"
#include "base/QuorinError.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

TEST(PrivateFolder, MakesMissingFoldersPrivate)
{
    TestEnv env;
    const QString deep = env.path() + QStringLiteral("/a/b/c");
    makePrivateFolder(deep);
    // Qt reports the owner's rights and the current user's separately, so both sets appear.
    for (const QString& folder : {env.path() + QStringLiteral("/a"), deep})
        EXPECT_EQ(QFileInfo(folder).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                                                        QFile::WriteUser | QFile::ExeUser);
    EXPECT_NO_THROW(makePrivateFolder(deep));
    writeFile(env.path() + QStringLiteral("/file"), "x");
    EXPECT_THROW(makePrivateFolder(env.path() + QStringLiteral("/file")), QuorinError);
    EXPECT_THROW(makePrivateFolder(env.path() + QStringLiteral("/file/sub")), QuorinError);
}
