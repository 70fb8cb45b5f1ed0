// quorin-dev tiny-model OUT_DIR [options]: a random ZIR-Udar model folder for
// tests and benchmarks (config.json, tokenizer.json, model.safetensors).
#include "Command.h"
#include "TinyModel.h"

#include <map>

namespace {

// Command-line options become a TinyModelOptions that goes to TinyModel::write, reached only once
// the checks have passed. A table maps option names to pointers into that struct, so an option
// left out keeps its default. number() advances the caller's index to the value it reads, and bad
// input leaves as a UsageError. The static registration ties the command name to tinyModel during
// static initialization.
int64_t number(const QStringList& args, qsizetype& i)
{
    const QString option = args[i];
    if (++i >= args.size())
        throw UsageError{option + QStringLiteral(" needs a number")};
    bool ok = false;
    // ok also turns false when the digits exceed the 64-bit range. Refusing negatives below keeps
    // the seed's cast to uint64_t from wrapping.
    const qint64 value = args[i].toLongLong(&ok);
    if (!ok || value < 0)
        throw UsageError{option + QStringLiteral(" needs a number, not ") + args[i]};
    return value;
}

int tinyModel(const QStringList& args)
{
    TinyModelOptions options;
    const std::map<QString, int64_t*> sizes = {
        {QStringLiteral("--hidden"), &options.hidden},
        {QStringLiteral("--heads"), &options.heads},
        {QStringLiteral("--head-dim"), &options.headDim},
        {QStringLiteral("--intermediate"), &options.intermediate},
        {QStringLiteral("--layers"), &options.layers},
        {QStringLiteral("--h-cycles"), &options.highCycles},
        {QStringLiteral("--l-cycles"), &options.lowCycles},
        {QStringLiteral("--vocab"), &options.vocab},
        {QStringLiteral("--max-positions"), &options.maxPositions},
    };
    QString out;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (const auto found = sizes.find(arg); found != sizes.end())
            *found->second = number(args, i);
        else if (arg == QLatin1String("--seed"))
            options.seed = uint64_t(number(args, i));
        else if (arg == QLatin1String("--prefix-lm"))
            options.prefixLM = true;
        else if (arg.startsWith(u'-') || !out.isEmpty())
            throw UsageError{QStringLiteral("unexpected ") + arg};
        else
            out = arg;
    }
    if (out.isEmpty())
        throw UsageError{QStringLiteral("expected an output folder")};
    // number() lets 0 through, so it is caught here, for defaults as well. A model with no layers
    // is allowed.
    for (const auto& [name, value] : sizes)
        if (*value == 0 && name != QLatin1String("--layers"))
            throw UsageError{name + QStringLiteral(" must be at least 1")};
    if (options.headDim % 16 != 0)
        throw UsageError{QStringLiteral("--head-dim must be a multiple of 16")};
    // The OR is odd as soon as either size is: 6 | 9 is 15 and is refused, 6 | 4 is 6 and passes.
    if ((options.hidden | options.intermediate) % 2 != 0)
        throw UsageError{QStringLiteral("--hidden and --intermediate must be even")};
    TinyModel::write(out, options);
    return 0;
}

const Command::Registration registration({"tiny-model",
    "OUT_DIR [--seed N] [--hidden N --heads N --head-dim N --intermediate N --layers N --h-cycles N "
    "--l-cycles N --vocab N --max-positions N --prefix-lm]",
    tinyModel});

} // namespace
