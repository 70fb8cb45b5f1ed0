#pragma once

#include <QUrl>

// Which addresses Quorin fetches from: https everywhere, plain http only to
// this machine (where tests run their servers). Model downloads, the version
// feed and update archives all follow this one rule.
namespace WebAddress {

bool isAllowed(const QUrl& url);
// A redirect must land on an allowed address and never leave https.
bool isAllowedRedirect(const QUrl& from, const QUrl& to);

} // namespace WebAddress
