/*
 * Tests how a release becomes a staged install folder, and which folder may be replaced at all. A
 * signer makes a valid entry, a local server or a folder supplies the archive, and attempt() runs
 * the download on a second thread and turns its outcome into a value. The refusals are judged by
 * their message and also by what is left on disk and whether the server was asked, which shows at
 * which stage the download stopped. The last tests pin the signed manifest's text and the guards
 * on the install root.
 */
#include "LocalHttpServer.h"
#include "ReleaseFeed.h"
#include "TestEnv.h"
#include "ZipWriter.h"
#include "base/AppFolders.h"
#include "base/QuorinError.h"
#include "base/SHA256.h"
#include "update/SelfUpdate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using UpdateCheck::Release;
using UpdateCheck::ReleaseFile;

// It must be newer than the 1.0.3 the build reports, or the download refuses the release before
// anything else here is tested.
const QString version = QStringLiteral("1.0.4");
const QString name = QStringLiteral("Quorin-1.0.4.zip");

mode_t modeOf(const QString& path)
{
    // Zeroed first, so a failed lstat yields mode 0, which matches none of the expected values.
    // lstat does not follow links, so a link's own mode would show.
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky, so any of
    // those appearing fails the comparison.
    return info.st_mode & 07777;
}

QStringList listing(const QString& folder)
{
    // Hidden entries are included so that a leftover lock file shows, and sorting makes the lists
    // comparable.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Outcome of one download: either staged is set or error holds the message. The counter tells
// whether progress was reported at all.
struct Attempt {
    std::optional<SelfUpdate::Staged> staged;
    QString error;
    int progressCalls = 0;
};

// As the update model runs it: on a thread of its own.
Attempt attempt(const Release& release, const QUrl& feed, const QString& into, const QString& key)
{
    Attempt result;
    // get() waits for the thread, so the captured references stay valid and the result is read
    // only after the last write to it.
    std::async(std::launch::async, [&] {
        try {
            // The fraction is ignored, since how often progress comes depends on how the data
            // arrives.
            result.staged = SelfUpdate::download(release, feed, into, SelfUpdate::platform(), key,
                [&](double) { ++result.progressCalls; });
        } catch (const UpdateFailure& e) {
            // Handlers are tried in order, so the two types with a description of their own come
            // before the general one.
            result.error = e.description();
        } catch (const QuorinError& e) {
            result.error = e.description();
        } catch (const std::exception& e) {
            result.error = QString::fromUtf8(e.what());
        }
    }).get();
    return result;
}

QByteArray archiveWith(const std::function<void(ZipWriter&)>& add)
{
    ZipWriter zip;
    add(zip);
    return zip.finish();
}

// The version goes into the archive's VERSION file only. Passing another one gives an archive that
// contradicts the release it is signed for.
void addRelease(ZipWriter& zip, const QString& v = version)
{
    // The last argument is a Unix mode in octal: a regular file, 0755, so the unpacked program can
    // be executed.
    zip.addFile(QStringLiteral("Quorin/quorin"), "#!/bin/sh\n", 8, 0100755);
    zip.addFile(QStringLiteral("Quorin/VERSION"), v.toUtf8() + '\n');
}

// Makes the application object from a constructor, so that its place among the fixture's members
// decides when that happens.
struct CoreApplication {
    CoreApplication() { ensureCoreApplication(); }
};

// Gives each test its own folders, server and signing key. Members are constructed in the order
// they are declared and destroyed in reverse, so their order here matters.
class SelfUpdateDownload : public ::testing::Test {
protected:

    // The folder does not exist at first. Tests rely on that to tell a refusal made before any
    // writing from a later one.
    QString into() const { return env.dataHome() + QStringLiteral("/Quorin/Updates"); }
    QString work() const { return into() + u'/' + version; }
    // Nothing is served at this address. It is only the base for the archive's relative URL and
    // decides which kinds of URL are accepted.
    QUrl feed() const { return server.url("/version.json"); }

    CoreApplication app; // before the server, whose thread runs an event loop
    TestEnv env;
    LocalHttpServer server;
    ReleaseSigner signer;
};

} // namespace

