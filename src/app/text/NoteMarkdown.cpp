/*
 * Moves a note between Markdown and a QTextDocument by way of NoteBlock data. load and the insert
 * functions parse text with NoteDocument and put kind, indent, language and styles into format
 * properties; blocks and markdown read those back through a FormatReader made for that one pass.
 * Line breaks are normalised before parsing and become soft breaks at insertion, so a note block
 * stays one text block. Before several blocks are written as Markdown, their list indents pass
 * through ListLevels.
 */
#include "text/NoteMarkdown.h"

#include "notes/InlineWriter.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace NoteMarkdown {

namespace {

using Kind = NoteBlockKind;

constexpr int allStyles = NoteRun::bold | NoteRun::italic | NoteRun::strike | NoteRun::code;

// insertText makes "\r", U+2029, U+FDD0 and U+FDD1 block or frame breaks: a
// note's own line breaks become line feeds first, the frame marks U+FFFD.
QString normalisedNote(QStringView text)
{
    QString out = text.toString();
    // Must come before the loop, which would turn the pair into two line feeds: "a\r\nb" would
    // gain an empty line.
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (QChar& c : out) {
        if (c == u'\r' || c == QChar::ParagraphSeparator)
            c = u'\n';
        else if (c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1)
            c = QChar::ReplacementCharacter;
    }
    return out;
}

// Inside a block every line break is a soft break.
QString blockText(QString text)
{
    // Each character is replaced by one other, so the run's length and offsets stay as they were.
    // A line feed left in place would make insertText start a new block.
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator)
            c = QChar::LineSeparator;
        else if (c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1)
            c = QChar::ReplacementCharacter;
    }
    return text;
}

QTextBlockFormat blockFormat(const NoteBlock& block)
{
    QTextBlockFormat format;
    format.setProperty(noteBlock, NoteBlockKinds::rawValue(block.kind));
    format.setProperty(noteIndent, std::max(0, block.indent));
    if (block.language)
        format.setProperty(noteCodeLanguage, *block.language);
    return format;
}

QTextCharFormat charFormat(const NoteRunView& run)
{
    QTextCharFormat format;
    // A plain run sets no property, and a missing one reads back as style 0.
    if (run.style & allStyles)
        format.setProperty(noteInline, run.style & allStyles);
    if (run.link) {
        format.setAnchor(true);
        format.setAnchorHref(run.link->toString());
    }
    return format;
}

void insertRuns(QTextCursor& cursor, const NoteRuns& runs)
{
    for (const NoteRunView run : runs)
        if (!run.text.isEmpty())
            cursor.insertText(blockText(run.text.toString()), charFormat(run));
}

Kind kindOf(const QTextBlockFormat& format)
{
    // Blocks without the property, such as the one in a cleared document, and unknown names both
    // count as paragraphs.
    const QVariant v = format.property(noteBlock);
    if (v.typeId() != QMetaType::QString)
        return Kind::paragraph;
    return NoteBlockKinds::fromRawValue(v.toString()).value_or(Kind::paragraph);
}

// What the writer reads of the document's formats, looked up once per
// format: a long note has many fragments but few formats.
class FormatReader {
public:
    // The formats are a snapshot that the indexes of blocks and fragments refer to, so a reader
    // must not be kept across a change to the document.
    explicit FormatReader(const QTextDocument& document) : formats_(document.allFormats()) {}

    struct Inline {
        int style = 0;
        std::optional<QString> link;
    };

    // The reference holds only until a later call, which may resize the vector and move its
    // entries.
    const Inline& inlineAt(int index)
    {
        if (index < 0 || index >= formats_.size())
            return none_;
        if (size_t(index) >= inline_.size())
            inline_.resize(size_t(index) + 1);
        std::optional<Inline>& known = inline_[size_t(index)];
        if (!known) {
            const QTextCharFormat cf = formats_[index].toCharFormat();
            const QVariant style = cf.property(noteInline);
            known = Inline{style.typeId() == QMetaType::Int ? style.toInt() & allStyles : 0, std::nullopt};
            if (cf.isAnchor() && !cf.anchorHref().isEmpty())
                known->link = cf.anchorHref();
        }
        return *known;
    }

