/*
 * Runs token ids through two stacks of transformer layers and returns logits or final states. The
 * public entry points check ids and positions, then hand blocks to the GPU backend or to the CPU
 * pass. The CPU pass embeds the tokens, alternates the two stacks over a low and a high state, and
 * leaves the result in the shared working buffers, where the logits are read before the next run
 * overwrites them. Both paths count positions in cache_, even though the GPU keeps its rows in a
 * cache of its own.
 */
#include "model/HrmTextModel.h"

#include "base/BFloat16.h"
#include "base/QuorinError.h"
#include "model/AttentionLoops.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

// ---- KVCache ----

KVCache::KVCache(int64_t slots, int64_t width, int64_t limit, int64_t initialCapacity)
    : slots_(slots)
    , width_(width)
    , limit_(limit)
    , initialCapacity_(initialCapacity)
{
}

// Only the counter moves: the buffers stay allocated and the next run overwrites the dropped rows.
// With 10 positions filled, 4 leaves 4, 20 leaves 10 and -1 leaves 0.
void KVCache::truncate(int64_t length)
{
    length_ = std::clamp<int64_t>(length, 0, length_);
}

void KVCache::reserve(int64_t positions)
{
    if (capacity_ >= positions)
        return;
    // With an initial capacity of 512 and a limit of 4096, a first request for 600 rows allocates
    // 600, and a later one for 601 allocates 1200. A request above the limit is cut down silently,
    // so the position check has to come before this call.
    int64_t grown = capacity_ == 0 ? initialCapacity_ : 2 * capacity_;
    grown = std::min(std::max(grown, positions), limit_);
    if (grown <= capacity_)
        return;
    const size_t rowBytes = size_t(width_) * sizeof(uint16_t);
    // Rounded up to a multiple of 64 because aligned_alloc expects a size that is a multiple of
    // the alignment: 144 bytes become 192.
    const size_t bytes = (size_t(grown) * rowBytes + 63) / 64 * 64;
    const size_t kept = size_t(std::min(length_, capacity_)) * rowBytes;
    for (std::vector<Buffer>* buffers : {&keys_, &values_}) {
        buffers->resize(size_t(slots_));
        for (Buffer& slot : *buffers) {
            // Slots are replaced one at a time, so old and new memory overlap by one buffer only.
            // Rows beyond the copied ones are uninitialised until a run writes them.
            Buffer grownSlot(static_cast<uint16_t*>(std::aligned_alloc(64, bytes)));
            if (!grownSlot)
                throw std::bad_alloc();
            if (slot && kept > 0)
                std::memcpy(grownSlot.get(), slot.get(), kept);
            slot = std::move(grownSlot);
        }
    }
    // Set after the last slot has grown. If an allocation fails midway, the old capacity still
    // holds for every slot, as the replaced ones are larger and carry the same filled rows.
    capacity_ = grown;
}

// After this the slots have no buffers, so reserve must run before keys or values are asked for
// again; growth then restarts from the initial capacity.
void KVCache::release()
{
    keys_.clear();
    values_.clear();
    capacity_ = 0;
    length_ = 0;
}

// ---- Working buffers ----

namespace {

using AttentionLoops::Floats;
using AttentionLoops::kLanes;

// Arrays of them, 32-byte aligned: a plain x86-64 build aligns the vector type
// to 16 bytes only, but the AVX2 build of attention reads it assuming 32.
template <typename T>
struct Aligned32 {
    using value_type = T;
    Aligned32() = default;
    template <typename U>
    Aligned32(const Aligned32<U>&) // NOLINT: converting, as allocators must be
    {
    }
    // Memory from the aligned operator new has to go back through the aligned operator delete with
    // the same alignment, as deallocate does.
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(32))); }
    void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t(32)); }
    // The allocator has no state, so two of them compare equal and vectors may hand storage to
    // each other.
    bool operator==(const Aligned32&) const = default;
};
using FloatsArray = std::vector<Floats, Aligned32<Floats>>;

} // namespace

// Activations of one chunk, one row per token, reused from call to call.
struct HrmTextModel::Buffers {
    Buffers(int64_t rows, int64_t hidden, int64_t width, int64_t intermediate)
        : zH(size_t(rows * hidden))
        , zL(size_t(rows * hidden))
        , input(size_t(rows * hidden))
        , normed(size_t(rows * hidden))
        , fused(size_t(rows * 4 * width))
        , q(size_t(rows * width))
        , attn(size_t(rows * width))
        , proj(size_t(rows * hidden))
        , gateUp(size_t(rows * 2 * intermediate))
        , act(size_t(rows * intermediate))
    {
    }

