#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

// The visible text of a web page, read with libxml2's forgiving HTML parser
// (never reaching the network): the head, scripts, styles and templates left
// out, blocks on lines of their own, <br> a line feed, table cells separated
// by tabs, runs of white space collapsed to one space outside <pre>. The tree
// is walked without recursion, so deep nesting cannot exhaust the call stack.
namespace HtmlReader {

// None when the parser gives up or the text would pass maxChars UTF-16 units.
std::optional<QString> text(QByteArrayView html, qsizetype maxChars);

} // namespace HtmlReader
