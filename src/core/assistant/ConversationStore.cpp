/*
 * Turns conversations into indented JSON and back, and keeps each one in a file whose name is
 * built from its id. encode() and decode() mirror each other: a field known only to encode() is
 * dropped at the next load and save. The small reading helpers throw Unreadable for a missing or
 * mistyped field, and decode() catches it, so its callers see a plain nullopt. all() and load()
 * read through decode(), while save() writes what encode() gives. titleFrom() and search() work on
 * text in memory and touch no file.
 */
#include "assistant/ConversationStore.h"

#include "assistant/TextSearch.h"
#include "base/AppFolders.h"
#include "base/AtomicFile.h"
#include "base/IsoDate.h"
#include "base/PrivateFolder.h"
#include "base/QuorinError.h"
#include "base/Trash.h"
#include "base/Unicode.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <climits>
#include <cmath>

namespace {

using Source = StoredConversation::Source;
using Turn = StoredConversation::Turn;

// The position of each word equals the value of its enumerator: encodeTurn() indexes the arrays by
// enum value and requiredEnum() casts the index back. Reordering either side alone changes the
// meaning of stored files, and renaming a word makes files that hold the old one unreadable.
const QString kRoles[] = {QStringLiteral("user"), QStringLiteral("assistant")};
const QString kKinds[] = {QStringLiteral("fact"), QStringLiteral("correction"), QStringLiteral("note")};

bool isLineBreak(char16_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
// The space category includes the no-break space but none of the line breaks, so trimming stays
// within a line.
bool isSpaceOrTab(QChar c) { return c.category() == QChar::Separator_Space || c == u'\t'; }

QStringView trimSpacesAndTabs(QStringView s)
{
    while (!s.isEmpty() && isSpaceOrTab(s.front()))
        s = s.sliced(1);
    while (!s.isEmpty() && isSpaceOrTab(s.back()))
        s.chop(1);
    return s;
}

// The uuid's 36-character upper-case form.
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Only the plain 8-4-4-4-12 form (QUuid::fromString also takes braces and other lengths).
std::optional<QUuid> parseUuid(const QString& text)
{
    // The length is checked first, so the loop can index all 36 positions. Hex digits of either
    // case pass, although uuidText() writes upper case only.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

// Reading: a field that is missing or of the wrong type throws this, making the file unreadable.
struct Unreadable {};

QString requiredString(const QJsonObject& o, QStringView key)
{
    // The type is tested before the conversion because toString() gives an empty string for a
    // number or an object, which would pass as real text.
    const QJsonValue v = o.value(key);
    if (!v.isString())
        throw Unreadable{};
    return v.toString();
}

bool requiredBool(const QJsonObject& o, QStringView key)
{
    const QJsonValue v = o.value(key);
    if (!v.isBool())
        throw Unreadable{};
    return v.toBool();
}

QJsonArray requiredArray(const QJsonObject& o, QStringView key)
{
    const QJsonValue v = o.value(key);
    if (!v.isArray())
        throw Unreadable{};
    return v.toArray();
}

QJsonObject asObject(const QJsonValue& v)
{
    if (!v.isObject())
        throw Unreadable{};
    return v.toObject();
}

// A missing key reads as undefined and an explicit null as null; both count as no value, which is
// not the same as an empty string.
bool absent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }

std::optional<QString> optionalString(const QJsonObject& o, QStringView key)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return std::nullopt;
    if (!v.isString())
        throw Unreadable{};
    return v.toString();
}

QDateTime requiredDate(const QJsonObject& o, QStringView key)
{
    const auto date = IsoDate::parse(requiredString(o, key));
    if (!date)
        throw Unreadable{};
    return *date;
}

// N comes from the array itself, so a word added there is recognised without a change here.
// Matching is exact, including case, and an unknown word makes the whole file unreadable.
template <typename Enum, size_t N>
Enum requiredEnum(const QJsonObject& o, QStringView key, const QString (&names)[N])
{
    const QString text = requiredString(o, key);
    for (size_t i = 0; i < N; ++i)
        if (names[i] == text)
            return Enum(i);
    throw Unreadable{};
}

Source decodeSource(const QJsonObject& o)
{
    return Source{requiredEnum<Source::Kind>(o, u"kind", kKinds), requiredString(o, u"text"), optionalString(o, u"note")};
}

Turn decodeTurn(const QJsonObject& o)
{
    Turn turn;
    turn.role = requiredEnum<Turn::Role>(o, u"role", kRoles);
    turn.text = requiredString(o, u"text");
    turn.sent = optionalString(o, u"sent");
    for (const QJsonValue& s : requiredArray(o, u"sources"))
        turn.sources.push_back(decodeSource(asObject(s)));
    turn.rating = optionalString(o, u"rating");
    turn.corrected = requiredBool(o, u"corrected");
    turn.isNote = requiredBool(o, u"isNote");
    turn.stats = optionalString(o, u"stats");
    // No value leaves the field unset, while an empty array gives an empty list, so the two stay
    // distinct through a save and a load. One element that is not a string rejects the file.
    const QJsonValue unsure = o.value(u"unsure");
    if (!absent(unsure)) {
        if (!unsure.isArray())
            throw Unreadable{};
        QStringList words;
        for (const QJsonValue& w : unsure.toArray()) {
            if (!w.isString())
                throw Unreadable{};
            words << w.toString();
        }
        turn.unsure = words;
    }
    return turn;
}

ChatSummary decodeSummary(const QJsonObject& o)
{
    const QJsonValue turns = o.value(u"turns");
    const double n = turns.toDouble();
    if (!turns.isDouble() || std::trunc(n) != n || n < INT_MIN || n > INT_MAX)
        throw Unreadable{};
    return ChatSummary{requiredString(o, u"text"), int(n)};
}

QJsonObject encodeTurn(const Turn& turn)
{
    // These keys are written for every turn because decodeTurn() requires them. The optional ones
    // below are left out when unset, not written as null.
    QJsonObject o{{"role", kRoles[int(turn.role)]}, {"text", turn.text}, {"corrected", turn.corrected}, {"isNote", turn.isNote}};
    QJsonArray sources;
    for (const Source& s : turn.sources) {
        QJsonObject so{{"kind", kKinds[int(s.kind)]}, {"text", s.text}};
        if (s.note)
            so.insert(QStringLiteral("note"), *s.note);
        sources.append(so);
    }
    o.insert(QStringLiteral("sources"), sources);
    if (turn.sent)
        o.insert(QStringLiteral("sent"), *turn.sent);
    if (turn.rating)
        o.insert(QStringLiteral("rating"), *turn.rating);
    if (turn.stats)
        o.insert(QStringLiteral("stats"), *turn.stats);
    if (turn.unsure)
        o.insert(QStringLiteral("unsure"), QJsonArray::fromStringList(*turn.unsure));
    return o;
}

} // namespace

