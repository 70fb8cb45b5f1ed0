// The Danish catalogue must cover every text: lupdate over the sources, the
// core's marked texts included, finds none missing, unfinished or empty. It
// runs on a copy, so the tree is untouched.
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

TEST(Catalogues, DanishCoversEveryText)
{
    TestEnv env;
    const QString source = QStringLiteral(QUORIN_SOURCE_DIR "/src/app");
    const QString copy = env.path() + QStringLiteral("/da.ts");
    ASSERT_TRUE(QFile::copy(source + QStringLiteral("/translations/quorin_da.ts"), copy));
    QProcess lupdate;
    // lupdate merges the texts it finds into the file given with -ts, in place. A text new to the
    // catalogue comes in as "unfinished" and one gone from the sources is marked "vanished", which
    // the type check below relies on.
    lupdate.start(QStringLiteral(QUORIN_LUPDATE),
                  {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"), QStringLiteral("-I"), source, source + QStringLiteral("/models"),
                   source + QStringLiteral("/widgets"), QStringLiteral(QUORIN_SOURCE_DIR "/src/core"), QStringLiteral("-ts"), copy});
    ASSERT_TRUE(lupdate.waitForFinished(60000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();

    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    int messages = 0;
    QString text;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("source")) {
            // Kept for the failure messages: in a message the source stands before its
            // translation.
            text = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            ++messages;
            const QString type = xml.attributes().value(QStringLiteral("type")).toString();
            // A finished translation carries no type attribute, so any value here means the
            // catalogue is out of step.
            EXPECT_TRUE(type.isEmpty()) << type.toStdString() << ": " << text.toStdString();
            // A plural translation holds its forms in child elements, which the default behaviour
            // would treat as an error.
            const QString translated = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            EXPECT_FALSE(translated.trimmed().isEmpty()) << text.toStdString();
        }
    }
    // A parse error also ends the loop, so broken XML would otherwise pass for a short catalogue.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // With no messages the loop checks nothing and passes; this catches a run that found hardly
    // any.
    EXPECT_GT(messages, 40);
}

TEST(Catalogues, InstallLaysOutAValidDesktopFileAndIcons)
{
    TestEnv env;
    const QString prefix = env.path() + QStringLiteral("/prefix");
    QProcess install;
    // Installs from the existing build tree into the temporary prefix, so the system's own folders
    // stay as they are.
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(QUORIN_BINARY_DIR),
                                            QStringLiteral("--prefix"), prefix});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(prefix + QStringLiteral("/bin/quorin")));
    for (const char* size : {"16x16", "48x48", "256x256"})
        EXPECT_TRUE(QFile::exists(prefix + QStringLiteral("/share/icons/hicolor/%1/apps/quorin.png").arg(QLatin1String(size))));
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {prefix + QStringLiteral("/share/applications/dk.quorin.Quorin.desktop")});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    // The message above reads the output only when its check fails, so on success it is still
    // there to test. Remarks that leave the exit code at 0 fail here.
    EXPECT_TRUE(validate.readAllStandardOutput().isEmpty());
}

} // namespace
