/*
 * Checks the Danish date sentence that is added to a system prompt. A moment in UTC is turned into
 * the calendar day of a given time zone, written out in Danish, and placed after the trimmed
 * prompt. The cases concentrate on local midnight and on the changes between summer and winter
 * time, where a fixed offset would name the wrong day.
 */
#include "assistant/SystemPrompt.h"

#include <gtest/gtest.h>

namespace {

// Text that cannot be parsed gives an invalid date-time rather than an error, which is why the
// date cases check validity first.
QDateTime utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

const QTimeZone copenhagen("Europe/Copenhagen");

} // namespace

TEST(SystemPrompt, DanishDateFollowsCopenhagenAcrossTimeChanges)
{
    // Stops here because an invalid zone is read as UTC, and the cases close to midnight would
    // then fail with a misleading day.
    ASSERT_TRUE(copenhagen.isValid()) << "the time-zone database (tzdata) is missing";
    // The pairs one second apart straddle local midnight, which is 23:00 UTC in winter and 22:00
    // UTC in summer. 26 October 2025 starts at 22:00 UTC and ends at 23:00 UTC, so that day lasts
    // 25 hours. Together the rows name each month and each weekday at least once.
    struct Case {
        const char* moment;
        const char16_t* date;
    } cases[] = {
        {"2025-03-04T12:00:00Z", u"tirsdag den 4. marts 2025"},
        // Winter time (UTC+1) until 30 March 2025 at 01:00 UTC.
        {"2025-03-29T22:59:59Z", u"lørdag den 29. marts 2025"},
        {"2025-03-29T23:00:00Z", u"søndag den 30. marts 2025"},
        // Summer time (UTC+2).
        {"2025-07-31T21:59:59Z", u"torsdag den 31. juli 2025"},
        {"2025-07-31T22:00:00Z", u"fredag den 1. august 2025"},
        {"2025-10-25T21:59:59Z", u"lørdag den 25. oktober 2025"},
        {"2025-10-25T22:00:00Z", u"søndag den 26. oktober 2025"},
        // Back to winter time on 26 October at 01:00 UTC.
        {"2025-10-26T22:59:59Z", u"søndag den 26. oktober 2025"},
        {"2025-10-26T23:00:00Z", u"mandag den 27. oktober 2025"},
        {"2025-12-31T22:59:59Z", u"onsdag den 31. december 2025"},
        {"2025-12-31T23:00:00Z", u"torsdag den 1. januar 2026"},
        {"2024-02-29T11:00:00Z", u"torsdag den 29. februar 2024"},
        {"2026-06-13T10:00:00Z", u"lørdag den 13. juni 2026"},
        {"2026-09-09T10:00:00Z", u"onsdag den 9. september 2026"},
        {"2026-11-20T10:00:00Z", u"fredag den 20. november 2026"},
        {"2026-04-01T10:00:00Z", u"onsdag den 1. april 2026"},
        {"2026-05-01T10:00:00Z", u"fredag den 1. maj 2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        ASSERT_TRUE(utc(c.moment).isValid());
        EXPECT_EQ(SystemPrompt::danishDate(utc(c.moment), copenhagen), QString::fromUtf16(c.date));
    }
}

TEST(SystemPrompt, OneMomentIsTheCalendarDayOfTheGivenZone)
{
    // 23:30 UTC is already 00:30 the next day in Copenhagen but still 18:30 in New York.
    const QDateTime moment = utc("2025-03-04T23:30:00Z");
    EXPECT_EQ(SystemPrompt::danishDate(moment, copenhagen), u"onsdag den 5. marts 2025");
    EXPECT_EQ(SystemPrompt::danishDate(moment, QTimeZone("America/New_York")), u"tirsdag den 4. marts 2025");
    EXPECT_EQ(SystemPrompt::danishDate(moment, QTimeZone()), u"tirsdag den 4. marts 2025"); // as UTC
}

TEST(SystemPrompt, DateLineFollowsTheTrimmedPrompt)
{
    const QString line = QStringLiteral("I dag er det tirsdag den 4. marts 2025.");
    // White space around the prompt, no-break spaces included, is dropped and one space joins the
    // two parts. If nothing is left, the date line stands alone without a leading space.
    struct Case {
        QString prompt, expected;
    } cases[] = {
        {SystemPrompt::standard.toString(), SystemPrompt::standard.toString() + u' ' + line},
        {QString(), line},
        {QStringLiteral(" \n\t\r\n\u00A0"), line},
        {QStringLiteral("Svar på engelsk.\n\n"), QStringLiteral("Svar på engelsk. ") + line},
        {QStringLiteral("\n  Vær kort.  "), QStringLiteral("Vær kort. ") + line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt.toStdString());
        EXPECT_EQ(SystemPrompt::withDate(c.prompt, utc("2025-03-04T12:00:00Z"), copenhagen), c.expected);
    }
    // Fixes the length of the standard prompt, so an edit that changes it has to be made here as
    // well.
    EXPECT_EQ(SystemPrompt::standard.size(), 99);
    // An invalid moment adds no date line, but the prompt is still trimmed.
    EXPECT_EQ(SystemPrompt::withDate(u" Vær kort. ", QDateTime(), copenhagen), u"Vær kort.");
}
