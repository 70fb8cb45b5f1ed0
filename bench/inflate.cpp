// Speed of the core's inflater against zlib on 10 MB of generated text, one
// core, at zlib levels 1, 6 and 9; the plain bit-at-a-time reading for scale.
// Figures are megabytes of output per second, best of several rounds.
#include "notes/Inflate.h"

#include "PlainInflate.h"
#include "SampleText.h"
#include "ZlibReference.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sched.h>

namespace {

// Keeps the fastest round, because other work on the machine can only add time. The start value is
// larger than any real round.
double bestSeconds(int rounds, const std::function<void()>& work)
{
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Takes the first CPU the process is allowed to use, as CPU 0 may be outside its set. If the set
// can't be read, the run goes on unpinned.
void pinToOneCore()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            return;
        }
}

} // namespace

int main()
{
    pinToOneCore();
    const QByteArray text = sampleText(10 * 1000 * 1000, 1);
    const double megabytes = double(text.size()) / 1e6;
    std::printf("inflate: %.0f MB of generated text, one core, MB/s of output (best of 5)\n", megabytes);
    std::printf("%-7s %10s %10s %10s %10s %10s\n", "level", "packed", "core", "zlib", "core/zlib", "plain");
    for (int level : {1, 6, 9}) {
        const QByteArray packed = ZlibReference::deflateRaw(text, level);
        // Adding up the output sizes gives each call a result that is used in the print below.
        qsizetype sink = 0;
        const double core = bestSeconds(5, [&] { sink += Inflate::decompress(packed, text.size()).size(); });
        const double zlib = bestSeconds(5, [&] { sink += ZlibReference::inflateRaw(packed, text.size())->size(); });
        const double plain = bestSeconds(1, [&] { sink += PlainInflate::inflate(packed)->size(); });
        // Checked outside the timed rounds, so the comparison costs nothing in the figures; a
        // mismatch is reported and the row still printed.
        if (Inflate::decompress(packed, text.size()) != text)
            std::printf("level %d: the core's output differs from the input\n", level);
        // The ratio divides zlib's time by the core's: 0.10 s against 0.05 s prints 2.00x, so
        // above 1 the core is faster.
        std::printf("%-7d %9.2fM %10.0f %10.0f %9.2fx %10.0f%s\n", level, double(packed.size()) / 1e6,
                    megabytes / core, megabytes / zlib, zlib / core, megabytes / plain, sink > 0 ? "" : " ");
    }
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly)) // other work on the machine shows in the figures
        std::printf("load average: %s", load.readAll().constData());
    return 0;
}
