/*
 * Checks which date texts parse to an instant and how an instant is written. Parsing yields an
 * empty optional for a refused text, and each text that is accepted also goes through format and
 * parse again, so the two functions are held to one common form.
 */
#include "base/IsoDate.h"

#include <gtest/gtest.h>

TEST(IsoDate, ParsesOnlyWholeSecondTimesWithAZone)
{
    // The instant that three spellings must reach: 10:30 at +01:00 loses an hour, 08:00 at -01:30
    // gains ninety minutes.
    const QDateTime nine(QDate(2026, 3, 1), QTime(9, 30, 0), Qt::UTC);
    const auto utc = [](int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC); };
    struct Case {
        const char* text;
        // Empty where the text must be refused: 9999-12-31T23:59:59-00:01 would be 00:00:59 on the
        // first day of year 10000, which four year digits cannot write.
        std::optional<QDateTime> date;
    } cases[] = {
        {"2026-03-01T09:30:00Z", nine},
        {"2026-03-01T10:30:00+01:00", nine},
        {"2026-03-01T08:00:00-01:30", nine},
        {"2024-02-29T00:00:00Z", QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::UTC)},
        // Both ends of the four-digit years, where an offset may carry the instant past them.
        {"9999-12-31T23:59:59Z", utc(9999, 12, 31, 23, 59, 59)},
        {"9999-12-31T23:59:59+05:30", utc(9999, 12, 31, 18, 29, 59)},
        {"9999-12-31T23:59:59-05:30", std::nullopt},
        {"9999-12-31T23:59:59-00:01", std::nullopt},
        {"0001-01-01T00:00:00Z", utc(1, 1, 1, 0, 0, 0)},
        {"0001-01-01T00:30:00-01:00", utc(1, 1, 1, 1, 30, 0)},
        {"0001-01-01T00:30:00+01:00", std::nullopt},
        {"0001-01-01T00:00:00+00:01", std::nullopt},
        {"0000-06-01T00:00:00Z", std::nullopt},
        {"2026-03-01T09:30:00", std::nullopt},
        {"2026-03-01T09:30:00.5Z", std::nullopt},
        {"2026-03-01 09:30:00Z", std::nullopt},
        {"2026-03-01t09:30:00z", std::nullopt},
        {"2026-3-01T09:30:00Z", std::nullopt},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2026-03-01T24:00:00Z", std::nullopt},
        {"2026-03-01T09:30:60Z", std::nullopt},
        {"2026-03-01T09:30:00+0100", std::nullopt},
        {"+2026-03-01T09:30:00Z", std::nullopt},
        {"2026-03-01", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QDateTime> date = IsoDate::parse(QString::fromLatin1(c.text));
        // QDateTime equality compares instants, so the zone a result is expressed in does not
        // matter here.
        EXPECT_EQ(date, c.date);
        // Whatever reads must write back in a form that reads again.
        if (date) {
            EXPECT_EQ(IsoDate::parse(IsoDate::format(*date)), date);
        }
    }
}

TEST(IsoDate, FormatsInUtcWithoutFraction)
{
    // This is 09:30:00.999 in UTC, and the expected text cuts the 999 ms off instead of rounding
    // up to 09:30:01.
    const QDateTime local(QDate(2026, 3, 1), QTime(10, 30, 0, 999), Qt::OffsetFromUTC, 3600);
    EXPECT_EQ(IsoDate::format(local), QStringLiteral("2026-03-01T09:30:00Z"));
}
