#pragma once

#include "base/StopFlag.h"
#include "update/AgreementState.h"
#include "update/SelfUpdate.h"
#include "update/UpdateCheck.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

// The stored agreement and the consented update flow: ask now and then, look
// for a new version on a yes, download and verify it in the background, and
// hand it to the swap script on "Restart Now" or at quit. Lives on the GUI
// thread.
class UpdateModel : public QObject {
    Q_OBJECT

public:
    struct Phase {
        enum class Kind { idle, asking, checking, downloading, ready, manual, current, failed };
        Kind kind = Kind::idle;
        QString version;                           // downloading
        double fraction = 0;                       // downloading
        std::optional<UpdateCheck::Release> release; // ready, manual
        bool operator==(const Phase&) const = default;

        static Phase of(Kind kind) { return {kind, {}, 0, {}}; }
        static Phase downloading(const QString& version, double fraction) { return {Kind::downloading, version, fraction, {}}; }
        static Phase with(Kind kind, const UpdateCheck::Release& release) { return {kind, {}, 0, release}; }
    };

    // What the model reaches outside itself; tests replace them.
    struct Seams {
        std::function<QDateTime()> now;
        std::function<std::optional<QUrl>()> feed;
        std::function<QString()> releaseKey;
        std::function<QString()> platform;
        std::function<std::optional<QString>()> installRoot;
        std::function<bool(const SelfUpdate::Staged&, const QString& root, bool relaunch, qint64 pid)> apply;
        std::function<void()> quit;
        std::function<void(const QUrl&)> openUrl;
        QString updatesFolder;
    };
    static Seams realSeams();

    // QUORIN_DATA when not empty, else the data folder.
    static QString dataFolder();
    // "da" when the Danish catalogue was loaded at start, else "en".
    static QString language();

    explicit UpdateModel(const QString& path, Seams seams = realSeams(), QObject* parent = nullptr);
    ~UpdateModel() override;

    const AgreementState& state() const { return state_; }
    const Phase& phase() const { return phase_; }
    void setPhase(const Phase& phase);
    bool isAccepted() const { return state_.accepted(); }
    bool isChecking() const { return phase_.kind == Phase::Kind::checking || phase_.kind == Phase::Kind::downloading; }
    bool canCheck() const { return !isChecking(); }
    // Whether there is a version feed to look in. Without one nothing asks,
    // looks or offers to: no later try could find anything.
    bool hasUpdateAddress() const { return seams_.feed().has_value(); }
    bool showingAgreement() const { return showingAgreement_; }
    void setShowingAgreement(bool showing);

    void accept(bool updateChecks);
    void setUpdateChecks(bool on);
    void notNow();
    void check();
    // The release's https page, else the publisher's; none in a build
    // without a web host when the feed names no page.
    static std::optional<QUrl> website(const UpdateCheck::Release& release);
    void openWebsite(const UpdateCheck::Release& release);
    void install(bool relaunch);
    // The hourly question; only idle becomes asking, and only with an update address.
    void considerAsking();
    // The quit steps: stop a download, hand a staged update over without relaunch.
    void aboutToQuit();

Q_SIGNALS:
    void stateChanged();
    void phaseChanged();
    void showingAgreementChanged();

private:
    void save();
    void checked(const UpdateCheck::Result& result);
    void installRelease(const UpdateCheck::Release& release);
    void progress(double fraction);

    QString path_;
    Seams seams_;
    AgreementState state_;
    Phase phase_;
    bool showingAgreement_ = false;
    std::optional<SelfUpdate::Staged> staged_;
    QTimer timer_;
    // The running download's; a new download gets a new one.
    std::shared_ptr<StopFlag> stop_ = std::make_shared<StopFlag>();
};
