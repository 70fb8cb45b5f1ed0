// quorin-dev notes-search [--model DIR] [--limit N] [--strict] [--prompt] NOTES QUESTION:
// indexes a notes folder (with a model: embeds the passages into the app's
// cache) and prints the hits for the question as one JSON line, or the message
// the chat would send.
#include "Command.h"
#include "assistant/Redor.h"
#include "model/WeightFormat.h"
#include "notes/NoteIndex.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>
#include <memory>

namespace {

// QJsonDocument takes an array or object at its top, so the string is wrapped in an array and the
// brackets are cut off. For a"b the array is 8 bytes, and the middle 6 are the quoted and escaped
// string.
QString jsonString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.sliced(1, array.size() - 2));
}

// Joins the objects by hand, which fixes the order of the keys and the digits of the score. No
// hits give [].
QString hitsLine(const std::vector<NoteIndex::Hit>& hits)
{
    QStringList items;
    for (const NoteIndex::Hit& hit : hits) {
        const NoteIndex::Passage& p = hit.passage;
        QString item = QStringLiteral("{\"note\":") + jsonString(p.note) + QStringLiteral(",\"title\":") + jsonString(p.title);
        // The key is left out when the passage has no heading, rather than written as null.
        if (p.heading)
            item += QStringLiteral(",\"heading\":") + jsonString(*p.heading);
        char score[40];
        // 17 significant digits are enough to read the same double back.
        std::snprintf(score, sizeof score, "%.17g", hit.score);
        items.append(item + QStringLiteral(",\"text\":") + jsonString(p.text) + QStringLiteral(",\"score\":")
                     + QLatin1String(score) + u'}');
    }
    return u'[' + items.join(u',') + u']';
}

int notesSearch(const QStringList& arguments)
{
    QStringList args = arguments;
    QString model;
    int limit = 3;
    bool strict = false, asPrompt = false;
    // Options end at the first word without "--". After the folder, a question may therefore start
    // with dashes itself.
    while (!args.isEmpty() && args.first().startsWith(QStringLiteral("--"))) {
        const QString option = args.takeFirst();
        if (option == u"--strict") {
            strict = true;
        } else if (option == u"--prompt") {
            // The emptiness test sends an option without its value to the error branch instead of
            // taking from an empty list.
            asPrompt = true;
        } else if ((option == u"--model" || option == u"--limit") && !args.isEmpty()) {
            const QString value = args.takeFirst();
            if (option == u"--model") {
                model = value;
                continue;
            }
            bool ok = false;
            limit = value.toInt(&ok);
            if (!ok || limit < 0)
                throw UsageError{QStringLiteral("--limit needs a whole number of at least 0")};
        } else {
            throw UsageError{QStringLiteral("unknown option or missing value: ") + option};
        }
    }
    if (args.size() != 2)
        throw UsageError{QStringLiteral("expected a notes folder and a question")};
    // These refer into args, so the list must not change from here on.
    const QString& folder = args[0];
    const QString& question = args[1];
    // A wrong folder is reported with status 1, as a failure of the work and not of the command
    // line.
    if (!QFileInfo(folder).isDir()) {
        printError(QStringLiteral("quorin-dev: not a folder: ") + folder);
        return 1;
    }

    NoteIndex index(folder);
    std::optional<std::vector<float>> vector;
    if (!model.isEmpty()) {
        Redor engine(model, WeightFormats::configured());
        // The passages and the question are embedded by one engine in one style, so that their
        // vectors can be compared.
        const EmbeddingStyle style = EmbeddingStyle::chatTopic;
        index.refresh(
            engine.embeddingID(style), [&](const QString& text) { return engine.embed(text, style); },
            [](int64_t done, int64_t total) {
                // Progress goes to standard error to keep standard output to the result.
                std::fprintf(stderr, "%lld/%lld\n", static_cast<long long>(done), static_cast<long long>(total));
            });
        vector = engine.embed(question, style);
    } else {
        index.refresh(QString(), {}, {});
    }
    // The span only views the vector, which lives until the function ends; the engine is already
    // gone by now. Without a model the search gets no vector.
    const std::vector<NoteIndex::Hit> hits =
        index.search(question, vector ? std::optional<std::span<const float>>(*vector) : std::nullopt, limit, !strict);
    printOut((asPrompt ? NoteIndex::prompt(question, hits) : hitsLine(hits)) + u'\n');
    return 0;
}

const Command::Registration registration(
    {"notes-search", "[--model DIR] [--limit N] [--strict] [--prompt] NOTES QUESTION", notesSearch});

} // namespace
