// quorin-dev audio AUDIO: the file as 16 kHz mono float32 samples, raw
// little-endian, on standard output.
#include "Command.h"
#include "speech/SpeechAudio.h"

#include <QtEndian>
#include <cstdio>

namespace {

int audio(const QStringList& args)
{
    if (args.size() != 1)
        throw UsageError{QStringLiteral("expected an audio file")};
    std::vector<float> samples = SpeechAudio::load(args[0]);
    qToLittleEndian<float>(samples.data(), qsizetype(samples.size()), samples.data());
    if (std::fwrite(samples.data(), sizeof(float), samples.size(), stdout) != samples.size() || std::fflush(stdout) != 0) {
        printError(QStringLiteral("quorin-dev: cannot write the samples"));
        return 1;
    }
    return 0;
}

const Command::Registration registration({"audio", "AUDIO", audio});

} // namespace