    // The block's kind, indent and language, without runs.
    NoteBlock blockAt(int index)
    {
        NoteBlock out;
        if (index < 0 || index >= formats_.size())
            return out;
        if (size_t(index) >= blocks_.size())
            blocks_.resize(size_t(index) + 1);
        std::optional<NoteBlock>& known = blocks_[size_t(index)];
        if (!known) {
            const QTextBlockFormat format = formats_[index].toBlockFormat();
            known = NoteBlock();
            known->kind = kindOf(format);
            const QVariant indent = format.property(noteIndent);
            known->indent = indent.typeId() == QMetaType::Int ? std::max(0, indent.toInt()) : 0;
            const QVariant language = format.property(noteCodeLanguage);
            if (language.typeId() == QMetaType::QString)
                known->language = language.toString();
        }
        return *known;
    }

private:
    QList<QTextFormat> formats_;
    std::vector<std::optional<Inline>> inline_;
    std::vector<std::optional<NoteBlock>> blocks_;
    Inline none_;
};

// The block's part from..to (offsets within it) as data; all of it when to
// is -1.
NoteBlock blockAt(const QTextBlock& block, FormatReader& formats, int from = 0, int to = -1)
{
    NoteBlock out = formats.blockAt(block.blockFormatIndex());
    const bool whole = from <= 0 && to < 0;
    const int blockStart = whole ? 0 : block.position();
    if (whole)
        out.runs.reserve(0, block.length());
    int lastStyle = 0;
    std::optional<QString> lastLink;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        QString text = fragment.text();
        if (!whole) {
            // With a fragment at offset 5 of length 10 and a cut from 8 to 12, begin is 8 and end
            // 12, so mid(3, 4) is kept.
            const int start = fragment.position() - blockStart;
            const int begin = std::max(start, from), end = std::min(start + fragment.length(), to);
            if (begin >= end)
                continue;
            text = text.mid(begin - start, end - begin);
        }
        const FormatReader::Inline& style = formats.inlineAt(fragment.charFormatIndex());
        // Neighbouring fragments may differ in properties this code does not read; equal style and
        // link make them one run. The isEmpty check is needed because the starting values would
        // match a plain first fragment.
        if (!out.runs.isEmpty() && lastStyle == style.style && lastLink == style.link) {
            out.runs.extendLast(text);
            continue;
        }
        out.runs.append(text, style.style, style.link ? std::optional<QStringView>(*style.link) : std::nullopt);
        lastStyle = style.style;
        lastLink = style.link;
    }
    return out;
}

// An item reads back at the level the reader gives its indent, so the file
// would change again at the next save: such levels are lifted now.
QList<NoteBlock> reachableIndents(QList<NoteBlock> blocks)
{
    ListLevels levels;
    for (NoteBlock& block : blocks) {
        if (NoteBlockKinds::isList(block.kind)) {
            block.indent = levels.item(block.indent);
            continue;
        }
        if (!keepsListOpen(block.kind, block.text()))
            levels.end();
        block.indent = 0;
    }
    return blocks;
}

} // namespace

void load(QTextDocument& document, QStringView markdown)
{
    const bool undo = document.isUndoRedoEnabled();
    // Turning undo off also empties the undo stack, so undo cannot lead back to the note shown
    // before.
    document.setUndoRedoEnabled(false);
    document.clear();
    QList<NoteBlock> blocks = NoteDocument::blocks(normalisedNote(markdown));
    // A rule is an empty block the caret cannot type into: a block follows it.
    if (!blocks.isEmpty() && blocks.last().kind == Kind::rule)
        blocks.append(NoteBlock());
    QTextCursor cursor(&document);
    // One edit: the cursor does not lay out its block after each insertion.
    cursor.beginEditBlock();
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        // A cleared document still holds one empty block; the first note block takes it over, as
        // inserting one would leave an empty line on top. With no blocks at all that empty block
        // remains.
        if (i == 0) {
            cursor.setBlockFormat(blockFormat(blocks[i]));
            cursor.setBlockCharFormat(QTextCharFormat());
        } else {
            cursor.insertBlock(blockFormat(blocks[i]), QTextCharFormat());
        }
        insertRuns(cursor, blocks[i].runs);
    }
    cursor.endEditBlock();
    document.setUndoRedoEnabled(undo);
}