QString StoredConversation::titleFrom(const QString& text)
{
    QStringView line = text;
    qsizetype start = 0;
    // The loop runs one step past the end so that a last line without a break is closed too. An
    // empty stretch, such as the one between the two characters of "\r\n", fails i > start and is
    // passed over.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i].unicode()))
            continue;
        if (i > start) {
            line = QStringView(text).sliced(start, i - start);
            break;
        }
        start = i + 1;
    }
    const QStringView trimmed = trimSpacesAndTabs(line);
    if (Unicode::characterCount(trimmed) <= 60)
        return trimmed.toString();
    // With 70 characters and the last space of the first 60 at index 55, the title is those 55
    // characters and the ellipsis. A single long word has no space and is cut at 60.
    QStringView cut = Unicode::leftCharacters(trimmed, 60);
    const qsizetype space = cut.lastIndexOf(u' ');
    if (space >= 0)
        cut = cut.first(space);
    return trimSpacesAndTabs(cut).toString() + QChar(0x2026);
}

std::optional<QString> StoredConversation::search(const QString& query) const
{
    // The line break between the parts keeps the end of one from running into the start of the
    // next and forming a word that is in neither.
    QStringList parts{title};
    for (const Turn& turn : turns)
        parts << turn.text;
    if (!TextSearch::matches(parts.join(u'\n'), query))
        return std::nullopt;
    // The words may be spread over several turns, so only the first one picks the turn to quote.
    // When it occurs in the title alone, no turn matches and the title is returned.
    const QString first = TextSearch::words(query).front();
    for (const Turn& turn : turns)
        if (TextSearch::matches(turn.text, first))
            return TextSearch::snippet(turn.text, query, 80).value_or(title);
    return title;
}

