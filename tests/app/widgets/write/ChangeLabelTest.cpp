#include "widgets/write/ChangeLabel.h"

#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

// Each piece of a label with how it is drawn, white space left out.
QStringList pieces(const QTextDocument& document)
{
    QStringList out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.text().trimmed().isEmpty())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            const QColor colour = format.foreground().color();
            QString style = QStringLiteral("plain");
            if (format.fontStrikeOut() && colour == QColor(Qt::red))
                style = QStringLiteral("struck red");
            else if (format.fontItalic())
                style = QStringLiteral("italic");
            else if (format.hasProperty(QTextFormat::FontPointSize))
                style = QStringLiteral("small");
            else if (format.hasProperty(QTextFormat::ForegroundBrush) && colour.green() > 2 * colour.red())
                style = QStringLiteral("green");
            out << fragment.text() + u'|' + style;
        }
    }
    return out;
}

TEST(ChangeLabel, OldWordingStruckNewWordingGreen)
{
    struct Case {
        const char* name;
        QString from;
        QString to;
        QStringList pieces;
    };
    const Case cases[] = {
        {"a comma added after a word", QStringLiteral("sød"), QStringLiteral("sød."),
         {QStringLiteral("sød|struck red"), QStringLiteral("→|small"), QStringLiteral("sød.|green")}},
        {"a word deleted", QStringLiteral("meget"), QString(),
         {QStringLiteral("meget|struck red"), QStringLiteral("→|small"), QStringLiteral("removed|italic")}},
        {"a word inserted", QString(), QStringLiteral("også"),
         {QStringLiteral("→|small"), QStringLiteral("også|green")}},
    };
    QFont font;
    font.setPointSizeF(12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument document;
        ChangeLabel::build(document, c.from, c.to, font, QColor(100, 100, 100));
        EXPECT_EQ(pieces(document), c.pieces);
    }
}

} // namespace
