#pragma once

#include "update/UpdateCheck.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class StopFlag;

// The verified self-update. A release's archive for this platform is checked
// against an Ed25519 signature over a manifest of its version, platform,
// name, size and SHA-256 before anything is fetched, then by size and digest,
// unpacked and checked for the version it declares. What it stages is an
// install folder (the program "quorin" and "VERSION"), swapped in by a script
// once the program has exited.
namespace SelfUpdate {

using Failure = UpdateFailure;

// "linux-x86_64" or "linux-aarch64", by the build's target.
QString platform();
// The build setting QUORIN_RELEASE_KEY (Base64 of 32 bytes); empty when the
// build has none, and then nothing is downloaded.
QString releaseKey();
// The swap script; its arguments: pid, root, new folder, work folder,
// relaunch ("1" or "0") and, for tests, the poll limit (600).
extern const char script[];

struct Staged {
    UpdateCheck::Release release;
    QString installFolder; // "unpacked/Quorin" inside the work folder
    QString folder;        // the work folder: the release's version inside `into`
};

// Six lines, each ended by a line feed: "quorin-update 1", then version,
// platform, name, size and sha256 (in lower case), each after its word.
QByteArray manifest(const QString& version, const QString& platform, const UpdateCheck::ReleaseFile& file);
bool isSigned(const UpdateCheck::ReleaseFile& file, const QString& version, const QString& platform, const QString& key);

// A folder holding a regular file "quorin" and a regular file "VERSION".
bool isInstallFolder(const QString& path);
// The folder an update may replace, or nothing. QUORIN_INSTALL_ROOT when set
// (absolute, an install folder, not "/" or the home folder, not holding the
// data folder; writability is not tested); otherwise the executable's folder
// when it is an install folder writable with its parent, by the same guards.
std::optional<QString> installRoot(const QString& executable);
// The path and its parent are writable; the parent is tried only if the path is.
bool writable(const QString& path);

using ProgressHandler = std::function<void(double)>;

// Fetches, verifies and unpacks the release for the platform into
// `into`/<version>. Blocks the calling thread, which also gets the progress
// reports (none for a file feed). A set stop flag ends a transfer. Throws Failure, QuorinError or the file system's
// errors; what each failure leaves on disk is the work folder and at most
// the archive or an earlier "unpacked".
Staged download(const UpdateCheck::Release& release, const QUrl& feed, const QString& into, const QString& platform,
    const QString& key, const ProgressHandler& progress, const StopFlag* stop = nullptr);

// Writes "swap.sh" into the work folder and starts it detached with /bin/sh
// in "/". False when writing or starting fails.
bool apply(const Staged& staged, const QString& root, bool relaunch, qint64 pid);

} // namespace SelfUpdate
