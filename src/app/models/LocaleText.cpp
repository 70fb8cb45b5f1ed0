#include "models/LocaleText.h"

#include <cstdio>

namespace LocaleText {

QString decimal(double value, int places, const QLocale& locale)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", places, value);
    // The C library may follow LC_NUMERIC (QCoreApplication sets it from the
    // environment), so its sign can be either; %f writes no other separator.
    QString text = QString::fromLatin1(buffer);
    text.replace(u'.', u'\x1f').replace(u',', u'\x1f').replace(u'\x1f', locale.decimalPoint());
    return text;
}

} // namespace LocaleText