TEST_F(SelfUpdateDownload, StagesAVerifiedInstallFolder)
{
    const QByteArray zip = ReleaseFeed::archive(version, "#!/bin/sh\necho new\n");
    server.serve("GET", "/" + name.toUtf8(), {200, zip, {}});
    ReleaseFile file = ReleaseFeed::signedFile(signer, version, SelfUpdate::platform(), name, zip);
    file.sha256 = file.sha256.toUpper(); // upper-case hex verifies as lower case
    // The digest is part of the signed text, so the entry is signed again after the change.
    file.signature = signer.sign(SelfUpdate::manifest(version, SelfUpdate::platform(), file));
    const Attempt first = attempt(ReleaseFeed::release(version, SelfUpdate::platform(), file), feed(), into(),
        signer.publicKey());
    ASSERT_EQ(first.error, QString());
    ASSERT_TRUE(first.staged);
    EXPECT_EQ(first.staged->folder, work());
    EXPECT_EQ(first.staged->installFolder, work() + QStringLiteral("/unpacked/Quorin"));
    // Full modes are compared, so a write bit for the group or others would fail as well as a
    // missing execute bit.
    EXPECT_EQ(modeOf(first.staged->installFolder + QStringLiteral("/quorin")), 0755u);
    EXPECT_EQ(modeOf(first.staged->installFolder + QStringLiteral("/VERSION")), 0644u);
    EXPECT_TRUE(SelfUpdate::isInstallFolder(first.staged->installFolder));
    // After success the archive and the lock file are gone, and only the unpacked tree remains for
    // the swap.
    EXPECT_EQ(listing(work()), QStringList{QStringLiteral("unpacked")});
    EXPECT_GT(first.progressCalls, 0);
    // A single request, for the archive: the download works from the release it was given and does
    // not fetch the feed again.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().path, "/" + name.toUtf8());

    // A second download of the same version replaces the first.
    const QByteArray second = archiveWith([](ZipWriter& z) {
        addRelease(z);
        z.addFile(QStringLiteral("Quorin/extra"), "more");
    });
    server.serve("GET", "/elsewhere/" + name.toUtf8(), {200, second, {}});
    ReleaseFile moved = ReleaseFeed::signedFile(signer, version, SelfUpdate::platform(), name, second);
    // The URL is not among the manifest's lines, so it can change after signing. It is resolved
    // against the feed, giving /elsewhere/Quorin-1.0.4.zip.
    moved.url = QStringLiteral("elsewhere/") + name;
    const Attempt again =
        attempt(ReleaseFeed::release(version, SelfUpdate::platform(), moved), feed(), into(), signer.publicKey());
    ASSERT_EQ(again.error, QString());
    EXPECT_EQ(listing(again.staged->installFolder),
        (QStringList{QStringLiteral("VERSION"), QStringLiteral("extra"), QStringLiteral("quorin")}));
}

TEST_F(SelfUpdateDownload, FileFeedCopiesTheArchiveWithoutProgress)
{
    const QByteArray zip = ReleaseFeed::archive(version);
    const QString folder = env.path() + QStringLiteral("/site");
    writeFile(folder + u'/' + name, zip);
    const Release release = ReleaseFeed::release(
        version, SelfUpdate::platform(), ReleaseFeed::signedFile(signer, version, SelfUpdate::platform(), name, zip));
    const QUrl fileFeed = QUrl::fromLocalFile(folder + QStringLiteral("/version.json"));
    const Attempt result = attempt(release, fileFeed, into(), signer.publicKey());
    ASSERT_EQ(result.error, QString());
    // A copy from disk reports no progress, unlike the same download over HTTP.
    EXPECT_EQ(result.progressCalls, 0);
    // The archive must be copied and not moved, since it belongs to the site.
    EXPECT_TRUE(QFileInfo::exists(folder + u'/' + name));

    // A file archive is taken only from a file feed.
    Release fromWeb = release;
    // The signature still holds because the URL is not signed, so the refusal comes from pairing a
    // file URL with a web feed.
    fromWeb.files->begin()->second.url = QUrl::fromLocalFile(folder + u'/' + name).toString();
    // Without this the first download's folder would still be there and the check for its absence
    // below would fail.
    QDir(into()).removeRecursively();
    EXPECT_EQ(attempt(fromWeb, feed(), into(), signer.publicKey()).error, QStringLiteral("bad URL"));
    EXPECT_FALSE(QFileInfo::exists(into()));
}

