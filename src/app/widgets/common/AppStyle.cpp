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
        // Over the button's frame, as flat buttons draw theirs, so that it
        // keeps clear of a label the button fits tightly; thicker than the
        // frame the style colours for the default button.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(option->palette.color(QPalette::Highlight), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 3, 3);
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
