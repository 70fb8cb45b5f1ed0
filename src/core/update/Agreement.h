#pragma once

#include <QList>
#include <QString>

// The click-through agreement the user accepts at first start, in English and
// Danish. The code "da" (exactly) selects Danish; every other code English.
namespace Agreement {

// Raising it makes every user accept again.
inline constexpr int version = 3;
// The least time between two offers to look for a new version: 14 days.
inline constexpr qint64 askInterval = 1'209'600;

struct Section {
    QString title;
    QString body;
    bool operator==(const Section&) const = default;
};

QString title(const QString& language);
// The eleven sections, in order. A build without an update address never
// looks for new versions: its sections 5 and 6 say so instead of describing
// the updates.
QList<Section> sections(const QString& language, bool hasUpdateAddress);
// The title and each section's title and body, separated by blank lines.
QString text(const QString& language, bool hasUpdateAddress);

} // namespace Agreement
