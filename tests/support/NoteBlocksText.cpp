/*
 * Turns note blocks into compact one-line text so that documents can be compared as strings, and
 * builds such blocks for the comparison. describe writes a block's kind and attributes and leaves
 * its content to describeRuns. Attributes at their default leave no mark, so plain content stays
 * short.
 */
#include "NoteBlocksText.h"

QString describeRuns(const NoteRuns& runs)
{
    QString out;
    for (const NoteRunView r : runs) {
        QString text = r.text.toString();
        text.replace(QChar(0x2028), QStringLiteral("⏎"));
        // Only a run with style 0 and no link is written bare; a "b" of style 1 linking to u
        // becomes {b:1>u}.
        if (r.style == 0 && !r.link)
            out += text;
        else
            out += QStringLiteral("{%1:%2%3}").arg(text).arg(r.style).arg(r.link ? QLatin1Char('>') + r.link->toString() : QString());
    }
    return out;
}

QString describe(const QList<NoteBlock>& blocks)
{
    QStringList parts;
    for (const NoteBlock& b : blocks) {
        QString part = NoteBlockKinds::rawValue(b.kind);
        if (b.indent)
            part += QLatin1Char('@') + QString::number(b.indent);
        if (b.language)
            part += QLatin1Char('[') + *b.language + QLatin1Char(']');
        if (!b.runs.isEmpty())
            part += QLatin1Char(' ') + describeRuns(b.runs);
        parts.append(part);
    }
    return parts.join(QStringLiteral(" | "));
}

NoteRun run(const QString& text, int style, std::optional<QString> link)
{
    return NoteRun(text, style, std::move(link));
}

NoteBlock block(NoteBlockKind kind, QList<NoteRun> runs, int indent, std::optional<QString> language)
{
    NoteBlock b;
    b.kind = kind;
    b.runs = std::move(runs);
    b.indent = indent;
    b.language = std::move(language);
    return b;
}