    // The high state. After a pass it holds the final states, one row per token, that lastLogits
    // and hiddenStates read.
    std::vector<float> zH;
    std::vector<float> zL;
    // The sum of both states, which the layers of a stack then update in place.
    std::vector<float> input;
    std::vector<float> normed;
    // Each row is four runs of `width` floats in the order gate, query, key, value; attention
    // finds them by offsets of 0, 1, 2 and 3 widths.
    std::vector<float> fused;
    // Rotated queries only. Rotated keys go straight into the cache, since later tokens need them
    // too.
    std::vector<float> q;
    std::vector<float> attn;
    // Serves both the attention and the feed-forward output of a layer, so each must be added to
    // the row before the next is computed.
    std::vector<float> proj;
    // Each row holds `intermediate` gate values followed by as many up values.
    std::vector<float> gateUp;
    std::vector<float> act;
    // Attention of single rows split by position (sized on use).
    std::vector<float> scores;
    // Holds the split queries while the parts are attended, then the merged output of each head.
    FloatsArray query;
    FloatsArray partials;
};

namespace {

// Beyond these the tables and caches a configuration asks for would be
// allocations no real checkpoint needs; a hostile config.json must not get them.
constexpr int64_t kMaxWidth = int64_t(1) << 20;
// Token ids are int32_t, so a vocabulary of 2^31 is the largest whose ids can all be expressed.
constexpr int64_t kMaxVocabulary = int64_t(1) << 31;
constexpr int64_t kMaxLayerRuns = int64_t(1) << 16;
// Bounds positions × head size. Each rotary table holds half of that product, so at most 2^25
// floats or 128 MiB.
constexpr int64_t kMaxRotaryValues = int64_t(1) << 26;

// Called from the first member initialiser, so a bad configuration throws before the checkpoint is
// opened or the cache is given its dimensions.
HrmTextConfig readConfig(const QString& directory)
{
    const HrmTextConfig config = HrmTextConfig::load(directory);
    const auto require = [](bool ok, const char* detail) {
        if (!ok)
            throw QuorinError::badConfig(QString::fromUtf8(detail));
    };
    require(config.hiddenSize > 0 && config.hiddenSize <= kMaxWidth, "hidden_size is out of range");
    require(config.intermediateSize > 0 && config.intermediateSize <= kMaxWidth, "intermediate_size is out of range");
    // The factors are bounded before they are multiplied, and && stops at the first failure, so
    // the product stays within 2^40 and cannot overflow. The checks below follow the same order.
    require(config.heads > 0 && config.headDim > 0 && config.heads <= kMaxWidth && config.headDim <= kMaxWidth
            && config.heads * config.headDim <= kMaxWidth,
        "num_attention_heads × head_dim is out of range");
    require(config.vocabSize > 0 && config.vocabSize <= kMaxVocabulary, "vocab_size is out of range");
    require(config.layersPerStack >= 0 && config.highCycles >= 0 && config.lowCycles >= 0
            && config.layersPerStack <= kMaxLayerRuns && config.highCycles <= kMaxLayerRuns
            && config.lowCycles <= kMaxLayerRuns && config.cacheSlots() <= kMaxLayerRuns,
        "layer and cycle counts are out of range");
    require(config.maxPositions > 0 && config.maxPositions <= kMaxRotaryValues
            && config.maxPositions * config.headDim <= kMaxRotaryValues,
        "max_position_embeddings is out of range");
    return config;
}

// Divides the row by its root mean square, without subtracting a mean: with a negligible eps, (3,
// 4) has mean square 12.5 and becomes about (0.85, 1.13). eps keeps the divisor above zero, so a
// row of zeros stays zero.
void rmsNormalize(const float* x, float* out, int64_t d, float eps)
{
    float s = 0;
    for (int64_t k = 0; k < d; ++k)
        s += x[k] * x[k];
    const float f = 1.0f / std::sqrt(eps + s / float(d));
    for (int64_t k = 0; k < d; ++k)
        out[k] = x[k] * f;
}

// For strongly negative x the exponential overflows to infinity and the result is 0, not NaN.
float sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

// Row-wise steps of a layer: on the calling thread for the few rows of
// token-by-token generation, split over the workers from 4 rows on.
template <typename Body>
void forRows(int64_t rows, const Body& body)
{
    if (rows < 4) {
        body(0, rows);
        return;
    }
    parallelRanges(rows, 1, [&](int64_t begin, int64_t end) { body(begin, end); });
}

// Element-wise steps: in fixed blocks over the workers even for one row, as
// each element's result is the same whichever thread computes it.
template <typename Body>
void forElements(int64_t count, const Body& body)
{
    // A range can begin or end in the middle of a row, so a body that needs the row must derive it
    // from the index. Under 2048 elements everything stays on the calling thread.
    constexpr int64_t block = 1024;
    if (count < 2 * block) {
        body(0, count);
        return;
    }
    parallelRanges(count, block, [&](int64_t begin, int64_t end) { body(begin, end); });
}

} // namespace

