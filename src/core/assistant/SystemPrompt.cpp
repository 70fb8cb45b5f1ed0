#include "assistant/SystemPrompt.h"

#include <array>

namespace SystemPrompt {

namespace {

// Written out rather than taken from the locale data, which may be missing
// or differ between systems.
constexpr std::array<const char16_t*, 7> weekdays = {
    u"mandag", u"tirsdag", u"onsdag", u"torsdag", u"fredag", u"lørdag", u"søndag"};
constexpr std::array<const char16_t*, 12> months = {
    u"januar", u"februar", u"marts", u"april", u"maj", u"juni",
    u"juli", u"august", u"september", u"oktober", u"november", u"december"};

} // namespace

QString danishDate(const QDateTime& date, const QTimeZone& timeZone)
{
    const QDateTime local = timeZone.isValid() ? date.toTimeZone(timeZone) : date.toUTC();
    const QDate day = local.date();
    if (!day.isValid())
        return {};
    return QStringLiteral("%1 den %2. %3 %4")
        .arg(QString::fromUtf16(weekdays[size_t(day.dayOfWeek() - 1)]))
        .arg(day.day())
        .arg(QString::fromUtf16(months[size_t(day.month() - 1)]))
        .arg(day.year(), 4, 10, QChar(u'0'));
}

QString withDate(QStringView prompt, const QDateTime& date, const QTimeZone& timeZone)
{
    const QStringView trimmed = prompt.trimmed();
    const QString day = danishDate(date, timeZone);
    if (day.isEmpty()) // no moment given: leave the date out rather than write a broken line
        return trimmed.toString();
    const QString line = QStringLiteral("I dag er det ") + day + u'.';
    if (trimmed.isEmpty())
        return line;
    return trimmed.toString() + u' ' + line;
}

} // namespace SystemPrompt
