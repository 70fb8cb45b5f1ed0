#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

// The body text of a Rich Text document: paragraphs and line breaks as line
// feeds, table cells separated by tabs. Font tables, pictures, headers,
// footers, footnotes and field instructions are left out. Bytes given as
// \'hh are read in the font's code page, else the document's. Groups are
// followed with a stack of our own, so deep nesting cannot exhaust the call
// stack.
namespace RtfReader {

// None when the bytes do not begin as Rich Text does, or the text would pass
// maxChars UTF-16 units.
std::optional<QString> text(QByteArrayView rtf, qsizetype maxChars);

} // namespace RtfReader
