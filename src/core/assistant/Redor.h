#pragma once

#include "assistant/ChatSummary.h"
#include "assistant/FactCheck.h"
#include "assistant/Sampler.h"
#include "model/ChatTemplate.h"
#include "model/LanguageModel.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class RedorTokenizer;
class StopFlag;
class WritingTask;
enum class WeightFormat;

struct GenerationStats {
    int64_t promptTokens = 0;
    int64_t reusedTokens = 0;
    int64_t generatedTokens = 0;
    double prefillSeconds = 0;
    double decodeSeconds = 0;
    std::vector<WordProbability> words; // every visible word with the lowest probability of its tokens

    double prefillRate() const;
    double decodeRate() const;
    // "312 prompt tokens (280 cached) at 64/s · 57 generated at 28.5/s"
    QString summary() const;
};

// How the engine frames a text for an embedding.
enum class EmbeddingStyle { chatTopic, promptLast, mean };

// The loaded chat engine: model, tokenizer, template and stop tokens behind one
// lock that every run of the model holds from start to end.
class Redor {
public:
    enum class Attention { prefix, causal, mixed };

    struct Reply {
        QString text;
        GenerationStats stats;
        int64_t droppedTurns = 0;
    };

    struct Loss {
        double nll = 0;
        int64_t tokens = 0;
    };

    static constexpr EmbeddingStyle defaultEmbedding = EmbeddingStyle::chatTopic;

    // Loads the model folder; throws QuorinError.
    Redor(const QString& directory, WeightFormat weights);
    // An engine over a given network, for tests and tools.
    Redor(std::unique_ptr<LanguageModel> model, std::shared_ptr<const RedorTokenizer> tokenizer, QString weightsID);
    ~Redor();

    Attention attention = Attention::causal;

    int64_t contextLimit() const;
    int64_t promptLength(const QString& system, const std::vector<ChatTurn>& history, const QString& message) const;
    const ChatTemplate& chatTemplate() const { return *template_; }
    const RedorTokenizer& tokenizer() const { return *tokenizer_; }
    const QString& weightsID() const { return weightsID_; }
    const LanguageModel& model() const { return *model_; }

    // Throws QuorinError::promptTooLong when even the message alone does not fit.
    Reply reply(const QString& system, std::vector<ChatTurn> history, const QString& message,
                const GenerationSettings& settings, const StopFlag* stop, std::optional<Attention> attention,
                const std::function<void(const QString&)>& onText);
    void reset();

    std::vector<float> embed(const QString& text, EmbeddingStyle style);
    QString embeddingID(EmbeddingStyle style) const;
    Loss answerLoss(const QString& system, const std::vector<ChatTurn>& history, const QString& message,
                    const QString& answer);
    // The loss of an answer to the prompt that a writing task gives for `input`.
    Loss answerLoss(const WritingTask& task, const QString& input, const QString& answer);

    // The summary to use for the next reply: the given one, or one that also
    // covers the oldest exchanges when the prompt would not fit comfortably.
    // Calls `starting` once, just before the first summarising step. A stop
    // before a step gives the given summary back; a reply error is thrown.
    std::optional<ChatSummary> fitting(const QString& system, const std::vector<ChatTurn>& history,
                                       const QString& message, const std::optional<ChatSummary>& summary,
                                       int64_t maxTokens, const StopFlag* stop, const std::function<void()>& starting);
    // The exchanges as "Bruger: …\nRedor: …" blocks, long texts clipped in the middle.
    static QString transcript(std::span<const ChatTurn> turns);
    // The system prompt with the summary appended under its header.
    static QString system(const QString& prompt, const std::optional<ChatSummary>& summary);

    // Runs a writing task piece by piece; `onText` gets the whole result so far
    // after every step and while a piece streams. A stop returns what is done.
    QString perform(const WritingTask& task, const QString& text, const StopFlag* stop,
                    const std::function<void(const QString&)>& onText);

    static QString fingerprint(const QString& path);
    static std::optional<Attention> attentionFromRawValue(QStringView text);
    static QString rawValue(EmbeddingStyle style);

private:
    void finishLoading();
    int64_t answerReserve(int64_t maxTokens) const;
    // fitting() without the last step: the summary that covers enough exchanges.
    std::optional<ChatSummary> covering(const QString& system, const std::vector<ChatTurn>& history,
                                        const QString& message, const std::optional<ChatSummary>& summary,
                                        int64_t maxTokens, const StopFlag* stop, const std::function<void()>& starting);
    // The summary, its text cut at the end when the system text with it and
    // the message would leave no room for the answer.
    std::optional<ChatSummary> withinWindow(const QString& system, const QString& message,
                                            std::optional<ChatSummary> summary, int64_t maxTokens) const;
    // The new summary text; none when the window cannot hold the instruction.
    std::optional<QString> summarize(const QString& previous, std::span<const ChatTurn> turns, const StopFlag* stop);
    // The text of a summarising step, shortened in the middle until its prompt
    // leaves room for a summary of `maxTokens`; none when nothing fits.
    std::optional<QString> summaryStep(const QString& text, int64_t maxTokens) const;
    std::vector<float> runPrompt(const std::vector<int32_t>& prompt, Attention mode, int64_t& reused);

    std::unique_ptr<LanguageModel> model_;
    std::shared_ptr<const RedorTokenizer> tokenizer_;
    std::optional<ChatTemplate> template_;
    std::vector<int32_t> stopTokens_;
    QString weightsID_;
    std::mutex lock_;
    std::vector<int32_t> cachedTokens_;
    bool cachedCausal_ = false;
    int64_t frozenLength_ = 0;
};
