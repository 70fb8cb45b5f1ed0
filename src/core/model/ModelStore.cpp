#include "model/ModelStore.h"

#include "base/AppFolders.h"
#include "base/QuorinError.h"
#include "base/SHA256.h"
#include "base/StopFlag.h"
#include "base/WebAddress.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <openssl/evp.h>
#include <span>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset: an empty folder name would mean the
// working folder.
std::optional<QString> environmentFolder(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

fs::path nativePath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

bool isInside(const QString& path, const QString& folder)
{
    const QString p = QDir::cleanPath(path);
    const QString f = QDir::cleanPath(folder);
    return p == f || p.startsWith(f + u'/');
}

// ---- Addresses and the hub's digests

constexpr int kMaxRedirects = 10;

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower()
        && a.port(-1) == b.port(-1);
}

QUrl hubAddress(QStringView repositoryId, QStringView revision, QStringView file)
{
    QString endpoint = qEnvironmentVariable("HF_ENDPOINT");
    if (endpoint.isEmpty())
        endpoint = QStringLiteral("https://huggingface.co");
    while (endpoint.endsWith(u'/'))
        endpoint.chop(1);
    const QUrl url(endpoint + u'/' + repositoryId.toString() + QStringLiteral("/resolve/") + revision.toString() + u'/' + file.toString(), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

// What a downloaded file is checked against.
struct Expected {
    enum class Kind { none, sha256, gitBlob } kind = Kind::none;
    QString hex;
};

// An entity tag as the hub sends it ("…", maybe weak), when it is a hex digest of that length.
std::optional<QString> hexTag(const QByteArray& header, qsizetype length)
{
    QByteArray tag = header.trimmed();
    if (tag.startsWith("W/"))
        tag = tag.mid(2);
    if (tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"'))
        tag = tag.mid(1, tag.size() - 2);
    tag = tag.toLower();
    if (tag.size() != length || !std::all_of(tag.begin(), tag.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }))
        return std::nullopt;
    return QString::fromLatin1(tag);
}

// git's object id of a file: SHA-1 of "blob <size>\0" and the content.
QString gitBlobId(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw QuorinError::fileUnreadable(path);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 is unavailable");
    const QByteArray header = "blob " + QByteArray::number(file.size()) + '\0';
    EVP_DigestUpdate(context.get(), header.constData(), size_t(header.size()));
    std::vector<char> piece(4 * 1024 * 1024);
    for (qint64 n; (n = file.read(piece.data(), qint64(piece.size()))) != 0;) {
        if (n < 0)
            throw QuorinError::fileUnreadable(path);
        EVP_DigestUpdate(context.get(), piece.data(), size_t(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

QString mismatchText(const QString& name, QStringView kind, const QString& computed, const QString& expected)
{
    return name + QStringLiteral(" is not the file Quorin was checked against (") + kind.toString() + u' ' + computed.left(12)
        + QStringLiteral("…, expected ") + expected.left(12)
        + QStringLiteral("…). It was deleted; try again. If it keeps happening, the file on Hugging Face has changed.");
}

// ---- Transfers

int statusOf(const QNetworkReply& reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }
bool isRedirect(int status) { return status >= 300 && status <= 399; }

QString httpText(int status) { return QStringLiteral("HTTP ") + QString::number(status); }

// Where a redirect points, resolved against the address asked; none for any
// other answer and for a redirect without a Location.
std::optional<QUrl> redirectTarget(const QNetworkReply& reply, const QUrl& asked)
{
    const QByteArray location = reply.rawHeader("Location");
    if (!isRedirect(statusOf(reply)) || location.isEmpty())
        return std::nullopt;
    return asked.resolved(QUrl::fromEncoded(location));
}

// The body length the answer states; -1 without one.
qint64 announcedLength(const QNetworkReply& reply)
{
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? length.toLongLong() : qint64(-1);
}

// Checked here because Qt does not always notice a connection that closes
// before the stated length.
std::optional<QString> lengthMismatch(qint64 received, qint64 announced)
{
    if (announced < 0 || received == announced)
        return std::nullopt;
    if (received < announced)
        return QStringLiteral("the connection closed before the whole file arrived (arrived short: %1 of %2 bytes)")
            .arg(received)
            .arg(announced);
    return QStringLiteral("more bytes than announced: %1 of %2").arg(received).arg(announced);
}

QString tooLongText(int64_t maxBytes)
{
    return QStringLiteral("longer than the %1 bytes expected").arg(maxBytes);
}

void waitFor(QNetworkReply& reply)
{
    QEventLoop loop;
    QObject::connect(&reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply.isFinished())
        loop.exec();
}

// Watches a stop flag from a thread of its own (timers need a QThread, and
// a fetch may run on any thread) and, once it is set, calls onStop on the
// target's thread. The call is queued to the target, so it is dropped if the
// target is gone first.
class StopWatch {
public:
    StopWatch(const StopFlag* flag, QObject* target, std::function<void()> onStop)
    {
        if (!flag)
            return;
        thread_ = std::jthread([flag, target, onStop = std::move(onStop)](std::stop_token token) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            while (!token.stop_requested()) {
                if (flag->isStopped()) {
                    QMetaObject::invokeMethod(target, onStop, Qt::QueuedConnection);
                    return;
                }
                wake.wait_for(lock, token, std::chrono::milliseconds(100), [] { return false; });
            }
        });
    }

private:
    std::jthread thread_;
};

// Where the body of a file goes while it arrives.
struct Sink {
    QFile& out;
    SHA256& hash;
    const ModelStore::ProgressHandler& progress;
    ModelStore::FetchLimit limit;
    qint64 written = 0;
    std::optional<std::chrono::steady_clock::time_point> lastReport;

    // At most one report per 0.2 s; the caller makes the final one.
    void report(const QString& name, qint64 expected)
    {
        const auto now = std::chrono::steady_clock::now();
        if (progress && (!lastReport || now - *lastReport > std::chrono::milliseconds(200))) {
            lastReport = now;
            progress({name, written, expected});
        }
    }
};

// The HTTP side of one download, in the calling thread with its own event loop.
//
// Redirects are followed here, one fresh reply per answer, never by Qt: when
// Qt 6.4 follows a redirect it starts the next hop through a signal that the
// previous hop's worker still listens to, so that worker may send the first
// request again; on a kept-alive connection its answer comes back at once and
// Qt merges that redirect's headers (its Content-Length among them) into the
// reply of the file.
class Session {
public:
    explicit Session(std::chrono::milliseconds timeout)
        : timeout_(timeout)
    {
    }
    ~Session()
    {
        manager_.reset();
        // A worker thread may never run an event loop again: release what Qt
        // handed to deleteLater now. The GUI thread's own loop does that there.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Expected statedDigest(const QUrl& source, const QString& name);
    // Streams the body into the open file while hashing it; returns its size.
    qint64 get(const QUrl& source, const QString& name, QFile& out, SHA256& hash,
        const ModelStore::ProgressHandler& progress, const ModelStore::FetchLimit& limit);

private:
    QNetworkRequest request(const QUrl& url) const
    {
        QNetworkRequest r(url);
        r.setRawHeader("User-Agent", "Quorin");
        // The digests describe the stored bytes, not a compressed form of them.
        r.setRawHeader("Accept-Encoding", "identity");
        r.setTransferTimeout(int(timeout_.count()));
        r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        return r;
    }

    std::optional<QUrl> receive(QNetworkReply& reply, const QUrl& asked, const QString& name, Sink& sink);

    std::chrono::milliseconds timeout_;
    std::unique_ptr<QNetworkAccessManager> manager_ = std::make_unique<QNetworkAccessManager>();
};

// Qt reports its inactivity timeout as a cancellation; this code cancels
// nothing else without recording its own reason first.
QString failureText(const QNetworkReply& reply)
{
    if (reply.error() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("The request timed out.");
    return reply.errorString();
}

// The hub states a file's digest in its answer to HEAD: X-Linked-Etag (the
// SHA-256) on the first answer for large files, which redirects to another
// host that is not asked; for small files a redirect on the same host to an
// answer whose ETag is the git blob id.
Expected Session::statedDigest(const QUrl& source, const QString& name)
{
    QUrl current = source;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        std::unique_ptr<QNetworkReply> reply(manager_->head(request(current)));
        waitFor(*reply);
        const int status = statusOf(*reply);
        if (status == 0)
            throw QuorinError::download(name + QStringLiteral(": ") + failureText(*reply));
        if (auto sha256 = hexTag(reply->rawHeader("X-Linked-Etag"), 64))
            return {Expected::Kind::sha256, *sha256};
        if (const auto next = redirectTarget(*reply, current)) {
            if (!sameOrigin(current, *next))
                break;
            current = *next;
            continue;
        }
        if (!isSuccess(status))
            throw QuorinError::download(name + QStringLiteral(": ") + httpText(status));
        if (auto blob = hexTag(reply->rawHeader("ETag"), 40))
            return {Expected::Kind::gitBlob, *blob};
        break;
    }
    throw QuorinError::download(
        name + QStringLiteral(": Hugging Face states no checksum for this file, so Quorin cannot check it"));
}

qint64 Session::get(const QUrl& source, const QString& name, QFile& out, SHA256& hash,
    const ModelStore::ProgressHandler& progress, const ModelStore::FetchLimit& limit)
{
    Sink sink{out, hash, progress, limit, 0, std::nullopt};
    QUrl current = source;
    for (int hop = 0;; ++hop) {
        std::unique_ptr<QNetworkReply> reply(manager_->get(request(current)));
        reply->setReadBufferSize(WebAddress::replyBufferBytes);
        const std::optional<QUrl> next = receive(*reply, current, name, sink);
        if (!next)
            return sink.written;
        if (hop == kMaxRedirects)
            throw QuorinError::download(name + QStringLiteral(": too many redirects"));
        if (!WebAddress::isAllowedRedirect(current, *next))
            throw QuorinError::download(name + QStringLiteral(": refused a redirect to ") + next->toDisplayString());
        current = *next;
    }
}

// One answer. A redirect's own short body is read and dropped, which keeps a
// kept-alive connection in step, and where it points is returned; any other
// body is the file's.
std::optional<QUrl> Session::receive(QNetworkReply& reply, const QUrl& asked, const QString& name, Sink& sink)
{
    QString error;
    const auto fail = [&](const QString& text) {
        if (error.isEmpty())
            error = text;
        reply.abort();
    };
    const auto drain = [&] {
        const bool redirect = isRedirect(statusOf(reply));
        while (error.isEmpty() && reply.bytesAvailable() > 0) {
            const QByteArray chunk = reply.read(1 << 20);
            if (redirect)
                continue;
            if (sink.limit.maxBytes >= 0 && sink.written + chunk.size() > sink.limit.maxBytes)
                return fail(tooLongText(sink.limit.maxBytes));
            if (sink.out.write(chunk) != chunk.size())
                return fail(sink.out.errorString());
            sink.hash.update(chunk);
            sink.written += chunk.size();
        }
    };
    QObject::connect(&reply, &QNetworkReply::readyRead, &reply, [&] {
        if (!error.isEmpty())
            return;
        const int status = statusOf(reply);
        if (!isSuccess(status) && !isRedirect(status))
            return fail(httpText(status));
        if (isSuccess(status) && sink.limit.maxBytes >= 0 && announcedLength(reply) > sink.limit.maxBytes)
            return fail(tooLongText(sink.limit.maxBytes));
        drain();
        if (error.isEmpty() && isSuccess(status))
            sink.report(name, announcedLength(reply));
    });
    if (sink.limit.stop) {
        QObject::connect(&reply, &QNetworkReply::readyRead, &reply, [&] {
            if (sink.limit.stop->isStopped())
                fail(QStringLiteral("stopped"));
        });
    }
    // A stall sends no signal, so the flag is also watched from aside.
    const StopWatch watch(sink.limit.stop, &reply, [&] { fail(QStringLiteral("stopped")); });
    waitFor(reply);
    if (error.isEmpty() && reply.error() == QNetworkReply::NoError)
        drain();
    if (error.isEmpty()) {
        const int status = statusOf(reply);
        if (reply.error() == QNetworkReply::NoError && isRedirect(status)) {
            if (auto next = redirectTarget(reply, asked))
                return next;
            error = httpText(status);
        } else if (status != 0 && !isSuccess(status) && !isRedirect(status)) {
            error = httpText(status);
        } else if (reply.error() != QNetworkReply::NoError) {
            error = failureText(reply);
        } else if (auto mismatch = lengthMismatch(sink.written, announcedLength(reply))) {
            error = *mismatch;
        }
    }
    if (!error.isEmpty())
        throw QuorinError::download(name + QStringLiteral(": ") + error);
    return std::nullopt;
}

// "<destination>.partial", removed again unless it was moved into place.
class PartialFile {
public:
    PartialFile(const QString& destination, const QString& name)
        : file_(destination + QStringLiteral(".partial"))
    {
        QFile::remove(file_.fileName()); // nothing is resumed; a failure shows when opening
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw QuorinError::download(name + QStringLiteral(": ") + file_.errorString());
    }
    ~PartialFile()
    {
        if (!moved_)
            file_.remove();
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    QFile& file() { return file_; }

    // On disk before it takes the final name, so that a crash cannot leave a
    // short file there.
    void finish(const QString& name)
    {
        if (!file_.flush() || ::fsync(file_.handle()) != 0)
            throw QuorinError::download(name + QStringLiteral(": ") + file_.errorString());
        file_.close();
    }

    void moveTo(const QString& destination)
    {
        fs::rename(nativePath(file_.fileName()), nativePath(destination));
        moved_ = true;
    }

private:
    QFile file_;
    bool moved_ = false;
};

void fetchChecked(Session& session, const QUrl& source, const QString& destination, const QString& name,
    const Expected& expected, const ModelStore::ProgressHandler& progress, const ModelStore::FetchLimit& limit = {})
{
    if (!WebAddress::isAllowed(source))
        throw QuorinError::download(name + QStringLiteral(": refused the address ") + source.toDisplayString());
    PartialFile partial(destination, name);
    SHA256 hash;
    const qint64 size = session.get(source, name, partial.file(), hash, progress, limit);
    partial.finish(name);
    if (progress)
        progress({name, size, size});
    if (expected.kind == Expected::Kind::sha256) {
        const QString computed = hash.finish();
        if (computed != expected.hex)
            throw QuorinError::download(mismatchText(name, u"SHA-256", computed, expected.hex));
    } else if (expected.kind == Expected::Kind::gitBlob) {
        const QString computed = gitBlobId(partial.file().fileName());
        if (computed != expected.hex)
            throw QuorinError::download(mismatchText(name, u"git blob", computed, expected.hex));
    }
    partial.moveTo(destination);
}

// A lock on a file in the folder, held while one download runs. flock locks
// belong to an open file description, so a second open in this same process
// conflicts too, and the kernel drops the lock when the process dies: no
// in-process guard and no stale lock to clean up.
class FolderLock {
public:
    explicit FolderLock(const QString& folder)
    {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/.quorin-download.lock"));
        fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw fs::filesystem_error("cannot create the download lock", path.toStdString(),
                std::error_code(errno, std::generic_category()));
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            throw QuorinError::download(QStringLiteral("another download into ") + folder
                + QStringLiteral(" is already running"));
        }
    }
    ~FolderLock() { ::close(fd_); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// ---- The two stores

struct Model {
    QStringView repository;
    QStringView revision;
    std::span<const QStringView> downloadFiles;
    const std::map<QStringView, QStringView>& checksums;
};

QString downloadModel(const Model& model, const QString& folder, const ModelStore::ProgressHandler& progress,
    std::chrono::milliseconds timeout)
{
    if (isInside(folder, AppFolders::dataDirectory()))
        AppFolders::makeDataDirectory();
    fs::create_directories(nativePath(folder));
    const FolderLock lock(folder);
    Session session(timeout);
    for (QStringView file : model.downloadFiles) {
        const QString name = file.toString();
        const QString target = folder + u'/' + name;
        if (QFileInfo::exists(target))
            continue;
        const QUrl source = hubAddress(model.repository, model.revision, file);
        if (source.isEmpty())
            continue; // the completeness test below reports a required file
        if (!WebAddress::isAllowed(source))
            throw QuorinError::download(name + QStringLiteral(": refused the address ") + source.toDisplayString());
        Expected expected;
        if (const auto pinned = model.checksums.find(file); pinned != model.checksums.end())
            expected = {Expected::Kind::sha256, pinned->second.toString()};
        else
            expected = session.statedDigest(source, name);
        fetchChecked(session, source, target, name, expected, progress);
    }
    if (!ModelStore::isComplete(folder))
        throw QuorinError::download(QStringLiteral("files missing after download"));
    return folder;
}

} // namespace

// ---- ModelStore

QString ModelStore::folderName() { return repository.mid(repository.lastIndexOf(u'/') + 1).toString(); }

QString ModelStore::downloadDirectory() { return AppFolders::dataDirectory() + u'/' + folderName(); }

bool ModelStore::isComplete(const QString& folder)
{
    return std::all_of(requiredFiles.begin(), requiredFiles.end(),
        [&](QStringView file) { return QFileInfo::exists(folder + u'/' + file.toString()); });
}

QStringList ModelStore::huggingFaceCaches()
{
    QStringList roots;
    if (const auto hubCache = environmentFolder("HF_HUB_CACHE"))
        roots << *hubCache;
    if (const auto home = environmentFolder("HF_HOME"))
        roots << *home + QStringLiteral("/hub");
    roots << QDir::homePath() + QStringLiteral("/.cache/huggingface/hub");
    return roots;
}

QStringList ModelStore::cacheSnapshots(QStringView repositoryId)
{
    const QString folder = QStringLiteral("models--") + repositoryId.toString().replace(u'/', QStringLiteral("--"));
    QStringList snapshots;
    for (const QString& root : huggingFaceCaches()) {
        const QDir dir(root + u'/' + folder + QStringLiteral("/snapshots"));
        QFileInfoList entries = dir.entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        // Newest first; an unreadable date counts as the distant past. Equal dates keep name order.
        const auto date = [](const QFileInfo& entry) {
            const QDateTime modified = entry.lastModified();
            return modified.isValid() ? modified.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        };
        std::stable_sort(entries.begin(), entries.end(),
            [&](const QFileInfo& a, const QFileInfo& b) { return date(a) > date(b); });
        for (const QFileInfo& entry : entries)
            snapshots << dir.filePath(entry.fileName());
    }
    return snapshots;
}

QStringList ModelStore::candidates(const std::optional<QString>& explicitPath)
{
    QStringList folders;
    if (explicitPath)
        folders << *explicitPath;
    if (const auto environment = environmentFolder("QUORIN_MODEL"))
        folders << *environment;
    folders << downloadDirectory();
    folders << cacheSnapshots(repository);
    return folders;
}

std::optional<QString> ModelStore::locate(const std::optional<QString>& explicitPath)
{
    if (explicitPath)
        return isComplete(*explicitPath) ? explicitPath : std::nullopt;
    for (const QString& folder : candidates())
        if (isComplete(folder))
            return folder;
    return std::nullopt;
}

QString ModelStore::displayName(const QString& folder)
{
    const QStringList components = QDir::fromNativeSeparators(folder).split(u'/', Qt::SkipEmptyParts);
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
        const qsizetype cut = it->lastIndexOf(QStringLiteral("--"));
        QString part = cut < 0 ? *it : it->mid(cut + 2);
        if (part.startsWith(QStringLiteral("DAD-Uviva")))
            return part.replace(QStringLiteral("DAD-Uviva-"), QStringLiteral("DAD-Uviva "));
    }
    return QStringLiteral("DAD-Uviva");
}

QString ModelStore::download(const QString& folder, const ProgressHandler& progress,
    std::chrono::milliseconds inactivityTimeout)
{
    return downloadModel({repository, revision, downloadFiles, checksums}, folder, progress, inactivityTimeout);
}

void ModelStore::fetch(const QUrl& source, const QString& destination, const QString& name,
    const std::optional<QString>& sha256, const ProgressHandler& progress,
    std::chrono::milliseconds inactivityTimeout, const FetchLimit& limit)
{
    Session session(inactivityTimeout);
    Expected expected;
    if (sha256)
        expected = {Expected::Kind::sha256, *sha256};
    fetchChecked(session, source, destination, name, expected, progress, limit);
}

// ---- SpeechModelStore

QString SpeechModelStore::downloadDirectory() { return AppFolders::dataDirectory() + QStringLiteral("/hviske-v6"); }

bool SpeechModelStore::isComplete(const QString& folder) { return ModelStore::isComplete(folder); }

QStringList SpeechModelStore::candidates()
{
    QStringList folders;
    if (const auto environment = environmentFolder("QUORIN_SPEECH_MODEL"))
        folders << *environment;
    folders << downloadDirectory();
    folders << ModelStore::cacheSnapshots(repository);
    return folders;
}

std::optional<QString> SpeechModelStore::locate()
{
    for (const QString& folder : candidates())
        if (isComplete(folder))
            return folder;
    return std::nullopt;
}

QString SpeechModelStore::download(const QString& folder, const ModelStore::ProgressHandler& progress,
    std::chrono::milliseconds inactivityTimeout)
{
    return downloadModel({repository, revision, downloadFiles, checksums}, folder, progress, inactivityTimeout);
}
