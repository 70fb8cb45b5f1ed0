/*
 * Drives DocumentReader from its parts to the whole: the walks over Word and OpenDocument XML,
 * entity decoding, line tidying and joining, then text() on files. The walks return an optional
 * that is empty once the output passes a cap, while text() throws a Failure. readText turns that
 * into a value, so good and bad files share one table. The last tests feed in oversized and
 * damaged input.
 */
#include "notes/DocumentReader.h"

#include "TestEnv.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <random>
#include <variant>

namespace {

using Kind = DocumentReader::Failure::Kind;
using DocumentReader::LineTrim;

struct TextCase {
    const char* name;
    std::string_view in;
    const char* out;
};

// Text is held back until the next tag begins, so abc with no tag after it gives nothing. An end
// tag with a space before its bracket is not taken as the end of w:t, which is why the b after it
// still comes through.
TEST(DocumentReader, WordWalk)
{
    // Each piece between tags is decoded on its own. The bytes E2 82 and AC would form one
    // character if joined, but they sit in two elements, so each part becomes a U+FFFD.
    const TextCase cases[] = {
        {"two paragraphs, two lines", "<w:p><w:r><w:t>One</w:t></w:r></w:p><w:p><w:r><w:t>Two</w:t></w:r></w:p>",
         "One\nTwo\n"},
        {"a word over several runs", "<w:p><w:r><w:t>Ind</w:t></w:r><w:r><w:t>køb</w:t></w:r></w:p>", "Indkøb\n"},
        {"tab, break and carriage return", "<w:t>a</w:t><w:tab/><w:t>b</w:t><w:br w:type=\"page\"/><w:t>c</w:t><w:cr/>",
         "a\tb\nc\n"},
        {"text element with attributes", "<w:t xml:space=\"preserve\"> spaced </w:t>", " spaced "},
        {"self-closing text element starts nothing", "<w:t/>outside<w:t>in</w:t>", "in"},
        {"paragraph with attributes", "<w:p w:rsidR=\"00A1\"><w:t>x</w:t></w:p>", "x\n"},
        {"deleted text and field instructions", "<w:instrText>PAGE</w:instrText><w:delText>gone</w:delText>", ""},
        {"entities", "<w:t>&lt;b&gt; &amp; &#248;&#x1F600;</w:t>", "<b> & ø😀"},
        {"an end tag with a space does not end the text", "<w:t>a</w:t ><w:x/>b<w:y/>", "ab"},
        {"text after the last tag is not used", "<w:t>abc", ""},
        {"a tag that never closes ends the walk", "<w:t>ab<c", ""},
        {"invalid UTF-8 becomes U+FFFD", "<w:t>a\xC3(b\xE2\x82</w:t><w:t>\xAC</w:t>", "a\uFFFD(b\uFFFD\uFFFD"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DocumentReader::wordText(c.in), QString::fromUtf8(c.out));
    }
}

// Nothing is kept before office:text opens, and its end tag does not switch the walk off again.
// Many rows finish with a stray x element because text is added only when another tag follows it.
TEST(DocumentReader, OpenDocumentWalk)
{
    // End tags match by prefix, so the end of text:placeholder breaks the line as the end of
    // text:p does, while text:span and text:sequence are not mistaken for text:s. For the space
    // count, x is passed over and the 2 after it is used, but digits outside ASCII settle the
    // matter at one space and the later 4 is ignored.
    const TextCase cases[] = {
        {"no body", "<office:document><text:p>Hi</text:p></office:document>", ""},
        {"what comes before the body is skipped",
         "<office:meta>Title</office:meta><office:text><text:p>Hi</text:p>", "Hi\n"},
        {"the walk goes past the body", "<office:text><text:p>a</text:p></office:text>b<x/>", "a\nb"},
        {"paragraphs and headings", "<office:text><text:h text:outline-level=\"1\">H</text:h><text:p>P</text:p>",
         "H\nP\n"},
        {"empty paragraph and heading", "<office:text><text:p/><text:h text:style-name=\"x\"/><text:p>a</text:p>",
         "\n\na\n"},
        {"tab and line break", "<office:text>a<text:tab/>b<text:line-break/>c<x/>", "a\tb\nc"},
        {"three spaces", "<office:text>a<text:s text:c=\"3\"/>b<x/>", "a   b"},
        {"one space without a count", "<office:text>a<text:s/>b<text:s>c<x/>", "a b c"},
        {"zero spaces", "<office:text>a<text:s text:c=\"0\"/>b<x/>", "ab"},
        {"the first count is used", "<office:text>a<text:s text:c=\"x\" text:c=\"2\" text:c=\"5\"/>b<x/>", "a  b"},
        {"a count past 64 bits gives one", "<office:text>a<text:s text:c=\"99999999999999999999\"/>b<x/>", "a b"},
        {"digits that are not ASCII give one", "<office:text>a<text:s text:c=\"\u0661\u0662\" text:c=\"4\"/>b<x/>",
         "a b"},
        {"not space elements", "<office:text>a<text:span>b</text:span><text:soft-page-break/>c<text:sequence/>d<x/>",
         "abcd"},
        {"end tags by prefix", "<office:text>a<text:placeholder>b</text:placeholder>c<x/>", "ab\nc"},
        {"entities", "<office:text>&quot;&apos;&lt;&amp;amp;<x/>", "\"'<&amp;"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DocumentReader::openDocumentText(c.in), QString::fromUtf8(c.out));
    }
}

// Decoding is a single pass: an ampersand it has just produced never starts another entity with
// the characters that follow.
TEST(DocumentReader, UnescapeXML)
{
    // A complete reference to no valid character becomes a space, and a malformed one stays as
    // written. The digits 1a are hexadecimal, so that reference is recognised and then fails as
    // decimal, whereas xAg is left alone. 4294967361 is 2^32 + 65, which would wrap round to the
    // letter A in 32 bits if overflow went unnoticed.
    const TextCase cases[] = {
        {"no ampersand", "plain <text>", "plain <text>"},
        {"the five entities", "&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
        {"a decoded ampersand is not read again", "&amp;lt;", "&lt;"},
        {"a referenced ampersand is not read again", "&#38;#65;", "&#65;"},
        {"nor before a named entity", "&#38;amp; &#x26;lt;", "&amp; &lt;"},
        {"decimal and hexadecimal", "&#65;&#x42;&#x1F600;&#0000000067;", "AB😀C"},
        {"a surrogate", "&#xD800;", " "},
        {"past U+10FFFF", "&#x110000;", " "},
        {"past 32 bits", "&#4294967361;", " "},
        {"a letter in a decimal reference", "&#1a;", " "},
        {"an upper-case X", "&#X41;", "&#X41;"},
        {"other named entities", "&nbsp;&eacute;", "&nbsp;&eacute;"},
        {"no digits or no semicolon", "&#; &#x; &#xAg; &#65 & &;", "&#; &#x; &#xAg; &#65 & &;"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DocumentReader::unescapeXML(c.in), c.out);
    }
}

// One input with a result for each way of trimming. The two differ only where a line begins or
// ends with a space such as U+00A0 or U+3000, which spacesAndTabs leaves in place.
struct TrimCase {
    const char* name;
    const char16_t* in;
    const char16_t* horizontal; // trimming every horizontal space
    const char16_t* spacesAndTabs;
};

TEST(DocumentReader, Tidy)
{
    // A form feed right after a CR adds no second break, so d and e end up on neighbouring lines
    // with no blank line between them.
    const TrimCase cases[] = {
        {"blank lines become one", u"a\n\n\n\nb", u"a\n\nb", u"a\n\nb"},
        {"white-space lines count as blank", u"a\n \n\t\nb\n", u"a\n\nb", u"a\n\nb"},
        {"leading blank lines go", u"\n\n  a", u"a", u"a"},
        {"inner spacing stays", u"  a  b\t\n", u"a  b", u"a  b"},
        {"CR LF, CR and form feeds", u"a\r\nb\rc\fd\r\fe", u"a\nb\nc\nd\ne", u"a\nb\nc\nd\ne"},
        {"Unicode line breaks", u"a\u2028b\u0085c\u2029d\ve", u"a\nb\nc\nd\ne", u"a\nb\nc\nd\ne"},
        {"other spaces", u"x\n\u00A0a\u3000\ny", u"x\na\ny", u"x\n\u00A0a\u3000\ny"},
        {"nothing but white space", u"   \n \t \n\u00A0", u"", u""},
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DocumentReader::tidy(QStringView(c.in)), QStringView(c.horizontal));
        EXPECT_EQ(DocumentReader::tidy(QStringView(c.in), LineTrim::spacesAndTabs), QStringView(c.spacesAndTabs));
    }
}

// Lines join when the next one begins with a lower-case letter and the current one does not end a
// sentence or clause with a mark such as a full stop, semicolon or colon. The join adds a space,
// except after a letter and hyphen, where the hyphen goes: jum- and ped give jumped.
TEST(DocumentReader, JoinWrappedLines)
{
    // The hyphen in 2- follows a digit, so it stays and a space is added, while a combining accent
    // counts as part of its letter. With spacesAndTabs a line starting with U+00A0 keeps that
    // space, so it does not begin with a letter and is not joined.
    const TrimCase cases[] = {
        {"a broken word", u"infor-\nmation", u"information", u"information"},
        {"a wrapped sentence",
         u"The quick brown fox jum-\nped over the lazy dog.\nthen it slept",
         u"The quick brown fox jumped over the lazy dog.\nthen it slept",
         u"The quick brown fox jumped over the lazy dog.\nthen it slept"},
        {"after a hyphen that follows no letter", u"2-\nfold", u"2- fold", u"2- fold"},
        {"clause ends", u"a;\nb\nc:\nd\ne!\nf\ng?\nh", u"a;\nb c:\nd e!\nf g?\nh", u"a;\nb c:\nd e!\nf g?\nh"},
        {"capitals, digits and symbols", u"a\nBig\nc\n2x\nd\n• e", u"a\nBig c\n2x d\n• e", u"a\nBig c\n2x d\n• e"},
        {"never across a blank line", u"a\n\nb", u"a\n\nb", u"a\n\nb"},
        {"lines are trimmed", u"  one \n\ttwo", u"one two", u"one two"},
        {"CR LF is one break", u"a\r\nb", u"a b", u"a b"},
        {"a letter with a mark before the hyphen", u"cafe\u0301-\nteria", u"cafe\u0301teria", u"cafe\u0301teria"},
        {"other spaces", u"a\n\u00A0b", u"a b", u"a\n\u00A0b"},
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DocumentReader::joinWrappedLines(QStringView(c.in)), QStringView(c.horizontal));
        EXPECT_EQ(DocumentReader::joinWrappedLines(QStringView(c.in), LineTrim::spacesAndTabs),
                  QStringView(c.spacesAndTabs));
    }
}

