// The keys of the note text: key equivalents, structural keys, Markdown
// prefixes and typed links.
#include "widgets/editor/NoteTextView.h"

#include "widgets/editor/RichTextController.h"

#include <QKeyEvent>
#include <QRegularExpression>
#include <QTextBlock>

using Kind = NoteBlockKind;

namespace {

// The modifiers that count in comparisons. The keypad flag is left out, so Enter on the keypad
// matches as a key without modifiers.
constexpr Qt::KeyboardModifiers held = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;

// Takes the whole text before the caret and needs an exact match: "##" gives h2, while "####" or
// "a #" gives nothing.
std::optional<Kind> shortcutKind(const QString& prefix)
{
    static const QHash<QString, Kind> prefixes = {
        {QStringLiteral("-"), Kind::bullet},      {QStringLiteral("*"), Kind::bullet},
        {QStringLiteral("+"), Kind::bullet},      {QStringLiteral("[]"), Kind::task},
        {QStringLiteral("[ ]"), Kind::task},      {QStringLiteral("-[]"), Kind::task},
        {QStringLiteral("- []"), Kind::task},     {QStringLiteral("- [ ]"), Kind::task},
        {QStringLiteral("[x]"), Kind::taskDone},  {QStringLiteral("- [x]"), Kind::taskDone},
        {QStringLiteral("#"), Kind::h1},          {QStringLiteral("##"), Kind::h2},
        {QStringLiteral("###"), Kind::h3},        {QStringLiteral(">"), Kind::quote},
        {QStringLiteral("```"), Kind::code},
    };
    if (const auto it = prefixes.constFind(prefix); it != prefixes.constEnd())
        return *it;
    // One to three digits and a point or bracket: "12." and "3)" match, "1234." does not. The
    // number itself is not passed on, just the kind.
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,3}[.)]$"));
    if (number.match(prefix).hasMatch())
        return Kind::numbered;
    return std::nullopt;
}

bool isLineBreak(QChar c) { return c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator; }

