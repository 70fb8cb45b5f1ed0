// quorin-dev bench DIR [--prompt N] [--generate N] [--weights FORMAT]: prefill (cold, then warm) and decode speed.
// With QUORIN_GPU_PROFILE=1 each GPU run also prints its "[gpu] " timing line.
#include "Command.h"
#include "KernelsInUse.h"
#include "ModelSpeed.h"
#include "model/HrmTextModel.h"

#include <cstdio>

namespace {

// Reads every argument before the model is loaded, so a mistyped option costs no load. A repeated
// option overwrites the earlier value.
int bench(const QStringList& args)
{
    QString dir;
    int64_t prompt = 256;
    int64_t generate = 32;
    WeightFormat weights = WeightFormat::bf16;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--prompt") || arg == QLatin1String("--generate")) {
            bool ok = false;
            // With no word after the option, ok keeps its false, so "--prompt" at the end and
            // "--prompt x" are refused by the same test.
            const qint64 value = i + 1 < args.size() ? args[i + 1].toLongLong(&ok) : 0;
            if (!ok || value < 1)
                throw UsageError{arg + QStringLiteral(" needs a positive number")};
            (arg == QLatin1String("--prompt") ? prompt : generate) = value;
            // Steps over the value, which the loop would otherwise take for the model folder.
            ++i;
        } else if (arg == QLatin1String("--weights")) {
            // A missing value and an unknown name both become an empty optional, so one message
            // covers them.
            const auto format = i + 1 < args.size() ? WeightFormats::fromRawValue(args[i + 1]) : std::nullopt;
            if (!format)
                throw UsageError{QStringLiteral("--weights needs bf16, q4 or q4mix")};
            weights = *format;
            ++i;
        } else if (dir.isEmpty() && !arg.startsWith(u'-')) {
            // A second bare word finds dir filled and falls to the error below, together with
            // unknown options.
            dir = arg;
        } else {
            throw UsageError{QStringLiteral("unexpected ") + arg};
        }
    }
    if (dir.isEmpty())
        throw UsageError{QStringLiteral("expected a model folder")};
    HrmTextModel model(dir, weights);
    // printOut flushes, so the backend's name is visible while the runs are still going.
    printOut(model.backendName() + u'\n');
    const ModelSpeed speed = measureSpeed(model, prompt, generate);
    // One buffer serves all three lines, so each must be printed before the next snprintf
    // overwrites it.
    char line[160];
    std::snprintf(line, sizeof line, "prefill: %lld tokens in %.3f s, %.1f tokens/s\n", (long long)speed.promptTokens,
        speed.prefillSeconds, speed.prefillPerSecond());
    printOut(QString::fromUtf8(line));
    // The warm run is reported against the same prompt token count as the cold one.
    std::snprintf(line, sizeof line, "prefill, warm: %lld tokens in %.3f s, %.1f tokens/s\n", (long long)speed.promptTokens,
        speed.warmPrefillSeconds, speed.warmPrefillPerSecond());
    printOut(QString::fromUtf8(line));
    std::snprintf(line, sizeof line, "decode: %lld tokens in %.3f s, %.2f tokens/s\n", (long long)speed.generatedTokens,
        speed.decodeSeconds, speed.decodePerSecond());
    printOut(QString::fromUtf8(line));
    // Printed after the runs, so that the one-time timing falls where it always did.
    if (!model.usesGPU())
        printOut(QString::fromStdString(kernelsInUse()) + u'\n');
    return 0;
}

const Command::Registration registration({"bench", "DIR [--prompt N] [--generate N] [--weights bf16|q4|q4mix]", bench});

} // namespace
