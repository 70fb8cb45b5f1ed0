#pragma once

#include "notes/NoteDocument.h"

#include <QList>
#include <QString>

// Blocks and runs as one short line, for tables of expected results:
// `bullet@1 a{b:1}{c:0>u}` is a level-1 bullet with a plain "a", a bold "b"
// and a plain "c" linking to u; blocks are separated by " | ", a soft break
// is "⏎" and a code block's language follows its kind in brackets.
QString describeRuns(const NoteRuns& runs);
QString describe(const QList<NoteBlock>& blocks);

// Makers for block lists in tables.
NoteRun run(const QString& text, int style = 0, std::optional<QString> link = std::nullopt);
NoteBlock block(NoteBlockKind kind, QList<NoteRun> runs, int indent = 0, std::optional<QString> language = std::nullopt);
