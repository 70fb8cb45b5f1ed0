// Log-mel features: the published Whisper front end, with a direct transform.
#include "speech/SpeechAudio.h"

#include "model/Kernels.h"
#include "speech/SpeechKernelLoops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace SpeechAudio {

namespace {

constexpr int64_t window = 400; // 25 ms
constexpr int64_t hop = 160; // 10 ms
constexpr int64_t bins = window / 2 + 1; // 0 to 8 kHz in steps of 40 Hz
constexpr float powerFloor = 1e-10f;
constexpr float decades = 8.0f;
constexpr float floorLog = -10.0f; // log10 of the floor
constexpr float log10Of2 = 0.30102999566398120f;

// The transform as a product of the windowed frames (frames x 400) with a
// 400 x 416 table: cosines of the bins in columns 0..200, negative sines in
// 208..408, zeros between. It is stored in panels of `lanes` columns, each
// panel's 400 rows one after the other, so that a panel streams from cache.
constexpr int64_t imaginary = 208;
constexpr int64_t columns = 2 * imaginary;
constexpr int64_t lanes = 16;
constexpr int64_t panels = columns / lanes;
static_assert(columns % lanes == 0);
// Frames that share each load of the table.
constexpr int64_t blockFrames = SpeechKernelLoops::kMelBlock;
static_assert(window == SpeechKernelLoops::kMelWindow && columns == SpeechKernelLoops::kMelColumns
              && lanes == SpeechKernelLoops::kMelLanes);
// Frames windowed and transformed together, so their rows stay in cache.
constexpr int64_t batchFrames = 60;
static_assert(batchFrames % blockFrames == 0, "a batch is padded to whole blocks");

struct Tables {
    std::array<float, window> hann;
    std::vector<float> transform; // panels x window x lanes
};

const Tables& tables()
{
    static const Tables built = [] {
        Tables t;
        for (int64_t j = 0; j < window; ++j)
            t.hann[size_t(j)] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(j) / double(window)));
        t.transform.assign(size_t(columns * window), 0.0f);
        const auto at = [&](int64_t row, int64_t column) -> float& {
            return t.transform[size_t(((column / lanes) * window + row) * lanes + column % lanes)];
        };
        for (int64_t k = 0; k < bins; ++k)
            for (int64_t j = 0; j < window; ++j) {
                // The angle from the reduced product keeps large k * j exact.
                const double angle = 2.0 * std::numbers::pi * double((k * j) % window) / double(window);
                at(j, k) = float(std::cos(angle));
                at(j, imaginary + k) = float(-std::sin(angle));
            }
        return t;
    }();
    return built;
}

// The nonzero bins of one band's filter, which covers a few bins only.
struct Band {
    int64_t first = 0;
    int64_t end = 0;
};

std::vector<Band> bandsOf(const std::vector<float>& filters, int64_t mels)
{
    std::vector<Band> bands(static_cast<size_t>(mels));
    for (int64_t m = 0; m < mels; ++m) {
        const float* row = filters.data() + m * bins;
        int64_t first = 0, end = bins;
        while (first < bins && row[first] == 0.0f)
            ++first;
        while (end > first && row[end - 1] == 0.0f)
            --end;
        bands[size_t(m)] = {first, end};
    }
    return bands;
}

class Features {
public:
    Features(std::span<const float> samples, int64_t frames, int64_t mels)
        : frames_(frames)
        , mels_(mels)
        , length_(frames * hop)
        , samples_(samples.first(size_t(std::min<int64_t>(int64_t(samples.size()), length_))))
        , filters_(melFilters(mels))
        , bands_(bandsOf(filters_, mels))
        , out_(size_t(mels * frames))
        , transformBlock_(SpeechKernelLoops::inUse().melBlock)
    {
    }

    std::vector<float> run()
    {
        std::vector<float> rangeMaxima(size_t(frames_), -INFINITY);
        parallelRanges(frames_, 16, [&](int64_t begin, int64_t end) {
            std::vector<float> x(size_t(batchFrames * window)), spectrum(size_t(batchFrames * columns));
            for (int64_t t = begin; t < end; t += batchFrames)
                batch(t, std::min(end, t + batchFrames), x, spectrum, rangeMaxima[size_t(begin)]);
        });
        const float top = *std::max_element(rangeMaxima.begin(), rangeMaxima.end());
        for (float& value : out_)
            value = (std::max(value, top - decades) + 4.0f) * 0.25f;
        return std::move(out_);
    }

private:
    // The padded buffer's sample at i, reflected at both ends without
    // repeating the edge sample.
    float sampleAt(int64_t i) const
    {
        int64_t p = i < 0 ? -i : i;
        if (p >= length_)
            p = 2 * length_ - 2 - p;
        p = std::clamp<int64_t>(p, 0, length_ - 1);
        return p < int64_t(samples_.size()) ? samples_[size_t(p)] : 0.0f;
    }

