#include "speech/SpeechAudio.h"

#include "base/QuorinError.h"
#include "speech/SpeechResampler.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// Only local files, and only the demuxers of the recordings we accept: a
// playlist or a concat script must not make FFmpeg read another file or address.
constexpr const char* formatWhitelist = "wav,aiff,caf,mp3,flac,aac,mov";
constexpr int maxChannels = SpeechResampler::maxChannels;

struct FormatClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

QString reasonOf(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

QString durationText(int64_t seconds)
{
    const auto count = [](int64_t n, const char* unit) {
        return QString::number(n) + u' ' + QLatin1String(unit) + (n == 1 ? u""_s : u"s"_s);
    };
    if (seconds % 3600 == 0)
        return count(seconds / 3600, "hour");
    if (seconds % 60 == 0)
        return count(seconds / 60, "minute");
    return count(seconds, "second");
}

// FFmpeg writes its own diagnostics to standard error; ours are the errors we throw.
void silenceLibraryLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Refuses what no recording has, before a filter is built for it. A rate or
// channel count of zero means the probe took some text for audio: the path alone.
void checkFormat(const QString& path, int rate, int channels)
{
    if (rate <= 0 || channels < 1)
        throw QuorinError::fileUnreadable(path);
    if (rate > SpeechResampler::maxRate)
        throw QuorinError::fileUnreadable(path + u" (unsupported sample rate "_s + QString::number(rate) + u" Hz)"_s);
    if (channels > maxChannels)
        throw QuorinError::fileUnreadable(path + u" (unsupported channel count "_s + QString::number(channels) + u')');
}

// Appends 16 kHz samples to the result, refusing to grow past the limit.
class Output {
public:
    Output(const QString& path, int64_t maxSeconds)
        : path_(path)
        , maxSeconds_(std::clamp<int64_t>(maxSeconds, 0, std::numeric_limits<int64_t>::max() / SpeechAudio::sampleRate))
        , limit_(maxSeconds_ * SpeechAudio::sampleRate)
    {
    }

    int64_t limit() const { return limit_; }

    void reserve(int64_t samples) { samples_.reserve(size_t(std::clamp<int64_t>(samples, 0, limit_))); }

    int64_t maxSeconds() const { return maxSeconds_; }

    // Throws when count more samples would pass the limit.
    void checkRoom(int64_t count) const
    {
        if (count > limit_ - int64_t(samples_.size()))
            refuse();
    }

    [[noreturn]] void refuse() const
    {
        throw QuorinError::fileUnreadable(path_ + u" (longer than "_s + durationText(maxSeconds_) + u')');
    }

    void append(const float* data, int64_t count)
    {
        checkRoom(count);
        const size_t at = samples_.size();
        samples_.insert(samples_.end(), data, data + count);
        // A NaN would spread through every feature frame of its piece.
        for (size_t i = at; i < samples_.size(); ++i)
            if (!std::isfinite(samples_[i]))
                samples_[i] = 0.0f;
    }

    std::vector<float> take()
    {
        // A header that promised far more than the file held leaves unused room.
        if (samples_.capacity() - samples_.size() > samples_.size() / 8 + size_t(SpeechAudio::sampleRate))
            samples_.shrink_to_fit();
        return std::move(samples_);
    }

private:
    QString path_;
    int64_t maxSeconds_;
    int64_t limit_;
    std::vector<float> samples_;
};

// Feeds decoded frames through the stream resampler; a new one when the
// stream changes its format.
class Resampler {
public:
    Resampler(const QString& path, Output& output)
        : path_(path)
        , output_(output)
    {
    }

    void push(const AVFrame& frame)
    {
        const SpeechResampler::Input input {frame.sample_rate, frame.ch_layout.nb_channels,
                                            SpeechResampler::Format(frame.format)};
        if (!resampler_ || resampler_->input() != input) {
            finish();
            open(input);
        }
        append([&] { return resampler_->push(frame.extended_data, frame.nb_samples); });
    }

    // Hands over what the filter still holds.
    void finish()
    {
        if (resampler_)
            append([&] { return resampler_->flush(); });
        resampler_.reset();
    }

private:
    void open(const SpeechResampler::Input& input)
    {
        checkFormat(path_, input.rate, input.channels);
        try {
            resampler_ = std::make_unique<SpeechResampler>(input);
        } catch (const std::invalid_argument&) {
            throw QuorinError::fileUnreadable(path_);
        } catch (const SpeechResampler::Failure& failure) {
            throw QuorinError::fileUnreadable(path_ + u" ("_s + QString::fromUtf8(failure.what()) + u')');
        }
    }

    template <typename Convert>
    void append(Convert convert)
    {
        std::span<const float> samples;
        try {
            samples = convert();
        } catch (const SpeechResampler::Failure& failure) {
            throw QuorinError::fileUnreadable(path_ + u" ("_s + QString::fromUtf8(failure.what()) + u')');
        }
        output_.append(samples.data(), int64_t(samples.size()));
    }

    QString path_;
    Output& output_;
    std::unique_ptr<SpeechResampler> resampler_;
};

// One decoding of the best audio stream of a file.
class Decoding {
public:
    Decoding(const QString& path, int64_t maxSeconds)
        : path_(path)
        , output_(path, maxSeconds)
        , resampler_(path, output_)
    {
        open();
        findStream();
        openDecoder();
    }

    std::vector<float> run()
    {
        std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet || !frame_)
            fail(AVERROR(ENOMEM));
        for (;;) {
            const int code = av_read_frame(format_.get(), packet.get());
            if (code == AVERROR_EOF)
                break;
            if (code < 0)
                fail(code);
            if (packet->stream_index == stream_)
                decode(packet.get());
            av_packet_unref(packet.get());
        }
        decode(nullptr);
        resampler_.finish();
        return output_.take();
    }

private:
    [[noreturn]] void fail(int code) const { throw QuorinError::fileUnreadable(path_ + u" ("_s + reasonOf(code) + u')'); }

    void open()
    {
        const QFileInfo info(path_);
        if (!info.isFile())
            throw QuorinError::fileUnreadable(path_);
        // The file protocol named outright, so that a colon in the name is no protocol.
        const QByteArray url = "file:" + QFile::encodeName(info.absoluteFilePath());
        AVDictionary* options = nullptr;
        const bool restricted = av_dict_set(&options, "protocol_whitelist", "file", 0) >= 0
            && av_dict_set(&options, "format_whitelist", formatWhitelist, 0) >= 0;
        AVFormatContext* context = nullptr;
        const int code = restricted ? avformat_open_input(&context, url.constData(), nullptr, &options) : AVERROR(ENOMEM);
        av_dict_free(&options);
        if (!restricted)
            fail(code);
        if (code < 0)
            throw QuorinError::fileUnreadable(path_);
        format_.reset(context);
        fileSize_ = info.size();
    }

    void findStream()
    {
        if (avformat_find_stream_info(format_.get(), nullptr) < 0)
            throw QuorinError::fileUnreadable(path_);
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream_ < 0 || !codec)
            throw QuorinError::fileUnreadable(path_);
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (int(i) != stream_)
                format_->streams[i]->discard = AVDISCARD_ALL;
        codec_ = codec;
    }

    void openDecoder()
    {
        const AVStream* stream = format_->streams[stream_];
        const AVCodecParameters* parameters = stream->codecpar;
        checkFormat(path_, parameters->sample_rate, parameters->ch_layout.nb_channels);
        decoder_.reset(avcodec_alloc_context3(codec_));
        if (!decoder_)
            fail(AVERROR(ENOMEM));
        if (avcodec_parameters_to_context(decoder_.get(), parameters) < 0
            || avcodec_open2(decoder_.get(), codec_, nullptr) < 0)
            throw QuorinError::fileUnreadable(path_);
        reserveForDuration(*stream);
    }

    // Room for what the header announces, so that a long file is not copied
    // as it grows; the announcement is trusted no further than the file's
    // size makes plausible, and the limit holds whatever it says.
    void reserveForDuration(const AVStream& stream)
    {
        double seconds = 0;
        if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
            seconds = double(stream.duration) * av_q2d(stream.time_base);
        else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
            seconds = double(format_->duration) / AV_TIME_BASE;
        // A hostile time base can make it anything.
        if (!std::isfinite(seconds) || seconds < 0)
            seconds = 0;
        // A length the container states (not one guessed from the bit rate)
        // refuses a long file before hours of it are decoded; a second of
        // slack for rounding in headers.
        if (format_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE
            && seconds > double(output_.maxSeconds()) + 1)
            output_.refuse();
        const double announced = seconds * SpeechAudio::sampleRate * 1.02 + SpeechAudio::sampleRate;
        const double plausible = 8.0 * double(fileSize_);
        output_.reserve(int64_t(std::min({announced, plausible, double(output_.limit())})));
    }

    // Decodes one packet, or drains the decoder when packet is null.
    void decode(const AVPacket* packet)
    {
        int code = avcodec_send_packet(decoder_.get(), packet);
        // A damaged packet costs its own samples only.
        if (code == AVERROR_INVALIDDATA)
            return;
        if (code < 0 && code != AVERROR_EOF)
            fail(code);
        for (;;) {
            code = avcodec_receive_frame(decoder_.get(), frame_.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF || code == AVERROR_INVALIDDATA)
                return;
            if (code < 0)
                fail(code);
            resampler_.push(*frame_);
            av_frame_unref(frame_.get());
        }
    }

    QString path_;
    Output output_;
    Resampler resampler_;
    std::unique_ptr<AVFormatContext, FormatClose> format_;
    std::unique_ptr<AVCodecContext, CodecFree> decoder_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    const AVCodec* codec_ = nullptr;
    int stream_ = -1;
    qint64 fileSize_ = 0;
};

} // namespace

