#pragma once

#include <QLocale>
#include <QString>

namespace LocaleText {

// A fixed-point figure as printf rounds it (Qt rounds halves away from zero),
// with the locale's decimal sign.
QString decimal(double value, int places, const QLocale& locale = QLocale());

} // namespace LocaleText
