#include "BenchText.h"

#include <QStringList>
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
    out.reserve(bytes + 256);
    while (out.size() < bytes)
        out += sentence(random, 5 + int(random() % 16)).toUtf8() + ".\n";
    out.truncate(bytes);
    return out;
}

} // namespace BenchText