// ---- Construction ----

HrmTextModel::HrmTextModel(const QString& directory, WeightFormat weights, bool tensorUnits)
    : config_(readConfig(directory))
    , file_(std::make_unique<SafeTensorsFile>(directory + QStringLiteral("/model.safetensors")))
    , cache_(config_.cacheSlots(), config_.heads * config_.headDim, config_.maxPositions)
{
    const int64_t d = config_.hiddenSize;
    const int64_t m = config_.intermediateSize;
    const int64_t w = config_.heads * config_.headDim;

    embed_ = file_->matrix("model.embed_tokens.weight", config_.vocabSize, d);
    lmHead_ = file_->matrix("lm_head.weight", config_.vocabSize, d);
    for (auto [stack, prefix] : {std::pair{&lowStack_, "model.L_module.layers."}, std::pair{&highStack_, "model.H_module.layers."}}) {
        for (int64_t i = 0; i < config_.layersPerStack; ++i) {
            const std::string name = prefix + std::to_string(i);
            stack->push_back(Layer{
                file_->matrix(name + ".attn.gqkv_proj.weight", 4 * w, d),
                file_->matrix(name + ".attn.o_proj.weight", d, w),
                file_->matrix(name + ".mlp.gate_up_proj.weight", 2 * m, d),
                file_->matrix(name + ".mlp.down_proj.weight", d, m),
            });
        }
    }

    // An absent or unsuitable initial state is no error: the state starts at zero.
    zLInit_.assign(size_t(d), 0.0f);
    if (const auto values = file_->bf16Values("model.z_L_init", {d}))
        std::transform(values->begin(), values->end(), zLInit_.begin(), BFloat16::toFloat);

    // The widest input of any layer matrix: gqkv and gate_up read d values, the attention output w
    // and the down projection m. The element count below covers the larger of the two biggest
    // matrices.
    const int64_t cols = std::max({d, m, w});
    const int64_t weightElements = std::max(4 * w * d, 2 * d * m);
    // Sized for `chunk` rows because bufferRows_ starts at that value and ensureRows trusts it.
    scratch_ = std::make_unique<LinearScratch>(chunk, cols, weightElements);
    buf_ = std::make_unique<Buffers>(chunk, d, w, m);

    const int64_t half = config_.headDim / 2;
    ropeCos_.resize(size_t(config_.maxPositions * half));
    ropeSin_.resize(size_t(config_.maxPositions * half));
    for (int64_t p = 0; p < config_.maxPositions; ++p) {
        for (int64_t j = 0; j < half; ++j) {
            // Pair j turns by position × theta^(-2j / headDim). With theta 10000 and a head size
            // of 4, the two pairs advance by 1 and 0.01 radians per position, so at position 100
            // their angles are 100 and 1. The work is done in double, as a float angle would lose
            // precision at high positions.
            const double inv = 1.0 / std::pow(config_.ropeTheta, double(2 * j) / double(config_.headDim));
            const double angle = double(p) * inv;
            ropeCos_[size_t(p * half + j)] = float(std::cos(angle));
            ropeSin_[size_t(p * half + j)] = float(std::sin(angle));
        }
    }
    // Comes after the views, the initial state and the rotary tables, since all of them are handed
    // to the backend.
    useGpu(directory, weights, tensorUnits);
    if (!gpu_) {
        SystemBLAS::measureInBackground();
        // A page fault every few pages would make the first prompt several
        // times slower than the next; the embedding is read a row at a time
        // and stays out.
        if (file_->isMapped()) {
            std::vector<std::span<const std::byte>> ranges;
            const auto add = [&](const BF16Matrix& m) {
                // Two bytes per element, as the weights are bfloat16.
                ranges.emplace_back(reinterpret_cast<const std::byte*>(m.base), size_t(m.rows * m.cols) * 2);
            };
            for (const auto* stack : {&lowStack_, &highStack_})
                for (const Layer& layer : *stack)
                    for (const BF16Matrix* m : {&layer.gqkv, &layer.out, &layer.gateUp, &layer.down})
                        add(*m);
            add(lmHead_);
            faultIn_ = std::make_unique<FaultIn>(std::move(ranges));
        }
    }
}

