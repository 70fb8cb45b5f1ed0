/*
 * Turns the note properties stored on blocks and runs into Qt formats, and reads those properties
 * back with defaults for missing or mistyped values. Font sizes, margins and line gaps go through
 * px(), so one scale factor governs them. blockFormat() writes the properties and their spacing
 * together; formatBlocks() reads a block's properties and passes them through blockFormat() again.
 * runFormat() builds a run's full look apart from the document, whose own styled runs get just
 * weight, italic and strike-out. unreadLevels() compares the stored list levels with the ones the
 * Markdown rules give.
 */
#include "widgets/editor/NoteStyle.h"

#include "text/NoteMarkdown.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QWidget>
#include <algorithm>

using Kind = NoteBlockKind;

namespace {

// Masks style values from callers and documents, so that other bits reach neither the results nor
// the cache key in runFormat().
constexpr int allStyles = NoteRun::bold | NoteRun::italic | NoteRun::strike | NoteRun::code;

bool isMonospaced(Kind kind) { return kind == Kind::code || kind == Kind::raw; }

} // namespace

NoteStyle::NoteStyle(qreal scale, Colors colors) : scale_(scale), colors_(std::move(colors)) {}

// QFontInfo gives a pixel size even when the font was set in points, where QFont::pixelSize()
// returns -1. A 13-pixel font gives 1.0, a 26-pixel one 2.0.
qreal NoteStyle::scaleForAppFont()
{
    const int pixels = QFontInfo(QApplication::font()).pixelSize();
    return pixels > 0 ? pixels / 13.0 : 1.0;
}

NoteStyle NoteStyle::forWidget(const QWidget* widget)
{
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    Colors colors;
    colors.text = palette.color(QPalette::Text);
    colors.secondary = colors.text;
    // The text colour at 60 % opacity, so it follows light and dark palettes alike.
    colors.secondary.setAlphaF(0.6);
    colors.separator = palette.color(QPalette::Mid);
    colors.accent = palette.color(QPalette::Link);
    return NoteStyle(scaleForAppFont(), colors);
}

QFont NoteStyle::baseFont(Kind kind) const
{
    QFont font = isMonospaced(kind) ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    // Kinds without a size of their own keep 15; h4 to h6 differ from body text by weight alone.
    qreal size = 15;
    QFont::Weight weight = QFont::Normal;
    switch (kind) {
    case Kind::h1: size = 26; weight = QFont::Bold; break;
    case Kind::h2: size = 21; weight = QFont::Bold; break;
    case Kind::h3: size = 17.5; weight = QFont::DemiBold; break;
    case Kind::h4: case Kind::h5: case Kind::h6: weight = QFont::DemiBold; break;
    case Kind::code: size = 13; break;
    case Kind::raw: size = 12; break;
    default: break;
    }
    // setPixelSize() takes a whole number above zero, hence the rounding and the floor of 1. At
    // scale 1 an h3 of 17.5 becomes 18.
    font.setPixelSize(std::max(1, qRound(px(size))));
    font.setWeight(weight);
    font.setItalic(false);
    return font;
}

QFont NoteStyle::font(Kind kind, int inlineStyle) const
{
    const bool bold = inlineStyle & NoteRun::bold;
    // Inline code takes this branch in every kind, so code inside a heading has neither the
    // heading's size nor its weight.
    if ((inlineStyle & NoteRun::code) || isMonospaced(kind)) {
        // Italic is not shown in monospaced text.
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(std::max(1, qRound(px(kind == Kind::raw ? 12 : 13.5))));
        font.setWeight(bold ? QFont::Bold : QFont::Normal);
        return font;
    }
    QFont font = baseFont(kind);
    if (bold)
        font.setWeight(QFont::Bold);
    if (inlineStyle & NoteRun::italic)
        font.setItalic(true);
    return font;
}

