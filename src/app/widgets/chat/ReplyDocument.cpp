/*
 * Renders a reply into a QTextDocument through a cursor, rewriting as little as it can while the
 * text grows. setText keeps what the finished lines produced and redoes the part after stableEnd_;
 * a text that does not extend the last one, or that has unsure parts, starts from an empty
 * document. setRuns replaces the content outright and makes the next setText start over too.
 */
#include "widgets/chat/ReplyDocument.h"

#include <QColor>
#include <QFontDatabase>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace {

QTextCharFormat format(const ChatText::Run& run)
{
    QTextCharFormat format;
    if (run.style & (ChatText::strong | ChatText::bold))
        format.setFontWeight(QFont::Bold);
    if (run.style & ChatText::emphasis)
        format.setFontItalic(true);
    if (run.style & ChatText::strike)
        format.setFontStrikeOut(true);
    if (run.style & ChatText::code)
        format.setFontFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    if (run.style & ChatText::unsure) {
        format.setUnderlineStyle(QTextCharFormat::DotLine);
        format.setUnderlineColor(QColor(0xff, 0x95, 0x00));
    }
    if (!run.link.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(run.link);
        format.setFontUnderline(true);
        format.setForeground(QColor(0x2e, 0x8f, 0x9c));
    }
    return format;
}

} // namespace

// Leaves underlined_ as it was, so each caller sets it afterwards.
void ReplyDocument::reset()
{
    document_.clear();
    text_.clear();
    stableSource_ = 0;
    stableEnd_ = 0;
    stableInCode_ = false;
    stableWrote_ = false;
}

void ReplyDocument::write(int position, const ChatText::Text& text)
{
    QTextCursor cursor(&document_);
    cursor.setPosition(position);
    for (const ChatText::Run& run : text.runs)
        cursor.insertText(run.text, format(run));
}

void ReplyDocument::setRuns(const ChatText::Text& text)
{
    reset();
    // text_ does not describe these runs, so the flag forces the next setText to clear them
    // instead of appending.
    underlined_ = true;
    write(0, text);
}

void ReplyDocument::setText(const QString& text, const QStringList& unsure)
{
    if (!unsure.isEmpty() || underlined_ || !text.startsWith(text_)) {
        reset();
        underlined_ = !unsure.isEmpty();
        if (underlined_) {
            // The stable fields stay at zero on this path, which is why underlined_ must force a
            // full rebuild next time.
            text_ = text;
            write(0, ChatText::attributed(text, unsure));
            return;
        }
    }
    if (text == text_ && !text.isEmpty())
        return;
    text_ = text;
    QTextCursor cursor(&document_);
    // Drops what the unfinished last line wrote, including the line break in front of it.
    cursor.setPosition(stableEnd_);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();

    // Every complete line is final; the last one is written again next time.
    qsizetype from = stableSource_;
    while (true) {
        const qsizetype newline = text.indexOf(u'\n', from);
        const QStringView line = QStringView(text).mid(from, newline < 0 ? -1 : newline - from);
        // Works on a copy, so an unfinished line that changes the code state does not affect its
        // own next rendering; the copy is kept once the newline has arrived.
        bool inCode = stableInCode_;
        ChatText::Text rendered;
        ChatText::Text piece;
        const bool produced = ChatText::renderLine(line, inCode, piece);
        if (produced) {
            // The break goes before a line rather than after it, so a line that renders to nothing
            // leaves no gap.
            if (stableWrote_)
                rendered.append(QStringLiteral("\n"));
            rendered.append(piece);
        }
        // characterCount includes the closing paragraph separator: an empty document reports 1,
        // and writing starts at 0.
        const int position = document_.characterCount() - 1;
        write(position, rendered);
        if (newline < 0)
            break;
        stableInCode_ = inCode;
        stableWrote_ = stableWrote_ || produced;
        stableSource_ = newline + 1;
        stableEnd_ = document_.characterCount() - 1;
        from = newline + 1;
    }
}
