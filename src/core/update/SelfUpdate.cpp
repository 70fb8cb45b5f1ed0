/*
 * Turns an announced release into a replaced install folder in two steps. download checks the
 * signature first, then fetches the archive into a folder named after the version, compares size
 * and digest, unpacks it and inspects the result. The Staged value it returns goes to apply
 * together with the folder to replace, which installRoot finds. apply only starts a script that
 * waits for the given process to end, so the program has to quit afterwards for the swap to
 * happen.
 */
#include "update/SelfUpdate.h"

#include "base/AppFolders.h"
#include "base/AtomicFile.h"
#include "base/Base64.h"
#include "base/PrivateFolder.h"
#include "base/QuorinError.h"
#include "base/SHA256.h"
#include "base/WebAddress.h"
#include "model/ModelStore.h"
#include "update/Ed25519.h"
#include "update/QuorinVersion.h"
#include "update/UpdateArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <unistd.h>

namespace {

// Drops "..", doubled and trailing slashes, so the guards below can compare paths as text.
QString cleanAbsolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

bool isInside(const QString& path, const QString& folder)
{
    // The added slash keeps "/opt/quorin2" from counting as inside "/opt/quorin". "/" needs its
    // own case, since adding a slash to it would give "//".
    return path == folder || folder == u"/" || path.startsWith(folder + u'/');
}

// A root the swap may move aside and delete: never "/", the home folder or
// a folder holding the data folder.
bool isSafeRoot(const QString& root)
{
    // The question is whether the data folder lies inside the root, not the reverse: deleting the
    // old root would take the user's data with it.
    return root != u"/" && root != cleanAbsolute(QDir::homePath())
        && !isInside(cleanAbsolute(AppFolders::dataDirectory()), root);
}

[[noreturn]] void mismatch(const QString& archive)
{
    // Removed before the throw, so a rejected archive does not stay in the work folder.
    QFile::remove(archive);
    throw SelfUpdate::Failure(QStringLiteral("the download does not match its signature"));
}

// The archive's source: a file only beside a file feed, else an allowed web address.
QUrl archiveSource(const UpdateCheck::ReleaseFile& file, const QUrl& feed)
{
    // Without a url the name is resolved beside the feed: a feed at /a/feed.json and the name
    // x.tar give /a/x.tar. The signed manifest does not cover the url, so a wrong source shows up
    // only in the size and digest checks.
    const QUrl relative(file.url.value_or(file.name), QUrl::StrictMode);
    if (!relative.isValid())
        throw SelfUpdate::Failure(QStringLiteral("bad URL"));
    const QUrl source = feed.resolved(relative);
    // A web feed must not make the program read a file from the local disk.
    const bool allowed = source.isLocalFile() ? feed.isLocalFile() : WebAddress::isAllowed(source);
    if (!source.isValid() || source.isRelative() || !allowed)
        throw SelfUpdate::Failure(QStringLiteral("bad URL"));
    return source;
}

void fetchArchive(const QUrl& source, const QString& archive, const UpdateCheck::ReleaseFile& file,
    const SelfUpdate::ProgressHandler& progress, const StopFlag* stop)
{
    if (source.isLocalFile()) {
        const QString path = source.toLocalFile();
        // A file of another size would fail the check below; not copying it
        // keeps a huge or endless file off the disk.
        const QFileInfo info(path);
        if (!info.isFile())
            throw QuorinError::fileUnreadable(path);
        // QFile::copy refuses to overwrite, so an archive left by an earlier try has to go first.
        QFile::remove(archive);
        if (info.size() != file.size)
            mismatch(archive);
        QFile in(path);
        if (!in.copy(archive))
            throw QuorinError::fileUnwritable(archive, in.errorString());
        return;
    }
    ModelStore::fetch(source, archive, file.name, std::nullopt,
        [&](const ModelStore::Progress& p) {
            // An unknown length reports 0.0 instead of dividing by zero; 50 of 200 bytes reports
            // 0.25.
            if (progress)
                progress(p.expected < 1 ? 0.0 : double(p.received) / double(p.expected));
        },
        ModelStore::transferTimeout, {file.size, stop});
}

// Unpacks into a fresh folder that takes the name "unpacked" only when whole.
QString unpackFresh(const QString& archive, const QString& work)
{
    // Made inside the work folder so the rename below stays on one file system. If unpacking
    // throws, the destructor removes the partial folder.
    QTemporaryDir fresh(work + QStringLiteral("/.unpacking-XXXXXX"));
    if (!fresh.isValid())
        throw QuorinError::fileUnwritable(work, fresh.errorString());
    UpdateArchive::unpack(archive, fresh.path());
    const QString unpacked = work + QStringLiteral("/unpacked");
    // rename cannot replace a folder that has contents, so an earlier result is cleared first.
    if (QFileInfo::exists(unpacked) && !QDir(unpacked).removeRecursively())
        throw QuorinError::fileUnwritable(unpacked, QStringLiteral("cannot remove an earlier unpacked update"));
    if (::rename(QFile::encodeName(fresh.path()).constData(), QFile::encodeName(unpacked).constData()) != 0)
        throw QuorinError::fileUnwritable(unpacked, QStringLiteral("cannot rename the unpacked update"));
    // The object still holds the old path, which is gone after the rename; nothing is left for it
    // to remove.
    fresh.setAutoRemove(false);
    return unpacked;
}

void checkInstallFolder(const QString& folder, const QString& version)
{
    const QFileInfo program(folder + QStringLiteral("/quorin"));
    // isFile follows symbolic links, so a link in the program's place has to be refused
    // separately.
    if (!program.isFile() || program.isSymLink() || !program.isExecutable())
        throw SelfUpdate::Failure(QStringLiteral("the archive holds no quorin program"));
    // Stays "?" when VERSION is absent, cannot be opened or does not end in a line feed within the
    // 256 bytes read, so the comparison below fails.
    QString found = QStringLiteral("?");
    QFile file(folder + QStringLiteral("/VERSION"));
    if (QFileInfo(file.fileName()).isFile() && file.open(QIODevice::ReadOnly)) {
        const QByteArray text = file.read(256);
        if (text.endsWith('\n'))
            found = QString::fromUtf8(text.chopped(1));
    }
    // Compared as exact text, not by version order: "1.2" does not match "1.2.0".
    if (found != version)
        throw SelfUpdate::Failure(QStringLiteral("the archive holds version ") + found + QStringLiteral(", not ") + version);
}

} // namespace

