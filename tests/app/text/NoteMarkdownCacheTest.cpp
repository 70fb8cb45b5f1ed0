/*
 * Checks a cache of a document's Markdown against the plain writer: after each random edit, the
 * cached text must equal what NoteMarkdown writes from the whole document. The cache learns of
 * edits only through contentsChange, so it is reset once on the loaded document and then fed by
 * that signal. Each round has its own seed, shown on failure, so its edits can be repeated.
 */
#include "text/NoteMarkdownCache.h"

#include "SeededRandom.h"
#include "text/NoteMarkdown.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

QString sampleNote(SeededRandom& random, int blocks)
{
    const QStringList lines = {
        QStringLiteral("plain words"), QStringLiteral("**bold** and *it*"), QStringLiteral("- item"),
        QStringLiteral("\t- nested"), QStringLiteral("1. one"), QStringLiteral("- [x] done"),
        QStringLiteral("> quote"), QStringLiteral("## head"), QStringLiteral("```\ncode\n```"),
        QStringLiteral("---"), QStringLiteral("1) x"),
    };
    QString out;
    // A single line break lets neighbouring lines join one paragraph or list, so the document can
    // hold fewer blocks than the number asked for.
    for (int i = 0; i < blocks; ++i)
        out += lines[random.below(int(lines.size()))] + (random.chance(60) ? QStringLiteral("\n\n") : QStringLiteral("\n"));
    return out;
}

// Random edits as an editor makes them, each checked against a whole write.
TEST(NoteMarkdownCache, MatchesAWholeWriteAfterEveryEdit)
{
    const QStringList kinds = {QStringLiteral("paragraph"), QStringLiteral("bullet"), QStringLiteral("numbered"),
                               QStringLiteral("h2"), QStringLiteral("quote"), QStringLiteral("code"),
                               QStringLiteral("taskDone")};
    for (uint32_t round = 0; round < 6; ++round) {
        const uint32_t seed = propertyBaseSeed() + round;
        SCOPED_TRACE(seed);
        SeededRandom random(seed);
        QTextDocument document;
        NoteMarkdown::load(document, sampleNote(random, 200));
        document.documentLayout(); // contentsChange comes only with a layout
        NoteMarkdownCache cache;
        // Comes before the connection: the cache starts from the loaded text and hears only of the
        // edits after it.
        cache.reset(document);
        QObject::connect(&document, &QTextDocument::contentsChange,
                         [&](int from, int removed, int added) { cache.changed(document, from, removed, added); });
        ASSERT_EQ(cache.markdown(document), NoteMarkdown::markdown(document));
        for (int step = 0; step < 150; ++step) {
            QTextCursor cursor(&document);
            // characterCount() includes the final block separator, so length is the last position
            // a cursor can take, and below(length + 1) can reach it.
            const int length = document.characterCount() - 1;
            cursor.setPosition(random.below(length + 1));
            switch (random.below(5)) {
            case 0: cursor.insertText(random.pick({QStringLiteral("x"), QStringLiteral("- "), QStringLiteral(" ")})); break;
            case 1: cursor.insertBlock(); break;
            case 2:
                // Selects up to 39 characters, fewer at the end. The selection may cross block
                // borders, and removing it then merges blocks.
                cursor.setPosition(std::min(length, cursor.position() + random.below(40)), QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
                break;
            case 3: {
                QTextBlockFormat format;
                format.setProperty(NoteMarkdown::noteBlock, kinds[random.below(int(kinds.size()))]);
                format.setProperty(NoteMarkdown::noteIndent, random.below(3));
                // Replaces the whole block format, so a property set earlier, such as a code
                // language, goes too.
                cursor.setBlockFormat(format);
                break;
            }
            default:
                // Several blocks in one step.
                cursor.beginEditBlock();
                cursor.insertBlock();
                cursor.insertText(QStringLiteral("new"));
                cursor.insertBlock();
                cursor.endEditBlock();
                break;
            }
            ASSERT_EQ(cache.markdown(document).toStdString(), NoteMarkdown::markdown(document).toStdString())
                << "step " << step;
        }
    }
}

} // namespace
