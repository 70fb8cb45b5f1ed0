/*
 * Runs a loaded language model for chat replies, text embeddings and the loss of a given answer.
 * For a reply, the conversation becomes template tokens, runPrompt feeds them, reusing cached work
 * where it can, and sampling then goes token by token until a stop token, a stop request or the
 * budget ends it. The cached ids, the causal flag and the frozen length together describe the
 * model's cache, so code that changes that cache must clear or rewrite all three. reply, reset,
 * embed and answerLoss hold one lock for their whole run, which keeps them from disturbing each
 * other's cache.
 */
#include "assistant/Redor.h"

#include "assistant/Embedding.h"
#include "base/QuorinError.h"
#include "base/StopFlag.h"
#include "base/Unicode.h"
#include "model/HrmTextConfig.h"
#include "model/HrmTextModel.h"
#include "model/Kernels.h"
#include "model/Tokenizer.h"
#include "model/WeightFormat.h"
#include "model/WeightsFingerprint.h"

#include <QChar>
#include <QDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

size_t sharedPrefix(const std::vector<int32_t>& a, const std::vector<int32_t>& b)
{
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// The model's own probability of `id` at temperature 1, before any penalty.
// Summed over the cores in a fixed number of blocks added in order, so the
// result does not depend on the machine; it runs once per generated token.
float softmaxProbability(const std::vector<float>& logits, int32_t id)
{
    constexpr int64_t kBlocks = 64;
    // Subtracting the largest logit keeps every exponent at or below zero, so exp cannot overflow;
    // the factor cancels in the final division.
    const float top = *std::max_element(logits.begin(), logits.end());
    const int64_t n = int64_t(logits.size());
    // Rounded up so that 64 blocks cover all logits: 100000 logits give blocks of 1563, the last
    // one holding 1531. With few logits the later blocks start past the end and stay 0.
    const int64_t block = (n + kBlocks - 1) / kBlocks;
    float partial[kBlocks] = {};
    parallelRanges(kBlocks, 1, [&](int64_t begin, int64_t end) {
        for (int64_t b = begin; b < end; ++b) {
            float sum = 0;
            for (int64_t i = b * block; i < std::min(n, (b + 1) * block); ++i)
                sum += std::exp(logits[size_t(i)] - top);
            partial[b] = sum;
        }
    });
    float sum = 0;
    for (float p : partial)
        sum += p;
    return std::exp(logits[size_t(id)] - top) / sum;
}

// Collects the visible words of a reply with the lowest probability of the
// tokens that formed each; words split only where a piece begins or ends with
// white space.
class WordList {
public:
    void add(const QString& piece, float probability)
    {
        // A token can yield no text yet, for instance when it ends inside a multi-byte character.
        // Its probability still counts towards the word being built.
        if (piece.isEmpty()) {
            lowest_ = std::min(lowest_, probability);
            return;
        }
        // Closing before the append gives the new piece's probability to the new word. The pieces
        // " hel" at 0.9, "lo" at 0.4 and " x" at 0.8 give "hello" with 0.4, then start "x" at 0.8.
        if (piece.front().isSpace())
            close();
        current_ += piece;
        lowest_ = std::min(lowest_, probability);
        if (piece.back().isSpace())
            close();
    }
    // Ends the word under way. White space alone yields no word, but its probability is still
    // discarded so that it cannot lower the next word's.
    void close()
    {
        const QString word = current_.trimmed();
        if (!word.isEmpty())
            words_.push_back({word, lowest_});
        current_.clear();
        lowest_ = 1.0f;
    }
    // Hands the list over, so call close() first or the last word is missing.
    std::vector<WordProbability> take() { return std::move(words_); }

private:
    QString current_;
    float lowest_ = 1.0f;
    std::vector<WordProbability> words_;
};

} // namespace

double GenerationStats::prefillRate() const
{
    // Counts just the tokens that were really run: 312 prompt tokens with 280 reused in 0.5 s is
    // 64/s, not 624/s.
    return prefillSeconds > 0 ? double(promptTokens - reusedTokens) / prefillSeconds : 0;
}

double GenerationStats::decodeRate() const
{
    return decodeSeconds > 0 ? double(generatedTokens) / decodeSeconds : 0;
}

