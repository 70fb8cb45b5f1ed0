#include "widgets/editor/NoteHighlighter.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

using Kind = NoteBlockKind;

NoteHighlighter::NoteHighlighter(const NoteStyle& style, QObject* parent) : QObject(parent), style_(style)
{
    idle_.setInterval(0);
    connect(&idle_, &QTimer::timeout, this, &NoteHighlighter::idleStep);
}

void NoteHighlighter::setDocument(QTextDocument* document)
{
    if (document_)
        disconnect(document_, nullptr, this, nullptr);
    document_ = document;
    pending_ = QTextCursor();
    idle_.stop();
    if (!document)
        return;
    connect(document, &QTextDocument::contentsChange, this, &NoteHighlighter::contentsChange);
    pending_ = QTextCursor(document);
    restyleFrom(firstScreenBlocks, -1);
}

void NoteHighlighter::setStyle(const NoteStyle& style)
{
    style_ = style;
    setDocument(document_);
}

void NoteHighlighter::finish() { restyleFrom(-1, -1); }

void NoteHighlighter::contentsChange(int from, int, int added)
{
    const QTextBlock last = document_->findBlock(from + added);
    for (QTextBlock block = document_->findBlock(from); block.isValid(); block = block.next()) {
        restyle(block);
        if (block == last)
            break;
    }
}

// Restyles from the pending place on, up to a number of blocks or a time,
// and has Qt lay the restyled blocks out again as one range, to its end:
// for a mark per block Qt walked the laid-out blocks below each one, so one
// idle step of a large note took hundreds of milliseconds; and of a marked
// range Qt lays out only a part at once, leaving the rest to a lazy pass
// that an edit above steps over as if done, showing those blocks empty.
// The time counts that layout at the rate the last step's took.
void NoteHighlighter::restyleFrom(int blockLimit, qint64 timeLimitMs)
{
    if (pending_.isNull() || !document_)
        return;
    QElapsedTimer timer;
    timer.start();
    QTextBlock block = pending_.block();
    const int from = block.position();
    QTextBlock last;
    for (int count = 0; block.isValid(); block = block.next(), ++count) {
        const qint64 chars = block.position() - from;
        if ((blockLimit >= 0 && count >= blockLimit)
            || (timeLimitMs >= 0 && chars >= minimumStepChars
                && timer.nsecsElapsed() + chars * layoutNsPerChar_ >= timeLimitMs * 1'000'000))
            break;
        setFormats(block);
        last = block;
    }
    if (last.isValid()) {
        const qint64 styled = timer.nsecsElapsed();
        const int chars = last.position() + last.length() - from;
        document_->markContentsDirty(from, chars);
        document_->documentLayout()->blockBoundingRect(last);
        if (timeLimitMs >= 0)
            layoutNsPerChar_ = std::max<qint64>(1, (timer.nsecsElapsed() - styled) / chars);
    }
    if (block.isValid()) {
        pending_.setPosition(block.position());
        idle_.start();
    } else {
        pending_ = QTextCursor();
        idle_.stop();
        Q_EMIT finished();
    }
}

void NoteHighlighter::idleStep()
{
    Q_EMIT stepStarting();
    restyleFrom(-1, 8);
    Q_EMIT stepDone();
}

void NoteHighlighter::restyle(const QTextBlock& block)
{
    setFormats(block);
    document_->markContentsDirty(block.position(), block.length());
}

void NoteHighlighter::setFormats(const QTextBlock& block)
{
    if (QTextLayout* layout = block.layout())
        layout->setFormats(formats(block));
}

QList<QTextLayout::FormatRange> NoteHighlighter::formats(const QTextBlock& block) const
{
    const QString text = block.text();
    Kind kind = NoteStyle::kind(block);
    // Typed into, a divider line reads as body text.
    if (kind == Kind::rule && !text.trimmed().isEmpty())
        kind = Kind::paragraph;
    QList<QTextLayout::FormatRange> ranges;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        const QTextCharFormat format = fragment.charFormat();
        const bool link = format.isAnchor() && !format.anchorHref().isEmpty();
        ranges.append({fragment.position() - block.position(), fragment.length(),
                       style_.runFormat(kind, NoteStyle::inlineStyle(format), link)});
    }
    if (kind != Kind::code && kind != Kind::raw && text.contains(QLatin1String("[["))) {
        static const QRegularExpression wikiLink(QStringLiteral("\\[\\[[^\\]\\n]+\\]\\]"));
        for (auto match = wikiLink.globalMatch(text); match.hasNext();) {
            const QRegularExpressionMatch m = match.next();
            QTextCharFormat accent;
            accent.setForeground(style_.colors().accent);
            // Later ranges win where they overlap.
            ranges.append({int(m.capturedStart()), int(m.capturedLength()), accent});
        }
    }
    return ranges;
}
