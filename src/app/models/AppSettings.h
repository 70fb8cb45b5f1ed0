#pragma once

#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

// The user's settings file. Every part of the program opens it here, at the
// folder the environment names now: QSettings on its own keeps the first
// folder it saw for the life of the process. It holds the writing draft, so
// it is the user's alone (0600) in a folder of the user's alone (0700); one
// left readable by an older run is tightened when opened.
namespace AppSettings {

// $XDG_CONFIG_HOME/Quorin/Quorin.conf, or ~/.config/Quorin/Quorin.conf.
QString path();
std::unique_ptr<QSettings> open();
// Qt's file dialog writes the folders it was shown into settings of Qt's
// own when it closes: they go into the same private folder, in a private
// file. Call it before making such a dialog.
void keepQtStatePrivate();

// INI values come back as text: only "true" and "false" count, anything else
// is the fallback.
bool readBool(const QSettings& settings, const QString& key, bool fallback);
// A stored text, the empty one included; nothing when the key is absent.
std::optional<QString> readString(const QSettings& settings, const QString& key);

} // namespace AppSettings
