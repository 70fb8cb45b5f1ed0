#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// Dates in stored files: ISO 8601 in UTC to the whole second, "2026-03-01T09:30:00Z".
namespace IsoDate {

// The UTC form with a final "Z"; a fraction of a second is dropped.
QString format(const QDateTime& date);

// Reads exactly "YYYY-MM-DDTHH:MM:SS" followed by "Z" or an offset "+HH:MM"/"-HH:MM"
// (Qt::ISODate also takes fractions, missing parts and spaces). Returns the UTC
// time, or nothing for any other text or an impossible date.
std::optional<QDateTime> parse(QStringView text);

} // namespace IsoDate