// The text of a file, or the failure's code and name.
using Read = std::variant<QString, std::pair<Kind, QString>>;

// Only Failure is caught; another exception still fails the test by itself.
Read readText(const QString& path)
{
    try {
        return DocumentReader::text(path);
    } catch (const DocumentReader::Failure& f) {
        return std::pair(f.kind(), f.name());
    }
}

// The OpenDocument mimetype goes into the Word packages too, and Word.DOCX still reads as Hej, so
// the file's extension picks the walk and not this entry.
QByteArray packaged(const char* entry, const QByteArray& xml)
{
    ZipWriter zip;
    zip.addFile(QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text", 0);
    zip.addFile(QString::fromUtf8(entry), xml);
    return zip.finish();
}

// The extension decides the kind, whatever its case: Notes.TXT is read, but README is unsupported
// though it holds plain text. A bad package or a missing entry is unreadable, while a file that
// yields only white space is empty. Bytes that are not UTF-8 are no failure and turn into U+FFFD.
// A Failure names the file without its folder.
TEST(DocumentReader, ReadsFilesByKind)
{
    TestEnv env;
    const struct {
        const char* file;
        QByteArray bytes;
        Read result;
    } cases[] = {
        {"Notes.TXT", "  Første linje\r\n\r\n\r\nanden\n", QStringLiteral("Første linje\n\nanden")},
        {"a.md", "# Titel\n\n- punkt", QStringLiteral("# Titel\n\n- punkt")},
        {"a.markdown", "x", QStringLiteral("x")},
        {"a.text", "y", QStringLiteral("y")},
        {"latin1.txt", "bl\xE5 b\xE6r", QStringLiteral("bl\uFFFD b\uFFFDr")},
        {"blank.txt", "  \n\t\n  ", std::pair(Kind::empty, QStringLiteral("blank.txt"))},
        {"README", "text", std::pair(Kind::unsupported, QStringLiteral("README"))},
        {"a.pdf", "%PDF-1.4", std::pair(Kind::unsupported, QStringLiteral("a.pdf"))},
        {"a.rtf", "{\\rtf1 x}", std::pair(Kind::unsupported, QStringLiteral("a.rtf"))},
        {"a.doc", "x", std::pair(Kind::unsupported, QStringLiteral("a.doc"))},
        {"a.html", "<p>x</p>", std::pair(Kind::unsupported, QStringLiteral("a.html"))},
        {"Word.DOCX", packaged("word/document.xml", "<w:p><w:t>Hej</w:t></w:p>"), QStringLiteral("Hej")},
        {"notzip.docx", "<w:t>x</w:t>", std::pair(Kind::unreadable, QStringLiteral("notzip.docx"))},
        {"nodocument.docx", packaged("word/other.xml", "<w:t>x</w:t>"),
         std::pair(Kind::unreadable, QStringLiteral("nodocument.docx"))},
        {"text.odt", packaged("content.xml", "<office:text><text:p>Hej</text:p>"), QStringLiteral("Hej")},
        {"nobody.odt", packaged("content.xml", "<office:document/>"),
         std::pair(Kind::empty, QStringLiteral("nobody.odt"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = env.path() + u'/' + QString::fromUtf8(c.file);
        writeFile(path, c.bytes);
        EXPECT_EQ(readText(path), c.result);
    }
    // This name has a supported extension, so the failure comes from trying to read a folder.
    QDir(env.path()).mkdir(QStringLiteral("folder.txt"));
    EXPECT_EQ(readText(env.path() + QStringLiteral("/folder.txt")),
              Read(std::pair(Kind::unreadable, QStringLiteral("folder.txt"))));
    EXPECT_EQ(readText(env.path() + QStringLiteral("/gone.docx")),
              Read(std::pair(Kind::unreadable, QStringLiteral("gone.docx"))));
}

TEST(DocumentReader, FailuresDescribeThemselves)
{
    const DocumentReader::Failure f(Kind::unsupported, QStringLiteral("a.pdf"));
    EXPECT_EQ(f.description(), QStringLiteral("unsupported: a.pdf"));
    EXPECT_STREQ(f.code(), "unsupported");
    EXPECT_STREQ(DocumentReader::Failure(Kind::empty, QStringLiteral("b")).what(), "empty: b");
}

// One string serves both formats, so the two walks have to agree on breaks, tabs and spaces. The
// broken word infor- and mation stays on two lines because text() does not join wrapped lines
// here.
TEST(DocumentReader, DocumentsFromLibreOfficeReadExactly)
{
    const QString expected = QStringLiteral("Indkøbsliste for æøå\n"
                                            "Først en linje med\ttabulator og   mellemrum.\n"
                                            "Et linjeskift her\n"
                                            "og så videre på samme afsnit.\n"
                                            "Æbler\n"
                                            "Pærer & blåbær\n"
                                            "Vare\n"
                                            "Pris\n"
                                            "Smør\n"
                                            "25 kr.\n"
                                            "En orddeling ved linjens infor-\n"
                                            "mation slutter her.\n"
                                            "\n"
                                            "Side to begynder her.");
    for (const char* file : {"reader-sample.odt", "reader-sample.docx"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(readText(QStringLiteral(QUORIN_TEST_DATA "/notes/") + QString::fromUtf8(file)), Read(expected));
    }
}

TEST(DocumentReaderHostile, WalkTextStopsAtTheCap)
{
    // The cap is inclusive: four letters and a tab fit in 5 but not in 4. It counts bytes, not
    // characters, since ab and æ are three characters yet pass a cap of 3.
    EXPECT_EQ(DocumentReader::wordText("<w:t>abcd</w:t><w:tab/>", 5), QStringLiteral("abcd\t"));
    EXPECT_EQ(DocumentReader::wordText("<w:t>abcd</w:t><w:tab/>", 4), std::nullopt);
    EXPECT_EQ(DocumentReader::wordText("<w:t>ab&#xE6;</w:t>", 3), std::nullopt);
    EXPECT_EQ(DocumentReader::openDocumentText("<office:text>a<text:s text:c=\"9\"/>", 10), u'a' + QString(9, u' '));
    EXPECT_EQ(DocumentReader::openDocumentText("<office:text>a<text:s text:c=\"9\"/>", 9), std::nullopt);
    // A huge count is cut to maxSpaceRun and is no error in itself; only the total makes the walk
    // give up.
    EXPECT_EQ(DocumentReader::openDocumentText("<office:text><text:s text:c=\"1000000\"/>"),
              QString(DocumentReader::maxSpaceRun, u' '));
}

TEST(DocumentReaderHostile, ABombOfSpacesIsUnreadable)
{
    // 3 MB of space elements asking for 1000 spaces each: past the cap on
    // text, though the entry itself inflates within its own.
    const QByteArray element = "<text:s text:c=\"1000\"/>";
    QByteArray xml = "<office:text><text:p>a";
    // Rounding down and adding one is just enough to pass the cap: for 2500 it would give 3
    // elements and 3000 spaces. Each element has to yield its full 1000, so this relies on
    // maxSpaceRun being no lower.
    xml += element.repeated(qsizetype(DocumentReader::maxWalkText / 1000 + 1));
    TestEnv env;
    const QString path = env.path() + QStringLiteral("/bomb.odt");
    writeFile(path, packaged("content.xml", xml));
    EXPECT_EQ(readText(path), Read(std::pair(Kind::unreadable, QStringLiteral("bomb.odt"))));
}

TEST(DocumentReaderHostile, MangledXmlNeverCrashes)
{
    const std::string_view seeds[] = {
        "<office:text><text:p>a&#x41;<text:s text:c=\"12\"/>b</text:p><text:h/>",
        "<w:p><w:r><w:t xml:space=\"preserve\">a&amp;b</w:t><w:tab/></w:r></w:p>",
    };
    std::mt19937 rng(5);
    // No digit is among the pieces, so the damage cannot make a space count larger. The NUL
    // reaches the walks because a std::string carries its own length.
    const char pieces[] = {'<', '>', '/', '&', '#', ';', '"', ' ', 'x', '\xC3', '\x80', '\xF4', '\0'};
    for (std::string_view seed : seeds)
        for (int round = 0; round < 2000; ++round) {
            std::string xml(seed);
            for (int change = 0; change < 4; ++change)
                xml[std::uniform_int_distribution<size_t>(0, xml.size() - 1)(rng)] =
                    pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng)];
            const std::optional<QString> word = DocumentReader::wordText(xml);
            const std::optional<QString> odt = DocumentReader::openDocumentText(xml);
            // This has to come first, because the next line reads through both optionals.
            ASSERT_TRUE(word && odt) << xml;
            // Text takes no more UTF-16 units than the bytes it came from, and a seed has at most
            // one space element, so each walk is bounded by the XML's size plus one run of spaces.
            ASSERT_LE(word->size() + odt->size(), qsizetype(2 * xml.size() + 2 * DocumentReader::maxSpaceRun));
        }
}

} // namespace
