#include "models/UpdateModel.h"

#include "base/AppFolders.h"
#include "models/AppLanguage.h"
#include "models/Background.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <exception>

namespace {

// The running program's own file, not the first argument: started by its bare
// name (as the .desktop file does) that names no folder.
std::optional<QString> realInstallRoot()
{
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    if (executable.isEmpty())
        return std::nullopt;
    return SelfUpdate::installRoot(executable);
}

} // namespace

UpdateModel::Seams UpdateModel::realSeams()
{
    return {
        [] { return QDateTime::currentDateTimeUtc(); },
        [] { return UpdateCheck::feed(); },
        [] { return SelfUpdate::releaseKey(); },
        [] { return SelfUpdate::platform(); },
        realInstallRoot,
        SelfUpdate::apply,
        [] { QCoreApplication::quit(); },
        // The page is checked to be https first; it goes to the opener as one argument.
        [](const QUrl& url) { QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString()}); },
        dataFolder() + QStringLiteral("/Updates"),
    };
}

QString UpdateModel::dataFolder()
{
    const QString data = qEnvironmentVariable("QUORIN_DATA");
    return data.isEmpty() ? AppFolders::dataDirectory() : data;
}

QString UpdateModel::language()
{
    return AppLanguage::startup(QLocale::system().uiLanguages()) == QStringLiteral("da") ? QStringLiteral("da")
                                                                                        : QStringLiteral("en");
}

UpdateModel::UpdateModel(const QString& path, Seams seams, QObject* parent)
    : QObject(parent), path_(path), seams_(std::move(seams)), state_(AgreementState::load(path))
{
    considerAsking();
    timer_.setInterval(3600 * 1000);
    connect(&timer_, &QTimer::timeout, this, &UpdateModel::considerAsking);
    timer_.start();
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &UpdateModel::aboutToQuit);
}

// A running download sees the stop; its result is dropped.
UpdateModel::~UpdateModel() { stop_->stop(); }

void UpdateModel::setPhase(const Phase& phase)
{
    if (phase == phase_)
        return;
    phase_ = phase;
    Q_EMIT phaseChanged();
}

void UpdateModel::setShowingAgreement(bool showing)
{
    if (showing == showingAgreement_)
        return;
    showingAgreement_ = showing;
    Q_EMIT showingAgreementChanged();
}

void UpdateModel::save()
{
    try {
        state_.save(path_);
    } catch (const std::exception&) {
        // Kept in memory and written with the next save.
    }
    Q_EMIT stateChanged();
}

void UpdateModel::considerAsking()
{
    if (phase_.kind == Phase::Kind::idle && state_.shouldAsk(seams_.now()) && hasUpdateAddress())
        setPhase(Phase::of(Phase::Kind::asking));
}

void UpdateModel::accept(bool updateChecks)
{
    state_.accept(updateChecks, seams_.now());
    save();
}

void UpdateModel::setUpdateChecks(bool on)
{
    state_.updateChecks = on;
    state_.lastAsked = seams_.now();
    if (!on && phase_.kind == Phase::Kind::asking)
        setPhase(Phase::of(Phase::Kind::idle));
    save();
}

void UpdateModel::notNow()
{
    state_.lastAsked = seams_.now();
    save();
    setPhase(Phase::of(Phase::Kind::idle));
}

void UpdateModel::check()
{
    // A staged update is shown again rather than looked for twice.
    if (staged_) {
        setPhase(Phase::with(Phase::Kind::ready, staged_->release));
        return;
    }
    // One check or download at a time.
    if (isChecking())
        return;
    // Without an update address no later try could do better: nothing starts.
    const std::optional<QUrl> feed = seams_.feed();
    if (!feed)
        return;
    setPhase(Phase::of(Phase::Kind::checking));
    // Every result, also one known at once, is handled as its own step later.
    const auto completion = [self = QPointer<UpdateModel>(this)](const UpdateCheck::Result& result) {
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, result] { self->checked(result); }, Qt::QueuedConnection);
    };
    UpdateCheck::run(*feed, completion);
}

void UpdateModel::checked(const UpdateCheck::Result& result)
{
    const QDateTime now = seams_.now();
    state_.lastChecked = now;
    state_.lastAsked = now;
    save();
    if (!result.outcome)
        setPhase(Phase::of(Phase::Kind::failed));
    else if (result.outcome->newer)
        installRelease(*result.outcome->newer);
    else
        setPhase(Phase::of(Phase::Kind::current));
}

void UpdateModel::installRelease(const UpdateCheck::Release& release)
{
    const QString platform = seams_.platform();
    const QString key = seams_.releaseKey();
    const bool hasBuild = release.files && release.files->contains(platform);
    const std::optional<QUrl> feed = seams_.feed();
    if (!seams_.installRoot() || !hasBuild || key.isEmpty() || !feed) {
        setPhase(Phase::with(Phase::Kind::manual, release));
        return;
    }
    setPhase(Phase::downloading(release.version, 0));
    stop_ = std::make_shared<StopFlag>();
    const Background::Home home(this);
    Background::run([this, home, stop = stop_, release, source = *feed, into = seams_.updatesFolder, platform, key] {
        std::optional<SelfUpdate::Staged> staged;
        try {
            staged = SelfUpdate::download(
                release, source, into, platform, key,
                [this, home](double fraction) { home.post([this, fraction] { progress(fraction); }); }, stop.get());
        } catch (...) {
            // The reason is neither shown nor kept.
        }
        home.post([this, staged] {
            // A verified update is kept even when the phase moved on meanwhile.
            if (staged) {
                staged_ = staged;
                setPhase(Phase::with(Phase::Kind::ready, staged->release));
            } else {
                setPhase(Phase::of(Phase::Kind::failed));
            }
        });
    });
}

void UpdateModel::progress(double fraction)
{
    if (phase_.kind == Phase::Kind::downloading)
        setPhase(Phase::downloading(phase_.version, fraction));
}

std::optional<QUrl> UpdateModel::website(const UpdateCheck::Release& release)
{
    // The page comes from the feed: only an https page is opened.
    for (const QString& page : {release.page(), UpdateCheck::Release{}.page()}) {
        const QUrl url(page, QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QStringLiteral("https"))
            return url;
    }
    return std::nullopt;
}

void UpdateModel::openWebsite(const UpdateCheck::Release& release)
{
    if (const std::optional<QUrl> url = website(release))
        seams_.openUrl(*url);
    setPhase(Phase::of(Phase::Kind::idle));
}

void UpdateModel::install(bool relaunch)
{
    bool started = false;
    if (staged_) {
        if (const std::optional<QString> root = seams_.installRoot()) {
            const SelfUpdate::Staged staged = *staged_;
            staged_.reset();
            started = seams_.apply(staged, *root, relaunch, QCoreApplication::applicationPid());
        }
    }
    if (!relaunch)
        return;
    // Quitting when nothing was swapped in would silently lose the update.
    if (started)
        seams_.quit();
    else
        setPhase(Phase::of(Phase::Kind::failed));
}

void UpdateModel::aboutToQuit()
{
    stop_->stop();
    install(false);
}
