/*
 * Feeds Markdown replies to ReplyDocument and compares the HTML of the QTextDocument it fills. One
 * helper sets the text in a single call, the other in growing prefixes on one ReplyDocument, and
 * both must end the same.
 */
#include "widgets/chat/ReplyDocument.h"

#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

QString rendered(const QString& text)
{
    QTextDocument document;
    ReplyDocument(document).setText(text);
    return document.toHtml();
}

// Cuts after every `step` UTF-16 units, so pieces split lines, fences,
// markers and surrogate pairs.
QString streamed(const QString& text, int step)
{
    QTextDocument document;
    ReplyDocument reply(document);
    // Each call passes the whole prefix so far, not just the new piece. With step 2 and five units
    // the prefixes are 0, 2 and 4 long, and the call after the loop delivers all five.
    for (qsizetype at = 0; at < text.size(); at += step)
        reply.setText(text.left(at));
    reply.setText(text);
    return document.toHtml();
}

TEST(ReplyDocument, AReplyStreamedInPiecesEndsAsItsWholeText)
{
    const QString replies[] = {
        QStringLiteral("# Plan\n\nFørst **fed** og *kursiv*,\n- punkt\n  - under\n```cpp\nint x = 1; // *ikke*\n```\nFærdig 😀 ~~væk~~"),
        QStringLiteral("```\nåben hegn uden slut\n# stadig kode"),
        QStringLiteral("\n\n---\n3) Tre [link](https://a.dk) `kode`\n"),
        QString(),
    };
    for (const QString& reply : replies) {
        SCOPED_TRACE(reply.toStdString());
        const QString whole = rendered(reply);
        for (int step : {1, 2, 3, 7, 50})
            EXPECT_EQ(streamed(reply, step), whole) << step;
    }
}

TEST(ReplyDocument, ATextThatIsNotAContinuationIsWrittenAnew)
{
    QTextDocument document;
    ReplyDocument reply(document);
    reply.setText(QStringLiteral("*en*\nto"));
    reply.setText(QStringLiteral("tre"));
    EXPECT_EQ(document.toPlainText(), QStringLiteral("tre"));
    // Only the second argument differs between these two calls, so an equal text alone is no
    // reason to keep the earlier result.
    reply.setText(QStringLiteral("tre Ib"), {QStringLiteral("Ib")});
    reply.setText(QStringLiteral("tre Ib"));
    EXPECT_EQ(document.toHtml(), rendered(QStringLiteral("tre Ib")));
}

} // namespace
