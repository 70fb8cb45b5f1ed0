// quorin-dev speech-text DIR (--raw FILE | AUDIO) [--style STYLE]: the
// recognizer's final text of a recording, then a line feed.
#include "Command.h"
#include "SpeechArguments.h"
#include "speech/SpeechAudio.h"

namespace {

int speechText(const QStringList& args)
{
    const SpeechArguments parsed = SpeechArguments::parse(args, true);
    const std::vector<float> samples = parsed.raw ? SpeechAudio::loadRaw(parsed.audio) : SpeechAudio::load(parsed.audio);
    SpeechRecognizer recognizer(parsed.model);
    const QString text = recognizer.transcribe(samples, parsed.style, {}, {});
    printOut(text + u'\n');
    return 0;
}

const Command::Registration registration({"speech-text",
                                          "DIR (--raw FILE | AUDIO) [--style automatic|formatted|plain]",
                                          speechText});

} // namespace
