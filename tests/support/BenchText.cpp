/*
 * Makes benchmark input by drawing words from a fixed list with a seeded generator. sentence is
 * the shared step: text repeats it up to a byte count, and memories wraps each result in a JSON
 * line. The caller's generator moves on with every word, so the order of calls decides the text.
 */
#include "BenchText.h"

#include "base/IsoDate.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>
#include <iterator>

namespace {

const char* const kWords[] = {"kaffe", "morgen", "cykel", "hund", "bil", "farve", "sko", "møde", "fredag", "mor", "bror", "arbejde",
                              "ferie", "sommer", "bog", "musik", "løb", "kage", "tandlæge", "fødselsdag", "have", "kat", "tog", "regn"};

} // namespace

namespace BenchText {

std::span<const char* const> words() { return kWords; }

QString sentence(std::mt19937& random, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QString::fromUtf8(kWords[random() % std::size(kWords)]);
    return out.join(u' ');
}

QByteArray text(qsizetype bytes, uint32_t seed)
{
    std::mt19937 random(seed);
    QByteArray out;
    // A sentence has 5 to 20 words of at most 11 bytes, so the last one overshoots by less than
    // 256 bytes and the buffer need not grow.
    out.reserve(bytes + 256);
    while (out.size() < bytes)
        out += sentence(random, 5 + int(random() % 16)).toUtf8() + ".\n";
    out.truncate(bytes);
    return out;
}

QByteArray memories(int count, uint32_t seed, int pinEvery)
{
    std::mt19937 random(seed);
    QByteArray out = QJsonDocument(QJsonObject{{"embedding", ""}, {"format", "quorin-memory"}, {"version", 1}})
                         .toJson(QJsonDocument::Compact) + '\n';
    // The time and the ids are new in each run; the seed fixes only the words.
    const QString created = IsoDate::format(QDateTime::currentDateTimeUtc());
    for (int i = 0; i < count; ++i) {
        // Entries 0, 5, 10 and so on are corrections, the rest facts.
        QJsonObject memory{{"created", created},
                           {"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                           {"kind", i % 5 ? "fact" : "correction"},
                           {"text", sentence(random, 8)}};
        if (pinEvery > 0 && i % pinEvery == 0)
            memory.insert(QStringLiteral("pinned"), true);
        out += QJsonDocument(memory).toJson(QJsonDocument::Compact) + '\n';
    }
    return out;
}

} // namespace BenchText
