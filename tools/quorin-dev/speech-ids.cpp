// quorin-dev speech-ids DIR --raw FILE [--style STYLE]: the greedy token ids
// of each piece the recognizer cuts, as one JSON array (null for a piece the
// speech gate refused). Set QUORIN_SPEECH_CPU=1 to keep the model on the CPU.
#include "Command.h"
#include "SpeechArguments.h"
#include "speech/SpeechAudio.h"

#include <string>

namespace {

int speechIds(const QStringList& args)
{
    const SpeechArguments parsed = SpeechArguments::parse(args, false);
    const std::vector<float> samples = SpeechAudio::loadRaw(parsed.audio);
    SpeechRecognizer recognizer(parsed.model);
    std::string out = "[";
    bool firstPiece = true;
    for (const auto& ids : recognizer.pieceIds(samples, parsed.style)) {
        out += firstPiece ? "" : ",";
        firstPiece = false;
        if (!ids) {
            out += "null";
            continue;
        }
        out += "[";
        for (size_t i = 0; i < ids->size(); ++i)
            out += (i ? "," : "") + std::to_string((*ids)[i]);
        out += "]";
    }
    out += "]\n";
    printOut(QString::fromStdString(out));
    return 0;
}

const Command::Registration registration({"speech-ids", "DIR --raw FILE [--style automatic|formatted|plain]",
                                          speechIds});

} // namespace
