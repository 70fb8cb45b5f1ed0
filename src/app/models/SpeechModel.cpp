/*
 * Records speech or decodes an audio file, turns the samples into text in background jobs and
 * posts the outcome back through Background::Home. A dictation goes from toggle through
 * startRecording and finishRecording to transcribe; a file is decoded first and then joins the
 * same transcribe. Both paths use one loader and one stop flag, so a new job is refused while
 * another is under way, and the flag is reset before a job starts.
 */
#include "models/SpeechModel.h"

#include "base/QuorinError.h"
#include "model/ModelStore.h"
#include "models/AppSettings.h"
#include "models/Background.h"
#include "models/ChatModel.h"
#include "models/ErrorText.h"
#include "speech/SpeechAudio.h"

#include <QFileInfo>

// The recognizer's load and the transcriptions take turns on one lock, so a
// transcription queued behind the load waits for it.
struct SpeechLoader {
    // Held through a load and through a whole recognition, so background jobs touch recognize and
    // error one at a time.
    std::mutex turn;
    SpeechModel::RecognizerFactory factory;
    SpeechModel::Recognize recognize;
    std::optional<QString> error;

    // Under turn. Loads once; a failure is kept for the next transcription.
    void ensureLoaded()
    {
        // A kept error also returns early: when the load begun at recording start fails, the
        // transcription that follows reports that failure instead of loading a second time.
        if (recognize || error)
            return;
        try {
            recognize = factory();
        } catch (const std::exception& failure) {
            error = errorText(failure);
        }
    }
};

namespace {
const QString styleKey = QStringLiteral("speechStyle");
}

// With no recorder factory, startRecording ends in its error message, while transcribeFile works
// as usual.
SpeechModel::SpeechModel(QObject* parent) : SpeechModel(&SpeechModel::loadRecognizer, nullptr, parent) {}

SpeechModel::SpeechModel(RecognizerFactory recognizer, RecorderFactory recorder, QObject* parent)
    : QObject(parent), makeRecorder_(std::move(recorder)), loader_(std::make_shared<SpeechLoader>()),
      cancelFlag_(std::make_shared<StopFlag>())
{
    loader_->factory = std::move(recognizer);
    ticker_.setInterval(100);
    connect(&ticker_, &QTimer::timeout, this, [this] {
        // Read from the clock rather than counted in ticks, so late ticks add no drift: 2300 ms
        // gives 2.3 seconds.
        elapsed_ = double(started_.elapsed()) / 1000.0;
        Q_EMIT elapsedChanged();
    });
    phase_ = Phase::of(SpeechModelStore::locate() ? Phase::Kind::available : Phase::Kind::missing);
    style_ = styleFromRawValue(AppSettings::readString(*AppSettings::open(), styleKey).value_or(QString()));
}

// Nothing is awaited on quit: running work sees the stop and its result is dropped.
SpeechModel::~SpeechModel()
{
    cancelFlag_->stop();
    if (recorder_)
        recorder_->stop();
}

QString SpeechModel::busyText()
{
    return tr("Quorin is already listening or writing out a recording. Try again when it has finished.");
}

SpeechModel::Recognize SpeechModel::loadRecognizer()
{
    const std::optional<QString> folder = SpeechModelStore::locate();
    if (!folder)
        throw QuorinError::speechUnavailable(QStringLiteral("hviske-v6 is not downloaded"));
    // Shared because the returned function must be copyable; the recognizer lives as long as some
    // copy of that function.
    auto recognizer = std::make_shared<SpeechRecognizer>(*folder);
    // Warming up here puts the cost into the load, which starts while the user is still speaking.
    recognizer->warmUp();
    return [recognizer](std::span<const float> samples, Style style, const std::function<bool()>& cancel,
                        const std::function<void(double)>& progress) {
        return recognizer->transcribe(samples, style, cancel, progress);
    };
}

void SpeechModel::toggle(Target target, QObject* context, Deliver deliver)
{
    switch (activity_.kind) {
    case Activity::Kind::recording:
        // A press from another screen is ignored: a chat recording is not ended by the note
        // button.
        if (activity_.target == target)
            finishRecording();
        return;
    case Activity::Kind::transcribing:
        return;
    case Activity::Kind::idle:
        // The activity stays idle while a file is transcribed, so the file's progress has to be
        // checked as well.
        if (!fileProgress_)
            startRecording(target, context, std::move(deliver));
        return;
    }
}

