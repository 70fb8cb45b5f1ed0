// quorin-dev note-blocks [--markdown] FILE: the blocks of a note ("-" reads
// standard input) as one JSON array, or the note written back as Markdown.
#include "Command.h"
#include "base/QuorinError.h"
#include "base/Unicode.h"
#include "notes/NoteDocument.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace {

// Throws instead of returning partial or empty bytes, so an empty result means that the input was
// empty.
QByteArray readAll(const QString& path)
{
    QFile file;
    // The comma expression sets the name before opening, so both ways of opening yield one bool.
    const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                   : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened)
        throw QuorinError::fileUnreadable(path);
    QByteArray bytes = file.readAll();
    // A read can fail after a good open, and a cut-off note must not pass for a whole one.
    if (file.error() != QFileDevice::NoError)
        throw QuorinError::fileUnreadable(path);
    return bytes;
}

int noteBlocks(const QStringList& args)
{
    QStringList rest = args;
    // The flag is taken out wherever it stands, before the words are counted, so "--markdown a.md"
    // and "a.md --markdown" are the same.
    const bool markdown = rest.removeAll(QStringLiteral("--markdown")) > 0;
    if (rest.size() != 1)
        throw UsageError{QStringLiteral("expected one file, or - for standard input")};
    const QByteArray bytes = readAll(rest.first());
    const QString text = Unicode::decodeUtf8(std::string_view(bytes.constData(), size_t(bytes.size())));
    const QList<NoteBlock> blocks = NoteDocument::blocks(text);
    if (markdown) {
        // Written without an added line break, unlike the JSON.
        printOut(NoteDocument::markdown(blocks));
        return 0;
    }
    QJsonArray array;
    for (const NoteBlock& block : blocks)
        array.append(NoteDocument::toJson(block));
    printOut(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    return 0;
}

const Command::Registration registration({"note-blocks", "[--markdown] FILE  (- for standard input)", noteBlocks});

} // namespace