// There is nothing to wait for unless the CPU path runs on a mapped file, the one case in which
// faultIn_ is created.
void HrmTextModel::waitForWeights()
{
    if (faultIn_)
        faultIn_->wait();
}

// Defined here because Buffers is complete only in this source file, and destroying buf_ needs the
// complete type.
HrmTextModel::~HrmTextModel() = default;

// The GPU path, when one can run this model. The CPU structures above stay: the backend copies the
// initial state and the rotary tables, and cache_.length() keeps counting.
void HrmTextModel::useGpu(const QString& directory, WeightFormat weights, bool tensorUnits)
{
    // Only the exact value 1 forces the CPU path; any other setting has no effect.
    if (qgetenv("QUORIN_CPU") == "1")
        return;
    const ModelWeights parts{file_.get(), config_, embed_, lmHead_, lowStack_, highStack_, zLInit_, ropeCos_, ropeSin_};
    // A null result is no error: gpu_ stays empty and the runs take the CPU path.
    gpu_ = ModelBackend::make(directory, parts, weights, tensorUnits, chunk);
    if (gpu_)
        gpuCache_ = gpu_->makeCache(512);
}

// ---- Running tokens ----

// The network itself checks neither the ids nor the positions: an id outside the
// vocabulary would read past the embedding table, and a position past the limit
// past the rotary tables and the cache. Both are refused before anything runs.
void HrmTextModel::checkRun(std::span<const int32_t> tokens, int64_t start) const
{
    for (int32_t token : tokens)
        if (token < 0 || token >= config_.vocabSize)
            throw QuorinError::badTokenizer(QStringLiteral("token id %1 is outside the model's vocabulary of %2")
                                                .arg(token)
                                                .arg(config_.vocabSize));
    // The end is exclusive and may equal the limit: with 4000 positions cached and a limit of
    // 4096, 96 more tokens pass and 97 are refused.
    const int64_t end = start + int64_t(tokens.size());
    if (end > config_.maxPositions)
        throw QuorinError::promptTooLong(end, config_.maxPositions, QuorinError::TooLong::run);
}

std::vector<float> HrmTextModel::forward(std::span<const int32_t> tokens, bool prefix)
{
    // A prefix is run as one block whatever its length, since its first rows attend to its last
    // ones and splitting would hide those. The check comes before the truncation so that a refused
    // input leaves the cached sequence alone.
    if (prefix) {
        checkRun(tokens, 0);
        cache_.truncate(0);
        return forwardChunk(tokens, true, true);
    }
    // The whole input is checked before the first chunk, so a bad token near the end cannot leave
    // a half-run sequence in the cache.
    checkRun(tokens, cache_.length());
    std::vector<float> logits;
    for (size_t begin = 0; begin < tokens.size(); begin += size_t(chunk)) {
        // 600 tokens run as 256, 256 and 88, and only the last block computes logits. An empty
        // input skips the loop and returns an empty vector.
        const size_t count = std::min(size_t(chunk), tokens.size() - begin);
        logits = runBlock(tokens.subspan(begin, count), begin + count == tokens.size(), false);
    }
    return logits;
}

// One block at the cached length on the model's path; the length grows only
// when the block has run.
std::vector<float> HrmTextModel::runBlock(std::span<const int32_t> tokens, bool wantLogits, bool prefix)
{
    if (gpu_) {
        std::vector<float> logits = gpu_->run(tokens, cache_.length(), *gpuCache_, wantLogits, prefix);
        // Only the counter of cache_ advances here, as the rows are in gpuCache_. On the CPU path
        // runChunk updates the length itself.
        cache_.length_ += int64_t(tokens.size());
        return logits;
    }
    runChunk(tokens, prefix, cache_);
    return wantLogits ? lastLogits(int64_t(tokens.size())) : std::vector<float>{};
}

// Neither splits the block nor empties the cache: a prefix block here attends to all cached
// positions as well as to the whole of itself.
std::vector<float> HrmTextModel::forwardChunk(std::span<const int32_t> tokens, bool wantLogits, bool prefix)
{
    checkRun(tokens, cache_.length());
    if (tokens.empty())
        return {};
    return runBlock(tokens, wantLogits, prefix);
}

