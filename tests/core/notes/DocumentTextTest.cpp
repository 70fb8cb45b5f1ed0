/*
 * Runs DocumentText::text over sample files and files written on the spot, and checks the text it
 * returns or the DocumentText::Failure it throws. The samples carry one Danish text in several
 * formats, so a result is compared either exactly or, where formats lay the text out differently,
 * as the word list wordsOf makes. failureOf turns the exception into a value whose kind and
 * description can be compared. Legacy Word files go through the soffice program found on PATH, so
 * ScopedPath swaps PATH to put a fake in its place or to hide it.
 */
#include "notes/DocumentText.h"

#include "DamagedCopies.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using Kind = DocumentText::Failure::Kind;

// File names are appended straight to this, so it has to end in a slash.
const QString kData = testDataFile(QStringLiteral("notes/"));

// The sample as the Word reader gives it: one line per paragraph, list item and
// cell, the tab and line break kept, the page break of the Word file a blank line.
const QString kWordText = QStringLiteral(
    "Blåbærgrød med æbler, øl og ærter.\nNavn\tAlder\nFørste linje\nanden linje\nMælk\nRugbrød\nLand\nBy\nDanmark\nÅrhus\n"
    "Dette afsnit fylder hele linjen ud med almindelige ord, så at det lange sammensætning deles ved linjens slutning.\n\n"
    "Anden side slutter her.");
// OpenDocument keeps the soft hyphen as a character and marks the page break only in its styles.
const QString kOpenDocumentText = QString(kWordText).replace(QStringLiteral("sammensætning"), QStringLiteral("sammen\u00ADsætning"))
                                      .replace(QStringLiteral("\n\nAnden"), QStringLiteral("\nAnden"));

// Words in order: list bullets, tabs and soft hyphens are how a format shows
// the text, not the text.
QStringList wordsOf(QString text)
{
    text.remove(QChar(0x00AD));
    static const QRegularExpression notWord(QStringLiteral("[^\\p{L}\\p{N}]+"));
    return text.split(notWord, Qt::SkipEmptyParts);
}

// Gives back the failure that reading the path throws. Reading successfully is itself a test
// failure here, and an exception of another type is not caught, so it fails the test too.
DocumentText::Failure failureOf(const QString& path)
{
    try {
        const QString text = DocumentText::text(path);
        // Non-fatal on purpose: the fatal ASSERT macros return without a value and so cannot be
        // used in a function that returns one.
        ADD_FAILURE() << "read " << path.toStdString() << ": " << text.toStdString();
    } catch (const DocumentText::Failure& f) {
        return f;
    }
    // Reached only after ADD_FAILURE, so this filler cannot make a test pass, even one that
    // expects Kind::unsupported.
    return DocumentText::Failure::unsupported(QString());
}

// PATH for one test.
class ScopedPath {
public:
    // The old value is saved in the initializer list, before the body overwrites PATH.
    explicit ScopedPath(const QString& path) : saved_(qgetenv("PATH")) { qputenv("PATH", QFile::encodeName(path)); }
    ~ScopedPath() { qputenv("PATH", saved_); }

private:
    QByteArray saved_;
};

} // namespace

TEST(DocumentText, ReadsWordAndOpenDocumentExactly)
{
    EXPECT_EQ(DocumentText::text(kData + QStringLiteral("import-sample.docx")), kWordText);
    EXPECT_EQ(DocumentText::text(kData + QStringLiteral("import-sample.odt")), kOpenDocumentText);
}

TEST(DocumentText, ReadsTheSameWordsFromEveryFormat)
{
    TestEnv env;
    // An .rtfd document is a folder with its text in TXT.rtf, so one is built here around the
    // plain RTF sample.
    const QString rtfd = env.path() + QStringLiteral("/sample.rtfd");
    ASSERT_TRUE(QDir().mkpath(rtfd));
    ASSERT_TRUE(QFile::copy(kData + QStringLiteral("import-sample.rtf"), rtfd + QStringLiteral("/TXT.rtf")));
    // The same PDF under an upper-case extension, which must be recognized like the lower-case
    // one.
    const QString upperCase = env.path() + QStringLiteral("/Report.PDF");
    ASSERT_TRUE(QFile::copy(kData + QStringLiteral("import-sample.pdf"), upperCase));
    const QStringList expected = wordsOf(kWordText);
    // Keeps the comparison from passing on empty lists. The parts of the text add up as 6 + 2 + 4
    // + 2 + 4 + 18 + 4 = 40 words.
    ASSERT_EQ(expected.size(), 40);
    // The folder path is passed with a trailing slash, so the kind must be found even though no
    // file name follows the last slash.
    for (const QString& path : {kData + QStringLiteral("import-sample.rtf"), rtfd + u'/', kData + QStringLiteral("import-sample.html"),
                                kData + QStringLiteral("import-sample.pdf"), upperCase}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(wordsOf(DocumentText::text(path)), expected);
    }
}

