/*
 * Pins the shape and wording of the licence agreement that Agreement builds from a language code
 * and a flag telling whether the build has an update address. Sections are an ordered list of
 * titles and bodies, and the whole text is the agreement's title followed by those sections. The
 * tests run both flag values side by side, because the flag changes the bodies of sections 5 and 6
 * and must leave the titles and the count of 11 alone. They share no state, so their order does
 * not matter.
 */
#include "update/Agreement.h"

#include <QSet>
#include <gtest/gtest.h>

TEST(Agreement, LanguageDaSelectsDanishAndEveryOtherCodeEnglish)
{
    for (const bool address : {true, false}) {
        SCOPED_TRACE(address ? "update address" : "no update address");
        const auto english = Agreement::sections(QStringLiteral("en"), address);
        const auto danish = Agreement::sections(QStringLiteral("da"), address);
        // These stop the test on a wrong count, because first() and last() below must not be
        // called on an empty list.
        ASSERT_EQ(english.size(), 11);
        ASSERT_EQ(danish.size(), 11);
        EXPECT_EQ(english.first().title, QStringLiteral("1. The agreement"));
        EXPECT_EQ(danish.first().title, QStringLiteral("1. Aftalen"));
        EXPECT_EQ(danish.last().title, QStringLiteral("11. Lovvalg og kontakt"));
        // The code is matched exactly: neither upper case nor a region suffix selects Danish, so
        // "da-DK" gives the English text.
        for (const char* code : {"", "DA", "da-DK", "de", "en"}) {
            SCOPED_TRACE(code);
            // Whole lists are compared, so one Danish section slipped in between English ones
            // fails too.
            EXPECT_EQ(Agreement::sections(QString::fromLatin1(code), address), english);
        }
    }
    for (const char* code : {"", "DA", "da-DK", "de", "en"})
        EXPECT_EQ(Agreement::title(QString::fromLatin1(code)), QStringLiteral("Quorin Licence Agreement"));
    EXPECT_EQ(Agreement::title(QStringLiteral("da")), QStringLiteral("Licensaftale for Quorin"));
}

TEST(Agreement, SectionsAreNumberedDistinctAndFilled)
{
    for (const bool address : {true, false}) {
        for (const char* code : {"en", "da"}) {
            SCOPED_TRACE(testing::Message() << code << (address ? " with" : " without") << " an update address");
            QSet<QString> titles;
            const auto sections = Agreement::sections(QString::fromLatin1(code), address);
            for (qsizetype i = 0; i < sections.size(); ++i) {
                // The index starts at 0 and the numbering at 1, so the section at index 4 must
                // begin with "5. ". The full stop and space keep "1" from being satisfied by "10.
                // " or "11. ".
                EXPECT_TRUE(sections[i].title.startsWith(QString::number(i + 1) + QStringLiteral(". ")));
                EXPECT_FALSE(sections[i].body.isEmpty());
                // Only the updates section has lines of its own: an opening, four points and a close.
                EXPECT_EQ(sections[i].body.count(u'\n'), i == 5 && address ? 5 : 0);
                titles.insert(sections[i].title);
            }
            // A set drops duplicates, so a repeated title among eleven sections would leave ten
            // entries here.
            EXPECT_EQ(titles.size(), 11);
            // The opening and closing lines carry no bullet, which is why five line feeds go with
            // four bullets.
            EXPECT_EQ(sections[5].body.count(QStringLiteral("\n• ")), address ? 4 : 0);
        }
    }
}

