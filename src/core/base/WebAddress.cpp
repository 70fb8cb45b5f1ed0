/*
 * Decides from a URL's scheme and host whether it may be fetched; a redirect target must pass that
 * same check and may not step down from https.
 */
#include "base/WebAddress.h"

#include <QHostAddress>

namespace {

bool isLoopback(const QUrl& url)
{
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool WebAddress::isAllowed(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == u"https" || (scheme == u"http" && isLoopback(url)));
}

bool WebAddress::isAllowedRedirect(const QUrl& from, const QUrl& to)
{
    return isAllowed(to) && !(from.scheme().toLower() == u"https" && to.scheme().toLower() != u"https");
}