QString GenerationStats::summary() const
{
    char buffer[160];
    QString s;
    std::snprintf(buffer, sizeof buffer, "%lld prompt tokens", static_cast<long long>(promptTokens));
    s += QString::fromUtf8(buffer);
    if (reusedTokens >= 1) {
        std::snprintf(buffer, sizeof buffer, " (%lld cached)", static_cast<long long>(reusedTokens));
        s += QString::fromUtf8(buffer);
    }
    std::snprintf(buffer, sizeof buffer, " at %.0f/s \u00B7 %lld generated at %.1f/s", prefillRate(),
                  static_cast<long long>(generatedTokens), decodeRate());
    return s + QString::fromUtf8(buffer);
}

Redor::Redor(const QString& directory, WeightFormat weights)
    : model_(std::make_unique<HrmTextModel>(directory, weights, true))
    , tokenizer_(std::make_shared<RedorTokenizer>(directory))
    , weightsID_(fingerprint(QDir(directory).filePath(QStringLiteral("model.safetensors"))))
{
    finishLoading();
}

Redor::Redor(std::unique_ptr<LanguageModel> model, std::shared_ptr<const RedorTokenizer> tokenizer, QString weightsID)
    : model_(std::move(model))
    , tokenizer_(std::move(tokenizer))
    , weightsID_(std::move(weightsID))
{
    finishLoading();
}

Redor::~Redor() = default;

// Needs model_ and tokenizer_ in place, so both constructors call it last.
void Redor::finishLoading()
{
    const HrmTextConfig& config = model_->config();
    template_.emplace(tokenizer_, int32_t(config.bosTokenId));
    stopTokens_ = {int32_t(config.eosTokenId), template_->turnClose()};
    if (const auto eos = tokenizer_->id(u"<eos>"))
        stopTokens_.push_back(*eos);
    const QString mode = qEnvironmentVariable("QUORIN_ATTENTION");
    // The environment variable wins when it names a mode exactly; unset or unknown text falls back
    // to what the model's configuration asks for.
    attention = attentionFromRawValue(mode).value_or(config.prefixLM ? Attention::prefix : Attention::causal);
}

std::optional<Redor::Attention> Redor::attentionFromRawValue(QStringView text)
{
    if (text == u"prefix")
        return Attention::prefix;
    if (text == u"causal")
        return Attention::causal;
    if (text == u"mixed")
        return Attention::mixed;
    return std::nullopt;
}

QString Redor::fingerprint(const QString& path)
{
    return weightsFingerprint(path);
}

int64_t Redor::contextLimit() const
{
    return model_->config().maxPositions;
}

// Tokens kept free for the answer when deciding how much history fits. A limit of 4096 reserves at
// most 1024, or 500 if maxTokens is 500; a limit below 256 reserves at most 64.
int64_t Redor::answerReserve(int64_t maxTokens) const
{
    const int64_t limit = contextLimit();
    return limit < 256 ? std::min<int64_t>(maxTokens, 64) : std::min(limit / 4, maxTokens);
}

int64_t Redor::promptLength(const QString& system, const std::vector<ChatTurn>& history, const QString& message) const
{
    return int64_t(template_->tokens(system, history, message).size());
}

