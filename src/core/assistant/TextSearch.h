#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Plain-text search shared by the conversation list and the notes: a query's
// words, whether a text holds all of them in any case, and an excerpt around
// the first word. No index: every search scans the texts again.
namespace TextSearch {

// The maximal runs of characters that are not white space, in order.
QStringList words(QStringView query);

// True when every word of query occurs in text, ignoring case, also inside a
// longer word; false for a query without words.
bool matches(QStringView text, QStringView query);

// At most width characters of the line that holds the first occurrence of the
// query's first word, with "…" where the line was cut; none when the query
// has no words or its first word does not occur.
std::optional<QString> snippet(QStringView text, QStringView query, qsizetype width);

} // namespace TextSearch
