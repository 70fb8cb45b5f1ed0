/*
 * Runs one libswresample context for one input format: the constructor checks the input, sets an
 * averaging matrix and starts the filter, and both push and flush then go through convert, which
 * writes into scratch_. push starts scratch_ over and makes one call, while flush keeps appending
 * until the filter gives nothing more. A negative code from the library ends up in fail, which
 * throws it as a Failure.
 */
#include "speech/SpeechResampler.h"

#include "speech/SpeechAudio.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <string>

// Format values are cast straight to AVSampleFormat, so reordering either enum would misread the
// audio; these checks pin the first, the last and both float formats.
static_assert(int(SpeechResampler::Format::u8) == AV_SAMPLE_FMT_U8 && int(SpeechResampler::Format::flt) == AV_SAMPLE_FMT_FLT
              && int(SpeechResampler::Format::fltp) == AV_SAMPLE_FMT_FLTP
              && int(SpeechResampler::Format::s64p) == AV_SAMPLE_FMT_S64P);

struct SpeechResampler::Context {
    SwrContext* swr = nullptr;
    // swr_free accepts a null context, so this also holds when the constructor throws before one
    // is allocated.
    ~Context() { swr_free(&swr); }
};

namespace {

[[noreturn]] void fail(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    throw SpeechResampler::Failure(text);
}

} // namespace

SpeechResampler::SpeechResampler(Input input)
    : input_(input)
    , context_(std::make_unique<Context>())
{
    const int channels = input.channels;
    if (channels < 1 || channels > maxChannels || input.rate <= 0 || input.rate > maxRate || int(input.format) < 0
        || int(input.format) > int(Format::s64p))
        throw std::invalid_argument("no audio format to resample");
    // The mean is taken by our own matrix, so the layout only has to count the channels.
    AVChannelLayout in {};
    av_channel_layout_default(&in, channels);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    int code = swr_alloc_set_opts2(&context_->swr, &mono, AV_SAMPLE_FMT_FLT, SpeechAudio::sampleRate, &in,
                                   AVSampleFormat(input.format), input.rate, 0, nullptr);
    // Released before the check, so a throw leaves no layout behind.
    av_channel_layout_uninit(&in);
    if (code < 0)
        fail(code);
    // The default down-mix adds stereo at -3 dB, which takes dual mono past full scale.
    const std::vector<double> mean(size_t(channels), 1.0 / channels);
    // The matrix has to be in place before swr_init. Stereo weighs each channel 0.5, so 0.8 and
    // 0.4 give 0.6.
    if ((code = swr_set_matrix(context_->swr, mean.data(), channels)) < 0 || (code = swr_init(context_->swr)) < 0)
        fail(code);
}

SpeechResampler::~SpeechResampler() = default;

bool SpeechResampler::isPlanar(Format format) { return av_sample_fmt_is_planar(AVSampleFormat(format)) != 0; }

int SpeechResampler::frameBytes() const
{
    return av_get_bytes_per_sample(AVSampleFormat(input_.format)) * input_.channels;
}

std::span<const float> SpeechResampler::push(const uint8_t* const* planes, int frames)
{
    scratch_.clear();
    // Without frames the library is not called, as a null input would tell it to flush.
    if (frames > 0)
        convert(planes, frames, 0);
    return scratch_;
}

std::span<const float> SpeechResampler::push(std::span<const std::byte> interleaved)
{
    if (isPlanar(input_.format))
        throw std::invalid_argument("planar audio given as one buffer");
    const auto* data = reinterpret_cast<const uint8_t*>(interleaved.data());
    // Whole frames only: 10 bytes of 16-bit stereo are 2 frames of 4 bytes. The cap is applied
    // before the cast, so the count fits an int.
    return push(&data, int(std::min<size_t>(interleaved.size() / size_t(frameBytes()), size_t(INT32_MAX))));
}

std::span<const float> SpeechResampler::flush()
{
    scratch_.clear();
    // Each round writes at the current end of scratch_; convert trims to what was made, so 0 ends
    // the loop without leaving padding.
    while (convert(nullptr, 0, scratch_.size()) > 0) { }
    return scratch_;
}

// Appends to scratch_ from `at`; returns the number of samples made.
int SpeechResampler::convert(const uint8_t* const* planes, int frames, size_t at)
{
    // An upper bound that counts what the filter has buffered, so the buffer is sized by it first
    // and cut to the real count afterwards. At least one sample of room keeps the output pointer
    // valid.
    const int room = swr_get_out_samples(context_->swr, frames);
    if (room < 0)
        fail(room);
    scratch_.resize(at + size_t(std::max(room, 1)));
    auto* out = reinterpret_cast<uint8_t*>(scratch_.data() + at);
    const int made = swr_convert(context_->swr, &out, std::max(room, 1), const_cast<const uint8_t**>(planes), frames);
    if (made < 0)
        fail(made);
    scratch_.resize(at + size_t(made));
    return made;
}
