/*
 * Turns ratings and corrections into single JSON lines and reads them back. Data goes in through
 * record(), which stamps an Entry with the time and kModel, lets encode() make the line and
 * appends it to url_. It comes out through entries(), which hands the file's lines to decode() and
 * keeps those that pass. encode() and decode() must agree on the key names and on the words from
 * ratingText(), or lines already written stop being readable.
 */
#include "assistant/FeedbackLog.h"

#include "base/AppFolders.h"
#include "base/AtomicFile.h"
#include "base/IsoDate.h"
#include "base/PrivateFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kModel = QStringLiteral("danish-foundation-models/DAD-Uviva-v1.5");

QString ratingText(FeedbackLog::Rating r) { return r == FeedbackLog::Rating::good ? QStringLiteral("good") : QStringLiteral("bad"); }

// White space and line breaks: category Z, tab, U+000A to U+000D and U+0085.
bool isTrimmed(QChar c)
{
    const char16_t u = c.unicode();
    return c.category() == QChar::Separator_Space || c.category() == QChar::Separator_Line ||
           c.category() == QChar::Separator_Paragraph || u == 0x09 || (u >= 0x0A && u <= 0x0D) || u == 0x85;
}

// Works on UTF-16 units without splitting a surrogate pair, since isTrimmed() accepts neither
// half. For tab, space, "Ja", space, line feed, begin stops at 2 and end at 4, which leaves "Ja".
// Text of white space alone drives begin up to end and gives an empty string.
QString trimmed(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

QString FeedbackLog::defaultURL() { return AppFolders::dataDirectory() + QStringLiteral("/Feedback/feedback.jsonl"); }

QByteArray FeedbackLog::encode(const Entry& e)
{
    QJsonObject o{{"created", IsoDate::format(e.created)},
                  {"model", e.model},
                  {"system", e.system},
                  {"question", e.question},
                  {"answer", e.answer}};
    if (e.rating)
        o.insert(QStringLiteral("rating"), ratingText(*e.rating));
    if (e.correction)
        o.insert(QStringLiteral("correction"), *e.correction);
    // JSON escapes line breaks inside strings and the compact form adds none, so the '\n' here is
    // the only one and entries() can split on it.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// The five text keys must be present as strings, though they may be empty; unknown keys are
// ignored.
std::optional<FeedbackLog::Entry> FeedbackLog::decode(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    for (const char16_t* key : {u"created", u"model", u"system", u"question", u"answer"})
        if (!o.value(QStringView(key)).isString())
            return std::nullopt;
    const auto created = IsoDate::parse(o.value(u"created").toString());
    if (!created)
        return std::nullopt;
    Entry e{*created, o.value(u"model").toString(), o.value(u"system").toString(), o.value(u"question").toString(),
            o.value(u"answer").toString(), std::nullopt, std::nullopt};
    const QJsonValue rating = o.value(u"rating"), correction = o.value(u"correction");
    // Null counts as absent, but any other unknown value, such as "ok" or 1, rejects the whole
    // entry and not just its rating.
    if (!rating.isUndefined() && !rating.isNull()) {
        if (rating == QJsonValue(ratingText(Rating::good)))
            e.rating = Rating::good;
        else if (rating == QJsonValue(ratingText(Rating::bad)))
            e.rating = Rating::bad;
        else
            return std::nullopt;
    }
    if (!correction.isUndefined() && !correction.isNull()) {
        if (!correction.isString())
            return std::nullopt;
        e.correction = correction.toString();
    }
    return e;
}

void FeedbackLog::record(const QString& question, const QString& answer, const QString& system, std::optional<Rating> rating,
                         const std::optional<QString>& correction)
{
    Entry e{QDateTime::currentDateTimeUtc(), kModel, system, question, answer, rating, std::nullopt};
    // A correction of only white space is stored as an empty string, which stays distinct from no
    // correction.
    if (correction)
        e.correction = trimmed(*correction);
    const QByteArray line = encode(e);
    makePrivateFolder(QFileInfo(url_).absolutePath());
    AtomicFile::appendLine(url_, line);
}

std::vector<FeedbackLog::Entry> FeedbackLog::entries() const
{
    QFile file(url_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<Entry> result;
    // The file ends in '\n', so split() yields an empty last piece, which is skipped before
    // decoding.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            if (auto e = decode(line))
                result.push_back(std::move(*e));
    return result;
}
