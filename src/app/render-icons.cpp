// Draws the logo mark into hicolor PNGs: render-icons ROOT SIZE...
#include "widgets/common/QuorinMark.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

// Renders the mark once for each size given and saves it, for a size of 48, as
// ROOT/48x48/apps/quorin.png, making folders as needed. Bad arguments return 2 and a failed write
// returns 1; the first failure ends the run, and files of earlier sizes stay.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: render-icons ROOT SIZE...\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        // toInt gives 0 for text that is no number, so the check below catches that too.
        const int size = QString::fromLatin1(argv[i]).toInt();
        if (size < 1) {
            std::fprintf(stderr, "not a size: %s\n", argv[i]);
            return 2;
        }
        const QString folder = root + QStringLiteral("/%1x%1/apps").arg(size);
        const QString file = folder + QStringLiteral("/quorin.png");
        if (!QDir().mkpath(folder) || !QuorinMark::image(size).save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
