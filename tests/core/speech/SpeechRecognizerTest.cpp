#include "speech/SpeechRecognizer.h"

#include <gtest/gtest.h>

namespace {

TEST(SpeechRecognizer, CollapseRepeatsKeepsThreeCopies)
{
    struct Case {
        const char16_t* text;
        const char16_t* expected;
    } cases[] = {
        {u"ja ja ja ja ja", u"ja ja ja"},
        {u"det er det er det er det er", u"det er det er det er"},
        {u"nej nej nej nej", u"nej nej nej"},
        {u"Nej nej nej nej", u"Nej nej nej nej"}, // case counts
        {u"a b a b a b a b c", u"a b a b a b c"},
        {u"hej\n\nhej", u"hej hej"},
        {u"", u""},
        {u"  en\tto\u00A0tre\u2028fire  ", u"en to tre fire"}, // every kind of white space, no empty words
        {u"ja ja ja", u"ja ja ja"}, // exactly three copies stay
        {u"a b c d a b c d a b c d a b c d a b c d x", u"a b c d a b c d a b c d x"},
        {u"ja. ja ja ja ja", u"ja. ja ja ja"}, // punctuation counts
        // The words a longer unit leaves behind are collapsed on the next pass.
        {u"x ja ja ja ja ja ja y", u"x ja ja ja y"},
        // A unit is tried only where the walk lands, n words after the last:
        // the walk of three steps onto "b a a" three times and leaves it.
        {u"o a a b a a b a a b a a b", u"o a a b a a b a a b a a b"},
        {u"a a b a a b a a b a a b", u"a a b a a b a a b"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(SpeechRecognizer::collapseRepeats(text, 3), QString::fromUtf16(c.expected));
    }
    EXPECT_EQ(SpeechRecognizer::collapseRepeats(u"ja ja ja", 1), QStringLiteral("ja"));
}

} // namespace