// The text of a build that never looks for new versions promises no question
// and no check; only the data and updates sections differ.
TEST(Agreement, WithoutAnUpdateAddressNoSectionOffersUpdates)
{
    // The question and the cross-reference must appear only with an update address, the address
    // phrase only without one.
    const struct {
        const char* code;
        const char* question;
        const char* crossReference;
        const char* address;
    } cases[] = {
        {"en", "second week", "section 6", "built without an update address"},
        {"da", "anden uge", "afsnit 6", "bygget uden en opdateringsadresse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto with = Agreement::sections(QString::fromLatin1(c.code), true);
        const auto without = Agreement::sections(QString::fromLatin1(c.code), false);
        // The loop below indexes both lists with one counter, so unequal sizes have to stop the
        // test first.
        ASSERT_EQ(with.size(), without.size());
        for (qsizetype i = 0; i < with.size(); ++i) {
            EXPECT_EQ(with[i].title, without[i].title);
            // Compares two truth values: the bodies must differ at indexes 4 and 5 and be equal
            // everywhere else. An update phrase added to any other section fails here.
            EXPECT_EQ(with[i].body == without[i].body, i != 4 && i != 5) << i;
        }
        const QString withText = Agreement::text(QString::fromLatin1(c.code), true);
        const QString withoutText = Agreement::text(QString::fromLatin1(c.code), false);
        EXPECT_TRUE(withText.contains(QString::fromUtf8(c.question)));
        EXPECT_FALSE(withoutText.contains(QString::fromUtf8(c.question)));
        EXPECT_TRUE(with[4].body.contains(QString::fromUtf8(c.crossReference)));
        EXPECT_FALSE(without[4].body.contains(QString::fromUtf8(c.crossReference)));
        // Dropping the reference to section 6 must still leave a finished sentence.
        EXPECT_TRUE(without[4].body.endsWith(u'.'));
        EXPECT_TRUE(without[5].body.contains(QString::fromUtf8(c.address)));
        EXPECT_FALSE(with[5].body.contains(QString::fromUtf8(c.address)));
    }
}

TEST(Agreement, WithoutPublisherSettingsTheTextNamesThePublisherOfQuorin)
{
    // The test build sets no publisher, e-mail or web host.
    for (const bool address : {true, false}) {
        SCOPED_TRACE(address ? "update address" : "no update address");
        EXPECT_TRUE(Agreement::sections(QStringLiteral("en"), address).first().body.contains(QStringLiteral("the publisher of Quorin")));
        EXPECT_TRUE(Agreement::sections(QStringLiteral("da"), address).first().body.contains(QStringLiteral("udgiveren af Quorin")));
        // The whole body is compared, so a missing e-mail or web host may not leave a stray
        // separator or an empty label behind.
        EXPECT_EQ(Agreement::sections(QStringLiteral("en"), address).last().body,
            QStringLiteral("This agreement is governed by Danish law. Contact: the publisher of Quorin."));
        // With no web host set there is no link to print, whichever way the flag stands.
        EXPECT_FALSE(Agreement::text(QStringLiteral("en"), address).contains(QStringLiteral("https://")));
    }
    // Only the text without an update address sends the reader to a web site, and with no host set
    // it does so in words.
    EXPECT_TRUE(Agreement::sections(QStringLiteral("en"), false)[5].body.endsWith(
        QStringLiteral("by hand from the publisher's web site.")));
    EXPECT_TRUE(Agreement::sections(QStringLiteral("da"), false)[5].body.endsWith(QStringLiteral("fra udgiverens websted.")));
}

TEST(Agreement, WholeTextJoinsTitleAndSectionsWithBlankLines)
{
    const QString text = Agreement::text(QStringLiteral("en"), true);
    const auto sections = Agreement::sections(QStringLiteral("en"), true);
    // One blank line follows the agreement's title, but a single line feed parts a section's title
    // from its body.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Quorin Licence Agreement\n\n1. The agreement\n") + sections[0].body + u'\n'));
    // The last body ends the text, so the separator stands between sections and is not added after
    // the last one.
    EXPECT_TRUE(text.endsWith(u'\n' + sections[10].body));
    EXPECT_FALSE(text.endsWith(u'\n'));
    EXPECT_TRUE(Agreement::text(QStringLiteral("da"), false).startsWith(QStringLiteral("Licensaftale for Quorin\n\n1. Aftalen\n")));
}
