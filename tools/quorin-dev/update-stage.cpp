// quorin-dev update-stage FEED_URL --key BASE64 --into DIR: checks the feed
// and, when it offers a newer release, downloads, verifies and unpacks it
// into DIR as the program does; prints the staged install folder.
#include "Command.h"
#include "FeedCheck.h"
#include "update/SelfUpdate.h"

namespace {

int run(const QStringList& args)
{
    QString feedText;
    QString key;
    QString into;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if ((arg == u"--key" || arg == u"--into") && i + 1 < args.size())
            (arg == u"--key" ? key : into) = args[++i];
        else if (!arg.startsWith(u"--") && feedText.isEmpty())
            feedText = arg;
        else
            throw UsageError{QStringLiteral("unknown argument ") + arg};
    }
    if (feedText.isEmpty() || key.isEmpty() || into.isEmpty())
        throw UsageError{QStringLiteral("update-stage needs FEED_URL, --key and --into")};
    const QUrl feed = feedArgument(feedText);
    try {
        const std::optional<UpdateCheck::Release> release = newerRelease(feed);
        if (!release) {
            printOut(QStringLiteral("no update\n"));
            return 0;
        }
        const SelfUpdate::Staged staged =
            SelfUpdate::download(*release, feed, into, SelfUpdate::platform(), key, nullptr);
        printOut(staged.installFolder + u'\n');
        return 0;
    } catch (const UpdateFailure& failure) {
        printError(failure.description());
        return 1;
    }
}

const Command::Registration registration({"update-stage", "FEED_URL --key BASE64 --into DIR", run});

} // namespace
