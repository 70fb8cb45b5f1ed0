/*
 * Orders version texts by turning each into a list of numbers and comparing them place by place.
 * Numeric order puts 1.0.10 after 1.0.9, which plain text order would not.
 */
#include "update/QuorinVersion.h"

#include <QList>
#include <cstdint>
#include <limits>

namespace {

// Space separators and tabs, not line breaks.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// The leading run of numeric characters (any script); 0 unless all are
// ASCII digits and the number fits in 64 bits.
uint64_t pieceValue(QStringView piece)
{
    uint64_t value = 0;
    // Whole code points, so a digit outside the 16-bit range is seen as one character. "3-beta"
    // gives 3 and "beta3" gives 0.
    for (char32_t c : piece.toUcs4()) {
        if (!QChar::isNumber(c))
            break;
        if (c < U'0' || c > U'9')
            return 0;
        const uint64_t digit = c - U'0';
        // Tested before the multiplication so the value cannot wrap. The limit is the signed
        // maximum: 9223372036854775807 is kept, 9223372036854775808 gives 0.
        if (value > (uint64_t(std::numeric_limits<int64_t>::max()) - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

QList<uint64_t> numbers(QStringView text)
{
    QList<uint64_t> list;
    for (QStringView piece : trimmed(text).split(u'.', Qt::SkipEmptyParts))
        list.append(pieceValue(piece));
    return list;
}

} // namespace

QString QuorinVersion::current() { return QStringLiteral(QUORIN_VERSION); }

bool QuorinVersion::isNewer(QStringView a, QStringView b)
{
    const QList<uint64_t> x = numbers(a);
    const QList<uint64_t> y = numbers(b);
    // Runs to the longer list, so "1.0" and "1.0.0" are equal and neither is newer.
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const uint64_t p = i < x.size() ? x[i] : 0;
        const uint64_t q = i < y.size() ? y[i] : 0;
        if (p != q)
            return p > q;
    }
    return false;
}