TEST_F(SelfUpdateDownload, RefusesEveryTamperedRelease)
{
    // How far a refused download got: no folder and no request, an empty work folder, the verified
    // archive kept, or the archive together with the tree unpacked from it.
    enum class Left { nothing, workFolder, archive, unpacked };
    const QString platform = SelfUpdate::platform();
    // Its size goes into the expected message for overlong downloads, so it is built before the
    // table.
    const QByteArray good = ReleaseFeed::archive(version);
    const QString notSigned = QStringLiteral("the update is not signed with Quorin's release key");
    const QString mismatch = QStringLiteral("the download does not match its signature");
    const QString tooLong =
        QStringLiteral("Download failed: Quorin-1.0.4.zip: longer than the %1 bytes expected").arg(good.size());
    using Reply = LocalHttpServer::Reply;
    using Tamper = std::function<void(Release&, ReleaseFile&, const ReleaseSigner&)>;
    // One way to spoil a release. The tampering changes the entry, the archive replaces what is
    // signed and served, and the reply changes only what the server sends for an entry that stays
    // valid.
    struct Case {
        const char* what;
        Tamper tamper;        // changes the signed release
        QString error;
        Left left;
        QByteArray archive = {}; // what the entry was made for; empty: the good archive
        std::optional<Reply> reply = {}; // what the server sends; none: the archive
        QString key = {};     // empty: the signer's key; "-": no key
    };
    // The signature is made over a manifest that differs from the entry.
    const auto signedOver = [&](std::function<void(QString&, QString&, ReleaseFile&)> change) -> Tamper {
        // Works on copies, so the release keeps its own values and only the signature belongs to
        // others. Signing over 1.0.5 while the release says 1.0.4 makes the two manifests differ
        // in one line.
        return [change, platform](Release& r, ReleaseFile& f, const ReleaseSigner& s) {
            QString v = r.version;
            QString p = platform;
            ReleaseFile other = f;
            change(v, p, other);
            f.signature = s.sign(SelfUpdate::manifest(v, p, other));
        };
    };
    // A change the publisher signed.
    const auto resigned = [&](std::function<void(Release&, ReleaseFile&)> change) -> Tamper {
        // The change comes first and the signature after it, so the signature is valid and the
        // refusal must come from another guard. A signed name of "../Quorin.zip" is still a bad
        // file name.
        return [change, platform](Release& r, ReleaseFile& f, const ReleaseSigner& s) {
            change(r, f);
            f.signature = s.sign(SelfUpdate::manifest(r.version, platform, f));
        };
    };
    // For cases where the entry stays valid and the fault lies in the key, the reply or the
    // archive.
    const Tamper none = [](Release&, ReleaseFile&, const ReleaseSigner&) {};
    // The rest of the archive is a complete release, so the added entry is the only reason left to
    // refuse it.
    const auto withExtra = [](const QString& entry) {
        return archiveWith([&](ZipWriter& z) {
            addRelease(z);
            z.addFile(entry, "x");
        });
    };
    const Case cases[] = {
        {"no build for this platform",
            [](Release& r, ReleaseFile& f, const ReleaseSigner&) {
                // The entry is copied into the new map before the old map that holds it is
                // replaced. After this line f refers to a destroyed object and must not be used.
                r.files = std::map<QString, ReleaseFile>{{QStringLiteral("linux-other"), f}};
            },
            QStringLiteral("no build for ") + platform, Left::nothing},
        {"signed over another version", signedOver([](QString& v, QString&, ReleaseFile&) { v = "1.0.5"; }),
            notSigned, Left::nothing},
        {"signed over another platform", signedOver([](QString&, QString& p, ReleaseFile&) { p = "linux-other"; }),
            notSigned, Left::nothing},
        {"signed over another name", signedOver([](QString&, QString&, ReleaseFile& f) { f.name = "Other.zip"; }),
            notSigned, Left::nothing},
        {"signed over another size", signedOver([](QString&, QString&, ReleaseFile& f) { f.size += 1; }), notSigned,
            Left::nothing},
        {"signed over another digest",
            signedOver([](QString&, QString&, ReleaseFile& f) { f.sha256 = QString(64, u'0'); }), notSigned,
            Left::nothing},
        {"a signature with a line break",
            [](Release&, ReleaseFile& f, const ReleaseSigner&) { f.signature.insert(40, u'\n'); }, notSigned,
            Left::nothing},
        {"no key in the build", none, notSigned, Left::nothing, {}, {}, QStringLiteral("-")},
        {"a key of 31 bytes", none, notSigned, Left::nothing, {}, {},
            QString::fromLatin1(QByteArray(31, 'k').toBase64())},
        {"an unsafe name", resigned([](Release&, ReleaseFile& f) { f.name = "../Quorin.zip"; }),
            QStringLiteral("bad file name"), Left::nothing},
        {"a hidden name", resigned([](Release&, ReleaseFile& f) { f.name = ".zip"; }), QStringLiteral("bad file name"),
            Left::nothing},
        {"an unsafe version", resigned([](Release& r, ReleaseFile&) { r.version = ".."; }),
            QStringLiteral("bad version"), Left::nothing},
        {"the running version", resigned([](Release& r, ReleaseFile&) { r.version = "1.0.3"; }),
            QStringLiteral("version 1.0.3 is not newer than 1.0.3"), Left::nothing},
        {"an older version", resigned([](Release& r, ReleaseFile&) { r.version = "1.0.2"; }),
            QStringLiteral("version 1.0.2 is not newer than 1.0.3"), Left::nothing},
        {"an archive on plain http elsewhere",
            resigned([](Release&, ReleaseFile& f) { f.url = "http://0.0.0.1/Quorin-1.0.4.zip"; }),
            QStringLiteral("bad URL"), Left::nothing},
        {"a byte too many", none, tooLong, Left::workFolder, {}, Reply{200, good + 'x', {}}},
        {"a body that runs on", none, tooLong, Left::workFolder, {},
            Reply{200, good + QByteArray(100000, 'x'), {}, false}},
        {"a byte too few", none, mismatch, Left::workFolder, {}, Reply{200, good.chopped(1), {}}},
        {"a wrong digest", none, mismatch, Left::workFolder, {}, Reply{200, QByteArray(good.size(), 'z'), {}}},
        {"a redirect to plain http", none,
            QStringLiteral("Download failed: Quorin-1.0.4.zip: refused a redirect to http://0.0.0.1/Quorin-1.0.4.zip"),
            Left::workFolder, {}, Reply{302, {}, {{"Location", "http://0.0.0.1/Quorin-1.0.4.zip"}}}},
        {"an entry climbing out", none, QStringLiteral("the archive is unsafe: the name Quorin/../evil"), Left::archive,
            withExtra(QStringLiteral("Quorin/../evil"))},
        {"an absolute entry", none, QStringLiteral("the archive is unsafe: the name /Quorin/evil"), Left::archive,
            withExtra(QStringLiteral("/Quorin/evil"))},
        {"a backslash", none, QStringLiteral("the archive is unsafe: the name Quorin\\..\\evil"), Left::archive,
            withExtra(QStringLiteral("Quorin\\..\\evil"))},
        {"an entry outside Quorin/", none, QStringLiteral("the archive is unsafe: an entry outside Quorin/: Other/file"),
            Left::archive, withExtra(QStringLiteral("Other/file"))},
        {"a link", none, QStringLiteral("the archive is unsafe: not a plain file or folder: Quorin/lib"), Left::archive,
            archiveWith([](ZipWriter& z) {
                // The usual files come first, so the archive would be accepted without the link.
                addRelease(z);
                z.addSymlink(QStringLiteral("Quorin/lib"), QStringLiteral("/etc"));
            })},
        {"a name twice", none, QStringLiteral("the archive is unsafe: a name occurs twice"), Left::archive,
            archiveWith([](ZipWriter& z) {
                // The same name with other contents: were it let through, the order of unpacking
                // would decide which program is installed.
                addRelease(z);
                z.addFile(QStringLiteral("Quorin/quorin"), "#!/bin/sh\necho second\n", 8, 0100755);
            })},
        {"no quorin", none, QStringLiteral("the archive holds no quorin program"), Left::unpacked,
            archiveWith([](ZipWriter& z) { z.addFile(QStringLiteral("Quorin/VERSION"), "1.0.4\n"); })},
        {"quorin not executable", none, QStringLiteral("the archive holds no quorin program"), Left::unpacked,
            archiveWith([](ZipWriter& z) {
                // The file is there but its mode is 0644, and the error is the same as for a
                // missing program.
                z.addFile(QStringLiteral("Quorin/quorin"), "#!/bin/sh\n", 8, 0100644);
                z.addFile(QStringLiteral("Quorin/VERSION"), "1.0.4\n");
            })},
        {"another VERSION", none, QStringLiteral("the archive holds version 1.0.5, not 1.0.4"), Left::unpacked,
            archiveWith([](ZipWriter& z) { addRelease(z, QStringLiteral("1.0.5")); })},
        {"VERSION without its line feed", none, QStringLiteral("the archive holds version ?, not 1.0.4"),
            Left::unpacked, archiveWith([](ZipWriter& z) {
                // The line feed is part of the format. Without it the version counts as unreadable
                // and is reported as "?", even though the digits are right.
                z.addFile(QStringLiteral("Quorin/quorin"), "#!/bin/sh\n", 8, 0100755);
                z.addFile(QStringLiteral("Quorin/VERSION"), "1.0.4");
            })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without the folder, or the check that nothing was created would see the
        // one before it.
        QDir(into()).removeRecursively();
        server.clearRequests();
        // The entry is signed for the very bytes served, so an archive with a bad entry passes
        // signature and digest and is stopped only by the checks on its contents.
        const QByteArray zip = c.archive.isEmpty() ? good : c.archive;
        Release release =
            ReleaseFeed::release(version, platform, ReleaseFeed::signedFile(signer, version, platform, name, zip));
        // The release holds one entry, for this platform, so the first in the map is the one to
        // tamper with.
        c.tamper(release, release.files->begin()->second, signer);
        // Cases with a reply of their own send something other than the signed archive. One byte
        // too few, for example, ends in a mismatch.
        server.serve("GET", "/" + name.toUtf8(), c.reply.value_or(Reply{200, zip, {}}));
        // Three meanings in one field: empty takes the signer's key, "-" passes no key at all, and
        // anything else is used as it is.
        const QString key = c.key.isEmpty() ? signer.publicKey() : c.key == u"-" ? QString() : c.key;
        const Attempt result = attempt(release, feed(), into(), key);
        // Converted to standard strings so that a failure prints readable text.
        EXPECT_EQ(result.error.toStdString(), c.error.toStdString());
        EXPECT_FALSE(result.staged);
        switch (c.left) {
        case Left::nothing:
            // These refusals must come before the first write and the first request, so a bad
            // entry costs neither disk space nor traffic.
            EXPECT_FALSE(QFileInfo::exists(into()));
            EXPECT_TRUE(server.requests().isEmpty());
            break;
        case Left::workFolder:
            // Neither the partial archive nor the lock file may stay behind when the transfer
            // fails.
            EXPECT_EQ(listing(work()), QStringList());
            break;
        case Left::archive:
            // The archive passed its digest and is kept, but nothing was unpacked: the names and
            // types of its entries are checked before any of them is written.
            EXPECT_EQ(listing(work()), QStringList{name});
            break;
        case Left::unpacked:
            // Whether the program and VERSION are right is judged on the unpacked files, so the
            // tree is there when the refusal comes.
            EXPECT_EQ(listing(work()), (QStringList{name, QStringLiteral("unpacked")}));
            break;
        }
    }
}

TEST_F(SelfUpdateDownload, ASecondDownloadOfTheReleaseIsRefusedWhileOneRuns)
{
    const QByteArray zip = ReleaseFeed::archive(version);
    server.serve("GET", "/" + name.toUtf8(), {200, zip, {}});
    const Release release = ReleaseFeed::release(version, SelfUpdate::platform(),
        ReleaseFeed::signedFile(signer, version, SelfUpdate::platform(), name, zip));
    // The lock file lies inside the work folder, which therefore has to exist before the lock can
    // be taken.
    QDir().mkpath(work());
    {
        // Takes the lock that a running download of the same version would hold. The end of the
        // block releases it.
        QLockFile other(work() + QStringLiteral("/.download.lock"));
        // A timeout of 0 makes this fail at once instead of waiting.
        ASSERT_TRUE(other.tryLock(0));
        EXPECT_EQ(attempt(release, feed(), into(), signer.publicKey()).error,
            QStringLiteral("another download of this update is running"));
    }
    // The same release now downloads, so the refused attempt left nothing behind that blocks a
    // later one.
    EXPECT_EQ(attempt(release, feed(), into(), signer.publicKey()).error, QString());
}

TEST_F(SelfUpdateDownload, AFileWhereTheWorkFolderMustBeFailsTheDownload)
{
    const QByteArray zip = ReleaseFeed::archive(version);
    server.serve("GET", "/" + name.toUtf8(), {200, zip, {}});
    const Release release = ReleaseFeed::release(version, SelfUpdate::platform(),
        ReleaseFeed::signedFile(signer, version, SelfUpdate::platform(), name, zip));
    // A plain file at the folder's path keeps the folder from being created.
    writeFile(work(), "in the way");
    const Attempt result = attempt(release, feed(), into(), signer.publicKey());
    // Either wording will do, as long as the message speaks of writing or names the path in the
    // way.
    EXPECT_TRUE(result.error.startsWith(QStringLiteral("Could not write"))
        || result.error.contains(work()))
        << result.error.toStdString();
    // The work folder is prepared before the archive is requested, so a local fault shows without
    // any traffic.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(SelfUpdate, ManifestIsSixLines)
{
    ReleaseFile file;
    file.name = QStringLiteral("Quorin-1.0.4.zip");
    // The manifest only formats and does not judge: a negative size is written as it stands. The
    // digest is the one value it changes, from "ABcd" to "abcd", so the case used in a feed does
    // not affect the signature.
    file.size = -5;
    file.sha256 = QStringLiteral("ABcd");
    EXPECT_EQ(SelfUpdate::manifest(QStringLiteral("1.0.4"), QStringLiteral("linux-aarch64"), file),
        QByteArray("quorin-update 1\nversion 1.0.4\nplatform linux-aarch64\nname Quorin-1.0.4.zip\nsize -5\n"
                   "sha256 abcd\n"));
#if defined(__x86_64__)
    // Checked on these two architectures only; on others the test leaves the platform name open.
    EXPECT_EQ(SelfUpdate::platform(), QStringLiteral("linux-x86_64"));
#elif defined(__aarch64__)
    EXPECT_EQ(SelfUpdate::platform(), QStringLiteral("linux-aarch64"));
#endif
}

TEST(SelfUpdate, InstallRootGuards)
{
    struct Case {
        const char* what;
        // Builds the tree; returns the executable and sets QUORIN_INSTALL_ROOT when it wants.
        std::function<QString(const TestEnv&)> setup;
        // The root expected, relative to the test's folder; empty for none.
        QString expected;
    };
    // Builds the least that counts as an install folder, an executable quorin with a VERSION file
    // beside it, and returns the program's path.
    const auto installFolder = [](const QString& folder) {
        writeFile(folder + QStringLiteral("/quorin"), "#!/bin/sh\n");
        QFile::setPermissions(folder + QStringLiteral("/quorin"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(folder + QStringLiteral("/VERSION"), "1.0.3\n");
        return folder + QStringLiteral("/quorin");
    };
    // The path is encoded as file names are, so that it reads back as the same path.
    const auto setRoot = [](const QString& root) { qputenv("QUORIN_INSTALL_ROOT", QFile::encodeName(root)); };
    const Case cases[] = {
        {"the executable's install folder",
            [&](const TestEnv& env) { return installFolder(env.path() + QStringLiteral("/opt/Quorin")); },
            QStringLiteral("/opt/Quorin")},
        {"an executable given through .. parts",
            [&](const TestEnv& env) {
                installFolder(env.path() + QStringLiteral("/opt/Quorin"));
                // The folder before the ".." has to exist for the path to lead anywhere on disk.
                // The root expected is the cleaned path without those parts.
                QDir().mkpath(env.path() + QStringLiteral("/opt/other"));
                return env.path() + QStringLiteral("/opt/other/../Quorin/quorin");
            },
            QStringLiteral("/opt/Quorin")},
        {"a folder without VERSION (a build tree or system install)",
            [&](const TestEnv& env) {
                const QString program = installFolder(env.path() + QStringLiteral("/bin"));
                // The program alone is not enough, and this is what keeps a folder such as /bin
                // from being replaced as a whole.
                QFile::remove(env.path() + QStringLiteral("/bin/VERSION"));
                return program;
            },
            {}},
        {"VERSION is a folder",
            [&](const TestEnv& env) {
                const QString program = installFolder(env.path() + QStringLiteral("/opt/Quorin"));
                QFile::remove(env.path() + QStringLiteral("/opt/Quorin/VERSION"));
                // Existence is not enough either: VERSION has to be a file.
                QDir().mkpath(env.path() + QStringLiteral("/opt/Quorin/VERSION"));
                return program;
            },
            {}},
        {"the variable names an install folder",
            [&](const TestEnv& env) {
                installFolder(env.path() + QStringLiteral("/elsewhere"));
                // Both folders would qualify, so the result shows that the variable takes
                // precedence. The slash at the end must not appear in the root returned.
                setRoot(env.path() + QStringLiteral("/elsewhere/"));
                return installFolder(env.path() + QStringLiteral("/opt/Quorin"));
            },
            QStringLiteral("/elsewhere")},
        {"the variable is relative",
            [&](const TestEnv& env) {
                // The executable's own folder would qualify here. An unusable variable gives no
                // root at all and does not fall back to it.
                setRoot(QStringLiteral("elsewhere"));
                return installFolder(env.path() + QStringLiteral("/opt/Quorin"));
            },
            {}},
        {"the variable names a folder without quorin",
            [&](const TestEnv& env) {
                // VERSION without the program is refused in the same way as the program without
                // VERSION.
                writeFile(env.path() + QStringLiteral("/plain/VERSION"), "1\n");
                setRoot(env.path() + QStringLiteral("/plain"));
                return installFolder(env.path() + QStringLiteral("/opt/Quorin"));
            },
            {}},
        {"the variable names the home folder",
            [&](const TestEnv& env) {
                // The home folder is made to look like an install folder, so only a guard on the
                // path itself can refuse it. A swap there would replace the user's files.
                installFolder(env.home());
                setRoot(env.home());
                return installFolder(env.path() + QStringLiteral("/opt/Quorin"));
            },
            {}},
        {"the variable names /",
            [&](const TestEnv& env) {
                setRoot(QStringLiteral("/"));
                return installFolder(env.path() + QStringLiteral("/opt/Quorin"));
            },
            {}},
        {"the variable names a folder holding the data folder",
            [&](const TestEnv& env) {
                // The staged update lies below the data folder, so replacing this folder would
                // take the user's data and the update itself along.
                installFolder(env.dataHome());
                setRoot(env.dataHome());
                return installFolder(env.path() + QStringLiteral("/opt/Quorin"));
            },
            {}},
        {"an install folder holding the data folder",
            [&](const TestEnv& env) { return installFolder(env.dataHome()); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own tree, so a folder built by one cannot satisfy the next.
        TestEnv env;
        const QString executable = c.setup(env);
        const std::optional<QString> root = SelfUpdate::installRoot(executable);
        // An absent root and an expectation of none both become the empty string, so one
        // comparison serves both kinds of case.
        EXPECT_EQ(root.value_or(QString()), c.expected.isEmpty() ? QString() : env.path() + c.expected);
    }
}
