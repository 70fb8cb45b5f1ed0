// quorin-dev chat DIR [--system TEXT] [--temperature T] [--seed N] [--max-tokens N] MESSAGE:
// streams one reply to standard output and its statistics line to standard error.
#include "Command.h"
#include "assistant/Redor.h"
#include "model/WeightFormat.h"

namespace {

// Reads the word after option i and moves i onto it, so the caller's loop goes on behind the
// value. With DIR --seed 7 hi, i goes from 1 to 2 and the loop's own step then reaches hi at 3.
double numberAfter(const QStringList& args, qsizetype& i)
{
    bool ok = false;
    const double value = i + 1 < args.size() ? args[i + 1].toDouble(&ok) : 0;
    // Tested before i moves, so args[i] still names the option in the message.
    if (!ok)
        throw UsageError{args[i] + QStringLiteral(" needs a number")};
    ++i;
    return value;
}

int chat(const QStringList& args)
{
    QString dir, system, message;
    GenerationSettings settings;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // A --system with no word after it falls through to the "--" branch and is refused.
        if (arg == QLatin1String("--system") && i + 1 < args.size()) {
            system = args[++i];
        } else if (arg == QLatin1String("--temperature")) {
            settings.temperature = float(numberAfter(args, i));
        } else if (arg == QLatin1String("--seed")) {
            settings.seed = uint64_t(numberAfter(args, i));
        } else if (arg == QLatin1String("--max-tokens")) {
            settings.maxTokens = int64_t(numberAfter(args, i));
        } else if (arg.startsWith(QLatin1String("--"))) {
            throw UsageError{QStringLiteral("unexpected ") + arg};
        } else if (dir.isEmpty()) {
            // The folder comes first, then the message. Just a double dash marks an option, so a
            // message may start with a single one.
            dir = arg;
        } else if (message.isEmpty()) {
            message = arg;
        } else {
            throw UsageError{QStringLiteral("unexpected ") + arg};
        }
    }
    if (dir.isEmpty() || message.isEmpty())
        throw UsageError{QStringLiteral("expected a model folder and a message")};
    Redor engine(dir, WeightFormats::configured());
    const Redor::Reply reply =
        engine.reply(system, {}, message, settings, nullptr, std::nullopt, [](const QString& piece) { printOut(piece); });
    // The streamed pieces end without a line break of their own. The statistics go to standard
    // error, so redirected output holds the reply alone.
    printOut(QStringLiteral("\n"));
    printError(reply.stats.summary());
    return 0;
}

const Command::Registration registration(
    {"chat", "DIR [--system TEXT] [--temperature T] [--seed N] [--max-tokens N] MESSAGE", chat});

} // namespace
