#pragma once

#include "speech/SpeechConfig.h"
#include "speech/SpeechTokens.h"

#include <QString>
#include <QStringView>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

class SpeechEngine;

// The core's one entry to the speech model: loads it, picks the engine that
// runs it and turns 16 kHz mono samples into cleaned text. One generation
// runs at a time; other callers wait.
class SpeechRecognizer {
public:
    // How the transcript is written; stored by its raw value.
    enum class Style { automatic, formatted, plain };
    static constexpr std::array<Style, 3> allStyles {Style::automatic, Style::formatted, Style::plain};
    // "automatic", "formatted" or "plain".
    static QString rawValue(Style style);
    // No value for any other text.
    static std::optional<Style> style(QStringView rawValue);

    // Reads config.json, tokenizer.json and model.safetensors from `directory`
    // and builds the engine. Throws QuorinError.
    explicit SpeechRecognizer(const QString& directory);
    // Over a given engine; for tests.
    SpeechRecognizer(SpeechConfig config, SpeechTokens tokens, std::unique_ptr<SpeechEngine> engine);
    ~SpeechRecognizer();
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

    // One generation over a second of silence, so the first real one starts warm.
    void warmUp();
    // The cleaned text of the samples. cancel is polled before each piece and
    // each token; progress gets (piece + 1) / pieces; onText the text so far
    // after each token and the final text last. Throws only a QuorinError that
    // the engine throws (a failed GPU run).
    QString transcribe(std::span<const float> samples, Style style, const std::function<bool()>& cancel,
                       const std::function<void(double)>& progress,
                       const std::function<void(const QString&)>& onText = {});

    // QUORIN_PORTABLE or QUORIN_SPEECH_CPU is exactly "1": the model stays on the CPU.
    static bool cpuRequested();

    // The greedy ids of each piece that transcribe() would cut, or none where
    // the speech gate refused the piece; for the developer tools.
    std::vector<std::optional<std::vector<int32_t>>> pieceIds(std::span<const float> samples, Style style);

    bool usesGPU() const;
    // The GPU's name, or "CPU (N threads)".
    QString deviceName() const;
    const SpeechConfig& config() const { return config_; }
    const QString& directory() const { return directory_; }

    // The control ids that follow the begin token for a style.
    std::vector<int32_t> controlTokens(Style style) const;

    // Cuts every run of more than `keep` back-to-back copies of a word or of a
    // phrase of up to four words (compared exactly) down to `keep` copies,
    // until nothing changes; a greedy decoder can loop on one. The words come
    // back joined by single spaces. keep must be at least 1.
    static QString collapseRepeats(QStringView text, int keep);

    // The frame count, audio rows and token limit that a piece of `samples` samples gets.
    struct Sizes {
        int64_t frames = 0;
        int64_t audioTokens = 0;
        int64_t limit = 0;
        bool operator==(const Sizes&) const = default;
    };
    static Sizes sizes(int64_t samples, int64_t stack);

private:
    // The ids of one piece, or none when it holds no speech.
    std::optional<std::vector<int32_t>> generatePiece(std::span<const float> piece, Style style,
                                                      const std::function<bool()>& cancel,
                                                      const std::function<void(int32_t)>& onToken);
    void appendBytes(std::string& bytes, int32_t id) const;
    QString pieceText(std::span<const int32_t> ids) const;

    SpeechConfig config_;
    QString directory_;
    SpeechTokens tokens_;
    std::unique_ptr<SpeechEngine> engine_;
    std::mutex running_;
};
