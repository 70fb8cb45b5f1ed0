#pragma once

#include "models/ChatText.h"

#include <QString>
#include <QStringList>

class QTextDocument;

// Writes a reply into a text document with QTextCursor, never as HTML. While
// a reply grows only its last line is written again: earlier lines never
// change, since the rendering goes line by line.
class ReplyDocument {
public:
    explicit ReplyDocument(QTextDocument& document) : document_(document) {}

    void setText(const QString& text, const QStringList& unsure = {});
    // Replaces the document by the runs (a user's message is one plain run).
    void setRuns(const ChatText::Text& text);

private:
    void reset();
    void write(int position, const ChatText::Text& text);

    QTextDocument& document_;
    QString text_;
    bool underlined_ = false;
    // What the complete lines gave: source length, document end, state.
    qsizetype stableSource_ = 0;
    int stableEnd_ = 0;
    bool stableInCode_ = false;
    bool stableWrote_ = false;
};
