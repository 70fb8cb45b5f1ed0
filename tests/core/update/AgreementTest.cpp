#include "update/Agreement.h"

#include <QSet>
#include <gtest/gtest.h>

TEST(Agreement, LanguageDaSelectsDanishAndEveryOtherCodeEnglish)
{
    const auto english = Agreement::sections(QStringLiteral("en"));
    const auto danish = Agreement::sections(QStringLiteral("da"));
    ASSERT_EQ(english.size(), 11);
    ASSERT_EQ(danish.size(), 11);
    EXPECT_EQ(english.first().title, QStringLiteral("1. The agreement"));
    EXPECT_EQ(danish.first().title, QStringLiteral("1. Aftalen"));
    EXPECT_EQ(danish.last().title, QStringLiteral("11. Lovvalg og kontakt"));
    for (const char* code : {"", "DA", "da-DK", "de", "en"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(Agreement::sections(QString::fromLatin1(code)), english);
        EXPECT_EQ(Agreement::title(QString::fromLatin1(code)), QStringLiteral("Quorin Licence Agreement"));
    }
    EXPECT_EQ(Agreement::title(QStringLiteral("da")), QStringLiteral("Licensaftale for Quorin"));
}

TEST(Agreement, SectionsAreNumberedDistinctAndFilled)
{
    for (const char* code : {"en", "da"}) {
        SCOPED_TRACE(code);
        QSet<QString> titles;
        const auto sections = Agreement::sections(QString::fromLatin1(code));
        for (qsizetype i = 0; i < sections.size(); ++i) {
            EXPECT_TRUE(sections[i].title.startsWith(QString::number(i + 1) + QStringLiteral(". ")));
            EXPECT_FALSE(sections[i].body.isEmpty());
            // Only the updates section has lines of its own: an opening, four points and a close.
            EXPECT_EQ(sections[i].body.count(u'\n'), i == 5 ? 5 : 0);
            titles.insert(sections[i].title);
        }
        EXPECT_EQ(titles.size(), 11);
        EXPECT_EQ(sections[5].body.count(QStringLiteral("\n• ")), 4);
    }
}

TEST(Agreement, WithoutPublisherSettingsTheTextNamesThePublisherOfQuorin)
{
    // The test build sets no publisher, e-mail or web host.
    EXPECT_TRUE(Agreement::sections(QStringLiteral("en")).first().body.contains(QStringLiteral("the publisher of Quorin")));
    EXPECT_TRUE(Agreement::sections(QStringLiteral("da")).first().body.contains(QStringLiteral("udgiveren af Quorin")));
    EXPECT_EQ(Agreement::sections(QStringLiteral("en")).last().body,
        QStringLiteral("This agreement is governed by Danish law. Contact: the publisher of Quorin."));
    EXPECT_FALSE(Agreement::text(QStringLiteral("en")).contains(QStringLiteral("https://")));
}

TEST(Agreement, WholeTextJoinsTitleAndSectionsWithBlankLines)
{
    const QString text = Agreement::text(QStringLiteral("en"));
    const auto sections = Agreement::sections(QStringLiteral("en"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Quorin Licence Agreement\n\n1. The agreement\n") + sections[0].body + u'\n'));
    EXPECT_TRUE(text.endsWith(u'\n' + sections[10].body));
    EXPECT_FALSE(text.endsWith(u'\n'));
    EXPECT_TRUE(Agreement::text(QStringLiteral("da")).startsWith(QStringLiteral("Licensaftale for Quorin\n\n1. Aftalen\n")));
}
