#pragma once

#include <QString>
#include <QStringView>

// The running program's version and the order of version texts.
namespace QuorinVersion {

// The build's project version, "1.0.3".
QString current();

// Whether a is newer than b. Each text is trimmed and split at "."; empty
// pieces are dropped and each piece counts by its leading ASCII digits (0
// when it has none or they do not fit in 64 bits); missing places count 0.
bool isNewer(QStringView a, QStringView b);

} // namespace QuorinVersion
