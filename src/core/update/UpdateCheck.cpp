/*
 * Finds out whether a newer version is published. The address comes from the environment or the
 * build's web host; a local file is read at once, while a web address goes through a fetch object
 * that follows redirects one request at a time. Both paths end in the same step, which decodes the
 * JSON strictly, compares its version with the running one and turns a decoding failure into a
 * result with an error text. Decoding rejects the whole document at the first wrong field, so
 * callers get a complete release or none.
 */
#include "update/UpdateCheck.h"

#include "base/WebAddress.h"
#include "update/QuorinVersion.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <cmath>
#include <memory>

namespace {

constexpr int maxRedirects = 10;
constexpr int feedTimeoutMs = 15'000;

[[noreturn]] void unreadable() { throw UpdateCheck::Failure(QStringLiteral("unreadable version.json")); }

QString requiredString(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        unreadable();
    return value.toString();
}

// Only a missing key counts as absent. A key that is present with null, a number or another type
// makes the feed unreadable.
std::optional<QString> optionalString(const QJsonObject& object, QLatin1StringView key)
{
    if (!object.contains(key))
        return std::nullopt;
    const QJsonValue value = object.value(key);
    if (!value.isString())
        unreadable();
    return value.toString();
}

// A whole number within 64 bits; a fraction or any other type is unreadable.
int64_t requiredInteger(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        unreadable();
    // Qt keeps whole numbers as 64-bit integers where it can. Taking that value directly avoids a
    // trip through double, which loses digits above 2^53.
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong)
        return number.toLongLong();
    const double d = value.toDouble();
    // 3.5 fails because its floor is 3, and 1e19 fails the bound. The bound sits just under the
    // int64_t maximum of about 9.22e18, since converting a larger double would be undefined.
    if (std::floor(d) != d || std::abs(d) >= 9.2e18)
        unreadable();
    return int64_t(d);
}

const QJsonObject requiredObject(const QJsonValue& value)
{
    if (!value.isObject())
        unreadable();
    return value.toObject();
}

UpdateCheck::ReleaseFile decodeFile(const QJsonObject& object)
{
    UpdateCheck::ReleaseFile file;
    file.name = requiredString(object, QLatin1StringView("name"));
    file.url = optionalString(object, QLatin1StringView("url"));
    file.size = requiredInteger(object, QLatin1StringView("size"));
    file.sha256 = requiredString(object, QLatin1StringView("sha256"));
    file.signature = requiredString(object, QLatin1StringView("signature"));
    if (!UpdateCheck::isSafePathPart(file.name))
        unreadable();
    return file;
}

QString webHost() { return QStringLiteral(QUORIN_WEB_HOST); }

} // namespace