size_t qHash(const StoredConversation::Source& source, size_t seed)
{
    // Source's equality tells an unset note from an empty one; has_value() lets the hash tell them
    // apart as well.
    return qHashMulti(seed, int(source.kind), source.text, source.note.value_or(QString()), source.note.has_value());
}

QString ConversationStore::defaultFolder() { return AppFolders::dataDirectory() + QStringLiteral("/Conversations"); }

// The upper-case form is part of the file name, so changing it would hide existing files from
// load() and remove() where names are case-sensitive.
QString ConversationStore::path(const QUuid& id) const { return folder_ + u'/' + uuidText(id) + QStringLiteral(".json"); }

QByteArray ConversationStore::encode(const StoredConversation& c)
{
    QJsonArray turns;
    for (const Turn& t : c.turns)
        turns.append(encodeTurn(t));
    QJsonObject o{{"id", uuidText(c.id)},
                  {"title", c.title},
                  {"created", IsoDate::format(c.created)},
                  {"updated", IsoDate::format(c.updated)},
                  {"turns", turns}};
    if (c.summary)
        o.insert(QStringLiteral("summary"), QJsonObject{{"text", c.summary->text}, {"turns", c.summary->turns}});
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

std::optional<StoredConversation> ConversationStore::decode(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // Any helper below may throw, at any depth of turns and sources. The half-filled conversation
    // is then discarded, so a caller gets a complete one or none. Keys that are not asked for are
    // ignored.
    try {
        StoredConversation c;
        const auto id = parseUuid(requiredString(o, u"id"));
        if (!id)
            return std::nullopt;
        c.id = *id;
        c.title = requiredString(o, u"title");
        c.created = requiredDate(o, u"created");
        c.updated = requiredDate(o, u"updated");
        for (const QJsonValue& t : requiredArray(o, u"turns"))
            c.turns.push_back(decodeTurn(asObject(t)));
        if (const QJsonValue s = o.value(u"summary"); !absent(s))
            c.summary = decodeSummary(asObject(s));
        return c;
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

std::vector<StoredConversation> ConversationStore::all() const
{
    // Listing is not purely reading: leftovers are cleared from the folder before its names are
    // taken.
    AtomicFile::removeLeftovers(folder_);
    const QDir dir(folder_);
    QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    // Sorted by name so that conversations of equal date come in the same order every time.
    std::sort(names.begin(), names.end());
    std::vector<StoredConversation> result;
    for (const QString& name : names) {
        // Hidden entries are listed too, so a file called just ".json", with nothing before the
        // suffix, has to be excluded by name.
        if (!name.endsWith(QLatin1String(".json")) || name == QLatin1String(".json"))
            continue;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue; // an unreadable file is treated as absent
        if (auto c = decode(file.readAll()))
            result.push_back(std::move(*c));
    }
    // The sort has to be stable, or the name order set above would be lost among equal dates.
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.updated > b.updated; });
    return result;
}

std::optional<StoredConversation> ConversationStore::load(const QUuid& id) const
{
    QFile file(path(id));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A missing file, one that cannot be opened and one that does not decode all give nullopt; the
    // caller cannot tell them apart.
    return decode(file.readAll());
}

void ConversationStore::save(const StoredConversation& conversation) const
{
    // The folder is prepared on each save, before the write that puts a file into it.
    makePrivateFolder(folder_);
    AtomicFile::write(path(conversation.id), encode(conversation));
}

void ConversationStore::remove(const QUuid& id) const
{
    const QString file = path(id);
    // exists() follows links and is false for one whose target is gone. The second test catches
    // such a link, so it is moved away as well.
    if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink())
        return;
    moveToTrash(file);
}