namespace SpeechAudio {

std::vector<float> load(const QString& path, int64_t maxSeconds)
{
    silenceLibraryLog();
    try {
        return Decoding(path, maxSeconds).run();
    } catch (const std::bad_alloc&) {
        throw QuorinError::fileUnreadable(path + u" ("_s + reasonOf(AVERROR(ENOMEM)) + u')');
    }
}

std::vector<float> loadRaw(const QString& path, int64_t maxSeconds)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw QuorinError::fileUnreadable(path);
    if (file.size() % int64_t(sizeof(float)) != 0)
        throw QuorinError::fileUnreadable(path + u" (not a whole number of float32 samples)"_s);
    Output output(path, maxSeconds);
    const int64_t count = file.size() / int64_t(sizeof(float));
    output.checkRoom(count);
    output.reserve(count);
    std::vector<float> chunk(1 << 16);
    for (int64_t done = 0; done < count;) {
        const int64_t n = std::min<int64_t>(count - done, int64_t(chunk.size()));
        const qint64 bytes = n * int64_t(sizeof(float));
        if (file.read(reinterpret_cast<char*>(chunk.data()), bytes) != bytes)
            throw QuorinError::fileUnreadable(path + u" ("_s + file.errorString() + u')');
        qFromLittleEndian<float>(chunk.data(), n, chunk.data());
        output.append(chunk.data(), n);
        done += n;
    }
    return output.take();
}

} // namespace SpeechAudio
