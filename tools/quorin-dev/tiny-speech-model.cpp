// quorin-dev tiny-speech-model OUT_DIR [options]: a random speech model folder
// of the real layout (config.json, tokenizer.json, model.safetensors).
#include "Command.h"
#include "TinySpeechModel.h"

#include <map>

namespace {

// Builds a TinySpeechOptions in a fixed order: the starting preset, then the explicit options,
// then values derived from them, then check(), and last TinySpeechModel::write. valueOf() and
// number() share the caller's index and leave it on the value they consumed, so the loop's own
// increment moves to the next option. Errors in the arguments leave as UsageError before the
// write.
QString valueOf(const QStringList& args, qsizetype& i)
{
    const QString option = args[i];
    if (++i >= args.size())
        throw UsageError {option + QStringLiteral(" needs a value")};
    return args[i];
}

int64_t number(const QStringList& args, qsizetype& i)
{
    // Copied before valueOf() moves i, so that the message can name the option as well as the
    // refused text.
    const QString option = args[i];
    const QString text = valueOf(args, i);
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0)
        throw UsageError {option + QStringLiteral(" needs a number, not ") + text};
    return value;
}

// Expects the derived fields to be filled in already, since it compares the encoder's width with
// its head count.
void check(const TinySpeechOptions& o)
{
    // A width of 130 without --enc-heads derives 130 / 64 = 2 heads, and 2 * 64 is 128, so the
    // rounding is caught here.
    if (o.encoderWidth % 64 != 0 || o.encoderWidth != 64 * o.encoderHeads)
        throw UsageError {QStringLiteral("--enc-width must be 64 times --enc-heads")};
    if (o.hidden % 64 != 0 || o.hidden == 0)
        throw UsageError {QStringLiteral("--hidden must be a multiple of 64")};
    // Zero is tested first because the remainder by zero is undefined.
    if (o.kvHeads == 0 || o.heads % o.kvHeads != 0)
        throw UsageError {QStringLiteral("--heads must be a multiple of --kv-heads")};
    if (o.mels % 2 != 0 || o.encoderFFN % 2 != 0 || o.intermediate % 2 != 0)
        throw UsageError {QStringLiteral("--mels, --enc-ffn and --intermediate must be even")};
    // Zero is even and passes the test above, so it needs its own.
    if (o.mels == 0 || o.encoderFFN == 0 || o.intermediate == 0 || o.stack == 0 || o.heads == 0)
        throw UsageError {QStringLiteral("sizes must be at least 1")};
    // The product is cut toward zero: a factor of 0.5 gives 32, 0.6 gives 38 and 0.05 gives 3,
    // which is odd and refused. The sign is tested on the factor itself because -0.01 would be cut
    // to 0 and pass.
    const int64_t rotary = int64_t(64.0f * float(o.rotaryFactor));
    if (o.rotaryFactor < 0 || rotary > 64 || rotary % 2 != 0)
        throw UsageError {QStringLiteral("--rotary-factor must rotate an even number of at most 64 values")};
    // The smallest size accepted leaves the derived padding id at 276 - 20 = 256.
    if (o.vocab < 276)
        throw UsageError {QStringLiteral("--vocab must be at least 276")};
}

int tinySpeechModel(const QStringList& args)
{
    TinySpeechOptions options;
    // Looked up ahead of the loop because it replaces the whole struct. Wherever the flag stands,
    // the explicit options are applied on top of it.
    if (args.contains(QStringLiteral("--bench-shaped")))
        options = TinySpeechOptions::benchShaped();
    bool encoderHeadsGiven = false;
    bool vocabGiven = false;
    const std::map<QString, int64_t*> sizes = {
        {QStringLiteral("--mels"), &options.mels},
        {QStringLiteral("--enc-width"), &options.encoderWidth},
        {QStringLiteral("--enc-heads"), &options.encoderHeads},
        {QStringLiteral("--enc-layers"), &options.encoderLayers},
        {QStringLiteral("--enc-ffn"), &options.encoderFFN},
        {QStringLiteral("--stack"), &options.stack},
        {QStringLiteral("--hidden"), &options.hidden},
        {QStringLiteral("--heads"), &options.heads},
        {QStringLiteral("--kv-heads"), &options.kvHeads},
        {QStringLiteral("--intermediate"), &options.intermediate},
        {QStringLiteral("--layers"), &options.layers},
        {QStringLiteral("--vocab"), &options.vocab},
    };
    QString out;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (const auto found = sizes.find(arg); found != sizes.end()) {
            *found->second = number(args, i);
            // arg is still bound to the option's name although number() has moved i on to the
            // value. The |= keeps the flag set when later options follow.
            encoderHeadsGiven |= arg == QLatin1String("--enc-heads");
            vocabGiven |= arg == QLatin1String("--vocab");
        } else if (arg == QLatin1String("--seed")) {
            options.seed = uint64_t(number(args, i));
        } else if (arg == QLatin1String("--rotary-factor")) {
            bool ok = false;
            options.rotaryFactor = valueOf(args, i).toDouble(&ok);
            if (!ok)
                throw UsageError {QStringLiteral("--rotary-factor needs a number")};
        } else if (arg == QLatin1String("--lm-head")) {
            const QString head = valueOf(args, i);
            if (head != QLatin1String("separate") && head != QLatin1String("absent"))
                throw UsageError {QStringLiteral("--lm-head takes separate or absent")};
            options.separateHead = head == QLatin1String("separate");
        } else if (arg == QLatin1String("--bench-shaped")) {
            // Already applied above; without this branch the flag would be refused as unexpected.
            continue;
        } else if (arg.startsWith(u'-') || !out.isEmpty()) {
            throw UsageError {QStringLiteral("unexpected ") + arg};
        } else {
            out = arg;
        }
    }
    if (out.isEmpty())
        throw UsageError {QStringLiteral("expected an output folder")};
    // The encoder's heads are 64 wide unless told otherwise.
    if (!encoderHeadsGiven)
        options.encoderHeads = options.encoderWidth / 64;
    // The special and style ids follow the words, below the vocabulary's end.
    if (vocabGiven)
        options.padToken = int32_t(options.vocab - 20);
    // Must follow the two derivations: --enc-width 192 alone gets 3 heads just above and so
    // passes, where the default head count might not match.
    check(options);
    TinySpeechModel::write(out, options);
    return 0;
}

const Command::Registration registration({"tiny-speech-model",
    "OUT_DIR [--seed N] [--mels N --enc-width N --enc-heads N --enc-layers N --enc-ffn N --rotary-factor X "
    "--stack N --hidden N --heads N --kv-heads N --intermediate N --layers N --vocab N] "
    "[--lm-head separate|absent] [--bench-shaped]",
    tinySpeechModel});

} // namespace