// Brings the model's cache to exactly this prompt and returns the logits for the token after it,
// with the number of cached tokens kept in reused. The caller must hold lock_, and must record the
// new cache contents once its run has succeeded.
std::vector<float> Redor::runPrompt(const std::vector<int32_t>& prompt, Attention mode, int64_t& reused)
{
    const std::span<const int32_t> all(prompt);
    const int64_t length = int64_t(prompt.size());
    // The old state has to be read here, before the clearing below wipes it.
    const int64_t common = int64_t(sharedPrefix(prompt, cachedTokens_));
    const int64_t cached = model_->cachedLength();
    const bool causalBefore = cachedCausal_;
    const int64_t frozen = frozenLength_;
    // The model's cache changes from here on. Until the reply ends nothing
    // cached is trusted, so a run that fails half-way (a GPU error) leaves no
    // stale ids for the next reply to reuse.
    cachedTokens_.clear();
    cachedCausal_ = false;
    frozenLength_ = 0;
    switch (mode) {
    case Attention::causal: {
        // At least one token must be run to get logits, hence length - 1: an identical 100-token
        // prompt reuses 99. With 120 cached, 80 of them shared, 80 are kept and 20 run. A cache
        // not built causally is not reused in this mode.
        const int64_t m = causalBefore ? std::min({cached, length - 1, common}) : 0;
        reused = std::min(std::max<int64_t>(m, 0), cached);
        model_->truncateCache(reused);
        return model_->forward(all.subspan(size_t(reused)), false);
    }
    case Attention::mixed: {
        // The previous prompt is reused whole or not at all. After a 200-token prompt and a
        // 50-token reply, a 280-token prompt that shares those 200 keeps them and runs the other
        // 80 as one chunk, including the reply's tokens, which had been fed singly.
        if (frozen > 0 && frozen < length && common >= frozen && cached >= frozen) {
            reused = frozen;
            model_->truncateCache(frozen);
            return model_->forwardChunk(all.subspan(size_t(frozen)), true, true);
        }
        break;
    }
    case Attention::prefix:
        break;
    }
    // Prefix mode, and mixed mode without a usable frozen prompt, start from an empty cache and
    // run the whole prompt as one chunk.
    reused = 0;
    model_->truncateCache(0);
    return model_->forwardChunk(all, true, true);
}

Redor::Reply Redor::reply(const QString& system, std::vector<ChatTurn> history, const QString& message,
                          const GenerationSettings& settings, const StopFlag* stop, std::optional<Attention> mode,
                          const std::function<void(const QString&)>& onText)
{
    // Held until the reply is complete, also while onText runs. The mutex is not recursive, so the
    // callback must not call reply, reset, embed or answerLoss on this engine.
    std::lock_guard guard(lock_);
    const Attention attentionMode = mode.value_or(attention);
    const int64_t limit = contextLimit();
    const int64_t reserve = answerReserve(settings.maxTokens);

    Reply result;
    std::vector<int32_t> prompt = template_->tokens(system, history, message);
    // Drops the oldest turns until prompt and reserve fit; the system text and message are never
    // shortened. With a limit of 4096 and a reserve of 1024 the prompt may hold 3072 tokens.
    while (limit < int64_t(prompt.size()) + reserve && !history.empty()) {
        history.erase(history.begin());
        prompt = template_->tokens(system, history, message);
        ++result.droppedTurns;
    }
    // Without history left, a prompt may still eat into the reserve, but at least 17 tokens must
    // remain. This throws before the model is touched, so the cache from the last reply stays
    // usable.
    if (int64_t(prompt.size()) >= limit - 16) {
        // Named by what the user can shorten: the message itself, or what
        // stands in front of it.
        const bool alone = int64_t(template_->tokens({}, {}, message).size()) >= limit - 16;
        throw QuorinError::promptTooLong(int64_t(prompt.size()), limit,
                                         alone ? QuorinError::TooLong::message : QuorinError::TooLong::withSystem);
    }
    // May be smaller than the reserve: a 3900-token prompt under a limit of 4096 leaves 196
    // tokens.
    const int64_t budget = std::min(limit - int64_t(prompt.size()), settings.maxTokens);

    const auto t0 = std::chrono::steady_clock::now();
    int64_t reused = 0;
    std::vector<float> logits = runPrompt(prompt, attentionMode, reused);
    result.stats.prefillSeconds = secondsSince(t0);

    Sampler sampler(settings);
    // Empty when the tokenizer lacks the marker; an empty optional equals no id, so nothing is
    // then hidden.
    const auto channelOpen = tokenizer_->id(u"<|channel>");
    const auto channelClose = tokenizer_->id(u"<channel|>");
    const auto t2 = std::chrono::steady_clock::now();
    StreamingDecoder decoder;
    WordList words;
    std::vector<int32_t> generated;
    // Mirrors the ids held in the model's cache and must grow only when a token is fed.
    std::vector<int32_t> fed = prompt;
    std::vector<float> penalised;
    bool hidden = false;
    auto emit = [&](const QString& piece) {
        if (piece.isEmpty())
            return;
        result.text += piece;
        onText(piece);
    };

    for (int64_t step = 0; step < budget; ++step) {
        if (stop && stop->isStopped())
            break;
        // The sampler gets a copy, because softmaxProbability below needs the model's own logits.
        penalised = logits;
        const int32_t id = sampler.sample(penalised, generated);
        // A stop token is neither counted, shown nor fed.
        if (std::find(stopTokens_.begin(), stopTokens_.end(), id) != stopTokens_.end())
            break;
        generated.push_back(id);
        // Tokens between the channel markers, and the markers themselves, yield no text but count
        // against the budget and are fed back, since later tokens depend on them.
        if (id == channelOpen) {
            hidden = true;
        } else if (id == channelClose) {
            hidden = false;
        } else if (!hidden) {
            const QString piece = decoder.push(tokenizer_->bytes(id));
            emit(piece);
            words.add(piece, softmaxProbability(logits, id));
        }
        if (step == budget - 1)
            break; // the budget's last token is emitted but never fed
        logits = model_->forward(std::span<const int32_t>(&id, 1), false);
        fed.push_back(id);
    }
    const QString rest = decoder.flush();
    emit(rest);
    // Probability 1 leaves the word's minimum as it was, so leftover bytes add text without a
    // score of their own.
    words.add(rest, 1.0f);
    words.close();

    result.stats.decodeSeconds = secondsSince(t2);
    result.stats.promptTokens = int64_t(prompt.size());
    result.stats.reusedTokens = reused;
    result.stats.generatedTokens = int64_t(generated.size());
    result.stats.words = words.take();
    // Recorded only on success. If a forward call or onText throws, the record stays cleared by
    // runPrompt and the next reply starts afresh.
    cachedTokens_ = std::move(fed);
    cachedCausal_ = attentionMode == Attention::causal;
    // Covers the prompt alone, because the reply's tokens were fed one by one and not as part of a
    // chunk.
    frozenLength_ = cachedCausal_ ? 0 : int64_t(prompt.size());
    return result;
}