// Starts from an empty format, and setBlockFormat() replaces the old one: a block property not set
// here is lost when the result is applied. A language is dropped for kinds other than code.
QTextBlockFormat NoteStyle::blockFormat(Kind kind, int indent, const std::optional<QString>& language) const
{
    QTextBlockFormat format;
    format.setProperty(NoteMarkdown::noteBlock, NoteBlockKinds::rawValue(kind));
    format.setProperty(NoteMarkdown::noteIndent, NoteBlockKinds::isList(kind) ? std::max(0, indent) : 0);
    if (kind == Kind::code && language)
        format.setProperty(NoteMarkdown::noteCodeLanguage, *language);
    qreal lineGap = 2, before = 0, after = 7, left = 0, right = 0;
    if (const auto level = NoteBlockKinds::headingLevel(kind)) {
        format.setHeadingLevel(*level);
        before = *level == 1 ? 12 : *level == 2 ? 10 : 6;
        after = *level == 1 ? 6 : *level == 2 ? 5 : 4;
    } else if (NoteBlockKinds::isList(kind)) {
        // Level 0 is inset by 26 and level 2 by 78, before scaling.
        left = (std::max(0, indent) + 1) * 26;
        after = 3;
    } else if (kind == Kind::quote) {
        left = 18;
    } else if (kind == Kind::code) {
        left = right = 14;
        after = 0;
        lineGap = 1;
    } else if (kind == Kind::raw) {
        after = 0;
    }
    // LineDistanceHeight adds the gap to a line's natural height, so a line with a larger font
    // still gets the room it needs.
    format.setLineHeight(px(lineGap), QTextBlockFormat::LineDistanceHeight);
    format.setTopMargin(px(before));
    format.setBottomMargin(px(after));
    format.setLeftMargin(px(left));
    format.setRightMargin(px(right));
    return format;
}

QTextCharFormat NoteStyle::runFormat(Kind kind, int inlineStyle, bool link) const
{
    inlineStyle &= allStyles;
    // Five bits lie between the link bit and the kind. For kind value 2, style bits 3 and a link
    // the key is 128 + 6 + 1 = 135. Scale and colours are not part of it, so the cache is valid
    // just for this object's own values.
    const int key = (int(kind) << 6) | (inlineStyle << 1) | (link ? 1 : 0);
    const auto cached = runFormats_.constFind(key);
    if (cached != runFormats_.constEnd())
        return *cached;
    QTextCharFormat format;
    format.setFont(font(kind, inlineStyle), QTextCharFormat::FontPropertiesAll);
    const bool dimmed = kind == Kind::taskDone || kind == Kind::quote || kind == Kind::raw;
    // A link keeps the accent colour even in a dimmed kind such as a quote.
    format.setForeground(link ? colors_.accent : dimmed ? colors_.secondary : colors_.text);
    format.setFontStrikeOut((inlineStyle & NoteRun::strike) || kind == Kind::taskDone);
    format.setFontUnderline(link);
    if ((inlineStyle & NoteRun::code) && kind != Kind::code) {
        QColor fill = colors_.text;
        fill.setAlphaF(0.07);
        format.setBackground(fill);
    } else {
        // Set outright, not left out: a property that is present overrides a background in the
        // format underneath.
        format.setBackground(Qt::NoBrush);
    }
    runFormats_.insert(key, format);
    return format;
}

Kind NoteStyle::kind(const QTextBlockFormat& format)
{
    // A block without the property, with another type in it or with an unknown name counts as a
    // paragraph, so callers need no error case.
    const QVariant value = format.property(NoteMarkdown::noteBlock);
    if (value.typeId() != QMetaType::QString)
        return Kind::paragraph;
    return NoteBlockKinds::fromRawValue(value.toString()).value_or(Kind::paragraph);
}

Kind NoteStyle::kind(const QTextBlock& block) { return kind(block.blockFormat()); }

int NoteStyle::indent(const QTextBlockFormat& format)
{
    const QVariant value = format.property(NoteMarkdown::noteIndent);
    return value.typeId() == QMetaType::Int ? std::max(0, value.toInt()) : 0;
}

