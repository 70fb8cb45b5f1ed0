/*
 * Keeps the acceptance record as JSON and decides from it when the user may be asked about a new
 * version. load hands the file's bytes to decode, whose strict readers throw Malformed on a field
 * of the wrong kind; decode turns that into the initial state. save goes the other way through
 * encode, under the same keys. The current time is passed in by the caller, so the decisions here
 * do not read the clock.
 */
#include "update/AgreementState.h"

#include "base/AtomicFile.h"
#include "base/IsoDate.h"
#include "base/PrivateFolder.h"
#include "update/Agreement.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {

// Carries no detail, because decode answers each bad field alike and is the one place that catches
// it.
struct Malformed {};

// An absent key is a valid "no date", but a key that is present must hold a date text: null, a
// number or an unparsable string throws.
std::optional<QDateTime> readDate(const QJsonObject& object, QLatin1StringView key)
{
    if (!object.contains(key))
        return std::nullopt;
    const QJsonValue value = object.value(key);
    if (!value.isString())
        throw Malformed{};
    auto date = IsoDate::parse(value.toString());
    if (!date)
        throw Malformed{};
    return date;
}

std::optional<int> readVersion(const QJsonObject& object)
{
    if (!object.contains(QLatin1StringView("acceptedVersion")))
        return std::nullopt;
    const QJsonValue value = object.value(QLatin1StringView("acceptedVersion"));
    const double number = value.toDouble();
    if (!value.isDouble() || std::floor(number) != number || std::abs(number) > 2'147'483'647.0)
        throw Malformed{};
    return int(number);
}

void writeDate(QJsonObject& object, QLatin1StringView key, const std::optional<QDateTime>& date)
{
    if (date)
        object.insert(key, IsoDate::format(*date));
}

} // namespace

bool AgreementState::accepted() const { return acceptedVersion && *acceptedVersion >= Agreement::version; }

void AgreementState::accept(bool checks, const QDateTime& now)
{
    acceptedVersion = Agreement::version;
    acceptedAt = now;
    updateChecks = checks;
    lastAsked = now;
}

bool AgreementState::shouldAsk(const QDateTime& now) const
{
    if (!accepted() || !updateChecks)
        return false;
    std::optional<QDateTime> latest;
    for (const auto& date : {lastAsked, lastChecked, acceptedAt})
        if (date && *date <= now && (!latest || *date > *latest))
            latest = date;
    // With no usable date the question is due at once. A question 20 days ago and a check 5 days
    // ago leave 432,000 seconds since the latest, so the answer is no; exactly 1,209,600 is
    // enough.
    return !latest || latest->secsTo(now) >= Agreement::askInterval;
}

AgreementState AgreementState::decode(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return {};
    const QJsonObject object = document.object();
    const QJsonValue checks = object.value(QLatin1StringView("updateChecks"));
    // The one required key: encode writes it every time, so a document without it counts as
    // malformed.
    if (!checks.isBool())
        return {};
    try {
        // Filled locally, so a throw halfway drops the fields already read.
        AgreementState state;
        state.acceptedVersion = readVersion(object);
        state.acceptedAt = readDate(object, QLatin1StringView("acceptedAt"));
        state.updateChecks = checks.toBool();
        state.lastAsked = readDate(object, QLatin1StringView("lastAsked"));
        state.lastChecked = readDate(object, QLatin1StringView("lastChecked"));
        return state;
    } catch (const Malformed&) {
        return {};
    }
}

AgreementState AgreementState::load(const QString& path)
{
    // The data folder is opened here first: copies of saves killed midway go.
    AtomicFile::removeLeftovers(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    return decode(file.readAll());
}

QByteArray AgreementState::encode() const
{
    // QJsonObject keeps its keys sorted.
    QJsonObject object;
    writeDate(object, QLatin1StringView("acceptedAt"), acceptedAt);
    if (acceptedVersion)
        object.insert(QLatin1StringView("acceptedVersion"), *acceptedVersion);
    writeDate(object, QLatin1StringView("lastAsked"), lastAsked);
    writeDate(object, QLatin1StringView("lastChecked"), lastChecked);
    object.insert(QLatin1StringView("updateChecks"), updateChecks);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

void AgreementState::save(const QString& path) const
{
    makePrivateFolder(QFileInfo(path).absolutePath());
    AtomicFile::write(path, encode());
}
