#pragma once

#include "notes/NoteDocument.h"

#include <QList>
#include <QString>
#include <optional>

// The block grammar of the notes' Markdown: which line starts or continues
// which block. The writer asks the same questions to know what to escape.
namespace NoteLines {

struct Parsed {
    NoteBlockKind kind = NoteBlockKind::paragraph;
    int indent = 0;
    QString source; // continuation lines joined by line feeds
    std::optional<QString> language;
};

QList<Parsed> parse(QStringView text);

// The line without horizontal white space (spaces, tabs, space separators) at either end.
QStringView trimmed(QStringView line);
// Whether the unit at `at` is a character of its own. Markup is read by whole
// characters: "#" with a combining mark after it is a letter like any other.
bool isWhole(QStringView line, qsizetype at);
// Whether a trimmed line is a rule of "-", "*" or "_" (indentation aside).
bool isRule(QStringView trimmed);
// Whether a trimmed line is kept verbatim: tables, images, footnotes, math, HTML.
bool isRaw(QStringView trimmed);

} // namespace NoteLines
