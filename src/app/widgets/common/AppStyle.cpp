#include "widgets/common/AppStyle.h"

#include "widgets/common/QuorinMark.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QPalette>
#include <QTranslator>

namespace AppStyle {

void applyAccent(QApplication& app)
{
    QPalette palette = app.palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, QuorinColor::accent());
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Link, QuorinColor::accent());
    }
    app.setPalette(palette);
}

QString installTranslations(QApplication& app, const QString& language)
{
    auto* ours = new QTranslator(&app);
    if (ours->load(QStringLiteral(":/i18n/quorin_") + language))
        QApplication::installTranslator(ours);
    if (language == QLatin1String("da")) {
        auto* qt = new QTranslator(&app);
        if (qt->load(QStringLiteral("qtbase_da"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QApplication::installTranslator(qt);
    }
    return language;
}

} // namespace AppStyle
