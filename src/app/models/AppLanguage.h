#pragma once

#include <QString>
#include <QStringList>

// The interface language the user chose for Quorin, stored as
// "interfaceLanguage" and applied at the next start.
namespace AppLanguage {

// The stored code, or "" when Quorin follows the system.
QString current();
// current() as it was when first asked, for the whole run.
QString atLaunch();
// Stores a code; "" removes the choice.
void set(const QString& code);
// The catalogue to load at start: the stored "da" or "en", else the first
// Danish or English of the system's UI languages, else English.
QString startup(const QStringList& systemLanguages);

} // namespace AppLanguage
