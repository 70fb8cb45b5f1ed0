#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

// The dictation model as far as the window and the settings use it: whether
// the speech model is here, the transcript style, the request to offer the
// download, and the last error. Recording and transcribing come with the
// recognizer.
class SpeechModel : public QObject {
    Q_OBJECT

public:
    // SEAM: stands in for the recognizer's own style type, which is being
    // written on its own branch; the values and their stored names are the same.
    enum class Style { automatic, formatted, plain };

    struct Phase {
        enum class Kind { downloading, failed, missing, available };
        Kind kind = Kind::missing;
        double fraction = 0;
        // The progress text while downloading, the message when failed.
        QString detail;

        static Phase of(Kind kind) { return Phase{kind, 0, {}}; }
        bool operator==(const Phase&) const = default;
    };

    explicit SpeechModel(QObject* parent = nullptr);
    ~SpeechModel() override;

    const Phase& phase() const { return phase_; }
    void setPhase(Phase phase);
    Style style() const { return style_; }
    // Stored under "speechStyle" at once.
    void setStyle(Style style);
    bool offerDownload() const { return offerDownload_; }
    void setOfferDownload(bool offer);
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<QString> message);

    static QString rawValue(Style style);
    // Exactly "automatic" or "plain"; anything else is formatted.
    static Style styleFromRawValue(const QString& text);

Q_SIGNALS:
    void phaseChanged();
    void styleChanged();
    void offerDownloadChanged();
    void errorMessageChanged();

private:
    Phase phase_;
    Style style_ = Style::formatted;
    bool offerDownload_ = false;
    std::optional<QString> errorMessage_;
};
