/*
 * Picks the next token id from one row of logits. The repetition penalty is first written into the
 * row; then either the highest logit wins, or the row is narrowed to its k best, turned into
 * probabilities, cut by top-p and drawn from. The candidates must stay in descending order,
 * because the softmax takes the first as its maximum and the top-p cut drops the tail. Between
 * calls only the 64-bit generator state changes, and a greedy choice leaves it alone.
 */
#include "assistant/Sampler.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

namespace {

void penalise(std::span<float> logits, std::span<const int32_t> recent, float penalty, int64_t window)
{
    if (window >= 1 && int64_t(recent.size()) > window)
        recent = recent.last(size_t(window));
    std::unordered_set<int32_t> seen;
    for (int32_t id : recent) {
        // Ids outside the row are passed over, and a repeated id is penalised once however often
        // it occurs.
        if (id < 0 || size_t(id) >= logits.size() || !seen.insert(id).second)
            continue;
        float& l = logits[size_t(id)];
        // For a penalty above 1 both branches lower the logit: with 2, a logit of 3 becomes 1.5
        // and one of -3 becomes -6. Dividing the negative one would raise it.
        l = l > 0 ? l / penalty : l * penalty;
    }
}

int32_t greedy(std::span<const float> logits)
{
    size_t best = 0;
    for (size_t i = 1; i < logits.size(); ++i)
        if (logits[i] > logits[best])
            best = i;
    return int32_t(best);
}

struct Candidate {
    float logit;
    int32_t id;
};

// One pass in index order; among equal logits the lower id stays ahead.
std::vector<Candidate> topK(std::span<const float> logits, size_t k)
{
    // Inserting into a list of all the vocabulary would cost n² steps per
    // token; a stable sort gives the same list (ties keep the lower id ahead).
    if (k > 256) {
        std::vector<Candidate> all(logits.size());
        for (size_t i = 0; i < logits.size(); ++i)
            all[i] = {logits[i], int32_t(i)};
        // A NaN compares false with everything, which breaks the ordering std::stable_sort
        // requires, so it is ranked as infinity.
        const auto key = [](float l) { return std::isnan(l) ? INFINITY : l; };
        std::stable_sort(all.begin(), all.end(),
                         [&](const Candidate& a, const Candidate& b) { return key(a.logit) > key(b.logit); });
        all.resize(std::min(k, all.size()));
        return all;
    }
    std::vector<Candidate> list;
    list.reserve(k + 1);
    for (size_t i = 0; i < logits.size(); ++i) {
        const float l = logits[i];
        // Once the list is full, a logit that only equals the last entry is passed over too, so
        // the lower id keeps its place.
        if (list.size() == k && !(l > list.back().logit))
            continue;
        size_t at = list.size();
        while (at > 0 && !(list[at - 1].logit >= l))
            --at;
        list.insert(list.begin() + ptrdiff_t(at), Candidate{l, int32_t(i)});
        if (list.size() > k)
            list.pop_back();
    }
    return list;
}

} // namespace

Sampler::Sampler(const GenerationSettings& settings)
    : settings_(settings)
    , state_(settings.seed ? *settings.seed : QRandomGenerator::system()->generate64())
{
}

uint64_t Sampler::next(uint64_t& state)
{
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int32_t Sampler::sample(std::span<float> logits, std::span<const int32_t> recent)
{
    if (settings_.repetitionPenalty != 1.0f)
        penalise(logits, recent, settings_.repetitionPenalty, settings_.repetitionWindow);
    if (settings_.temperature <= 0)
        return greedy(logits);

    const size_t n = logits.size();
    size_t k = settings_.topK > 0 && uint64_t(settings_.topK) <= n ? size_t(settings_.topK) : n;
    k = std::max<size_t>(k, 1);
    std::vector<Candidate> candidates = topK(logits, k);

    std::vector<float> p(candidates.size());
    float sum = 0;
    for (size_t j = 0; j < candidates.size(); ++j) {
        // Subtracting the largest logit keeps finite exponents at or below 0, so exp cannot
        // overflow and the first weight is 1. Logits 2 and 1 at temperature 0.5 give weights 1 and
        // 0.135, or about 0.88 and 0.12 once divided by the sum.
        p[j] = std::exp((candidates[j].logit - candidates[0].logit) / settings_.temperature);
        sum += p[j];
    }
    for (float& v : p)
        v /= sum;

    size_t kept = p.size();
    if (settings_.topP < 1) {
        float running = 0;
        for (size_t j = 0; j < p.size(); ++j) {
            running += p[j];
            // The candidate that reaches topP is itself kept, so at least one remains: 0.5, 0.3,
            // 0.2 with topP 0.7 keeps two. If rounding holds the total below topP, all stay.
            if (running >= settings_.topP) {
                kept = j + 1;
                break;
            }
        }
    }
    // The kept probabilities are not scaled back to 1; the draw is scaled down to their sum
    // instead.
    float mass = 0;
    for (size_t j = 0; j < kept; ++j)
        mass += p[j];

    // The upper 53 bits times 2^-53 give a double from 0 up to but not including 1.
    const double u = double(next(state_) >> 11) * 0x1.0p-53;
    float r = mass * float(u);
    // Walks the kept shares until the draw is used up: with shares 0.5 and 0.3 and u 0.75, r goes
    // 0.6, 0.1, -0.2 and the second is chosen. Rounding may leave r above 0 at the end, and then
    // the last kept candidate is the answer.
    for (size_t j = 0; j < kept; ++j) {
        r -= p[j];
        if (r <= 0)
            return candidates[j].id;
    }
    // No logits at all leave no candidate; answer 0 as the greedy choice does.
    return kept > 0 ? candidates[kept - 1].id : 0;
}