// The mean leaves out position 0 unless it is the only token: five tokens average rows 1 to 4 and
// divide by 4, while one token is its own mean. An empty input returns zeros for both vectors.
HiddenStates HrmTextModel::hiddenStates(std::span<const int32_t> tokens)
{
    const int64_t d = config_.hiddenSize;
    const int64_t n = int64_t(tokens.size());
    std::vector<double> sum(size_t(d), 0.0);
    std::vector<float> last(size_t(d), 0.0f);
    checkRun(tokens, 0);
    if (n > 0) {
        // A cache of its own, so the chat's cached sequence stays as it is.
        KVCache scratchCache(cache_.slots(), cache_.width(), cache_.limit(), n);
        std::unique_ptr<ModelBackend::Cache> gpuScratch = gpu_ ? gpu_->makeCache(n) : nullptr;
        std::vector<float> states(gpu_ ? size_t(std::min(chunk, n) * d) : 0);
        for (int64_t begin = 0; begin < n; begin += chunk) {
            const int64_t count = std::min(chunk, n - begin);
            const std::span<const int32_t> slice = tokens.subspan(size_t(begin), size_t(count));
            if (gpu_) {
                gpu_->run(slice, begin, *gpuScratch, false, false);
                gpu_->readStates(count, states.data());
            } else {
                runChunk(slice, false, scratchCache);
            }
            // Read right after each chunk, because the next one overwrites the same rows.
            const float* zH = gpu_ ? states.data() : buf_->zH.data();
            for (int64_t r = 0; r < count; ++r)
                if (begin + r >= 1 || n == 1)
                    for (int64_t k = 0; k < d; ++k)
                        sum[size_t(k)] += zH[r * d + k];
            // Every chunk overwrites `last`, so what remains is the final row of the final chunk.
            std::copy(zH + (count - 1) * d, zH + count * d, last.begin());
        }
    }
    const double divisor = n > 2 ? double(n - 1) : 1.0;
    HiddenStates states{std::move(last), std::vector<float>(size_t(d))};
    for (int64_t k = 0; k < d; ++k)
        states.mean[size_t(k)] = float(sum[size_t(k)] / divisor);
    return states;
}

bool HrmTextModel::evaluate(std::span<const int32_t> tokens)
{
    if (!gpu_)
        return false;
    // Checked ahead of the release, so that refused tokens do not cost the cached sequence.
    checkRun(tokens, 0);
    releaseCache();
    forward(tokens, false);
    return true;
}

std::vector<float> HrmTextModel::forwardForProbe(std::span<const int32_t> tokens)
{
    checkRun(tokens, 0);
    releaseCache();
    return forward(tokens, false);
}

// Both caches go together: cache_ holds the length that says how many rows of gpuCache_ count, so
// releasing one alone would leave them out of step.
void HrmTextModel::releaseCache()
{
    cache_.release();
    if (gpuCache_)
        gpuCache_->release();
}

void HrmTextModel::logits(int64_t begin, int64_t end, int64_t last, float* into)
{
    if (!gpu_)
        return;
    // Converts absolute rows to rows of the last chunk, whose start is (last - 1) / 256 × 256. For
    // 600 tokens that is 512, so row 590 becomes 78. The -1 matters on exact multiples: 512 tokens
    // end in the chunk that starts at 256.
    gpu_->rowLogits(begin - (last - 1) / chunk * chunk, end - begin, into);
}

int64_t HrmTextModel::cacheBytes() const
{
    if (gpuCache_)
        return gpuCache_->bytes();
    // Four bytes per element: a two-byte key and a two-byte value. It counts the allocated
    // capacity, not the filled length; 16 slots of 512 rows and 1024 values take 32 MiB.
    return cache_.capacity() * cache_.width() * cache_.slots() * 4;
}

WeightFormat HrmTextModel::weightFormat() const
{
    return gpu_ ? gpu_->format() : WeightFormat::bf16;
}

QString HrmTextModel::backendName() const
{
    return gpu_ ? gpu_->name() : QStringLiteral("CPU, BF16 weights");
}

// Valid only straight after a CPU pass of `rows` tokens, whose states are still in zH. Projecting
// just the last row avoids a vocabulary-wide product for each of the others.
std::vector<float> HrmTextModel::lastLogits(int64_t rows)
{
    std::vector<float> logits(size_t(config_.vocabSize), 0.0f);
    linearPortable(lmHead_, buf_->zH.data() + (rows - 1) * config_.hiddenSize, 1, logits.data(), *scratch_);
    return logits;
}

