/*
 * Turns audio samples into text: the samples are cut into pieces, each piece becomes a mel
 * spectrogram, the engine generates token ids from it, and the ids become bytes, then UTF-8 text,
 * which is cleaned and joined with spaces. transcribe runs the whole path and pieceIds stops at
 * the ids; both go through generatePiece. The engine is the GPU one when it can be made and the
 * CPU one otherwise. warmUp, pieceIds and transcribe hold running_ from start to end, so on one
 * recognizer they take turns with the engine.
 */
#include "speech/SpeechRecognizer.h"

#include "assistant/SpeechText.h"
#include "base/QuorinError.h"
#include "base/Unicode.h"
#include "model/Kernels.h"
#include "model/Tokenizer.h"
#include "speech/SpeechAudio.h"
#include "speech/SpeechCPU.h"
#include "speech/SpeechEngine.h"
#include "speech/SpeechGpu.h"

#include <QStringList>
#include <cmath>

namespace {

// The splitter's piece length and the length from which it cuts, in seconds.
constexpr double pieceSeconds = 28;
constexpr double splitTrigger = 30;

std::unique_ptr<SpeechEngine> buildEngine(const QString& directory, const SpeechConfig& config)
{
    // Shared and not moved into the GPU attempt: when create gives null, the CPU engine below
    // still needs the open file.
    auto file = std::make_shared<const SafeTensorsFile>(directory + QStringLiteral("/model.safetensors"));
    if (!SpeechRecognizer::cpuRequested())
        if (std::unique_ptr<SpeechEngine> gpu = SpeechGpu::create(file, config))
            return gpu;
    return std::make_unique<SpeechCPU>(std::move(file), config);
}

QString trimSpacesAndTabs(const QString& text)
{
    // Only spaces and tabs go; a line break at either end stays. Text of nothing but blanks ends
    // with begin == end and gives an empty string.
    qsizetype begin = 0, end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

QString SpeechRecognizer::rawValue(Style style)
{
    switch (style) {
    case Style::automatic:
        return QStringLiteral("automatic");
    case Style::formatted:
        return QStringLiteral("formatted");
    case Style::plain:
        return QStringLiteral("plain");
    }
    return {};
}

std::optional<SpeechRecognizer::Style> SpeechRecognizer::style(QStringView raw)
{
    // Compares with rawValue's own output, so the two directions cannot drift apart. The match is
    // exact: "Plain" gives nullopt.
    for (Style style : allStyles)
        if (raw == rawValue(style))
            return style;
    return std::nullopt;
}

bool SpeechRecognizer::cpuRequested()
{
    // Only the exact value 1 forces the CPU; an unset variable or "true" does not.
    return portableOnly() || qgetenv("QUORIN_SPEECH_CPU") == "1";
}

// engine_ is built from config_, so the class has to declare config_ first: members are
// initialised in declaration order, whatever the order written here.
SpeechRecognizer::SpeechRecognizer(const QString& directory)
    : config_(SpeechConfig::load(directory))
    , directory_(directory)
    , tokens_(SpeechTokens::load(directory))
    , engine_(buildEngine(directory, config_))
{
}

SpeechRecognizer::SpeechRecognizer(SpeechConfig config, SpeechTokens tokens, std::unique_ptr<SpeechEngine> engine)
    : config_(std::move(config))
    , tokens_(std::move(tokens))
    , engine_(std::move(engine))
{
}

SpeechRecognizer::~SpeechRecognizer() = default;

bool SpeechRecognizer::usesGPU() const
{
    return engine_ && engine_->usesGPU();
}

QString SpeechRecognizer::deviceName() const
{
    return engine_ ? engine_->deviceName() : QString();
}

// automatic passes no ids at all; the other styles give a pair, case first and punctuation second.
std::vector<int32_t> SpeechRecognizer::controlTokens(Style style) const
{
    switch (style) {
    case Style::automatic:
        return {};
    case Style::formatted:
        return {config_.casedToken, config_.punctuatedToken};
    case Style::plain:
        return {config_.noCaseToken, config_.noPunctuationToken};
    }
    return {};
}

// Worked example with a stack of 4: 16,100 samples give real = 101, frames = 200, covered = 101,
// audioTokens = (4 + 50) / 4 = 13 and a limit of ceil(8.05) + 12 = 21.
SpeechRecognizer::Sizes SpeechRecognizer::sizes(int64_t samples, int64_t stack)
{
    const int64_t e = std::max<int64_t>(samples, 8000); // at least half a second
    const int64_t real = (e + 159) / 160;
    // Rounded up to whole hundreds, which are seconds at 160 samples a frame, and kept between 2
    // and 30 seconds.
    const int64_t frames = std::clamp<int64_t>((real + 99) / 100 * 100, 200, 3000);
    const int64_t covered = std::min(real, frames);
    // Two ceilings in one: covered is halved rounding up, then divided by stack rounding up.
    // Starting from covered keeps the padding up to frames out of the count.
    const int64_t audioTokens = (stack + (covered - 1) / 2) / stack;
    // Eight tokens per second of audio and 12 to spare: 30 seconds give 252, and the cap of 440 is
    // met at 53.5 seconds.
    const auto limit = int64_t(std::ceil(double(e) / 16000.0 * 8.0)) + 12;
    return {frames, audioTokens, std::clamp<int64_t>(limit, 1, 440)};
}

void SpeechRecognizer::warmUp()
{
    std::lock_guard lock(running_);
    const std::vector<float> silence(SpeechAudio::sampleRate);
    // The same figures sizes gives for one second of audio: 200 frames, 50 / stack rounded up, and
    // a limit of 20. The engine is called directly because generatePiece returns early when
    // hasSpeech says no.
    const std::vector<float> mel = SpeechAudio::logMel(silence, 200, config_.melBins);
    const int64_t audioTokens = (50 + config_.stack - 1) / config_.stack;
    speechGenerate(*engine_, mel, 200, audioTokens, {}, 20, {}, {});
}

void SpeechRecognizer::appendBytes(std::string& bytes, int32_t id) const
{
    // Special ids and ids outside the table write nothing.
    const auto& pieces = tokens_.pieces();
    if (id >= 0 && id < int64_t(pieces.size()) && id < tokens_.firstSpecial())
        bytes += pieces[size_t(id)];
}

QString SpeechRecognizer::pieceText(std::span<const int32_t> ids) const
{
    // All bytes are gathered before decoding, since one character may be spread over several
    // tokens.
    std::string bytes;
    for (int32_t id : ids)
        appendBytes(bytes, id);
    return Unicode::decodeUtf8(bytes);
}

std::optional<std::vector<int32_t>> SpeechRecognizer::generatePiece(std::span<const float> piece, Style style,
                                                                    const std::function<bool()>& cancel,
                                                                    const std::function<void(int32_t)>& onToken)
{
    // nullopt means the engine never ran, which is not the same as an empty list of ids. No lock
    // is taken here; both callers already hold running_.
    if (!SpeechAudio::hasSpeech(piece))
        return std::nullopt;
    const Sizes size = sizes(int64_t(piece.size()), config_.stack);
    const std::vector<float> mel = SpeechAudio::logMel(piece, size.frames, config_.melBins);
    return speechGenerate(*engine_, mel, size.frames, size.audioTokens, controlTokens(style), size.limit, cancel,
                          onToken);
}

std::vector<std::optional<std::vector<int32_t>>> SpeechRecognizer::pieceIds(std::span<const float> samples,
                                                                            Style style)
{
    std::lock_guard lock(running_);
    // One entry per range in order, nullopt included, so an index here is also the index of the
    // piece.
    std::vector<std::optional<std::vector<int32_t>>> result;
    for (const SpeechAudio::Range& range : SpeechAudio::pieces(samples, pieceSeconds, splitTrigger))
        result.push_back(generatePiece(samples.subspan(size_t(range.begin), size_t(range.end - range.begin)),
                                       style, {}, {}));
    return result;
}

QString SpeechRecognizer::transcribe(std::span<const float> samples, Style style,
                                     const std::function<bool()>& cancel,
                                     const std::function<void(double)>& progress,
                                     const std::function<void(const QString&)>& onText)
{
    // The callbacks run with this lock held, so a slow one also holds up other callers.
    std::lock_guard lock(running_);
    const std::vector<SpeechAudio::Range> ranges = SpeechAudio::pieces(samples, pieceSeconds, splitTrigger);
    const auto report = [&](size_t i) {
        if (progress)
            progress(double(i + 1) / double(ranges.size()));
    };
    QStringList results;
    for (size_t i = 0; i < ranges.size(); ++i) {
        // Cancelling keeps the text of the pieces done so far, which is still joined, sent to
        // onText and returned.
        if (cancel && cancel())
            break;
        const auto piece = samples.subspan(size_t(ranges[i].begin), size_t(ranges[i].end - ranges[i].begin));
        // Text streams as whole UTF-8 characters; a split one waits for its end.
        StreamingDecoder decoder;
        QString partial;
        const auto onToken = [&](int32_t id) {
            std::string bytes;
            appendBytes(bytes, id);
            partial += decoder.push(bytes);
            if (!onText)
                return;
            // A copy, so the unfinished piece never enters results. Dropping empty entries keeps
            // the join from ending in a space while partial is still blank.
            QStringList shown = results;
            shown.append(trimSpacesAndTabs(partial));
            shown.removeAll(QString());
            onText(shown.join(u' '));
        };
        if (const auto ids = generatePiece(piece, style, cancel, onToken)) {
            // Decoded afresh from all ids and then tidied, so this text can differ from the last
            // one streamed for the piece.
            const QString text = SpeechText::clean(collapseRepeats(pieceText(*ids).trimmed(), 3),
                                                   style != Style::plain);
            if (!text.isEmpty())
                results.append(text);
        }
        report(i);
    }
    const QString final = results.join(u' ');
    // Called even when there were no pieces, with an empty string, so the last text onText gets
    // equals the one returned.
    if (onText)
        onText(final);
    return final;
}
