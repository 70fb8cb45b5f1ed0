/*
 * Checks how a changed wording is drawn, first in the text document that is built for it and then
 * in the pixels of a real list. The first test reduces the document to short strings of text and
 * style and compares them with what is expected for a replacement, a deletion and an insertion.
 * The second gives a list item the old and new wording under the roles the delegate uses, grabs
 * the list as an image and measures how far the red reaches.
 */
#include "widgets/write/ChangeLabel.h"

#include <QImage>
#include <QListView>
#include <QStandardItemModel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each piece of a label with how it is drawn, white space left out.
QStringList pieces(const QTextDocument& document)
{
    QStringList out;
    // Goes through the blocks and, within each, the fragments, which are runs of text with one
    // format. A piece therefore ends where the format changes.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.text().trimmed().isEmpty())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            const QColor colour = format.foreground().color();
            // The first style that matches wins, so the order counts: an italic piece with its own
            // size is "italic", not "small". Green means more than twice as much green as red, so
            // 160 against 40 counts.
            QString style = QStringLiteral("plain");
            if (format.fontStrikeOut() && colour == QColor(Qt::red))
                style = QStringLiteral("struck red");
            else if (format.fontItalic())
                style = QStringLiteral("italic");
            else if (format.hasProperty(QTextFormat::FontPointSize))
                style = QStringLiteral("small");
            else if (format.hasProperty(QTextFormat::ForegroundBrush) && colour.green() > 2 * colour.red())
                style = QStringLiteral("green");
            // Text and style are joined into one string, such as "sød|struck red", so that a list
            // comparison shows both when it fails.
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
        // The grey given here cannot be mistaken for green in the pieces, as 100 is not more than
        // twice 100.
        ChangeLabel::build(document, c.from, c.to, font, QColor(100, 100, 100));
        EXPECT_EQ(pieces(document), c.pieces);
    }
}

// The red of the struck wording, drawn in a real list: from the first red
// pixel to the last it is no wider than the wording's visible part. White
// space at its ends (a removed word takes the space after it along) has no
// form of its own, so no line runs on over it to the arrow.
TEST(ChangeLabel, TheStrikeLineCoversTheStruckWordingOnly)
{
    struct Case {
        QString from;
        QString to;
        // The old wording without the white space at its ends. Spaces inside it stay, since the
        // line runs over them: "  i dag " is shown as "i dag".
        QString shown;
    };
    const Case cases[] = {
        {QStringLiteral("sød"), QStringLiteral("sød."), QStringLiteral("sød")},
        {QStringLiteral("meget "), QString(), QStringLiteral("meget")},
        {QStringLiteral("hund\t"), QStringLiteral("hund,"), QStringLiteral("hund")},
        {QStringLiteral("  i dag "), QStringLiteral("idag"), QStringLiteral("i dag")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from.toStdString());
        QListView list;
        QStandardItemModel model;
        auto* item = new QStandardItem(c.from + QStringLiteral(" → ") + c.to);
        item->setData(c.from, ChangeLabel::fromRole);
        item->setData(c.to, ChangeLabel::toRole);
        item->setCheckable(true);
        item->setCheckState(Qt::Checked);
        model.appendRow(item);
        list.setModel(&model);
        // A view does not take ownership of its delegate, so the list is made its parent to have
        // it deleted.
        list.setItemDelegate(new ChangeLabel::Delegate(&list));
        list.resize(260, 80);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        const QImage image = list.viewport()->grab().toImage();
        // Starting values that any red pixel replaces: the first one found sets both edges. If
        // none is found, right stays at -1.
        int left = image.width();
        int right = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor colour = image.pixelColor(x, y);
                // Pure red passes, while the pale edges of smoothed letters do not: 255, 128, 128
                // has too much green and blue.
                if (colour.red() > 180 && colour.green() < 110 && colour.blue() < 110) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        // Without this stop a picture with no red would give a width of zero or less below and
        // pass.
        ASSERT_GE(right, 0) << "nothing red was drawn";
        const int wording = QFontMetrics(list.font()).horizontalAdvance(c.shown);
        // Both edge pixels count, hence the + 1 on the left; the one on the right allows a pixel
        // for rounding. For a wording 30 wide, red from 40 to 70 is 31 pixels and passes, but red
        // to 71 fails.
        EXPECT_LE(right - left + 1, wording + 1);
    }
}

} // namespace
