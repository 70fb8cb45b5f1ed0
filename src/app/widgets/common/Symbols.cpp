/*
 * Renders SVG symbols as single-colour icons and derives text colours and fonts from the palette
 * and the application's font. Icons are kept in a cache for the life of the program; the other
 * functions keep no state.
 */
#include "widgets/common/Symbols.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QWidget>

namespace Symbols {

QIcon icon(const QString& name, const QColor& color, int size)
{
    // Long lists draw the same few symbols in every row: each is drawn once.
    static QHash<QString, QIcon> drawn;
    // Everything that changes the picture is in the key, the colour's alpha included: "seal
    // ffff0000 16" is an opaque red seal. A new parameter that affects drawing must join it.
    const QString key = name + u' ' + QString::number(color.rgba(), 16) + u' ' + QString::number(size);
    if (const auto found = drawn.constFind(key); found != drawn.cend())
        return *found;
    QSvgRenderer renderer(QStringLiteral(":/symbols/%1.svg").arg(name));
    QIcon result;
    // One pixmap for normal and one for double density: size 16 gives 16 and 32 pixels.
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * scale);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            renderer.render(&painter);
            // Keeps the drawing's shape and gives it the role's colour.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(pixmap.rect(), color);
        }
        // Set after painting, so that the drawing above works in whole device pixels.
        pixmap.setDevicePixelRatio(scale);
        result.addPixmap(pixmap);
    }
    drawn.insert(key, result);
    return result;
}

static QColor faded(const QWidget* widget, qreal opacity)
{
    // Without a widget the application's palette serves.
    QColor color = widget ? widget->palette().color(QPalette::WindowText) : QGuiApplication::palette().color(QPalette::WindowText);
    color.setAlphaF(opacity);
    return color;
}

QColor secondary(const QWidget* widget) { return faded(widget, 0.6); }
QColor tertiary(const QWidget* widget) { return faded(widget, 0.4); }
QColor quaternary(const QWidget* widget) { return faded(widget, 0.18); }

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void setFontScale(QWidget* widget, qreal scale, bool bold)
{
    // Starts from the application's font, not the widget's, so repeated calls do not add up: 10
    // points at 0.8 gives 8 each time.
    QFont font = QGuiApplication::font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    widget->setFont(font);
}

} // namespace Symbols
