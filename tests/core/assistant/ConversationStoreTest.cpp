/*
 * Checks how a conversation becomes JSON and back, how the store saves, lists, loads and trashes
 * such files, and how titles and search results are picked. Most tests start from the same sample
 * conversation and change a field or work on its encoded form. Those that touch the disk create a
 * TestEnv before the store, since the default folder lies under its data home. Decoding is strict
 * about required fields and lenient about absent optional ones, and a file that does not decode is
 * passed over in listings.
 */
#include "assistant/ConversationStore.h"

#include "TestEnv.h"
#include "base/QuorinError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using Turn = StoredConversation::Turn;
using Source = StoredConversation::Source;

QDateTime at(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

// Between them the two turns set and leave out the optional fields: the question has only the sent
// text, the answer has a rating, statistics and an empty unsure list. Other tests rely on this, so
// a changed field here also changes the keys and texts they expect.
StoredConversation sample()
{
    Turn question{Turn::Role::user, QStringLiteral("Hvad hedder min kat?"), QStringLiteral("Det her …\nHvad hedder min kat?"), {},
                  std::nullopt, false, false, std::nullopt, std::nullopt};
    Turn answer{Turn::Role::assistant, QStringLiteral("Den hedder Mis."), std::nullopt,
                {Source{Source::Kind::fact, QStringLiteral("Min kat hedder Mis."), std::nullopt},
                 Source{Source::Kind::note, QStringLiteral("Mis er grå."), QStringLiteral("Dyr/Mis.md")}},
                QStringLiteral("good"), true, false, QStringLiteral("12 tokens"), QStringList{}};
    return StoredConversation{QUuid::fromString(QStringLiteral("6F1C2B9A-0D3E-4C5B-8A7F-1E2D3C4B5A69")),
                              QStringLiteral("Hvad hedder min kat?"),
                              at("2026-03-01T09:30:00Z"),
                              at("2026-03-01T09:31:07Z"),
                              {question, answer},
                              ChatSummary{QStringLiteral("Brugeren har en kat."), 2}};
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Removes one key from the first turn of an encoded conversation, or sets it.
QByteArray withTurnKey(const QByteArray& json, const QString& key, const QJsonValue& value)
{
    QJsonObject o = QJsonDocument::fromJson(json).object();
    QJsonArray turns = o.value(u"turns").toArray();
    QJsonObject turn = turns[0].toObject();
    if (value.isUndefined())
        turn.remove(key);
    else
        turn.insert(key, value);
    // The turn and the array are copies, so the changed turn has to be put back in the array and
    // the array in the object.
    turns[0] = turn;
    o.insert(QStringLiteral("turns"), turns);
    return QJsonDocument(o).toJson();
}

} // namespace

TEST(ConversationStore, SavesAndLoadsAConversation)
{
    TestEnv env;
    ConversationStore store(ConversationStore::defaultFolder());
    EXPECT_EQ(store.folder(), env.dataHome() + QStringLiteral("/Quorin/Conversations"));
    const StoredConversation c = sample();
    store.save(c);
    EXPECT_EQ(store.load(c.id), c);
    const QString file = store.folder() + QStringLiteral("/6F1C2B9A-0D3E-4C5B-8A7F-1E2D3C4B5A69.json");
    ASSERT_TRUE(QFile::exists(file));
    // Qt reports the owner's rights twice, as Owner and as User for the current user, so read and
    // write for the owner alone shows as four flags. The mask on the next line picks out the bits
    // for group and others, which must be clear on the folder.
    EXPECT_EQ(QFileInfo(file).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(QFileInfo(store.folder()).permissions() & 0x0077, 0);
    EXPECT_EQ(QDir(store.folder()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
}

TEST(ConversationStore, WritesSortedKeysAndLeavesOutNone)
{
    StoredConversation c = sample();
    const QByteArray json = ConversationStore::encode(c);
    const QString text = QString::fromUtf8(json);
    QStringList keys;
    // Takes the keys that open a line, in the order written; this relies on indented output with
    // one key per line.
    for (const auto& m : QRegularExpression(QStringLiteral(R"re(^ *"(\w+)":)re"), QRegularExpression::MultilineOption).globalMatch(text))
        keys << m.captured(1);
    // Keys are sorted within each object, and a nested object's keys follow the key that holds it:
    // text and turns after summary, then kind, note and text for the second source.
    EXPECT_EQ(keys.join(u' '), QStringLiteral("created id summary text turns title turns "
                                              "corrected isNote role sent sources text "
                                              "corrected isNote rating role sources kind text kind note text stats text unsure updated"));
    EXPECT_TRUE(text.contains(QStringLiteral("\"Dyr/Mis.md\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"created\": \"2026-03-01T09:30:00Z\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"id\": \"6F1C2B9A-0D3E-4C5B-8A7F-1E2D3C4B5A69\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"unsure\": [")));
    EXPECT_TRUE(json.contains('\n'));

    c.summary.reset();
    c.turns[1].unsure.reset();
    c.turns[1].rating.reset();
    const QString bare = QString::fromUtf8(ConversationStore::encode(c));
    for (const char* key : {"summary", "unsure", "rating", "null"})
        EXPECT_FALSE(bare.contains(QLatin1String(key))) << key;
    EXPECT_EQ(ConversationStore::decode(ConversationStore::encode(c)), c);
    // An empty list and no list are different values, so the key must survive with nothing in it.
    c.turns[1].unsure = QStringList{};
    EXPECT_EQ(ConversationStore::decode(ConversationStore::encode(c))->turns[1].unsure, QStringList{}) << "empty stays empty";
}

TEST(ConversationStore, ReadsOptionalKeysLeniently)
{
    const QByteArray json = ConversationStore::encode(sample());
    QJsonObject o = QJsonDocument::fromJson(json).object();
    // A null in an optional key reads as no value, and an unknown key is ignored on reading and
    // gone after the next encode.
    o.insert(QStringLiteral("summary"), QJsonValue::Null);
    o.insert(QStringLiteral("unknown"), 1);
    auto c = ConversationStore::decode(QJsonDocument(o).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->summary);
    EXPECT_FALSE(QString::fromUtf8(ConversationStore::encode(*c)).contains(QLatin1String("unknown")));
    c = ConversationStore::decode(withTurnKey(json, QStringLiteral("sent"), QJsonValue::Null));
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->turns[0].sent);
    // Any id in plain UUID form is read, whatever its case.
    o.insert(QStringLiteral("id"), QStringLiteral("6f1c2b9a-0d3e-4c5b-8a7f-1e2d3c4b5a69"));
    EXPECT_EQ(ConversationStore::decode(QJsonDocument(o).toJson())->id, sample().id);
}

TEST(ConversationStore, RejectsFilesWithMissingOrWrongFields)
{
    const QByteArray json = ConversationStore::encode(sample());
    QJsonObject o = QJsonDocument::fromJson(json).object();
    // Works on a copy, so that each case differs from the valid conversation in one top-level key;
    // Undefined removes the key.
    const auto set = [&](const char* key, const QJsonValue& v) {
        QJsonObject copy = o;
        if (v.isUndefined())
            copy.remove(QLatin1String(key));
        else
            copy.insert(QLatin1String(key), v);
        return QJsonDocument(copy).toJson();
    };
    // A null text is refused because text is required, while a null sent is read as absent in the
    // test above. A value of the wrong type is refused even in an optional key: a number as sent
    // does not count as missing. The id also becomes the file name, so only the plain UUID form
    // passes.
    struct Case {
        const char* name;
        QByteArray json;
    } cases[] = {
        {"no isNote", withTurnKey(json, QStringLiteral("isNote"), QJsonValue::Undefined)},
        {"no corrected", withTurnKey(json, QStringLiteral("corrected"), QJsonValue::Undefined)},
        {"no sources", withTurnKey(json, QStringLiteral("sources"), QJsonValue::Undefined)},
        {"no role", withTurnKey(json, QStringLiteral("role"), QJsonValue::Undefined)},
        {"no text", withTurnKey(json, QStringLiteral("text"), QJsonValue::Undefined)},
        {"null text", withTurnKey(json, QStringLiteral("text"), QJsonValue::Null)},
        {"other role", withTurnKey(json, QStringLiteral("role"), QStringLiteral("system"))},
        {"other source kind", withTurnKey(json, QStringLiteral("sources"), QJsonArray{QJsonObject{{"kind", "memory"}, {"text", "x"}}})},
        {"sent of wrong type", withTurnKey(json, QStringLiteral("sent"), 3)},
        {"unsure with a number", withTurnKey(json, QStringLiteral("unsure"), QJsonArray{1})},
        {"id in braces", set("id", QStringLiteral("{6F1C2B9A-0D3E-4C5B-8A7F-1E2D3C4B5A69}"))},
        {"id not a uuid", set("id", QStringLiteral("../../etc/passwd"))},
        {"date with a fraction", set("created", QStringLiteral("2026-03-01T09:30:00.250Z"))},
        {"date without zone", set("updated", QStringLiteral("2026-03-01T09:30:00"))},
        {"no title", set("title", QJsonValue::Undefined)},
        {"summary without turns", set("summary", QJsonObject{{"text", "x"}})},
        {"summary with fractional turns", set("summary", QJsonObject{{"text", "x"}, {"turns", 1.5}})},
        {"array", "[]"},
        {"broken", "{\"id\":"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ConversationStore::decode(c.json));
    }
}

TEST(ConversationStore, ListsReadableFilesNewestFirstInAStableOrder)
{
    TestEnv env;
    ConversationStore store(env.dataHome() + QStringLiteral("/Quorin/Conversations"));
    EXPECT_TRUE(store.all().empty()) << "no folder yet";

    const auto make = [](const char* id, const char* updated) {
        StoredConversation c = sample();
        c.id = QUuid::fromString(QLatin1String(id));
        c.updated = at(updated);
        return c;
    };
    const StoredConversation older = make("00000000-0000-4000-8000-000000000001", "2026-03-01T10:00:00Z");
    // The two conversations with equal dates are saved with B before A, so that the expected order
    // cannot come from the order of saving.
    const StoredConversation tieB = make("B0000000-0000-4000-8000-000000000002", "2026-03-02T10:00:00Z");
    const StoredConversation tieA = make("A0000000-0000-4000-8000-000000000003", "2026-03-02T10:00:00Z");
    for (const auto& c : {older, tieB, tieA})
        store.save(c);
    // Another name than its id: listed, but not found by load.
    StoredConversation renamed = make("C0000000-0000-4000-8000-000000000004", "2026-03-03T10:00:00Z");
    writeFile(store.folder() + QStringLiteral("/copy.json"), ConversationStore::encode(renamed));
    // Carries the newest date and would come first if it were listed, but the extension has to be
    // in lower case.
    writeFile(store.folder() + QStringLiteral("/upper.JSON"), ConversationStore::encode(make("D0000000-0000-4000-8000-000000000005", "2026-03-04T10:00:00Z")));
    writeFile(store.folder() + QStringLiteral("/broken.json"), "{");
    writeFile(store.folder() + QStringLiteral("/missing-field.json"), withTurnKey(ConversationStore::encode(older), QStringLiteral("isNote"), QJsonValue::Undefined));

    const auto all = store.all();
    // Seven files are in the folder: the three saved ones and copy.json are listed, the other
    // three are not.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].id, renamed.id);
    EXPECT_EQ(all[1].id, tieA.id) << "equal dates in file-name order";
    EXPECT_EQ(all[2].id, tieB.id);
    EXPECT_EQ(all[3].id, older.id);
    // load looks for the file named after the id, and this conversation lies in copy.json.
    EXPECT_FALSE(store.load(renamed.id));
    EXPECT_FALSE(store.load(QUuid::createUuid()));
}

TEST(ConversationStore, DeleteMovesTheFileToTheTrash)
{
    TestEnv env;
    ConversationStore store(ConversationStore::defaultFolder());
    const StoredConversation c = sample();
    store.save(c);
    store.remove(c.id);
    EXPECT_FALSE(store.load(c.id));
    const QString trashed = env.dataHome() + QStringLiteral("/Trash/files/6F1C2B9A-0D3E-4C5B-8A7F-1E2D3C4B5A69.json");
    EXPECT_EQ(ConversationStore::decode(readAll(trashed)), c);
    EXPECT_NO_THROW(store.remove(c.id)) << "no file is no error";
}

TEST(ConversationStore, ListingRemovesCopiesLeftByKilledSaves)
{
    TestEnv env;
    ConversationStore store(ConversationStore::defaultFolder());
    const StoredConversation c = sample();
    store.save(c);
    // What a save killed between naming its temporary file and renaming it leaves.
    const QString leftover = store.folder() + QStringLiteral("/.6F1C2B9A-0D3E-4C5B-8A7F-1E2D3C4B5A69.json.quorin-x1Y2z3");
    writeFile(leftover, ConversationStore::encode(c));
    store.remove(c.id);
    // After the removal and a listing the hidden copy must be gone as well, or the deleted text
    // would stay on disk. The next check asks for hidden files because the leading dot would
    // otherwise keep the copy out of the list.
    EXPECT_TRUE(store.all().empty());
    EXPECT_EQ(QDir(store.folder()).entryList(QDir::Files | QDir::Hidden), QStringList()) << "the deleted conversation lives on";
}

TEST(ConversationStore, SaveFailsWithoutTouchingAnything)
{
    TestEnv env;
    // A file where the folder should be.
    const QString folder = env.dataHome() + QStringLiteral("/Quorin/Conversations");
    writeFile(folder, "x");
    // A plain file blocks the folder, so save has to throw, and the check after it shows that the
    // file was not replaced.
    EXPECT_THROW(ConversationStore(folder).save(sample()), QuorinError);
    EXPECT_EQ(readAll(folder), "x");
}

TEST(ConversationStore, TitlesComeFromTheFirstNonEmptyLine)
{
    const QString words42 = QStringLiteral("abcdefghij abcdefghij abcdefghij abcdefgh"); // 41 characters, then a space
    // A title holds at most 60 characters, then an ellipsis. 70 x's have no space and are cut at
    // 60. In the next case the 60th character falls among the y's, so the cut goes back to the
    // space after 41 characters; in the one after it, two spaces stand before the y's and both are
    // dropped, leaving 40.
    struct Case {
        QString text;
        QString title;
    } cases[] = {
        {QStringLiteral("\n\n  Hej Redor \t\nmere tekst"), QStringLiteral("Hej Redor")},
        {QString(60, u'x'), QString(60, u'x')},
        {QString(70, u'x'), QString(60, u'x') + QChar(0x2026)},
        {words42 + u' ' + QString(28, u'y'), words42 + QChar(0x2026)},
        {QStringLiteral("abcdefghij abcdefghij abcdefghij abcdefg  ") + QString(40, u'y'),
         QStringLiteral("abcdefghij abcdefghij abcdefghij abcdefg") + QChar(0x2026)},
        {QStringLiteral("   \nlater"), QString()},
        {QString(), QString()},
        {QStringLiteral("\r\n\u2028Første linje"), QStringLiteral("Første linje")},
        {QString(59, u'x') + QStringLiteral("e\u0301e\u0301"), QString(59, u'x') + QStringLiteral("e\u0301") + QChar(0x2026)},
    };
    // A line of blanks counts as the first line and gives an empty title, while empty lines, also
    // those made by CRLF or U+2028, are skipped. In the last case 61 characters take 63 units; 59
    // x's and one accented letter make the 60 that stay, with the accent kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(StoredConversation::titleFrom(c.text), c.title);
    }
}

TEST(ConversationStore, SearchShowsTheTurnWithTheFirstWord)
{
    StoredConversation c = sample();
    c.title = QStringLiteral("Katten Mis");
    c.turns.push_back(c.turns[0]);
    c.turns[0].text = QStringLiteral("Hun er grå");
    c.turns[1].text = QStringLiteral("Godt at vide");
    c.turns[2].text = QStringLiteral("Første linje\nMis spiser fisk\nsidste linje");
    // Every word must occur somewhere, in the title or in a turn, without regard to case, and the
    // words may lie in different turns. The result is the line with the first word, looked for in
    // the turns before the title: Mis is in the title too, yet the line from the third turn is
    // shown. The third query finds nothing because hund is missing.
    struct Case {
        const char* query;
        std::optional<QString> result;
    } cases[] = {
        {"mis GRÅ", QStringLiteral("Mis spiser fisk")}, // first word in the third turn, second only in the first
        {"katten fisk", QStringLiteral("Katten Mis")},  // first word only in the title
        {"grå hund", std::nullopt},
        {" \t ", std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.query);
        EXPECT_EQ(c.search(QString::fromUtf8(k.query)), k.result);
    }
}
