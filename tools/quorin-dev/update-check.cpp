// quorin-dev update-check FEED_URL: the newest release the feed offers this
// platform as one line of JSON, or "no update".
#include "Command.h"
#include "FeedCheck.h"
#include "update/SelfUpdate.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Asks the feed for a newer release and prints it as a hand-built JSON line, whose strings go
// through jsonText() for quoting and escaping. Having no update counts as success with status 0,
// while an UpdateFailure goes to the error output with status 1.
QString jsonText(const QString& text)
{
    // The text is wrapped in an array to be serialized, then the brackets are cut off: ["a"]
    // becomes "a".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

int run(const QStringList& args)
{
    if (args.size() != 1)
        throw UsageError{QStringLiteral("update-check takes one FEED_URL")};
    const QUrl feed = feedArgument(args.first());
    try {
        const std::optional<UpdateCheck::Release> release = newerRelease(feed);
        if (!release) {
            printOut(QStringLiteral("no update\n"));
            return 0;
        }
        const QString platform = SelfUpdate::platform();
        // A release with no file list and one lacking this platform end in the same failure,
        // caught below. The at() call relies on this test.
        if (!release->files || !release->files->contains(platform))
            throw UpdateFailure(QStringLiteral("no build for ") + platform);
        const UpdateCheck::ReleaseFile& file = release->files->at(platform);
        // A relative address resolves against the feed's folder; an absolute one stays as it is.
        const QUrl url = feed.resolved(QUrl(file.url.value_or(file.name)));
        QString line = QStringLiteral("{\"version\":") + jsonText(release->version);
        // The notes key is left out when there is no text.
        if (const QString notes = release->notesFor(QStringLiteral("en")); !notes.isEmpty())
            line += QStringLiteral(",\"notes\":") + jsonText(notes);
        line += QStringLiteral(",\"name\":") + jsonText(file.name) + QStringLiteral(",\"size\":")
            + QString::number(file.size) + QStringLiteral(",\"sha256\":") + jsonText(file.sha256)
            + QStringLiteral(",\"url\":") + jsonText(url.toString()) + QStringLiteral("}\n");
        printOut(line);
        return 0;
    } catch (const UpdateFailure& failure) {
        printError(failure.description());
        return 1;
    }
}

const Command::Registration registration({"update-check", "FEED_URL", run});

} // namespace
