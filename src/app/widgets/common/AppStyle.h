#pragma once

#include <QString>
#include <QStringList>

class QApplication;

namespace AppStyle {

// The platform's style, with a mark on the push button that Tab gave the
// keyboard to: styles draw the default button as they draw the focused one.
void installStyle();
// The accent as the palette's Highlight and Link.
void applyAccent(QApplication& app);
// Loads Quorin's catalogue for the language and Qt's own Danish texts;
// returns the language loaded.
QString installTranslations(QApplication& app, const QString& language);

} // namespace AppStyle
