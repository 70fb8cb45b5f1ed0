#pragma once

#include <QUrl>

// Which addresses Quorin fetches from: https everywhere, plain http only to
// this machine (where tests run their servers). Model downloads, the version
// feed and update archives all follow this one rule.
namespace WebAddress {

bool isAllowed(const QUrl& url);
// A redirect must land on an allowed address and never leave https.
bool isAllowedRedirect(const QUrl& from, const QUrl& to);

// How much of an answer Qt may hold before it is read (its read buffer).
// Unbounded, it takes in all a server sends while the reading thread is busy,
// long past any size limit the reader checks.
inline constexpr qint64 replyBufferBytes = qint64(4) << 20;

} // namespace WebAddress
