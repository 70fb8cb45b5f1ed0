#pragma once

#include "text/NoteMarkdown.h"
#include "widgets/editor/NoteTextView.h"
#include "widgets/editor/RichTextController.h"
#include "widgets/editor/RichTextEditor.h"

#include <QApplication>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <ostream>

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// A block as the test writes it: "kind/indent:text", e.g. "bullet/1:milk".
struct TestBlock {
    NoteBlockKind kind = NoteBlockKind::paragraph;
    int indent = 0;
    QString text;
};

// A shown editor with its controller, in a window of its own.
class NoteEditorFixture {
public:
    NoteEditorFixture()
    {
        window.resize(640, 480);
        editor = new RichTextEditor(&window);
        editor->resize(640, 480);
        controller.setTextView(editor->textView());
        window.show();
        QApplication::setActiveWindow(&window);
        view()->setFocus();
    }

    NoteTextView* view() const { return editor->textView(); }
    QTextDocument* document() const { return view()->document(); }

    void load(const QString& markdown) { editor->show(QStringLiteral("/notes/test.md"), markdown); }

    // Builds the blocks with the view's formats, as a load would.
    void build(const QList<TestBlock>& blocks)
    {
        load(QString());
        QTextCursor cursor(document());
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            const QTextBlockFormat format = view()->style().blockFormat(blocks[i].kind, blocks[i].indent);
            if (i == 0)
                cursor.setBlockFormat(format);
            else
                cursor.insertBlock(format);
            cursor.insertText(blocks[i].text);
        }
        document()->clearUndoRedoStacks();
    }

    // Puts the caret into a block, at an offset (-1: its end), with an
    // optional selection of length characters.
    void caret(int block, int offset = -1, int length = 0)
    {
        const QTextBlock b = document()->findBlockByNumber(block);
        QTextCursor cursor(b);
        cursor.setPosition(b.position() + (offset < 0 ? b.length() - 1 : offset));
        if (length)
            cursor.setPosition(cursor.position() + length, QTextCursor::KeepAnchor);
        view()->setTextCursor(cursor);
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(view(), key, modifiers);
    }
    void type(const QString& text) { QTest::keyClicks(view(), text); }

    // "kind/indent:text" per block, joined by " | ".
    QString blocks() const
    {
        QStringList out;
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
            out << QStringLiteral("%1/%2:%3")
                       .arg(NoteBlockKinds::rawValue(NoteStyle::kind(b)))
                       .arg(NoteStyle::indent(b.blockFormat()))
                       .arg(b.text());
        return out.join(QStringLiteral(" | "));
    }
    QString markdown() const { return NoteMarkdown::markdown(*document()); }

    QWidget window;
    RichTextEditor* editor;
    RichTextController controller;
};

// Headings, styled paragraphs and short lists, `sections` of each: styled,
// the headings are taller.
inline QString sectionedNote(int sections)
{
    QString out;
    for (int i = 0; i < sections; ++i)
        out += QStringLiteral("## Part %1\n\nSome **bold** and *italic* words, and `code` %1.\n\n- one\n- [[two]]\n\n").arg(i);
    return out;
}

// The item under one bullet "p" per level above it: a level a note holds.
inline QList<TestBlock> nestedItem(const TestBlock& item)
{
    QList<TestBlock> out;
    for (int level = 0; level < item.indent; ++level)
        out.append({NoteBlockKind::bullet, level, QStringLiteral("p")});
    out.append(item);
    return out;
}

inline QString blockText(const QList<TestBlock>& blocks)
{
    QStringList out;
    for (const TestBlock& b : blocks)
        out << QStringLiteral("%1/%2:%3").arg(NoteBlockKinds::rawValue(b.kind)).arg(b.indent).arg(b.text);
    return out.join(QStringLiteral(" | "));
}
