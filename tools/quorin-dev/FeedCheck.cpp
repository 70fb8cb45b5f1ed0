/*
 * Checks the feed argument and turns the callback-based update check into a blocking call that
 * returns the newer release, if there is one, or throws.
 */
#include "FeedCheck.h"

#include "Command.h"

#include <QEventLoop>

QUrl feedArgument(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        throw UsageError{QStringLiteral("FEED_URL must be an absolute URL: ") + text};
    return url;
}

std::optional<UpdateCheck::Release> newerRelease(const QUrl& feed)
{
    std::optional<UpdateCheck::Result> result;
    QEventLoop loop;
    UpdateCheck::run(feed, [&](const UpdateCheck::Result& r) {
        result = r;
        loop.quit();
    });
    // If the callback has already run, its quit() came too early to stop a loop started now.
    if (!result)
        loop.exec();
    if (!result->outcome)
        throw UpdateFailure(result->error);
    return result->outcome->newer;
}
