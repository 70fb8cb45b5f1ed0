/*
 * Writes instants as UTC text to the second and reads them back from text with either a closing Z
 * or a numeric offset. Parsing goes from shape to meaning: length, separators, digits, calendar,
 * then offset. Later steps rely on the earlier ones, and a parsed result is in UTC.
 */
#include "base/IsoDate.h"

namespace {

// The value of n ASCII digits at text[at...], or -1.
int digits(QStringView text, qsizetype at, int n)
{
    int value = 0;
    for (int i = 0; i < n; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

namespace IsoDate {

QString format(const QDateTime& date)
{
    const QDateTime utc = date.toUTC();
    // Fractions of a second are cut, not rounded: 23:59:59.999 is written as 23:59:59Z.
    const QDateTime whole(utc.date(), QTime(utc.time().hour(), utc.time().minute(), utc.time().second()), Qt::UTC);
    return whole.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'Z';
}

std::optional<QDateTime> parse(QStringView text)
{
    // 20 characters end in Z, 25 in an offset such as +02:00; checking this first keeps the fixed
    // positions below inside text.
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    const auto at = [&](qsizetype i, char16_t c) { return text[i].unicode() == c; };
    if (!at(4, u'-') || !at(7, u'-') || !at(10, u'T') || !at(13, u':') || !at(16, u':'))
        return std::nullopt;
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // Refuses 30 February, and also second 60, so a leap second does not parse.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (text.size() == 20) {
        if (!at(19, u'Z'))
            return std::nullopt;
    } else {
        const bool plus = at(19, u'+');
        if ((!plus && !at(19, u'-')) || !at(22, u':'))
            return std::nullopt;
        const int oh = digits(text, 20, 2), om = digits(text, 23, 2);
        if (oh < 0 || om < 0 || oh > 23 || om > 59)
            return std::nullopt;
        // The sign covers the minutes too: -05:30 is -19800 seconds, and taking it away turns
        // 10:00 into 15:30 UTC.
        offset = (oh * 60 + om) * 60 * (plus ? 1 : -1);
    }
    // The year is checked again in UTC: an offset can carry the instant past
    // either end, and format() must write back what parse() took.
    QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-offset);
    if (utc.date().year() < 1 || utc.date().year() > 9999)
        return std::nullopt;
    return utc;
}

} // namespace IsoDate