    void windowed(int64_t t, float* x) const
    {
        const std::array<float, window>& hann = tables().hann;
        const int64_t start = t * hop - window / 2;
        if (start >= 0 && start + window <= int64_t(samples_.size())) {
            const float* s = samples_.data() + start;
            for (int64_t j = 0; j < window; ++j)
                x[j] = s[j] * hann[size_t(j)];
        } else {
            for (int64_t j = 0; j < window; ++j)
                x[j] = sampleAt(start + j) * hann[size_t(j)];
        }
    }

    void batch(int64_t begin, int64_t end, std::vector<float>& x, std::vector<float>& spectrum, float& maximum)
    {
        const int64_t count = end - begin;
        const int64_t padded = (count + blockFrames - 1) / blockFrames * blockFrames;
        for (int64_t f = 0; f < padded; ++f) {
            if (f < count)
                windowed(begin + f, x.data() + f * window);
            else
                std::fill_n(x.data() + f * window, window, 0.0f);
        }
        const float* table = tables().transform.data();
        for (int64_t p = 0; p < panels; ++p)
            for (int64_t f = 0; f < padded; f += blockFrames)
                transformBlock_(x.data() + f * window, table + p * window * lanes,
                               spectrum.data() + f * columns + p * lanes);
        for (int64_t f = 0; f < count; ++f)
            maximum = std::max(maximum, melFrame(begin + f, spectrum.data() + f * columns));
    }

    // Writes frame t's log mel energies and returns the largest.
    float melFrame(int64_t t, const float* spectrum)
    {
        std::array<float, bins> power;
        for (int64_t k = 0; k < bins; ++k)
            power[size_t(k)] = spectrum[k] * spectrum[k] + spectrum[imaginary + k] * spectrum[imaginary + k];
        float maximum = -INFINITY;
        for (int64_t m = 0; m < mels_; ++m) {
            const Band band = bands_[size_t(m)];
            const float* weights = filters_.data() + m * bins;
            float energy = 0.0f;
            for (int64_t k = band.first; k < band.end; ++k)
                energy += weights[k] * power[size_t(k)];
            // Written so that a NaN takes the floor too. log2 is the faster
            // logarithm here, and the same up to rounding.
            const float value = energy > powerFloor ? std::log2(energy) * log10Of2 : floorLog;
            out_[size_t(m * frames_ + t)] = value;
            maximum = std::max(maximum, value);
        }
        return maximum;
    }

    int64_t frames_;
    int64_t mels_;
    int64_t length_; // of the zero-padded buffer
    std::span<const float> samples_; // the part of the input inside it
    std::vector<float> filters_;
    std::vector<Band> bands_;
    std::vector<float> out_;
    void (*transformBlock_)(const float* x, const float* panel, float* out);
};

} // namespace

std::vector<float> melFilters(int64_t mels)
{
    // Slaney's scale: linear below 1 kHz (15 on the scale), logarithmic above;
    // 45.2456... is 8 kHz on it.
    std::vector<double> edges(size_t(mels + 2));
    for (int64_t i = 0; i < mels + 2; ++i) {
        const double m = double(i) * 45.245640471924965 / double(mels + 1);
        edges[size_t(i)] = m < 15.0 ? m * 200.0 / 3.0 : 1000.0 * std::exp((m - 15.0) * 0.06875177742094912);
    }
    std::vector<float> filters(size_t(mels * bins));
    for (int64_t m = 0; m < mels; ++m) {
        const double lower = edges[size_t(m)], centre = edges[size_t(m + 1)], upper = edges[size_t(m + 2)];
        const double area = 2.0 / (upper - lower);
        for (int64_t k = 0; k < bins; ++k) {
            const double f = double(k) * 8000.0 / double(bins - 1);
            const double rising = (f - lower) / (centre - lower);
            const double falling = (upper - f) / (upper - centre);
            filters[size_t(m * bins + k)] = float(area * std::max(0.0, std::min(rising, falling)));
        }
    }
    return filters;
}

std::vector<float> logMel(std::span<const float> samples, int64_t frames, int64_t mels)
{
    if (frames <= 0 || mels <= 0)
        return {};
    return Features(samples, frames, mels).run();
}

int64_t frameCount(int64_t samples)
{
    const int64_t atLeastHalfSecond = std::max<int64_t>(samples, sampleRate / 2);
    const int64_t real = (atLeastHalfSecond + hop - 1) / hop;
    const int64_t wholeSeconds = (real + 99) / 100 * 100;
    return std::min<int64_t>(3000, std::max<int64_t>(200, wholeSeconds));
}

} // namespace SpeechAudio