// ---- The CPU pass ----

void HrmTextModel::ensureRows(int64_t rows)
{
    if (bufferRows_ >= rows)
        return;
    const int64_t d = config_.hiddenSize;
    const int64_t m = config_.intermediateSize;
    const int64_t w = config_.heads * config_.headDim;
    scratch_.reset();
    buf_.reset();
    scratch_ = std::make_unique<LinearScratch>(rows, std::max({d, m, w}), std::max(4 * w * d, 2 * d * m));
    buf_ = std::make_unique<Buffers>(rows, d, w, m);
    bufferRows_ = rows;
}

void HrmTextModel::runChunk(std::span<const int32_t> tokens, bool prefix, KVCache& cache)
{
    if (faultIn_)
        faultIn_->stop();
    const int64_t n = int64_t(tokens.size());
    const int64_t d = config_.hiddenSize;
    const int64_t P = config_.layersPerStack;
    const int64_t Lc = config_.lowCycles;
    const float eps = config_.rmsNormEps;
    const int64_t start = cache.length();
    // Must precede the layers: growing replaces the slot buffers, and attention works through raw
    // pointers into them.
    cache.reserve(start + n);
    ensureRows(n);
    // 0 means causal, where each row sees the positions up to its own; otherwise it is the number
    // of positions that every row sees.
    const int64_t all = prefix ? start + n : 0;
    Buffers& b = *buf_;

    for (int64_t r = 0; r < n; ++r) {
        const uint16_t* row = embed_.row(tokens[size_t(r)]);
        for (int64_t k = 0; k < d; ++k)
            b.zH[size_t(r * d + k)] = config_.embeddingScale * BFloat16::toFloat(row[k]);
        // The low state restarts from the same vector for every token and every block; only keys
        // and values carry over from earlier tokens.
        std::copy(zLInit_.begin(), zLInit_.end(), b.zL.begin() + r * d);
    }

    const auto addInto = [&](const std::vector<float>& x, const std::vector<float>& y) {
        forElements(n * d, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i)
                b.input[size_t(i)] = x[size_t(i)] + y[size_t(i)];
        });
    };
    const auto normalizeInto = [&](std::vector<float>& state) {
        forRows(n, [&](int64_t begin, int64_t end) {
            for (int64_t r = begin; r < end; ++r)
                rmsNormalize(b.input.data() + r * d, state.data() + r * d, d, eps);
        });
    };
    for (int64_t h = 0; h < config_.highCycles; ++h) {
        // The same weights run several times on different activations, so each run needs its own
        // slot. With 4 layers and 2 low cycles, high cycle 1 starts at slot 12: the low runs use
        // 12 to 15 and 16 to 19, the high run 20 to 23.
        const int64_t firstSlot = h * P * (Lc + 1);
        for (int64_t l = 0; l < Lc; ++l) {
            // Each low cycle starts from the sum of both states and replaces only zL; the high
            // step below does the same for zH. The normalisation after each stack keeps the states
            // from growing from cycle to cycle.
            addInto(b.zL, b.zH);
            for (int64_t i = 0; i < P; ++i)
                runLayer(lowStack_[size_t(i)], b.input.data(), n, start, firstSlot + l * P + i, all, cache);
            normalizeInto(b.zL);
        }
        addInto(b.zH, b.zL);
        for (int64_t i = 0; i < P; ++i)
            runLayer(highStack_[size_t(i)], b.input.data(), n, start, firstSlot + Lc * P + i, all, cache);
        normalizeInto(b.zH);
    }
    // Moved only after the last layer, because every layer of the block writes its rows from the
    // same start.
    cache.length_ = start + n;
}