TEST(DocumentText, KeepsLinesAndCellsApart)
{
    const QString html = DocumentText::text(kData + QStringLiteral("import-sample.html"));
    // The line breaks at both ends of the pattern show that each table row is a line of its own.
    // Cells are parted by tabs here, while the Word text has each cell on its own line.
    EXPECT_TRUE(html.contains(QStringLiteral("\nLand\tBy\nDanmark\tÅrhus\n"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("\nFørste linje\nanden linje\n"))) << html.toStdString();
    const QString rtf = DocumentText::text(kData + QStringLiteral("import-sample.rtf"));
    EXPECT_TRUE(rtf.contains(QStringLiteral("\nLand\tBy\nDanmark\tÅrhus\n"))) << rtf.toStdString();
    EXPECT_TRUE(rtf.contains(QStringLiteral("\nNavn\tAlder\n"))) << rtf.toStdString();
    // Two pages, one blank line between them.
    const QString pdf = DocumentText::text(kData + QStringLiteral("import-sample.pdf"));
    EXPECT_TRUE(pdf.endsWith(QStringLiteral("slutning.\n\nAnden side slutter her."))) << pdf.toStdString();
}

TEST(DocumentText, JoinsPdfLinesOnlyAtWordsBrokenAcrossLines)
{
    // In the first case a hyphen at the end of a line keeps its break before a capital or a digit
    // ("Jean-\nPierre", "2-\n3"), while "2- fold" runs on with a space. In the second, "anden
    // linje" joins the line above, though it is a separate line in kWordText, and table cells are
    // parted by spaces instead of tabs.
    const struct {
        const char* file;
        QString expected;
    } cases[] = {
        {"import-hyphens.pdf", QStringLiteral("Meet Jean-\nPierre today version 2-\n3 ends the 2- fold way broken word")},
        // Lines that begin lower-case are joined; the list bullets are a
        // private-use glyph of the font.
        {"import-sample.pdf", QStringLiteral("Blåbærgrød med æbler, øl og ærter.\nNavn Alder\nFørste linje anden linje\n"
                                             "\uF095 Mælk\n\uF095 Rugbrød\nLand By\nDanmark Århus\nDette afsnit fylder hele linjen ud med "
                                             "almindelige ord, så at det lange sammensætning deles ved linjens slutning.\n\n"
                                             "Anden side slutter her.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString text = DocumentText::text(kData + QString::fromUtf8(c.file));
        EXPECT_EQ(text, c.expected) << text.toStdString();
    }
}

TEST(DocumentText, ReadsLegacyWordThroughLibreOffice)
{
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    TestEnv env;
    ensureCoreApplication();
    // Only words are compared, so the way the installed LibreOffice writes bullets and tabs does
    // not matter.
    EXPECT_EQ(wordsOf(DocumentText::text(kData + QStringLiteral("import-sample.doc"))), wordsOf(kWordText));
}

// A stand-in for soffice that logs its arguments and writes what LibreOffice would.
const char kFakeSoffice[] = R"(#!/bin/sh
printf '%s\n' "$@" > "$QUORIN_FAKE_SOFFICE_LOG"
for a; do [ "$previous" = --outdir ] && out=$a; previous=$a; last=$a; done
name=$(basename "$last" .doc)
[ "$name" = silent ] && exit 0
printf '\357\273\277Hello from a fake\n' > "$out/$name.txt"
)";

// The fake takes the argument after --outdir as its output folder and the last argument as the
// document, then writes the text file there with a byte order mark and a final newline. The
// expected text has neither, so both must be stripped.
TEST(DocumentText, RunsLibreOfficeWithAPrivateProfileAndNoShell)
{
    TestEnv env;
    ensureCoreApplication();
    const QString bin = env.path() + QStringLiteral("/bin");
    writeFile(bin + QStringLiteral("/soffice"), kFakeSoffice);
    // Execute permission lets it be found and started; read permission is needed too, since sh has
    // to read the script.
    ASSERT_TRUE(QFile::setPermissions(bin + QStringLiteral("/soffice"), QFile::ReadOwner | QFile::ExeOwner));
    // The fake's folder comes first so that it wins over an installed soffice. The system folders
    // stay because the script calls basename.
    const ScopedPath path(bin + QStringLiteral(":/usr/bin:/bin"));
    const QString log = env.path() + QStringLiteral("/arguments");
    qputenv("QUORIN_FAKE_SOFFICE_LOG", QFile::encodeName(log));

    // A shell would split this name at the spaces and try to run $(name) as a command. It must
    // arrive as one argument, unchanged.
    const QString document = env.path() + QStringLiteral("/My \"odd\" $(name).doc");
    writeFile(document, "x");
    EXPECT_EQ(DocumentText::text(document), QStringLiteral("Hello from a fake"));
    QFile logged(log);
    ASSERT_TRUE(logged.open(QIODevice::ReadOnly));
    const QStringList arguments = QString::fromUtf8(logged.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // The fake logs one argument per line. This has to be fatal, because the next step indexes the
    // list.
    ASSERT_EQ(arguments.size(), 7);
    // The work folder's name is not known beforehand, so it is taken from the value after --outdir
    // and then used to check the profile path, which must be the folder p inside it.
    const QString work = arguments[5];
    EXPECT_EQ(arguments, (QStringList{QStringLiteral("--headless"),
                                      QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(work + QStringLiteral("/p")).toString(),
                                      QStringLiteral("--convert-to"), QStringLiteral("txt:Text (encoded):UTF8"),
                                      QStringLiteral("--outdir"), work, document}));
    EXPECT_FALSE(QFileInfo::exists(work)) << "the work folder is removed";

    // For the name "silent" the fake exits with 0 but writes nothing, so a successful exit without
    // an output file must still count as unreadable.
    writeFile(env.path() + QStringLiteral("/silent.doc"), "x");
    EXPECT_EQ(failureOf(env.path() + QStringLiteral("/silent.doc")).kind(), Kind::unreadable);
}

TEST(DocumentText, NeedsLibreOfficeForLegacyWord)
{
    TestEnv env;
    // PATH holds only the test's own folder, where this test puts no soffice. The sample itself is
    // readable, so the failure is about the missing program.
    const ScopedPath path(env.path());
    const DocumentText::Failure f = failureOf(kData + QStringLiteral("import-sample.doc"));
    EXPECT_EQ(f.kind(), Kind::unsupported);
    EXPECT_STREQ(f.code(), "unsupported");
    EXPECT_EQ(f.description(), QStringLiteral("Reading “import-sample.doc” needs LibreOffice."));
}

TEST(DocumentText, ReadsPlainTextAndMarkdownTidied)
{
    TestEnv env;
    // In list.md, CRLF becomes a plain line break, blank lines at both ends go, a run of them
    // shrinks to one, and each line loses its outer white space. The other cases turn a form feed
    // into a line break, drop a byte order mark and keep white space inside a line.
    const struct {
        const char* file;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"list.md", "\n\n# Indkøb\r\n\n\n\n  - mælk  \n\t- brød\n\n\n", QStringLiteral("# Indkøb\n\n- mælk\n- brød")},
        {"pages.txt", "side et\fside to", QStringLiteral("side et\nside to")},
        {"notes.TXT", "\xEF\xBB\xBFwith a mark", QStringLiteral("with a mark")},
        {"inner.markdown", "a  \t  b", QStringLiteral("a  \t  b")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = env.path() + u'/' + QLatin1String(c.file);
        writeFile(path, c.bytes);
        EXPECT_EQ(DocumentText::text(path), c.text);
    }
}

TEST(DocumentText, ReportsWhatItCannotRead)
{
    TestEnv env;
    const QString root = env.path() + u'/';
    // A lone 0xE9 byte is not valid UTF-8, so the file must be refused, not read with a wrong
    // letter.
    writeFile(root + QStringLiteral("notes.TXT"), "caf\xE9");
    writeFile(root + QStringLiteral("blank.md"), " \n\t\n\f\n");
    // These three have a supported extension but not the content it promises.
    writeFile(root + QStringLiteral("fake.docx"), "not a zip");
    writeFile(root + QStringLiteral("fake.pdf"), "%PDF-1.4 nothing");
    writeFile(root + QStringLiteral("fake.rtf"), "plain text");
    writeFile(root + QStringLiteral("Thing.pages"), "x");
    writeFile(root + QStringLiteral("README"), "x");
    // Opening a FIFO for reading blocks until a writer appears, and none does here, so a reader
    // that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("pipe.txt")).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("pipe.doc")).constData(), 0600), 0);
    const struct {
        QString path;
        Kind kind;
        QString description;
    } cases[] = {
        {root + QStringLiteral("notes.TXT"), Kind::unreadable, QStringLiteral("Quorin could not read “notes.TXT”.")},
        {root + QStringLiteral("missing.md"), Kind::unreadable, QStringLiteral("Quorin could not read “missing.md”.")},
        {root + QStringLiteral("pipe.txt"), Kind::unreadable, QStringLiteral("Quorin could not read “pipe.txt”.")},
        {root + QStringLiteral("fake.docx"), Kind::unreadable, QStringLiteral("Quorin could not read “fake.docx”.")},
        {root + QStringLiteral("fake.pdf"), Kind::unreadable, QStringLiteral("Quorin could not read “fake.pdf”.")},
        {kData + QStringLiteral("import-locked.pdf"), Kind::unreadable, QStringLiteral("Quorin could not read “import-locked.pdf”.")},
        {root + QStringLiteral("fake.rtf"), Kind::unreadable, QStringLiteral("Quorin could not read “fake.rtf”.")},
        {root + QStringLiteral("pipe.doc"), Kind::unreadable, QStringLiteral("Quorin could not read “pipe.doc”.")},
        {root + QStringLiteral("blank.md"), Kind::empty,
         QStringLiteral("“blank.md” has no text Quorin can read. A scanned PDF holds pictures of pages, not text.")},
        {kData + QStringLiteral("import-scanned.pdf"), Kind::empty,
         QStringLiteral("“import-scanned.pdf” has no text Quorin can read. A scanned PDF holds pictures of pages, not text.")},
        {root + QStringLiteral("Thing.pages"), Kind::unsupported,
         QStringLiteral("Quorin cannot read “Thing.pages”: this kind of document is not supported.")},
        {root + QStringLiteral("README"), Kind::unsupported,
         QStringLiteral("Quorin cannot read “README”: this kind of document is not supported.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Without soffice a .doc gives the unsupported failure that NeedsLibreOfficeForLegacyWord
        // checks, not the one listed here.
        if (c.path.endsWith(QLatin1String(".doc")) && QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
            continue;
        const DocumentText::Failure f = failureOf(c.path);
        EXPECT_EQ(f.kind(), c.kind);
        EXPECT_EQ(f.description(), c.description);
        // what() must carry the same message as description(), in UTF-8.
        EXPECT_EQ(QString::fromUtf8(f.what()), c.description);
    }
}

TEST(DocumentText, AcceptsTheDocumentKinds)
{
    // Together with the lookups below this fixes the exact set: eleven different names found among
    // eleven entries leave no room for another.
    EXPECT_EQ(DocumentText::extensions().size(), 11);
    for (const char* kind : {"pdf", "docx", "doc", "rtf", "rtfd", "odt", "html", "htm", "txt", "md", "markdown"})
        EXPECT_TRUE(DocumentText::extensions().contains(QLatin1String(kind))) << kind;
}

// Damaged files give text or a failure of their own, never a crash or another error.
TEST(DocumentTextHostile, DamagedDocumentsGiveTextOrAFailure)
{
    TestEnv env;
    for (const char* kind : {"pdf", "rtf", "html"}) {
        QFile sample(kData + QStringLiteral("import-sample.") + QLatin1String(kind));
        ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
        const QString path = env.path() + QStringLiteral("/damaged.") + QLatin1String(kind);
        int failures = 0;
        for (const QByteArray& damaged : damagedCopies(sample.readAll(), 150, 15)) {
            writeFile(path, damaged);
            try {
                // Only the throw matters, so the text is dropped. An exception other than Failure
                // escapes the catch and fails the test.
                DocumentText::text(path);
            } catch (const DocumentText::Failure&) {
                ++failures;
            }
        }
        SCOPED_TRACE(kind);
        // The bound is the same 150 that is passed to damagedCopies, so the two have to change
        // together.
        EXPECT_LT(failures, 150) << "some damage leaves text to read";
    }
}
