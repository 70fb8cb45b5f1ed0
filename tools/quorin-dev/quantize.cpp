// quorin-dev quantize DIR [--format q4|q4mix] [--method plain|weighted]: builds
// or finds the quantised weight cache of a model folder and prints its path,
// size and the time taken.
#include "Command.h"
#include "base/AppFolders.h"
#include "base/QuorinError.h"
#include "model/HrmTextConfig.h"
#include "model/Q4Weights.h"
#include "model/SafeTensors.h"
#include "model/WeightFormat.h"
#include "model/WeightsFingerprint.h"

#include <QElapsedTimer>
#include <cstdio>
#include <stdexcept>

namespace {

// The format starts from the configured one, and --format replaces it.
struct Options {
    QString directory;
    WeightFormat format = WeightFormats::configured();
    // quorin-dev has no calibration run, so the plain fit is its default.
    Q4Method method = Q4Method::plain;
};

// What it returns has a directory that is not empty and a quantised format; quantize relies on
// both.
Options parse(const QStringList& args)
{
    Options options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--format") || arg == QLatin1String("--method")) {
            if (i + 1 == args.size())
                throw UsageError{arg + QStringLiteral(" needs a value")};
            // arg still refers to the option's own element after i moves on, so the tests below
            // can go on comparing it.
            const QString value = args[++i];
            if (arg == QLatin1String("--format")) {
                const auto format = WeightFormats::fromRawValue(value);
                // An unquantised format named on the command line is an error, while one that
                // comes from the configuration is replaced further down.
                if (!format || !WeightFormats::isQuantized(*format))
                    throw UsageError{QStringLiteral("not a quantised format: ") + value};
                options.format = *format;
            } else if (value == QLatin1String("plain") || value == QLatin1String("weighted")) {
                options.method = value == QLatin1String("plain") ? Q4Method::plain : Q4Method::weighted;
            } else {
                throw UsageError{QStringLiteral("not a fit method: ") + value};
            }
        } else if (options.directory.isEmpty() && !arg.startsWith(u'-')) {
            // The first bare word is the folder; a second one is refused below.
            options.directory = arg;
        } else {
            throw UsageError{QStringLiteral("unexpected argument: ") + arg};
        }
    }
    if (options.directory.isEmpty())
        throw UsageError{QStringLiteral("expected a model folder")};
    if (!WeightFormats::isQuantized(options.format))
        options.format = WeightFormat::q4mix; // QUORIN_WEIGHTS=bf16 quantises nothing; fall back to the default
    return options;
}

int quantize(const QStringList& args)
{
    const Options options = parse(args);
    // Started before the configuration and checkpoint are read, so the printed time covers loading
    // as well as building or finding the cache.
    QElapsedTimer timer;
    timer.start();
    const HrmTextConfig config = HrmTextConfig::load(options.directory);
    const QString checkpoint = options.directory + QStringLiteral("/model.safetensors");
    const SafeTensorsFile file(checkpoint);
    const std::vector<BF16Matrix> matrices = Q4Weights::modelMatrices(file, config);
    // The dereference needs a quantised format, which parse has made sure of. The matrix count is
    // passed so that the bits fit this model's list.
    const std::vector<int> bits = *WeightFormats::bits(options.format, int64_t(matrices.size()));
    // The fingerprint is taken from the checkpoint file, and the cache goes into the application's
    // cache folder. The last argument supplies calibration data, which this tool does not have.
    const Q4Weights weights(matrices, bits, weightsFingerprint(checkpoint), AppFolders::cacheDirectory(),
                            options.method, [] () -> std::vector<std::vector<float>> {
                                // Thrown inside the callback, so the plain fit or a cache that is
                                // found can succeed as long as no calibration is asked for. As a
                                // std::exception it can be reported by main with status 1.
                                throw std::runtime_error(
                                    "the weighted fit needs calibration on the GPU, which quorin-dev cannot run; "
                                    "use --method plain");
                            });
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    char figures[160];
    // The size is given in bytes and in MiB: 1572864 bytes print as 1.5 MiB. The last words tell a
    // fresh build from a cache that was found.
    std::snprintf(figures, sizeof figures, "%lld bytes (%.1f MiB), %s in %.2f s\n",
                  static_cast<long long>(weights.length()), double(weights.length()) / (1024.0 * 1024.0),
                  weights.built() ? "built" : "found", seconds);
    // The path has the first line to itself, so a script can take it without parsing the figures.
    printOut(weights.path() + u'\n' + QString::fromUtf8(figures));
    return 0;
}

const Command::Registration registration(
    {"quantize", "DIR [--format q4|q4mix] [--method plain|weighted]", quantize});

} // namespace
