// Staging an update from a file feed: a 64 MB archive of 2,000 files is
// copied, sized, hashed, unpacked and checked, on one core. The staging runs
// in a child process of its own so that its memory high-water mark is not
// hidden by making the archive. Prints seconds and peak memory against the
// archive + largest entry + 32 MB budget.
#include "ReleaseFeed.h"
#include "ReleaseSigner.h"
#include "ZipWriter.h"
#include "update/SelfUpdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <random>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int fileCount = 2000;
const QString version = QStringLiteral("1.0.4");
const QString name = QStringLiteral("Quorin-1.0.4.zip");

// Half random bytes, half repeated text: about as compressible as a program.
QByteArray content(std::mt19937& rng, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = (i / 64) % 2 == 0 ? char(rng()) : "quorin update "[i % 14];
    return bytes;
}

struct Made {
    QByteArray feed;
    qsizetype archiveBytes = 0;
    qsizetype largest = 0;
    qsizetype unpacked = 0;
};

Made makeFeed(const QString& folder, const ReleaseSigner& signer)
{
    std::mt19937 rng(7);
    ZipWriter zip;
    Made made;
    zip.addFile(QStringLiteral("Quorin/quorin"), "#!/bin/sh\n", 8, 0100755);
    zip.addFile(QStringLiteral("Quorin/VERSION"), version.toUtf8() + '\n', 0);
    for (int i = 0; i < fileCount - 2; ++i) {
        // Mostly small files and a few large ones, as a program's folder holds.
        const qsizetype size = i % 100 == 0 ? 2'000'000 : std::uniform_int_distribution<qsizetype>(2'000, 85'000)(rng);
        made.largest = std::max(made.largest, size);
        made.unpacked += size;
        zip.addFile(QStringLiteral("Quorin/lib/part-%1.bin").arg(i), content(rng, size), 8, 0100644);
    }
    const QByteArray archive = zip.finish();
    made.archiveBytes = archive.size();
    QFile out(folder + u'/' + name);
    if (!out.open(QIODevice::WriteOnly) || out.write(archive) != archive.size())
        throw std::runtime_error("cannot write the archive");
    const auto file = ReleaseFeed::signedFile(signer, version, SelfUpdate::platform(), name, archive);
    made.feed = ReleaseFeed::json(ReleaseFeed::release(version, SelfUpdate::platform(), file));
    return made;
}

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const ReleaseSigner signer;
    const Made made = makeFeed(dir.path(), signer);
    const UpdateCheck::Release release = UpdateCheck::decode(made.feed);
    const QUrl feed = QUrl::fromLocalFile(dir.path() + QStringLiteral("/version.json"));

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return 1;
    const pid_t child = fork();
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        sched_setaffinity(0, sizeof one, &one);
        const long before = peakKilobytes();
        const auto start = std::chrono::steady_clock::now();
        SelfUpdate::download(release, feed, dir.path() + QStringLiteral("/Updates"), SelfUpdate::platform(),
            signer.publicKey(), nullptr);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double figures[3] = {seconds, double(before), double(peakKilobytes())};
        (void)!write(pipeEnds[1], figures, sizeof figures);
        _exit(0);
    }
    double figures[3] = {};
    (void)!read(pipeEnds[0], figures, sizeof figures);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "staging failed\n");
        return 1;
    }
    const double mb = 1024.0 * 1024.0;
    const double budget = double(made.archiveBytes + made.largest) / mb + 32.0;
    const double grown = (figures[2] - figures[1]) / 1024.0;
    std::printf("update staging: %d files, archive %.1f MB, unpacked %.1f MB, largest entry %.1f MB\n", fileCount,
        double(made.archiveBytes) / mb, double(made.unpacked) / mb, double(made.largest) / mb);
    std::printf("  time on one core: %.3f s (limit 1 s)\n", figures[0]);
    std::printf("  peak memory: %.1f MB, of which %.1f MB added by staging (budget %.1f MB)\n", figures[2] / 1024.0,
        grown, budget);
    return 0;
}