// Applies attention and then the gated feed-forward step, each to a normalised copy of x and each
// added back to x. The second normalisation has to follow the first addition, since the
// feed-forward step reads the row with attention already included.
void HrmTextModel::runLayer(const Layer& layer, float* x, int64_t n, int64_t start, int64_t slot, int64_t all, KVCache& cache)
{
    const int64_t d = config_.hiddenSize;
    const int64_t m = config_.intermediateSize;
    const float eps = config_.rmsNormEps;
    Buffers& b = *buf_;
    const auto normalize = [&] {
        forRows(n, [&](int64_t begin, int64_t end) {
            for (int64_t r = begin; r < end; ++r)
                rmsNormalize(x + r * d, b.normed.data() + r * d, d, eps);
        });
    };
    const auto addProjection = [&] {
        forElements(n * d, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i)
                x[i] += b.proj[size_t(i)];
        });
    };

    normalize();
    linear(layer.gqkv, b.normed.data(), n, b.fused.data(), *scratch_);
    attention(n, start, slot, all, cache);
    linear(layer.out, b.attn.data(), n, b.proj.data(), *scratch_);
    addProjection();

    normalize();
    linear(layer.gateUp, b.normed.data(), n, b.gateUp.data(), *scratch_);
    forElements(n * m, [&](int64_t begin, int64_t end) {
        // A range can start inside a row, and gateUp rows are twice as long as act rows, so each
        // piece is mapped through its row. With m = 1000, the range 1024 to 2048 covers elements
        // 24 to 999 of row 1 and then 0 to 47 of row 2.
        for (int64_t i = begin; i < end;) {
            const int64_t r = i / m;
            const int64_t rowEnd = std::min(end, (r + 1) * m);
            const float* gate = b.gateUp.data() + r * 2 * m;
            const float* up = gate + m;
            float* act = b.act.data() + r * m;
            for (int64_t j = i - r * m; j < rowEnd - r * m; ++j)
                act[j] = up[j] * (gate[j] * sigmoid(gate[j]));
            i = rowEnd;
        }
    });
    linear(layer.down, b.act.data(), n, b.proj.data(), *scratch_);
    addProjection();
}

void HrmTextModel::attention(int64_t n, int64_t start, int64_t slot, int64_t all, KVCache& cache)
{
    const int64_t H = config_.heads;
    const int64_t D = config_.headDim;
    const int64_t w = H * D;
    const int64_t half = D / 2;
    Buffers& b = *buf_;
    uint16_t* keys = cache.keys(slot);
    uint16_t* values = cache.values(slot);

    // Every key and value of the chunk is in the cache before any row attends,
    // so that prefix rows can see the rows after them.
    forRows(n, [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r) {
            // Absolute position, so a token gets the same rotation and the same cache row however
            // the sequence was split into blocks.
            const int64_t p = start + r;
            const float* cosines = ropeCos_.data() + p * half;
            const float* sines = ropeSin_.data() + p * half;
            const float* fused = b.fused.data() + r * 4 * w;
            for (int64_t h = 0; h < H; ++h) {
                const float* query = fused + w + h * D;
                const float* key = fused + 2 * w + h * D;
                float* rotated = b.q.data() + r * w + h * D;
                uint16_t* keyRow = keys + p * w + h * D;
                for (int64_t j = 0; j < half; ++j) {
                    const float c = cosines[j];
                    const float s = sines[j];
                    // Rotates the pair (j, j + half) by the position's angle: (1, 0) becomes (cos,
                    // sin). Keys are turned the same way before they are stored, so cached ones
                    // are never rotated again; values carry no position and are stored as they
                    // are.
                    rotated[j] = query[j] * c - query[j + half] * s;
                    rotated[j + half] = query[j + half] * c + query[j] * s;
                    keyRow[j] = BFloat16::fromFloat(key[j] * c - key[j + half] * s);
                    keyRow[j + half] = BFloat16::fromFloat(key[j + half] * c + key[j] * s);
                }
            }
            const float* value = fused + 3 * w;
            for (int64_t k = 0; k < w; ++k)
                values[p * w + k] = BFloat16::fromFloat(value[k]);
        }
    });

    const float scale = 1.0f / std::sqrt(float(D));
    const int64_t vectors = D / (2 * kLanes); // head sizes are multiples of 16
    // A few rows are attended one by one, each split over the workers by position. In a causal run
    // with 100 cached positions, row 0 sees 101 and row 1 sees 102.
    if (n < 4) {
        for (int64_t r = 0; r < n; ++r)
            attendRow(r, all > 0 ? all : start + r + 1, slot, cache);
        return;
    }
    // Each unit is one head of up to four consecutive rows, so that every cached
    // key and value read serves four rows.
    constexpr int64_t group = 4;
    // Rounded up: 10 rows make 3 groups, the last with 2 rows.
    const int64_t groups = (n + group - 1) / group;
    const AttentionLoops::GroupJob job{b.q.data(), b.fused.data(), b.attn.data(), keys, values, w, D, start, all, scale};
    const auto attendGroup = AttentionLoops::inUse().group;
    const auto units = [&](int64_t begin, int64_t end) {
        // Allocated per range, so workers do not share them, and sized for the row that sees the
        // most positions.
        std::vector<float> scores(static_cast<size_t>(group * (all > 0 ? all : start + n)));
        FloatsArray split(static_cast<size_t>(group * 4 * vectors));
        for (int64_t u = begin; u < end; ++u) {
            // Last rows first: they see the most keys, and the threads that
            // take them early leave only short units for the end.
            const int64_t first = (groups - 1 - u / H) * group;
            attendGroup(job, u % H, first, std::min(group, n - first), scores.data(), split.data());
        }
    };
    parallelRanges(H * groups, 1, units, 16);
}

