// quorin-dev mel (--raw FILE | AUDIO) [--frames N]: the 128-band log-mel
// features as one JSON array of arrays, [band][frame]. Without --frames, the
// recognizer's frame count for the audio's length.
#include "Command.h"
#include "speech/SpeechAudio.h"

#include <string>

namespace {

// The speech model's bands; the features need no model folder.
constexpr int64_t mels = 128;
// More frames than the longest recording load() takes are zeros only.
constexpr int64_t maxFrames = SpeechAudio::maxLoadSeconds * 100;

int mel(const QStringList& args)
{
    QString path;
    bool raw = false;
    int64_t frames = 0;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--raw") && i + 1 < args.size() && path.isEmpty()) {
            raw = true;
            path = args[++i];
        } else if (args[i] == QLatin1String("--frames") && i + 1 < args.size()) {
            bool ok = false;
            frames = args[++i].toLongLong(&ok);
            if (!ok || frames < 1 || frames > maxFrames)
                throw UsageError{QStringLiteral("--frames takes a whole number from 1 to %1").arg(maxFrames)};
        } else if (path.isEmpty() && !args[i].startsWith(u'-')) {
            path = args[i];
        } else {
            throw UsageError{QStringLiteral("unexpected argument: ") + args[i]};
        }
    }
    if (path.isEmpty())
        throw UsageError{QStringLiteral("expected an audio file or --raw FILE")};
    const std::vector<float> samples = raw ? SpeechAudio::loadRaw(path) : SpeechAudio::load(path);
    if (frames == 0)
        frames = SpeechAudio::frameCount(int64_t(samples.size()));
    const std::vector<float> features = SpeechAudio::logMel(samples, frames, mels);

    std::string out = "[";
    for (int64_t m = 0; m < mels; ++m) {
        out += m ? ",[" : "[";
        for (int64_t t = 0; t < frames; ++t) {
            if (t)
                out += ',';
            appendJsonNumber(out, features[size_t(m * frames + t)]);
        }
        out += ']';
    }
    out += "]\n";
    printOut(QString::fromStdString(out));
    return 0;
}

const Command::Registration registration({"mel", "(--raw FILE | AUDIO) [--frames N]", mel});

} // namespace
