#pragma once

#include "update/UpdateFailure.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

// Whether a newer version exists: the version feed (version.json) read from
// a file or fetched over https, decoded and compared with the running version.
namespace UpdateCheck {

using Failure = UpdateFailure;

// The feed is small; anything longer is refused.
inline constexpr qsizetype maxFeedBytes = qsizetype(1) << 20;

// One downloadable build.
struct ReleaseFile {
    QString name;
    std::optional<QString> url;
    int64_t size = 0;
    QString sha256;
    QString signature; // Base64 of the Ed25519 signature of the manifest
    bool operator==(const ReleaseFile&) const = default;
};

struct Release {
    QString version;
    std::optional<QString> date;
    std::optional<std::map<QString, QString>> notes; // by language code
    std::optional<QString> url;                      // the release's web page
    std::optional<std::map<QString, ReleaseFile>> files; // by platform key
    bool operator==(const Release&) const = default;

    // The notes in that language, else in English, else empty.
    QString notesFor(const QString& language) const;
    // url when it is https (http only to this machine), else the download
    // section of the publisher's site (empty when the build names no web host).
    QString page() const;
    QJsonObject toJson() const;
};

struct Outcome {
    std::optional<Release> newer; // empty: the running version is current
    bool operator==(const Outcome&) const = default;
};

// Version texts and file names become path parts (the work folder, the
// archive): 1 to 128 of A-Z a-z 0-9 . _ + -, not starting with ".".
bool isSafePathPart(QStringView text);

// Decodes a feed document; throws Failure "unreadable version.json" for
// anything but an object of the documented keys and types, an empty or
// unsafe version, or an unsafe file name.
Release decode(const QByteArray& json);
// The outcome against the installed version. Throws like decode().
Outcome outcome(const QByteArray& json, const QString& installed);

// QUORIN_UPDATE_FEED when it parses as an absolute URL, else
// https://<web host>/version.json; nothing when the build names no web host:
// such a build has no update address.
std::optional<QUrl> feed();

// Either an outcome or a failure's text.
struct Result {
    std::optional<Outcome> outcome;
    QString error;
};
using Completion = std::function<void(const Result&)>;

// Reads a file feed and completes before returning. A network feed is
// fetched on the calling thread's event loop (https, or http to this
// machine; redirects by the same rule; 15 s without data ends it; at most
// 1 MiB) and completes there later. Completes exactly once.
void run(const QUrl& feed, const Completion& completion);

} // namespace UpdateCheck
