#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

// Plain text from text and Markdown files, Word documents (.docx) and
// OpenDocument text (.odt), read without any document library: the core's own
// ZIP reader and inflater, and two small walks over the XML. Stateless.
namespace DocumentReader {

// Why a document gave no text. Every case names the file (its last path
// component, extension included); the underlying reason is not kept.
class Failure : public std::exception {
public:
    enum class Kind { unreadable, empty, unsupported };

    Failure(Kind kind, QString name);

    Kind kind() const { return kind_; }
    const QString& name() const { return name_; }
    // "unreadable: " + name, "empty: " + name or "unsupported: " + name.
    QString description() const;
    // "unreadable", "empty" or "unsupported": fixed, for machines.
    const char* code() const { return code(kind_); }
    static const char* code(Kind kind);
    const char* what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    QString name_;
    std::string what_;
};

// The tidied text of the file at path, never empty. The kind comes from the
// extension in lower case: txt, md, markdown and text are read as UTF-8
// (invalid bytes become U+FFFD), docx and odt through their XML entry; any
// other kind is unsupported. Throws Failure.
QString text(const QString& path);

// Which characters tidy() and joinWrappedLines() trim from the ends of each
// line. The document import trims spaces and tabs only.
enum class LineTrim { horizontalSpace, spacesAndTabs };

// Form feeds and CR LF become line feeds, each line is trimmed, runs of empty
// lines become one, and the result is trimmed of white space at both ends.
QString tidy(QStringView text, LineTrim trim = LineTrim::horizontalSpace);

// Joins a line onto the one before it when both have text, it begins with a
// lower-case character and the one before does not end a sentence or clause
// (".", "!", "?", ":", ";"); a letter followed by "-" at the joint rejoins a
// broken word. text() does not apply it.
QString joinWrappedLines(QStringView text, LineTrim trim = LineTrim::horizontalSpace);

// The most text one walk may give, in UTF-8 bytes: a small archive of
// repeated space elements could otherwise ask for gigabytes.
inline constexpr size_t maxWalkText = size_t(128) << 20;
// The most spaces one OpenDocument space element gives.
inline constexpr int maxSpaceRun = 1000;

// The text of word/document.xml (bytes in UTF-8), or nothing when it would
// pass cap bytes.
std::optional<QString> wordText(std::string_view xml, size_t cap = maxWalkText);
// The text of an OpenDocument content.xml, or nothing when it would pass cap bytes.
std::optional<QString> openDocumentText(std::string_view xml, size_t cap = maxWalkText);
// Decodes the five XML entities and numeric character references in one pass:
// what a reference produces is never read again. A reference to something
// that is not a Unicode scalar becomes a space; anything else stays as it is.
std::string unescapeXML(std::string_view text);

} // namespace DocumentReader
