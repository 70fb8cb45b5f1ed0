#include "widgets/common/AppStyle.h"

#include "widgets/common/QuorinMark.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleOptionButton>
#include <QTranslator>

namespace {

class MarkedFocusStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        // Flat buttons draw their own mark.
        if (element != CE_PushButton || !button || (button->features & QStyleOptionButton::Flat))
            return;
        // As the style's own focus frames: after Tab, not after a click.
        const State marked = State_HasFocus | State_KeyboardFocusChange;
        if ((option->state & marked) != marked)
            return;
        // Inside the button's frame, which the style already colours for the
        // default button.
        const int inset = pixelMetric(PM_DefaultFrameWidth, option, widget) + 2;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(option->palette.color(QPalette::Highlight), 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), 3, 3);
        painter->restore();
    }
};

} // namespace

namespace AppStyle {

void installStyle() { QApplication::setStyle(new MarkedFocusStyle); }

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