void SpeechModel::cancel()
{
    // Only the flag is raised here. The model stays busy until the job's completion callback has
    // run, so no new job can reset the flag while the old one still reads it.
    if (activity_.kind == Activity::Kind::transcribing || (activity_.kind == Activity::Kind::idle && fileProgress_)) {
        cancelFlag_->stop();
        return;
    }
    if (activity_.kind != Activity::Kind::recording)
        return;
    // The samples that stop returns are dropped, which is what discards the recording.
    if (recorder_)
        recorder_->stop();
    recorder_.reset();
    ticker_.stop();
    setLevel(0);
    setActivity(Activity{});
}

void SpeechModel::startRecording(Target target, QObject* context, Deliver deliver)
{
    if (phase_.kind != Phase::Kind::available) {
        setOfferDownload(true);
        return;
    }
    try {
        if (!makeRecorder_)
            throw std::runtime_error(tr("No microphone was found.").toStdString());
        std::unique_ptr<MicrophoneRecorder> recorder = makeRecorder_();
        const Background::Home home(this);
        recorder->start([this, home](float level) { home.post([this, level] {
            // A level posted just before the stop can arrive after it, and would otherwise
            // overwrite the zero set there.
            if (activity_.kind == Activity::Kind::recording)
                setLevel(level);
        }); });
        // Kept only once start has succeeded; after a throw recorder_ is unchanged and the
        // activity is still idle.
        recorder_ = std::move(recorder);
    } catch (const std::exception& failure) {
        setErrorMessage(tr("The microphone could not be started: ") + errorText(failure));
        return;
    }
    deliverContext_ = context;
    deliver_ = std::move(deliver);
    setActivity(Activity{Activity::Kind::recording, target});
    elapsed_ = 0;
    Q_EMIT elapsedChanged();
    started_.start();
    ticker_.start();
    // Loading during the recording shortens the wait afterwards. A transcription that comes too
    // early waits on the loader's lock.
    startLoading();
}

void SpeechModel::finishRecording()
{
    if (activity_.kind != Activity::Kind::recording || !recorder_)
        return;
    // The samples must be taken before the recorder is destroyed on the next line.
    std::vector<float> samples = recorder_->stop();
    recorder_.reset();
    ticker_.stop();
    setLevel(0);
    // 5333 samples are dropped without a message and 5334 go on to the recognizer.
    if (samples.size() < shortestRecording) {
        setActivity(Activity{});
        return;
    }
    setActivity(Activity{Activity::Kind::transcribing, activity_.target});
    cancelFlag_->reset();
    // A cancelled transcription ends here too, and any text the recognizer returns after the stop
    // is delivered like a finished one. If the context has been destroyed, its QPointer is null
    // and the text is dropped.
    transcribe(std::move(samples), {}, [this](const QString& text, const std::optional<QString>& error) {
        setActivity(Activity{});
        if (error)
            setErrorMessage(*error);
        else if (!text.isEmpty() && deliverContext_ && deliver_)
            deliver_(text);
        deliver_ = {};
    });
}

const QSet<QString>& SpeechModel::audioExtensions()
{
    static const QSet<QString> extensions = {
        QStringLiteral("m4a"),  QStringLiteral("mp3"),  QStringLiteral("wav"), QStringLiteral("aiff"),
        QStringLiteral("aif"),  QStringLiteral("aifc"), QStringLiteral("caf"), QStringLiteral("flac"),
        QStringLiteral("aac"),  QStringLiteral("mp4"),  QStringLiteral("m4b"),
    };
    return extensions;
}

void SpeechModel::transcribeFile(const QString& path, QObject* context, FileDone done)
{
    if (phase_.kind != Phase::Kind::available) {
        setOfferDownload(true);
        // Without a model the caller gets a cancellation and no error text, because the download
        // offer is what the user sees. Both refusals call done before this method returns.
        done(FileResult{{}, {}, true});
        return;
    }
    if (isBusy()) {
        done(FileResult{{}, busyText(), false});
        return;
    }
    const QString name = QFileInfo(path).fileName();
    // From here until finish clears it, this value makes isBusy true, which keeps out dictations
    // and other files.
    setFileProgress(FileProgress{name, 0});
    // Reset here, not when decoding ends, so a stop during decoding holds.
    cancelFlag_->reset();
    const QPointer<QObject> receiver(context);
    auto finish = [this, receiver, done](const QString& text, const std::optional<QString>& error) {
        // Cleared before done runs, so done may start the next file at once without being told the
        // model is busy.
        setFileProgress(std::nullopt);
        if (receiver)
            done(FileResult{text, error, false});
    };
    const Background::Home home(this);
    Background::run([this, home, path, name, finish] {
        std::vector<float> samples;
        try {
            samples = SpeechAudio::load(path);
        } catch (const std::exception& failure) {
            home.post([finish, error = errorText(failure)] { finish({}, error); });
            return;
        }
        // Back through home before transcribing, because transcribe reads the model's members. The
        // lambda is mutable so that the samples can be moved on, not copied.
        home.post([this, name, finish, samples = std::move(samples)]() mutable {
            transcribe(std::move(samples), [this, name](double fraction) { setFileProgress(FileProgress{name, fraction}); },
                       finish);
        });
    });
}