// One row against many cached positions, as in token-by-token generation.
// Split by head, each worker would read a narrow slice of every cached row, page
// after page; split by position, each streams whole rows. Every part keeps its
// own softmax maximum and sum, merged at the end.
void HrmTextModel::attendRow(int64_t r, int64_t visible, int64_t slot, KVCache& cache)
{
    const int64_t H = config_.heads;
    const int64_t D = config_.headDim;
    const int64_t w = H * D;
    const int64_t vectors = D / (2 * kLanes);
    const float scale = 1.0f / std::sqrt(float(D));
    const uint16_t* keys = cache.keys(slot);
    const uint16_t* values = cache.values(slot);
    Buffers& b = *buf_;

    // A fixed split, not one by worker count, so that results are the same on
    // every machine; parts short enough that every worker has some even early on.
    constexpr int64_t shortestPart = 16;
    constexpr int64_t mostParts = 64;
    // 1000 visible positions ask for 62 parts, which rounds the length up to 17, and 59 such parts
    // already cover them. The count is therefore derived again from the length; keeping 62 would
    // start parts past the end.
    const int64_t wanted = std::clamp<int64_t>(visible / shortestPart, 1, mostParts);
    const int64_t partLength = (visible + wanted - 1) / wanted;
    const int64_t parts = (visible + partLength - 1) / partLength;
    // Per part and head: the maximum, the sum, the even and odd output halves.
    const int64_t partStride = H * (2 + 2 * vectors);
    b.query.resize(size_t(2 * vectors * H));
    b.partials.resize(size_t(parts * partStride));
    // Resized on each call, as the number of visible positions grows with the sequence.
    b.scores.resize(size_t(H * visible));
    for (int64_t h = 0; h < H; ++h)
        AttentionLoops::splitQuery<AttentionLoops::Plain>(b.q.data() + r * w + h * D, scale, &b.query[size_t(2 * vectors * h)],
            &b.query[size_t(2 * vectors * h + vectors)], vectors);

    const AttentionLoops::RowJob job{keys, values, b.query.data(), b.scores.data(), w, D, H, visible};
    const auto attendPart = AttentionLoops::inUse().part;
    parallelRanges(parts, 1, [&](int64_t firstPart, int64_t endPart) {
        for (int64_t part = firstPart; part < endPart; ++part)
            attendPart(job, part * partLength, std::min(visible, (part + 1) * partLength),
                b.partials.data() + part * partStride);
    });

    FloatsArray& merged = b.query; // the split queries are no longer needed
    for (int64_t h = 0; h < H; ++h) {
        float top = -INFINITY;
        for (int64_t part = 0; part < parts; ++part)
            top = std::max(top, b.partials[size_t(part * partStride + h * (2 + 2 * vectors))][0]);
        float total = 0;
        Floats* even = &merged[size_t(2 * vectors * h)];
        Floats* odd = even + vectors;
        // Cleared first, because this storage still holds the split queries.
        std::fill(even, odd + vectors, Floats{});
        for (int64_t part = 0; part < parts; ++part) {
            const Floats* head = &b.partials[size_t(part * partStride + h * (2 + 2 * vectors))];
            // Each part's sums are relative to its own maximum, so they are rescaled to the
            // overall one before adding. With part maxima 3 and 5 the factors are e^-2, about
            // 0.135, and 1; no factor exceeds 1, so the exponential cannot overflow.
            const float factor = std::exp(head[0][0] - top);
            total += head[1][0] * factor;
            for (int64_t v = 0; v < vectors; ++v) {
                even[v] += factor * head[2 + v];
                odd[v] += factor * head[2 + vectors + v];
            }
        }
        const float inverse = 1.0f / total;
        // Runs through both halves in one loop, since the odd half directly follows the even one.
        for (int64_t v = 0; v < 2 * vectors; ++v)
            even[v] *= inverse;
        // The gate is the first quarter of the row's fused projection, at the same head offset as
        // the output.
        AttentionLoops::writeGated<AttentionLoops::Plain>(even, odd, b.fused.data() + r * 4 * w + h * D, b.attn.data() + r * w + h * D, vectors);
    }
}
