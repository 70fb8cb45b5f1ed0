#pragma once

#include "notes/NoteDocument.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

// Writes one block's runs as inline Markdown: markers for styles and links,
// code spans, escapes. Line breaks are written as bare line feeds; the block
// writer adds its prefixes and line-start escapes.
namespace InlineWriter {

// The runs as the writer can write them: empty runs dropped, line feeds made
// soft breaks, links it cannot write (empty, holding a line break or ending in
// a sign that joins what follows) dropped, emphasis that cannot begin or end
// where it does dropped from the run it begins or ends in, equal neighbours
// merged. With collapseBreaks, soft breaks at the edges go
// and soft breaks in a row (with only white space between) become one.
NoteRuns prepare(const NoteRuns& runs, bool collapseBreaks);

// The emphasis of runs[r] that ends between punctuation ending the run and
// a letter after it, or begins between a letter before it and punctuation
// beginning it, in one link and outside code: there a marker closes or
// opens only beside a marker of another kind.
int emphasisAtPunctuation(const NoteRuns& runs, qsizetype r);

// Other ways of writing the emphasis a run opens, for where the usual way
// does not read back: "_" and "__" right after an asterisk, where "*" would
// make one run of the two markers; underscores unless right after one; the
// markers opened in the other order; the emphasis going on over the run's
// start closed and opened again there, as "***ja***_Pris_***ja***", where
// markers between two letters would close what should go on.
enum Variant : uint8_t {
    underscoresAfterAsterisks = 1,
    underscores = 2,
    otherOrder = 4,
    reopened = 8,
};

// Prepared runs as Markdown. plain, when given, tells whether every marker
// and link plainly reads back as written, so that reading it again to make
// sure can be skipped. variants, when given, holds a Variant set for each run.
QString write(const NoteRuns& runs, bool* plain = nullptr);
// The same, appended to out.
void append(const NoteRuns& runs, QString& out, bool* plain = nullptr,
            const std::vector<uint8_t>* variants = nullptr);

// A code span of text: a fence one longer than its longest backtick run, with
// padding where the reader would otherwise take a backtick or space away.
QString codeSpan(QStringView text);
void appendCodeSpan(QStringView text, QString& out);

// NoteDocument::escape of text, appended to out. In a link's text a wiki
// link is escaped too: its brackets would end the link's.
void appendEscaped(QStringView text, QString& out, bool inLink = false);

// The destination as written between "](" and ")".
QString destination(QStringView link);

} // namespace InlineWriter