void Redor::reset()
{
    std::lock_guard guard(lock_);
    // The record goes together with the cache; otherwise the next reply would count on entries
    // that are gone.
    cachedTokens_.clear();
    cachedCausal_ = false;
    frozenLength_ = 0;
    model_->releaseCache();
}

// These strings become part of embeddingID, so changing one makes ids stored earlier stop
// matching.
QString Redor::rawValue(EmbeddingStyle style)
{
    switch (style) {
    case EmbeddingStyle::chatTopic:
        return QStringLiteral("chatTopic");
    case EmbeddingStyle::promptLast:
        return QStringLiteral("promptLast");
    case EmbeddingStyle::mean:
        return QStringLiteral("mean");
    }
    return {};
}

// Vectors are comparable only under equal ids, so the id names the style, the weights and, on the
// GPU, the two quantised formats. Mean on the GPU with q4mix gives "dad-uviva/mean/", then
// weightsID_, then "/q4mix".
QString Redor::embeddingID(EmbeddingStyle style) const
{
    QString suffix;
    if (model_->usesGPU() && model_->weightFormat() == WeightFormat::q4)
        suffix = QStringLiteral("/q4b32");
    else if (model_->usesGPU() && model_->weightFormat() == WeightFormat::q4mix)
        suffix = QStringLiteral("/q4mix");
    return QStringLiteral("dad-uviva/") + rawValue(style) + u'/' + weightsID_ + suffix;
}