// Removes line breaks at both ends but no spaces. A text of breaks alone becomes empty, because
// start reaches end and the second loop has nothing left to do.
QString trimmedLineBreaks(const QString& text)
{
    qsizetype start = 0, end = text.size();
    while (start < end && isLineBreak(text[start]))
        ++start;
    while (end > start && isLineBreak(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// Whether only white space stands before the selection on its line.
bool startsLine(const QTextCursor& cursor)
{
    const QTextBlock block = cursor.block();
    const QString before = block.text().left(cursor.selectionStart() - block.position());
    // Walks back as far as the last soft break, so a caret after a break and two spaces still
    // counts as being at the line's start.
    for (qsizetype i = before.size(); i > 0 && before[i - 1] != QChar::LineSeparator; --i)
        if (!before[i - 1].isSpace())
            return false;
    return true;
}

// Works on a copy and removes both anchor properties; bold, italic and the rest carry over to the
// text that follows.
QTextCharFormat withoutLink(QTextCharFormat format)
{
    format.clearProperty(QTextFormat::IsAnchor);
    format.clearProperty(QTextFormat::AnchorHref);
    return format;
}

// An anchor can also be a mere named target, so an href is needed as well.
bool isLink(const QTextCharFormat& format) { return format.isAnchor() && !format.anchorHref().isEmpty(); }

} // namespace

// One table serves both uses: with perform false it just tells whether the key is taken, with true
// it also runs the action. As event() and keyPressEvent() share it, they cannot disagree about a
// key.
bool NoteTextView::keyEquivalent(const QKeyEvent* event, bool perform)
{
    if (!controller_ || isReadOnly())
        return false;
    // Caps Lock is no modifier here, so it never blocks a match.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & held;
    const int key = event->key();
    std::function<void()> action;
    RichTextController* c = controller_;
    if (modifiers == Qt::ControlModifier) {
        if (key == Qt::Key_B)
            action = [c] { c->toggle(NoteRun::bold); };
        else if (key == Qt::Key_I)
            action = [c] { c->toggle(NoteRun::italic); };
    } else if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        // The shifted digit is what the layout makes of it: "*" or "(" for
        // 8, "&" or "/" for 7 (US and Danish).
        if (key == Qt::Key_X)
            action = [c] { c->toggle(NoteRun::strike); };
        else if (key == Qt::Key_L)
            action = [c] { c->toggleBlock(Kind::task); };
        else if (key == Qt::Key_8 || key == Qt::Key_Asterisk || key == Qt::Key_ParenLeft)
            action = [c] { c->toggleBlock(Kind::bullet); };
        else if (key == Qt::Key_7 || key == Qt::Key_Slash || key == Qt::Key_Ampersand)
            action = [c] { c->toggleBlock(Kind::numbered); };
    } else if (modifiers == (Qt::ControlModifier | Qt::AltModifier)) {
        // The digit keys have consecutive codes, so Key_2 minus Key_0 gives heading level 2.
        if (key >= Qt::Key_1 && key <= Qt::Key_3)
            action = [c, key] { c->toggleBlock(NoteBlockKinds::heading(key - Qt::Key_0)); };
        else if (key == Qt::Key_0)
            action = [c] { c->setBlock(Kind::paragraph); };
    }
    // An empty function means no match, and the key then goes on to the other handlers.
    if (action && perform)
        action();
    return bool(action);
}

// The order matters: key equivalents first, then find and focus keys, which also work in a
// read-only note, then the keys that edit structure, and plain typing last.
void NoteTextView::keyPressEvent(QKeyEvent* event)
{
    if (keyEquivalent(event, true))
        return;
    if (event->matches(QKeySequence::Find)) {
        Q_EMIT findRequested();
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers() & held;
    // A QTextEdit keeps the focus on Ctrl+Tab: these leave it.
    if ((event->key() == Qt::Key_Tab && modifiers == Qt::ControlModifier)
        || (event->key() == Qt::Key_Backtab && modifiers == (Qt::ControlModifier | Qt::ShiftModifier))) {
        // QTextEdit's own refuses while Tab types a tab.
        QAbstractScrollArea::focusNextPrevChild(event->key() == Qt::Key_Tab);
        return;
    }
    if (isReadOnly()) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    if (structuralKey(event))
        return;
    const QString text = event->text();
    // Backspace, Escape and similar keys carry control characters as text, which isPrint() rules
    // out. Alt is allowed, since some layouts need it to type a character.
    const bool typing = !text.isEmpty() && text[0].isPrint() && !(modifiers & (Qt::ControlModifier | Qt::MetaModifier));
    // When the prefix becomes a block kind, the space that triggered it is not inserted.
    if (typing && text == QLatin1String(" ") && markdownShortcut())
        return;
    if (typing) {
        typeText(event);
        return;
    }
    QTextEdit::keyPressEvent(event);
}

// Returns true when the key is used up, which includes a Tab that is deliberately ignored. On
// false, keyPressEvent() goes on to typing or to the text edit.
bool NoteTextView::structuralKey(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & held;
    const QTextCursor cursor = textCursor();
    const Kind kind = NoteStyle::kind(cursor.block());
    const bool list = NoteBlockKinds::isList(kind);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // On a block that is no task toggleTask() returns false, and the key goes on to the text
        // edit.
        if (modifiers == Qt::ControlModifier)
            return toggleTask(cursor.block());
        if (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)
            return returnKey(modifiers == Qt::ShiftModifier);
        return false;
    case Qt::Key_Tab:
        if (modifiers != Qt::NoModifier)
            return false;
        if (list) {
            shiftIndent(1);
            return true;
        }
        // The note keeps no white space at a line's start outside code: a
        // tab there would show an indent that is gone once saved.
        return kind != Kind::code && kind != Kind::raw && startsLine(cursor);
    case Qt::Key_Backtab:
        if (modifiers != Qt::ShiftModifier || !list)
            return false;
        shiftIndent(-1);
        return true;
    case Qt::Key_Backspace:
        // Repeated Backspace at a block's start undoes structure before it joins blocks: an item
        // at level 2 goes to 1, then 0, then becomes a paragraph, and the next press is left to
        // the text edit.
        if (modifiers != Qt::NoModifier || cursor.hasSelection() || !cursor.atBlockStart() || kind == Kind::paragraph)
            return false;
        if (list && NoteStyle::indent(cursor.blockFormat()) > 0)
            shiftIndent(-1);
        else
            setBlockKind(Kind::paragraph, cursor.position(), cursor.position());
        return true;
    default:
        return false;
    }
}

// A soft return breaks the line inside the block. In kinds that do not take one, such as headings
// and code, it acts like a plain return.
bool NoteTextView::returnKey(bool soft)
{
    QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    const QTextBlockFormat format = block.blockFormat();
    const Kind kind = NoteStyle::kind(format);
    const bool list = NoteBlockKinds::isList(kind);
    if (soft && (kind == Kind::paragraph || list || kind == Kind::quote)) {
        cursor.beginEditBlock();
        linkWordBefore(cursor);
        cursor.insertText(QString(QChar::LineSeparator), withoutLink(cursor.charFormat()));
        cursor.endEditBlock();
        setTextCursor(cursor);
        return true;
    }
    // Return in an empty item or quote steps out instead of adding another: an item at level 1
    // goes to 0, then to a paragraph. Soft breaks alone still count as empty, spaces do not.
    if ((list || kind == Kind::quote) && !cursor.hasSelection() && trimmedLineBreaks(block.text()).isEmpty()) {
        if (list && NoteStyle::indent(format) > 0)
            shiftIndent(-1);
        else
            setBlockKind(Kind::paragraph, cursor.position(), cursor.position());
        return true;
    }
    // Linking the word, splitting the block and changing its kind form one undo step.
    cursor.beginEditBlock();
    linkWordBefore(cursor);
    // The new block takes over kind, level and language, so a list or a code block goes on. The
    // cursor now stands in the new block, which is the one the changes below affect.
    cursor.insertBlock(cursor.blockFormat(), withoutLink(cursor.charFormat()));
    // A heading or divider is followed by body text, a done task by an open one.
    if (NoteBlockKinds::headingLevel(kind) || kind == Kind::rule)
        cursor.setBlockFormat(style_.blockFormat(Kind::paragraph, 0));
    else if (kind == Kind::taskDone)
        cursor.setBlockFormat(style_.blockFormat(Kind::task, NoteStyle::indent(format)));
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
}

bool NoteTextView::markdownShortcut()
{
    QTextCursor cursor = textCursor();
    // Just paragraphs are converted, so a "#" followed by a space in code or in a list item
    // remains text.
    if (cursor.hasSelection() || NoteStyle::kind(cursor.block()) != Kind::paragraph)
        return false;
    const QTextBlock block = cursor.block();
    // Only the text before the caret counts; what follows is kept. Typing "##" and a space in
    // front of "Plan" leaves "Plan" as an h2.
    const auto kind = shortcutKind(block.text().left(cursor.positionInBlock()));
    if (!kind)
        return false;
    // One step: Undo gives the prefix back.
    cursor.beginEditBlock();
    // The anchor stays at the caret while the position moves to the block's start, which selects
    // the prefix.
    cursor.setPosition(block.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.setBlockFormat(style_.blockFormat(*kind, 0));
    cursor.endEditBlock();
    setTextCursor(cursor);
    return true;
}

void NoteTextView::typeText(QKeyEvent* event)
{
    QTextCursor cursor = textCursor();
    // A divider has to become a paragraph before it takes text, just as it does on paste.
    const bool divider = NoteStyle::kind(cursor.block()) == Kind::rule;
    const bool space = event->text().at(0).isSpace();
    // Edits made here and the typed text are one step; plain typing keeps
    // the text edit's own undo merging.
    const bool ownStep = divider || space;
    if (ownStep)
        cursor.beginEditBlock();
    if (divider)
        cursor.setBlockFormat(style_.blockFormat(Kind::paragraph, 0));
    if (space)
        linkWordBefore(cursor);
    // Has to follow linkWordBefore(): once the word before the caret is a link, the space typed
    // now would otherwise become part of it.
    leaveLinkEnd();
    // The text edit types through its own cursor, but edit blocks belong to the document, so the
    // character joins the step opened above.
    QTextEdit::keyPressEvent(event);
    if (ownStep)
        cursor.endEditBlock();
}

// A typed "http://", "https://" or "mailto:" word becomes a link.
void NoteTextView::linkWordBefore(QTextCursor& cursor)
{
    if (cursor.hasSelection())
        return;
    const QTextBlock block = cursor.block();
    const QString before = block.text().left(cursor.positionInBlock());
    qsizetype start = before.size();
    // Goes back to the last white space. With "see " before the word, start ends at 4.
    while (start > 0 && !before[start - 1].isSpace())
        --start;
    const QString word = before.mid(start);
    static const QRegularExpression url(QStringLiteral("^(https?://|mailto:)\\S+$"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (!url.match(word).hasMatch())
        return;
    QTextCursor first(block);
    // One past the word's start, because charFormat() reads the character before the cursor. A
    // word that is already a link keeps its present target.
    first.setPosition(block.position() + int(start) + 1);
    if (isLink(first.charFormat()))
        return;
    // A copy does the selecting, so the caller's cursor stays where the next insertion belongs.
    QTextCursor link(cursor);
    link.setPosition(block.position() + int(start));
    link.setPosition(cursor.position(), QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(word);
    // Merging adds the link and leaves bold, italic and other run properties as they were.
    link.mergeCharFormat(format);
}

// Typing at a link's end does not make the link longer.
void NoteTextView::leaveLinkEnd()
{
    const QTextCursor cursor = textCursor();
    // At a block's start there is no character before the caret whose link could be carried on.
    if (cursor.hasSelection() || cursor.atBlockStart() || !isLink(cursor.charFormat()))
        return;
    QTextCursor after(cursor);
    // The caret is inside the link when the next character has the same href. Between two links
    // with different targets it counts as an end.
    const bool inside = !cursor.atBlockEnd() && after.movePosition(QTextCursor::NextCharacter)
        && after.charFormat().anchorHref() == cursor.charFormat().anchorHref();
    // Without a selection this changes no existing text, just the format of what is typed next.
    if (!inside)
        setCurrentCharFormat(withoutLink(cursor.charFormat()));
}
