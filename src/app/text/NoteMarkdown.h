#pragma once

#include "notes/NoteDocument.h"

#include <QList>
#include <QString>
#include <QTextFormat>

#include <vector>

class QTextCursor;
class QTextDocument;

// A note in a QTextDocument: one text block per note block, the block's kind,
// list level and code language as block format properties, each run's styles
// as a char format property and its link as the anchor. Reading and writing
// go through NoteDocument, so the document holds the same dialect as the file.
namespace NoteMarkdown {

enum Property {
    noteBlock = QTextFormat::UserProperty + 1, // QString: NoteBlockKinds::rawValue
    noteIndent,                                // int, 0 or more: list level
    noteCodeLanguage,                          // QString: a code block's language
    noteInline,                                // int: NoteRun style bits, never 0
};

// Replaces the document by the note, without an undo step.
void load(QTextDocument& document, QStringView markdown);
// The note as Markdown, written by NoteDocument::markdown.
QString markdown(const QTextDocument& document);
// The document's blocks as data.
QList<NoteBlock> blocks(const QTextDocument& document);

// Replaces the cursor's selection by text: a single line as inline runs in the
// cursor's block (literally in a code or raw block), several lines as blocks.
void insertMarkdown(QTextCursor& cursor, QStringView text);
// Replaces the cursor's selection by the blocks; the first one continues the
// cursor's block, and lends it its format only when that block is empty.
void insertBlocks(QTextCursor& cursor, const QList<NoteBlock>& blocks);
// The selection as Markdown: inline within one block, else its blocks cut at
// the selection's ends.
QString markdown(const QTextCursor& selection);

// The list levels the reader gives items: an item nests one level below the
// nearest shallower item above it, and items of one indent stay siblings.
class ListLevels {
public:
    // Goes on after an item at that level; -1 when no list is open.
    explicit ListLevels(int above = -1);
    // The level an item of that indent reads back at.
    int item(int indent);
    // A block that ends the list.
    void end() { open_.clear(); }
    // Whether the open items are those an item at its own level leaves, so
    // that the items below read back as before.
    bool settled() const;

private:
    std::vector<int> open_; // the open items' indents, shallowest first
};

// A blank paragraph, heading or quote writes nothing and leaves a list open.
bool keepsListOpen(NoteBlockKind kind, QStringView text);

} // namespace NoteMarkdown
