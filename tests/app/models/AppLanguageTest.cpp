/*
 * Checks that the interface language and the speech style are read from the settings as written,
 * with fallbacks for values that are not known. Rows of a table each make their own TestEnv, since
 * a row with nothing stored would otherwise read what an earlier one set. Values go in through the
 * models or straight into the settings, and come out through the models or the raw key.
 */
#include "AppTestSupport.h"
#include "models/AppLanguage.h"
#include "models/AppSettings.h"
#include "models/SpeechModel.h"

#include <gtest/gtest.h>

namespace {

TEST(AppLanguage, StartupLanguageFromTheChoiceThenTheSystem)
{
    struct Case {
        const char* stored; // nullptr: none
        QStringList system;
        const char* expected;
    };
    // With nothing stored the system list is walked in order: de-DE is passed over and da-DK comes
    // before en-GB, giving da. The stored "de" is still what current() returns, but startup()
    // moves on to the system's da_DK.
    const Case cases[] = {
        {"da", {QStringLiteral("en-US")}, "da"},
        {"en", {QStringLiteral("da-DK")}, "en"},
        {nullptr, {QStringLiteral("de-DE"), QStringLiteral("da-DK"), QStringLiteral("en-GB")}, "da"},
        {nullptr, {QStringLiteral("fr-FR"), QStringLiteral("en-GB")}, "en"},
        {nullptr, {QStringLiteral("fr-FR")}, "en"},
        {nullptr, {}, "en"},
        {"de", {QStringLiteral("da_DK")}, "da"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TestEnv env;
        if (c.stored)
            AppLanguage::set(QString::fromLatin1(c.stored));
        EXPECT_EQ(AppLanguage::current(), QString::fromLatin1(c.stored ? c.stored : ""));
        EXPECT_EQ(AppLanguage::startup(c.system), QString::fromLatin1(c.expected));
    }
}

TEST(AppLanguage, TheEmptyCodeRemovesTheChoice)
{
    TestEnv env;
    AppLanguage::set(QStringLiteral("da"));
    EXPECT_EQ(AppSettings::readString(*AppSettings::open(), QStringLiteral("interfaceLanguage")), QStringLiteral("da"));
    AppLanguage::set(QString());
    // The key has to be gone, not left holding an empty string.
    EXPECT_FALSE(AppSettings::open()->contains(QStringLiteral("interfaceLanguage")));
    EXPECT_EQ(AppLanguage::current(), QString());
}

TEST(SpeechModelSettings, StyleIsReadExactlyAndStoredAtOnce)
{
    struct Case {
        const char* stored;
        SpeechModel::Style style;
    };
    const Case cases[] = {{"automatic", SpeechModel::Style::automatic}, {"plain", SpeechModel::Style::plain},
                          {"formatted", SpeechModel::Style::formatted}, {"Plain", SpeechModel::Style::formatted},
                          {"Formatted", SpeechModel::Style::formatted}, {nullptr, SpeechModel::Style::formatted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        TestEnv env;
        if (c.stored)
            AppSettings::open()->setValue(QStringLiteral("speechStyle"), QString::fromLatin1(c.stored));
        SpeechModel speech;
        EXPECT_EQ(speech.style(), c.style);
        EXPECT_EQ(speech.phase().kind, SpeechModel::Phase::Kind::missing);
    }
    TestEnv env;
    SpeechModel speech;
    speech.setStyle(SpeechModel::Style::automatic);
    // The first model is still alive here, so the second sees the new style only if setStyle
    // stored it before returning.
    EXPECT_EQ(SpeechModel().style(), SpeechModel::Style::automatic);
}

} // namespace