bool UpdateCheck::isSafePathPart(QStringView text)
{
    // Refusing a leading dot rules out "." and ".." as well as hidden names. The character set
    // below has no slash, so the text stays a single path part.
    if (text.isEmpty() || text.size() > 128 || text.startsWith(u'.'))
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.'
            || u == u'_' || u == u'+' || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

QString UpdateCheck::Release::notesFor(const QString& language) const
{
    if (!notes)
        return {};
    // With "da" the Danish text wins if present, then the English one. The match is exact, so
    // "da-DK" does not find "da".
    for (const QString& code : {language, QStringLiteral("en")})
        if (const auto found = notes->find(code); found != notes->end())
            return found->second;
    return {};
}

QString UpdateCheck::Release::page() const
{
    // The page is opened in the browser: only an address the download rule allows.
    if (url && WebAddress::isAllowed(QUrl(*url, QUrl::StrictMode)))
        return *url;
    return webHost().isEmpty() ? QString() : QStringLiteral("https://") + webHost() + QStringLiteral("/#hent");
}

// Writes the keys decode() reads and leaves out absent optionals instead of writing null, which
// decode() would reject. An empty notes or files map is still written, so it stays distinct from a
// missing one.
QJsonObject UpdateCheck::Release::toJson() const
{
    QJsonObject object{{QStringLiteral("version"), version}};
    if (date)
        object.insert(QStringLiteral("date"), *date);
    if (url)
        object.insert(QStringLiteral("url"), *url);
    if (notes) {
        QJsonObject map;
        for (const auto& [code, text] : *notes)
            map.insert(code, text);
        object.insert(QStringLiteral("notes"), map);
    }
    if (files) {
        QJsonObject map;
        for (const auto& [platform, file] : *files) {
            QJsonObject entry{{QStringLiteral("name"), file.name}, {QStringLiteral("size"), qint64(file.size)},
                {QStringLiteral("sha256"), file.sha256}, {QStringLiteral("signature"), file.signature}};
            if (file.url)
                entry.insert(QStringLiteral("url"), *file.url);
            map.insert(platform, entry);
        }
        object.insert(QStringLiteral("files"), map);
    }
    return object;
}

UpdateCheck::Release UpdateCheck::decode(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        unreadable();
    const QJsonObject object = document.object();
    Release release;
    release.version = requiredString(object, QLatin1StringView("version"));
    // Checked here because the version later becomes a path part; an empty text fails too.
    if (!isSafePathPart(release.version))
        unreadable();
    release.date = optionalString(object, QLatin1StringView("date"));
    release.url = optionalString(object, QLatin1StringView("url"));
    if (object.contains(QLatin1StringView("notes"))) {
        std::map<QString, QString> notes;
        const QJsonObject map = requiredObject(object.value(QLatin1StringView("notes")));
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!it.value().isString())
                unreadable();
            notes[it.key()] = it.value().toString();
        }
        release.notes = std::move(notes);
    }
    if (object.contains(QLatin1StringView("files"))) {
        std::map<QString, ReleaseFile> files;
        const QJsonObject map = requiredObject(object.value(QLatin1StringView("files")));
        // A bad entry for one platform fails the whole feed, even when the running platform's own
        // entry is fine.
        for (auto it = map.begin(); it != map.end(); ++it)
            files[it.key()] = decodeFile(requiredObject(it.value()));
        release.files = std::move(files);
    }
    return release;
}

UpdateCheck::Outcome UpdateCheck::outcome(const QByteArray& json, const QString& installed)
{
    // Decoding comes before the comparison, so a malformed feed throws even if its version is not
    // newer.
    Release release = decode(json);
    if (QuorinVersion::isNewer(release.version, installed))
        return {std::move(release)};
    return {};
}

std::optional<QUrl> UpdateCheck::feed()
{
    const QString variable = qEnvironmentVariable("QUORIN_UPDATE_FEED");
    if (!variable.isEmpty()) {
        const QUrl url(variable, QUrl::StrictMode);
        // A value without a scheme, such as "site/version.json", is relative and falls through to
        // the built-in address.
        if (url.isValid() && !url.isRelative())
            return url;
    }
    if (webHost().isEmpty())
        return std::nullopt;
    return QUrl(QStringLiteral("https://") + webHost() + QStringLiteral("/version.json"));
}

namespace {

using UpdateCheck::Completion;
using UpdateCheck::Result;

// Turns the decoder's exception into a Result, so the completion is called for an unreadable feed
// too.
Result decided(const QByteArray& body)
{
    try {
        return {UpdateCheck::outcome(body, QuorinVersion::current()), {}};
    } catch (const UpdateCheck::Failure& failure) {
        return {std::nullopt, failure.description()};
    }
}

Result readFeedFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, path + QStringLiteral(": ") + file.errorString()};
    // One byte beyond the limit tells a file of exactly 1048576 bytes, which is accepted, from a
    // longer one.
    const QByteArray body = file.read(UpdateCheck::maxFeedBytes + 1);
    // Checked before the size and the decoding, so a read error is not reported as a malformed
    // feed.
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, path + QStringLiteral(": ") + file.errorString()};
    if (body.size() > UpdateCheck::maxFeedBytes)
        return {std::nullopt, QStringLiteral("unreadable version.json")};
    return decided(body);
}

// One fetch of the feed, following redirects itself (one fresh reply per
// answer, as the model store does) and finishing exactly once.
class FeedFetch : public std::enable_shared_from_this<FeedFetch> {
public:
    explicit FeedFetch(Completion completion)
        : completion_(std::move(completion))
    {
    }

