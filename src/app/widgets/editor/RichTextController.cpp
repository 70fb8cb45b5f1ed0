/*
 * Carries out formatting and dictation commands on one attached note view and caches the block
 * kind and inline style found at its caret. Signals from the view lead to selectionChanged(),
 * which refreshes that cache and emits stateChanged(); toggle(), setBlock() and shiftIndent() also
 * call it after their edit. Without a view the commands do nothing, so setTextView() has to come
 * first.
 */
#include "widgets/editor/RichTextController.h"

#include "base/Unicode.h"
#include "text/NoteMarkdown.h"
#include "widgets/editor/NoteTextView.h"

#include <QTextBlock>
#include <QTextDocument>

using Kind = NoteBlockKind;

RichTextController::RichTextController(QObject* parent) : QObject(parent) {}

void RichTextController::setTextView(NoteTextView* view)
{
    // Signals of the old view would otherwise go on triggering refreshes after the switch.
    if (view_)
        disconnect(view_, nullptr, this, nullptr);
    view_ = view;
    if (view) {
        view->setController(this);
        connect(view, &QTextEdit::cursorPositionChanged, this, &RichTextController::selectionChanged);
        connect(view, &QTextEdit::selectionChanged, this, &RichTextController::selectionChanged);
        connect(view, &QTextEdit::currentCharFormatChanged, this, &RichTextController::selectionChanged);
    }
    selectionChanged();
}

int RichTextController::currentIndent() const
{
    return view_ ? NoteStyle::indent(view_->textCursor().blockFormat()) : 0;
}

void RichTextController::selectionChanged()
{
    if (view_) {
        const QTextCursor cursor = view_->textCursor();
        QTextCursor start(view_->document());
        start.setPosition(cursor.selectionStart());
        blockKind_ = NoteStyle::kind(start.block());
        if (cursor.hasSelection() && !start.atBlockEnd()) {
            // A cursor reports the format of the character before it, so it steps over the first
            // selected one: for a selection from 5 to 9, position 6 gives the format of character
            // 5. At a block's end the step would land in the next block.
            start.movePosition(QTextCursor::NextCharacter);
            inline_ = NoteStyle::inlineStyle(start.charFormat());
        } else {
            inline_ = NoteStyle::inlineStyle(view_->currentCharFormat());
        }
    }
    Q_EMIT stateChanged();
}

void RichTextController::insertDictation(const QString& text)
{
    if (!view_ || view_->isReadOnly() || text.isEmpty())
        return;
    QTextCursor cursor = view_->textCursor();
    QString inserted = text;
    // The insertion replaces the selection, so the character that decides on the space is the one
    // before its start: after "milk", "eggs" goes in as " eggs".
    const int start = cursor.selectionStart();
    if (start > 0) {
        const QChar before = view_->document()->characterAt(start - 1);
        if (!Unicode::isWhiteSpace(QStringView(&before, 1)))
            inserted.prepend(u' ');
    }
    if (view_->window() && view_->window()->isVisible())
        view_->setFocus(Qt::OtherFocusReason);
    cursor.insertText(inserted);
    view_->setTextCursor(cursor);
}

void RichTextController::toggle(int style)
{
    if (!view_ || view_->isReadOnly())
        return;
    QTextCursor cursor = view_->textCursor();
    if (!cursor.hasSelection()) {
        QTextCharFormat format = view_->currentCharFormat();
        // The style is a bit mask: flipping 2 in 1 gives 3, and flipping it again gives 1.
        const int flipped = NoteStyle::inlineStyle(format) ^ style;
        format.setProperty(NoteMarkdown::noteInline, flipped);
        NoteStyle::setAccessibleStyle(format, flipped);
        view_->setCurrentCharFormat(format);
        selectionChanged();
        return;
    }
    const int from = cursor.selectionStart(), to = cursor.selectionEnd();
    // Runs as (start, end, style); fragments change while they are edited.
    QList<std::tuple<int, int, int>> runs;
    bool all = true;
    for (QTextBlock block = view_->document()->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Fragments are cut to the selection: 4 to 10 over fragments 0 to 6 and 6 to 12 gives
            // the runs 4 to 6 and 6 to 10.
            const int begin = std::max(from, fragment.position());
            const int end = std::min(to, fragment.position() + fragment.length());
            if (!fragment.isValid() || begin >= end)
                continue;
            const int current = NoteStyle::inlineStyle(fragment.charFormat());
            all = all && (current & style) == style;
            runs.append({begin, end, current});
        }
    }
    QTextCursor edit(view_->document());
    edit.beginEditBlock();
    for (const auto& [begin, end, current] : runs) {
        // One run without the style makes the whole selection gain it: for style 2, runs 1 and 3
        // both become 3, and the next call turns both into 1.
        const int next = all ? current & ~style : current | style;
        QTextCharFormat format;
        format.setProperty(NoteMarkdown::noteInline, next);
        NoteStyle::setAccessibleStyle(format, next);
        edit.setPosition(begin);
        edit.setPosition(end, QTextCursor::KeepAnchor);
        edit.mergeCharFormat(format);
    }
    edit.endEditBlock();
    selectionChanged();
}

void RichTextController::toggleBlock(Kind kind)
{
    Kind next = kind;
    // The block where the selection starts decides for all of them. Asking for a task on a done
    // one also goes back to a paragraph.
    if (blockKind_ == kind || (kind == Kind::task && blockKind_ == Kind::taskDone))
        next = Kind::paragraph;
    setBlock(next);
}

void RichTextController::setBlock(Kind kind, std::optional<std::pair<int, int>> range)
{
    if (!view_)
        return;
    if (!range) {
        const QTextCursor cursor = view_->textCursor();
        range = std::pair(cursor.selectionStart(), cursor.selectionEnd());
    }
    view_->setBlockKind(kind, range->first, range->second);
    selectionChanged();
}

void RichTextController::shiftIndent(int delta)
{
    if (!view_)
        return;
    view_->shiftIndent(delta);
    selectionChanged();
}