void SpeechModel::download()
{
    setPhase(Phase{Phase::Kind::downloading, 0, ChatModel::tr("starting…")});
    Background::run([this, home = Background::Home(this)] {
        try {
            SpeechModelStore::download(SpeechModelStore::downloadDirectory(), [this, home](const ModelStore::Progress& p) {
                home.post([this, fraction = p.fraction(), detail = ChatModel::downloadDetail(p)] {
                    // Progress that arrives after the phase has moved on must not bring the
                    // downloading phase back.
                    if (phase_.kind == Phase::Kind::downloading)
                        setPhase(Phase{Phase::Kind::downloading, fraction, detail});
                });
            });
            home.post([this] {
                setPhase(Phase::of(Phase::Kind::available));
                setOfferDownload(false);
            });
        } catch (const std::exception& failure) {
            home.post([this, error = errorText(failure)] { setPhase(Phase{Phase::Kind::failed, 0, error}); });
        }
    });
}

void SpeechModel::startLoading()
{
    // Captures the loader but not the model, so the load can finish after the model is gone. A
    // failure stays in the loader until a transcription reports it.
    Background::run([loader = loader_] {
        std::lock_guard lock(loader->turn);
        loader->ensureLoaded();
    });
}

void SpeechModel::transcribe(std::vector<float> samples, std::function<void(double)> progress,
                             std::function<void(const QString&, const std::optional<QString>&)> complete)
{
    const Background::Home home(this);
    // Loader, flag and style are captured by value: the job needs no member of the model, and a
    // later setStyle affects only later jobs.
    Background::run([loader = loader_, flag = cancelFlag_, style = style_, home, progress = std::move(progress),
                     complete = std::move(complete), samples = std::move(samples)] {
        std::lock_guard lock(loader->turn);
        loader->ensureLoaded();
        if (loader->error) {
            // Taken, so the next attempt loads again.
            home.post([complete, error = *std::exchange(loader->error, std::nullopt)] { complete({}, error); });
            return;
        }
        const auto report = [home, progress](double fraction) {
            // Dictations pass an empty progress function, so nothing is posted for them.
            if (progress)
                home.post([progress, fraction] { progress(fraction); });
        };
        try {
            const QString text = loader->recognize(samples, style, [flag] { return flag->isStopped(); }, report);
            home.post([complete, text] { complete(text, std::nullopt); });
        } catch (const std::exception& failure) {
            // Unlike a load failure, this error is not kept in the loader, and the loaded
            // recognizer serves the next job.
            home.post([complete, error = errorText(failure)] { complete({}, error); });
        }
    });
}

void SpeechModel::setActivity(Activity activity)
{
    if (activity == activity_)
        return;
    activity_ = activity;
    Q_EMIT activityChanged();
}

void SpeechModel::setLevel(float level)
{
    if (level == level_)
        return;
    level_ = level;
    Q_EMIT levelChanged();
}

void SpeechModel::setFileProgress(std::optional<FileProgress> progress)
{
    fileProgress_ = std::move(progress);
    // Emitted on every call, without comparing with the old value.
    Q_EMIT fileProgressChanged();
}

void SpeechModel::setPhase(Phase phase)
{
    // Kind, fraction and detail are compared together, so a new detail text alone still emits.
    if (phase == phase_)
        return;
    phase_ = std::move(phase);
    Q_EMIT phaseChanged();
}

void SpeechModel::setStyle(Style style)
{
    style_ = style;
    AppSettings::open()->setValue(styleKey, SpeechRecognizer::rawValue(style));
    Q_EMIT styleChanged();
}

void SpeechModel::setOfferDownload(bool offer)
{
    if (offer == offerDownload_)
        return;
    offerDownload_ = offer;
    Q_EMIT offerDownloadChanged();
}

void SpeechModel::setErrorMessage(std::optional<QString> message)
{
    errorMessage_ = std::move(message);
    // Also emitted for an unchanged text, so the same failure twice in a row is announced twice.
    Q_EMIT errorMessageChanged();
}

SpeechModel::Style SpeechModel::styleFromRawValue(const QString& text)
{
    return SpeechRecognizer::style(text).value_or(Style::formatted);
}