    // Sends one request; hop is the number of redirects already followed. The finished handler
    // holds a shared pointer to this object, which keeps the fetch alive after run() returns. The
    // object must therefore be owned by a shared_ptr before this is called.
    void get(const QUrl& url, int hop)
    {
        QNetworkRequest request(url);
        request.setRawHeader("User-Agent", "Quorin");
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        // Qt must not follow redirects itself, or the new address would skip the check in
        // answered().
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(feedTimeoutMs);
        QNetworkReply* reply = manager_->get(request);
        reply->setReadBufferSize(WebAddress::replyBufferBytes);
        auto self = shared_from_this();
        auto body = std::make_shared<QByteArray>();
        auto tooLong = std::make_shared<bool>(false);
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLong] {
            body->append(reply->readAll());
            // The flag is set before abort(), because abort() emits finished and that handler
            // reads it. It also keeps a later readyRead from aborting again.
            if (body->size() > UpdateCheck::maxFeedBytes && !*tooLong) {
                *tooLong = true;
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [self, reply, url, hop, body, tooLong] {
            reply->deleteLater();
            // Picks up bytes that arrived after the last readyRead.
            if (!*tooLong)
                body->append(reply->readAll());
            self->answered(*reply, url, hop, *body, *tooLong);
        });
    }

private:
    void answered(QNetworkReply& reply, const QUrl& url, int hop, const QByteArray& body, bool tooLong)
    {
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Comes first because the abort leaves a cancelled error on the reply, which would
        // otherwise hide the real reason.
        if (tooLong)
            return finish({std::nullopt, QStringLiteral("unreadable version.json")});
        // A 3xx answer without a Location header falls through and is reported as its HTTP status.
        if (status >= 300 && status <= 399 && reply.error() == QNetworkReply::NoError
            && !reply.rawHeader("Location").isEmpty()) {
            // Location may be relative: "/v2/version.json" resolves against the address just
            // asked.
            const QUrl next = url.resolved(QUrl::fromEncoded(reply.rawHeader("Location")));
            // Hops 0 to 9 are followed and a redirect at hop 10 fails, so one fetch sends at most
            // eleven requests.
            if (hop >= maxRedirects)
                return finish({std::nullopt, QStringLiteral("too many redirects")});
            if (!WebAddress::isAllowedRedirect(url, next))
                return finish({std::nullopt, QStringLiteral("refused a redirect to ") + next.toDisplayString()});
            return get(next, hop + 1);
        }
        // Status 0 means no HTTP answer arrived. Qt's transfer timeout ends a reply with
        // OperationCanceledError, hence the separate text.
        if (status == 0 && reply.error() != QNetworkReply::NoError)
            return finish({std::nullopt, reply.error() == QNetworkReply::OperationCanceledError
                    ? QStringLiteral("The request timed out.")
                    : reply.errorString()});
        // Qt also sets an error for statuses such as 404; testing the status first gives the
        // shorter "HTTP 404".
        if (status != 200)
            return finish({std::nullopt, QStringLiteral("HTTP ") + QString::number(status)});
        // A connection that breaks after a 200 leaves a partial body, which must not be decoded.
        if (reply.error() != QNetworkReply::NoError)
            return finish({std::nullopt, reply.errorString()});
        finish(decided(body));
    }

    // Ends the fetch and must run once, since release() leaves manager_ null. The manager owns the
    // reply whose signal is still being handled, so its deletion waits for the event loop.
    void finish(const Result& result)
    {
        manager_.release()->deleteLater();
        completion_(result);
    }

    Completion completion_;
    std::unique_ptr<QNetworkAccessManager> manager_ = std::make_unique<QNetworkAccessManager>();
};

} // namespace

void UpdateCheck::run(const QUrl& feed, const Completion& completion)
{
    // Local files branch off before the web address rule. A refused address, like a file,
    // completes before run() returns.
    if (feed.isLocalFile())
        return completion(readFeedFile(feed.toLocalFile()));
    if (!WebAddress::isAllowed(feed))
        return completion({std::nullopt, QStringLiteral("refused the address ") + feed.toDisplayString()});
    // No reference is kept here; the reply's handler holds the fetch until it finishes.
    std::make_shared<FeedFetch>(completion)->get(feed, 0);
}