QList<NoteBlock> blocks(const QTextDocument& document)
{
    QList<NoteBlock> out;
    out.reserve(document.blockCount());
    FormatReader formats(document);
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        out.append(blockAt(b, formats));
    return out;
}

QString markdown(const QTextDocument& document)
{
    QList<NoteBlock> all;
    all.reserve(document.blockCount());
    FormatReader formats(document);
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        all.append(blockAt(b, formats));
    return NoteDocument::markdown(reachableIndents(std::move(all)));
}

void insertBlocks(QTextCursor& cursor, const QList<NoteBlock>& blocks)
{
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        // A block's length counts its separator, so 1 means empty. Otherwise the block keeps its
        // own kind and only receives the first block's runs.
        if (i > 0)
            cursor.insertBlock(blockFormat(blocks[i]), QTextCharFormat());
        else if (cursor.block().length() == 1)
            cursor.setBlockFormat(blockFormat(blocks[i]));
        insertRuns(cursor, blocks[i].runs);
    }
    cursor.endEditBlock();
}

void insertMarkdown(QTextCursor& cursor, QStringView text)
{
    const QString note = normalisedNote(text);
    // Tested after normalising, so a lone carriage return or paragraph separator also counts as a
    // line break.
    if (note.contains(u'\n')) {
        insertBlocks(cursor, NoteDocument::blocks(note));
        return;
    }
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    // Read after the removal, which may have merged the cursor's block into another.
    const Kind kind = kindOf(cursor.blockFormat());
    if (kind == Kind::code || kind == Kind::raw)
        cursor.insertText(note, QTextCharFormat());
    else
        insertRuns(cursor, NoteDocument::inlineRuns(note));
    cursor.endEditBlock();
}

QString markdown(const QTextCursor& selection)
{
    const QTextDocument* document = selection.document();
    if (!document || !selection.hasSelection())
        return QString();
    const int start = selection.selectionStart(), end = selection.selectionEnd();
    const QTextBlock first = document->findBlock(start), last = document->findBlock(end);
    FormatReader formats(*document);
    if (first == last) {
        const NoteBlock block = blockAt(first, formats, start - first.position(), end - first.position());
        if (block.kind == Kind::code || block.kind == Kind::raw)
            return block.text();
        return InlineWriter::write(InlineWriter::prepare(block.runs, false));
    }
    QList<NoteBlock> cut;
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        const int from = b == first ? start - b.position() : 0;
        // When the selection ends at the start of the last block, to is 0 and not -1, so that
        // block comes out empty instead of whole. For blocks before it, length() exceeds the text
        // by one, which blockAt cuts off.
        const int to = b == last ? end - b.position() : b.length();
        cut.append(blockAt(b, formats, from, to));
        if (b == last)
            break;
    }
    return NoteDocument::markdown(reachableIndents(cut));
}

ListLevels::ListLevels(int above)
{
    // With above 2 the open indents are 0, 1 and 2; with -1 the loop adds none.
    for (int level = 0; level <= above; ++level)
        open_.push_back(level);
}

int ListLevels::item(int indent)
{
    // For indents 0, 4, 2 the levels are 0, 1, 1: the 4 is closed before the 2 opens under the 0.
    // An equal indent is neither popped nor pushed, so it shares its sibling's level.
    while (!open_.empty() && open_.back() > indent)
        open_.pop_back();
    if (open_.empty() || open_.back() < indent)
        open_.push_back(indent);
    return int(open_.size()) - 1;
}

bool ListLevels::settled() const
{
    // Indents 0 and 1 match their positions and are settled; 0 and 4 are not. With no open items
    // the answer is true.
    for (size_t level = 0; level < open_.size(); ++level)
        if (open_[level] != int(level))
            return false;
    return true;
}

bool keepsListOpen(NoteBlockKind kind, QStringView text)
{
    // An empty text passes all_of, so an empty paragraph keeps the list open; a blank code block
    // or a rule does not.
    const bool textKind = kind == Kind::paragraph || kind == Kind::quote || NoteBlockKinds::headingLevel(kind);
    return textKind && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

} // namespace NoteMarkdown