QString SelfUpdate::platform()
{
#if defined(__aarch64__)
    return QStringLiteral("linux-aarch64");
#elif defined(__x86_64__)
    return QStringLiteral("linux-x86_64");
#else
#error "no update platform key for this target"
#endif
}

QString SelfUpdate::releaseKey() { return QStringLiteral(QUORIN_RELEASE_KEY); }

QByteArray SelfUpdate::manifest(const QString& version, const QString& platform, const UpdateCheck::ReleaseFile& file)
{
    // The signature covers these exact bytes, so changing a word, the order or a line feed makes
    // existing signatures fail. Lowering the digest lets a feed write it in either case.
    return "quorin-update 1\nversion " + version.toUtf8() + "\nplatform " + platform.toUtf8() + "\nname "
        + file.name.toUtf8() + "\nsize " + QByteArray::number(qint64(file.size)) + "\nsha256 "
        + file.sha256.toLower().toUtf8() + '\n';
}

bool SelfUpdate::isSigned(
    const UpdateCheck::ReleaseFile& file, const QString& version, const QString& platform, const QString& key)
{
    const auto signature = Base64::decode(file.signature.toLatin1());
    const auto publicKey = Base64::decode(key.toLatin1());
    // Text that does not decode gives false here; decoded bytes of the wrong length give false in
    // Ed25519::isValid.
    return signature && publicKey && Ed25519::isValid(*signature, manifest(version, platform, file), *publicKey);
}

bool SelfUpdate::isInstallFolder(const QString& path)
{
    return QFileInfo(path).isDir() && QFileInfo(path + QStringLiteral("/quorin")).isFile()
        && QFileInfo(path + QStringLiteral("/VERSION")).isFile();
}

bool SelfUpdate::writable(const QString& path)
{
    const QByteArray local = QFile::encodeName(path);
    // The parent counts too, because the script renames the root itself and puts the new folder
    // beside it.
    return ::access(local.constData(), W_OK) == 0
        && ::access(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), W_OK) == 0;
}

std::optional<QString> SelfUpdate::installRoot(const QString& executable)
{
    const QString variable = qEnvironmentVariable("QUORIN_INSTALL_ROOT");
    if (!variable.isEmpty()) {
        // Once the variable is set it decides alone: a bad value gives nothing and does not fall
        // back to the executable's folder.
        if (!QDir::isAbsolutePath(variable))
            return std::nullopt;
        const QString root = QDir::cleanPath(variable);
        if (!isInstallFolder(root) || !isSafeRoot(root))
            return std::nullopt;
        return root;
    }
    if (executable.isEmpty())
        return std::nullopt;
    const QString root = QFileInfo(cleanAbsolute(executable)).absolutePath();
    if (!isInstallFolder(root) || !isSafeRoot(root) || !writable(root))
        return std::nullopt;
    return root;
}