std::optional<QString> NoteStyle::language(const QTextBlockFormat& format)
{
    // No language and an empty one stay distinct: the first gives nullopt, the second an empty
    // string.
    const QVariant value = format.property(NoteMarkdown::noteCodeLanguage);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

int NoteStyle::inlineStyle(const QTextCharFormat& format)
{
    const QVariant value = format.property(NoteMarkdown::noteInline);
    return value.typeId() == QMetaType::Int ? value.toInt() & allStyles : 0;
}

void NoteStyle::setAccessibleStyle(QTextCharFormat& format, int inlineStyle)
{
    // All three are set, on or off, so merging the format also clears a style that no longer
    // applies.
    format.setFontWeight(inlineStyle & NoteRun::bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(inlineStyle & NoteRun::italic);
    format.setFontStrikeOut(inlineStyle & NoteRun::strike);
}

// Replays the levels in document order, since an item's level depends on the items before it.
// Nothing is changed here; the caller applies the result.
QList<std::pair<int, int>> NoteStyle::unreadLevels(const QTextDocument& document, int from, int to)
{
    QTextBlock block = document.findBlock(from);
    // -1 stands for no open list above. The search upwards stops at the nearest list item, or at a
    // block that closes the list.
    int above = -1;
    for (QTextBlock b = block.previous(); b.isValid(); b = b.previous()) {
        if (NoteBlockKinds::isList(kind(b))) {
            above = indent(b.blockFormat());
            break;
        }
        if (!NoteMarkdown::keepsListOpen(kind(b), b.text()))
            break;
    }
    NoteMarkdown::ListLevels levels(above);
    QList<std::pair<int, int>> out;
    for (; block.isValid(); block = block.next()) {
        const bool below = block.position() > to;
        const Kind blockKind = kind(block);
        if (!NoteBlockKinds::isList(blockKind)) {
            if (NoteMarkdown::keepsListOpen(blockKind, block.text()))
                continue;
            // Past the range, a block that closes the list also ends the influence of the change.
            if (below)
                break;
            levels.end();
            continue;
        }
        const int shown = indent(block.blockFormat());
        const int level = levels.item(shown);
        // Mismatches below the range are reported too. The walk stops there just when an item
        // already fits and the level state has settled, as later items could still shift
        // otherwise.
        if (level != shown)
            out.append({block.position(), level});
        else if (below && levels.settled())
            break;
    }
    return out;
}

void NoteStyle::formatBlocks(QTextDocument& document, int from, int to) const
{
    QList<std::pair<int, int>> runs; // (start, end), style looked up again below
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() <= to; block = block.next()) {
        const QTextBlockFormat current = block.blockFormat();
        cursor.setPosition(block.position());
        // Reading the properties back and rebuilding the format changes the spacing but keeps
        // kind, level and language.
        cursor.setBlockFormat(blockFormat(kind(current), indent(current), language(current)));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && inlineStyle(fragment.charFormat()))
                runs.append({fragment.position(), fragment.position() + fragment.length()});
        }
    }
    // Fragments change under a format edit, so the runs are edited afterwards.
    for (const auto& [start, end] : runs) {
        // charFormat() describes the character before the cursor, so the run's first character is
        // read from start + 1.
        cursor.setPosition(start + 1);
        QTextCharFormat accessible;
        setAccessibleStyle(accessible, inlineStyle(cursor.charFormat()));
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        // A merge leaves the run's other properties, such as its link and note style, in place.
        cursor.mergeCharFormat(accessible);
    }
    cursor.endEditBlock();
}

void NoteStyle::prepare(QTextDocument& document) const
{
    // Formatting must not become an undo step. The earlier setting is restored at the end, so a
    // caller that already turned undo off finds it still off.
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    document.setDefaultFont(baseFont(Kind::paragraph));
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setLeftMargin(insetX());
    frame.setRightMargin(insetX());
    frame.setTopMargin(insetY());
    frame.setBottomMargin(insetY());
    document.rootFrame()->setFrameFormat(frame);
    // characterCount() lies beyond the last block's start, so all blocks are covered, even the
    // single one of an empty document.
    formatBlocks(document, 0, document.characterCount());
    document.setUndoRedoEnabled(undo);
}
