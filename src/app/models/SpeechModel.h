#pragma once

#include "base/StopFlag.h"
#include "models/MicrophoneRecorder.h"
#include "speech/SpeechRecognizer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <span>

struct SpeechLoader;

// The application's one dictation and transcription service: whether the
// speech model is here, recording for one screen at a time, transcribing the
// recording or an audio file off the GUI thread and handing the text back.
// Everything it publishes changes on the GUI thread only.
class SpeechModel : public QObject {
    Q_OBJECT

public:
    using Style = SpeechRecognizer::Style;

    struct Phase {
        enum class Kind { downloading, failed, missing, available };
        Kind kind = Kind::missing;
        double fraction = 0;
        // The progress text while downloading, the message when failed.
        QString detail;

        static Phase of(Kind kind) { return Phase{kind, 0, {}}; }
        bool operator==(const Phase&) const = default;
    };

    // The screen a dictation belongs to.
    enum class Target { chat, write, note };

    struct Activity {
        enum class Kind { idle, recording, transcribing };
        Kind kind = Kind::idle;
        Target target = Target::chat;
        bool operator==(const Activity&) const = default;
    };

    struct FileProgress {
        QString name;
        double fraction = 0;
    };

    // A file's outcome: the text, or an error text, or a cancellation.
    struct FileResult {
        QString text;
        std::optional<QString> error;
        bool cancelled = false;
    };

    using Deliver = std::function<void(const QString&)>;
    using FileDone = std::function<void(const FileResult&)>;
    // A loaded recognizer: samples, style, cancel check, progress.
    using Recognize = std::function<QString(std::span<const float>, Style, const std::function<bool()>&,
                                            const std::function<void(double)>&)>;
    // Loads the recognizer on the speech thread; throws when it cannot.
    using RecognizerFactory = std::function<Recognize()>;
    using RecorderFactory = std::function<std::unique_ptr<MicrophoneRecorder>()>;

    // A third of a second at 16 kHz: anything shorter is dropped.
    static constexpr size_t shortestRecording = 5334;

    explicit SpeechModel(QObject* parent = nullptr);
    SpeechModel(RecognizerFactory recognizer, RecorderFactory recorder, QObject* parent = nullptr);
    ~SpeechModel() override;

    const Activity& activity() const { return activity_; }
    float level() const { return level_; }
    double elapsed() const { return elapsed_; }
    const std::optional<FileProgress>& fileProgress() const { return fileProgress_; }
    bool isBusy() const { return activity_.kind != Activity::Kind::idle || fileProgress_.has_value(); }

    // The dictation buttons' one entry. deliver runs only while context lives
    // and only with a non-empty text.
    void toggle(Target target, QObject* context, Deliver deliver);
    // Stops a transcription (keeping what was written) or discards a recording.
    void cancel();
    // done is called exactly once, on the GUI thread.
    void transcribeFile(const QString& path, QObject* context, FileDone done);

    // Fetches the speech model into its folder beside the language model's.
    void download();

    static QString busyText();
    // Lower-case extensions of the files taken as recordings.
    static const QSet<QString>& audioExtensions();
    // The recognizer from the located model folder, warmed up.
    static Recognize loadRecognizer();

    const Phase& phase() const { return phase_; }
    void setPhase(Phase phase);
    Style style() const { return style_; }
    // Stored under "speechStyle" at once.
    void setStyle(Style style);
    bool offerDownload() const { return offerDownload_; }
    void setOfferDownload(bool offer);
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<QString> message);

    // Exactly "automatic" or "plain"; anything else is formatted.
    static Style styleFromRawValue(const QString& text);

Q_SIGNALS:
    void activityChanged();
    void levelChanged();
    void elapsedChanged();
    void fileProgressChanged();
    void phaseChanged();
    void styleChanged();
    void offerDownloadChanged();
    void errorMessageChanged();

private:
    void startRecording(Target target, QObject* context, Deliver deliver);
    void finishRecording();
    void setActivity(Activity activity);
    void setLevel(float level);
    void setFileProgress(std::optional<FileProgress> progress);
    void startLoading();
    // Runs on the speech thread after the load; complete gets the text or the error.
    void transcribe(std::vector<float> samples, std::function<void(double)> progress,
                    std::function<void(const QString& text, const std::optional<QString>& error)> complete);

    RecognizerFactory makeRecognizer_;
    RecorderFactory makeRecorder_;
    std::shared_ptr<SpeechLoader> loader_;
    std::unique_ptr<MicrophoneRecorder> recorder_;
    QPointer<QObject> deliverContext_;
    Deliver deliver_;
    QTimer ticker_;
    QElapsedTimer started_;
    std::shared_ptr<StopFlag> cancelFlag_;
    Activity activity_;
    float level_ = 0;
    double elapsed_ = 0;
    std::optional<FileProgress> fileProgress_;
    Phase phase_;
    Style style_ = Style::formatted;
    bool offerDownload_ = false;
    std::optional<QString> errorMessage_;
};