SelfUpdate::Staged SelfUpdate::download(const UpdateCheck::Release& release, const QUrl& feed, const QString& into,
    const QString& platform, const QString& key, const ProgressHandler& progress, const StopFlag* stop)
{
    if (!release.files || !release.files->contains(platform))
        throw Failure(QStringLiteral("no build for ") + platform);
    const UpdateCheck::ReleaseFile& file = release.files->at(platform);
    // Comes before the checks on name and version, so those work on signed values.
    if (!isSigned(file, release.version, platform, key))
        throw Failure(QStringLiteral("the update is not signed with Quorin's release key"));
    // The name and, below, the version become parts of paths in the update folder, so neither may
    // lead out of it.
    if (!UpdateCheck::isSafePathPart(file.name))
        throw Failure(QStringLiteral("bad file name"));
    if (!UpdateCheck::isSafePathPart(release.version))
        throw Failure(QStringLiteral("bad version"));
    // A valid signature does not show that a release is new: an older one stays correctly signed,
    // and this keeps it from being installed.
    if (!QuorinVersion::isNewer(release.version, QuorinVersion::current()))
        throw Failure(QStringLiteral("version ") + release.version + QStringLiteral(" is not newer than ")
            + QuorinVersion::current());
    const QUrl source = archiveSource(file, feed);

    const QString work = QDir::cleanPath(into) + u'/' + release.version;
    makePrivateFolder(work);
    QLockFile lock(work + QStringLiteral("/.download.lock"));
    // Does not wait. The lock is held until this function returns or throws and covers one
    // version's folder, so two downloads of the same release cannot overwrite each other's files.
    if (!lock.tryLock(0))
        throw Failure(QStringLiteral("another download of this update is running"));
    const QString archive = work + u'/' + file.name;
    fetchArchive(source, archive, file, progress, stop);
    // The size is cheap to compare and comes first; the digest has to read the whole file.
    if (QFileInfo(archive).size() != file.size)
        mismatch(archive);
    if (SHA256::hexOfFile(archive) != file.sha256.toLower())
        mismatch(archive);
    const QString unpacked = unpackFresh(archive, work);
    const QString installFolder = unpacked + QStringLiteral("/Quorin");
    checkInstallFolder(installFolder, release.version);
    // Only the unpacked folder is needed from here on. A later download of the same version
    // replaces that folder.
    QFile::remove(archive);
    return {release, installFolder, work};
}

bool SelfUpdate::apply(const Staged& staged, const QString& root, bool relaunch, qint64 pid)
{
    const QString path = staged.folder + QStringLiteral("/swap.sh");
    try {
        AtomicFile::write(path, QByteArray(script));
    } catch (const QuorinError&) {
        return false; // the caller has nothing better to do than keep the old version
    }
    QProcess process;
    process.setProgram(QStringLiteral("/bin/sh"));
    // The order must match $1 to $5 in the script. The sixth argument is left out, so the limit is
    // 600 polls of 0.2 seconds: if the process still runs after about two minutes, the script
    // exits without moving anything.
    process.setArguments({path, QString::number(pid), root, staged.installFolder, staged.folder,
        relaunch ? QStringLiteral("1") : QStringLiteral("0")});
    // Keeps the shell from standing in a folder that the script moves or deletes.
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // True means the shell was started, not that the swap succeeded; that is decided after this
    // process has ended.
    return process.startDetached();
}

// Waits for the program to end, moves the new folder beside the root (a
// copy when it lies on another file system), then swaps the two by renames,
// putting the old one back when the second rename fails.
const char SelfUpdate::script[] = R"(#!/bin/sh
pid="$1"; root="$2"; new="$3"; work="$4"; relaunch="$5"; limit="${6:-600}"
i=0
while kill -0 "$pid" 2>/dev/null; do
    sleep 0.2; i=$((i + 1))
    [ "$i" -gt "$limit" ] && exit 1
done
staged="$root.new-$$"
old="$root.old-$$"
if ! mv -- "$new" "$staged"; then
    rm -rf -- "$staged"
    exit 1
fi
if ! mv -- "$root" "$old"; then
    mv -- "$staged" "$new"
    exit 1
fi
if mv -- "$staged" "$root"; then
    rm -rf -- "$old" "$work"
else
    mv -- "$old" "$root"
    mv -- "$staged" "$new"
    exit 1
fi
if [ "$relaunch" = 1 ]; then
    nohup "$root/quorin" >/dev/null 2>&1 &
fi
)";