std::vector<float> Redor::embed(const QString& text, EmbeddingStyle style)
{
    constexpr size_t kMaxTokens = 256;
    std::lock_guard guard(lock_);
    const QString trimmedText = text.trimmed();
    std::vector<int32_t> kept = tokenizer_->encode(trimmedText);
    // Must be noted before the resize, which hides whether anything was cut.
    const bool cut = kept.size() > kMaxTokens;
    kept.resize(std::min(kept.size(), kMaxTokens));

    std::vector<int32_t> ids;
    switch (style) {
    case EmbeddingStyle::chatTopic: {
        QString body = trimmedText;
        if (cut) {
            // Bytes of all kept tokens are joined before decoding, since one character can span
            // several tokens.
            std::string bytes;
            for (int32_t id : kept)
                bytes += tokenizer_->bytes(id);
            body = Unicode::decodeUtf8(bytes);
        }
        // The token limit and the wording of these prompts shape the vectors but are not part of
        // embeddingID, so changing them leaves old and new vectors under the same id.
        ids = template_->tokens({}, {}, QStringLiteral("Hvad er emnet for denne tekst? Svar med ét ord.\n\n") + body);
        break;
    }
    case EmbeddingStyle::promptLast: {
        ids.push_back(template_->bos());
        const auto open = tokenizer_->encode(u"Denne tekst: \"");
        const auto close = tokenizer_->encode(u"\"\nbetyder med ét ord: \"");
        ids.insert(ids.end(), open.begin(), open.end());
        ids.insert(ids.end(), kept.begin(), kept.end());
        ids.insert(ids.end(), close.begin(), close.end());
        break;
    }
    case EmbeddingStyle::mean:
        ids.push_back(template_->bos());
        ids.insert(ids.end(), kept.begin(), kept.end());
        break;
    }
    HiddenStates states = model_->hiddenStates(ids);
    // The mean style averages over the tokens; the other two take the last position, where the
    // model is about to name the topic or meaning.
    return normalized(style == EmbeddingStyle::mean ? std::move(states.mean) : std::move(states.last));
}

Redor::Loss Redor::answerLoss(const QString& system, const std::vector<ChatTurn>& history, const QString& message,
                              const QString& answer)
{
    std::lock_guard guard(lock_);
    const std::vector<int32_t> prompt = template_->tokens(system, history, message);
    std::vector<int32_t> targets = tokenizer_->encode(answer.trimmed());
    // The closing token is scored too, so targets is never empty and the division at the end is
    // defined.
    targets.push_back(template_->turnClose());

    cachedTokens_.clear();
    cachedCausal_ = false;
    frozenLength_ = 0;
    model_->truncateCache(0);

    std::vector<float> logits;
    if (attention == Attention::causal) {
        logits = model_->forward(prompt, false);
    } else if (attention == Attention::mixed && !history.empty()) {
        // Rebuild the prompts the conversation had, each frozen under the next.
        int64_t previous = 0;
        // Prompts of 50, 120 and 200 tokens run as chunks of 50, 70 and 80. This relies on each
        // prompt beginning with the ids of the one before. At least one token is always run, so
        // that there are logits.
        auto runAfter = [&](const std::vector<int32_t>& ids) {
            const int64_t from = std::min(previous, int64_t(ids.size()) - 1);
            model_->truncateCache(from);
            logits = model_->forwardChunk(std::span<const int32_t>(ids).subspan(size_t(from)), true, true);
            previous = int64_t(ids.size());
        };
        for (size_t k = 0; k < history.size(); ++k) {
            const std::vector<ChatTurn> earlier(history.begin(), history.begin() + ptrdiff_t(k));
            runAfter(template_->tokens(system, earlier, history[k].user));
        }
        runAfter(prompt);
    } else {
        logits = model_->forwardChunk(prompt, true, true);
    }

    double total = 0;
    for (size_t i = 0; i < targets.size(); ++i) {
        // The answer's ids come from the tokenizer, which may know more ids
        // than the model has logits.
        if (targets[i] < 0 || size_t(targets[i]) >= logits.size())
            throw QuorinError::badTokenizer(QStringLiteral("token id %1 is outside the model's vocabulary of %2")
                                                .arg(targets[i])
                                                .arg(logits.size()));
        const float top = *std::max_element(logits.begin(), logits.end());
        double sum = 0;
        for (float l : logits)
            sum += std::exp(double(l - top));
        // Adds the negative log of the softmax probability: two equal logits give 0 - log 2, so
        // 0.693 is added.
        total -= double(logits[size_t(targets[i])] - top) - std::log(sum);
        // Feeds the given answer's token, not the model's own choice. The last target needs no
        // successor, so five targets take four runs.
        if (i + 1 < targets.size())
            logits = model_->forward(std::span<const int32_t>(&targets[i], 1), false);
    }
    model_->truncateCache(0);
    return {total / double(targets.size()), int64_t(targets.size())};
}
