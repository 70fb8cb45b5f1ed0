#pragma once

#include "notes/NoteDocument.h"

#include <QList>
#include <QString>

// Writes blocks as the notes' Markdown. Each block's text is read back before
// it is kept: where a marker or link would not read back as one, that style
// or link is dropped for the runs concerned.
namespace MarkdownWriter {

QString write(const QList<NoteBlock>& blocks, QList<NoteBlock>* asWritten);

// A text line of a paragraph or a list item's continuation, with a backslash
// before anything that would start a block of its own.
QString escapeLineStart(QStringView line);

} // namespace MarkdownWriter
