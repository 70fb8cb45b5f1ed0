/*
 * Keeps a language code in the settings file and picks the interface language from it. startup()
 * puts the stored code and then the system's through the same filter, while current() returns the
 * stored text unfiltered.
 */
#include "models/AppLanguage.h"

#include "models/AppSettings.h"

namespace AppLanguage {

namespace {
const QString key = QStringLiteral("interfaceLanguage");

QString known(const QString& code)
{
    // Cut at the first hyphen or underscore: "da-DK" and "DA_dk" both give "da", while "de-DE"
    // gives an empty string.
    const QString language = code.section(u'-', 0, 0).section(u'_', 0, 0).toLower();
    return language == QLatin1String("da") || language == QLatin1String("en") ? language : QString();
}
} // namespace

QString current() { return AppSettings::readString(*AppSettings::open(), key).value_or(QString()); }

QString atLaunch()
{
    static const QString value = current();
    return value;
}

void set(const QString& code)
{
    const auto settings = AppSettings::open();
    if (code.isEmpty())
        settings->remove(key);
    else
        settings->setValue(key, code);
}

QString startup(const QStringList& systemLanguages)
{
    if (const QString stored = known(current()); !stored.isEmpty())
        return stored;
    for (const QString& language : systemLanguages)
        if (const QString code = known(language); !code.isEmpty())
            return code;
    return QStringLiteral("en");
}

} // namespace AppLanguage
