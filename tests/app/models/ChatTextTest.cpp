/*
 * Checks how Markdown text becomes styled runs, which links may open, and how dictated text is
 * joined to a draft. The rows of the Case tables go through ChatText::attributed, and describe
 * turns the runs into one string, so text, style and link are compared together. Markup that does
 * not form a valid construct is expected to come out as typed.
 */
#include "models/ChatText.h"
#include "models/DictationText.h"

#include <gtest/gtest.h>

namespace {

// Runs as text: plain runs as they stand, styled ones as [text]{flags→link}.
std::string describe(const ChatText::Text& text)
{
    QString out;
    for (const ChatText::Run& run : text.runs) {
        // Plain runs are joined without a mark, so a plain text split into several runs looks the
        // same as one run. A plain run with a link still gets brackets.
        if (run.style == ChatText::plain && run.link.isEmpty()) {
            out += run.text;
            continue;
        }
        QString flags;
        // The order of this table fixes the order of the letters, whatever the order in the
        // markup: a bold heading with emphasis is always "eb". Expected strings must follow it.
        const std::pair<unsigned, char> names[] = {{ChatText::emphasis, 'e'}, {ChatText::strong, 's'}, {ChatText::strike, 'x'},
                                                   {ChatText::code, 'c'},     {ChatText::bold, 'b'},   {ChatText::unsure, 'u'}};
        for (const auto& [style, name] : names)
            if (run.style & style)
                flags += QLatin1Char(name);
        if (!run.link.isEmpty())
            flags += QStringLiteral("→") + run.link;
        out += u'[' + run.text + QStringLiteral("]{") + flags + u'}';
    }
    return out.toStdString();
}

struct Case {
    const char* text;
    const char* expected;
    // Rows that leave this out mark no words.
    QStringList unsure = {};
};

// Fence lines vanish and the lines between them are code with their markup untouched; a fence that
// is never closed runs to the end. A heading needs one to six # and a space, so "####### w" and
// "#" stay as typed.
TEST(ChatText, LinesFencesHeadingsListsAndRules)
{
    // Two spaces or one tab of indent make one list level, shown as four spaces, and the depth
    // stops at three: ten spaces before "* dybt" would be five levels but come out as twelve
    // spaces. A rule is exactly three equal signs, so "----" stays text and "* * *" is a list
    // item.
    const Case cases[] = {
        {"", ""},
        {"*a*\n```\n*b*", "[a]{e}\n[*b*]{c}"},
        {"  ```py\nx  \n\t```\n# y", "[x  ]{c}\n[y]{b}"},
        {"```\n# h\n- l\n```\nafter", "[# h]{c}\n[- l]{c}\nafter"},
        {"a\n\nb", "a\n\nb"},
        {"## *Plan*", "[Plan]{eb}"},
        {"####### w", "####### w"},
        {"# Plan ##", "[Plan ##]{b}"},
        {"# `kode` her", "[kode her]{b}"},
        {"# ", ""},
        {"#", "#"},
        {"- ", "•  "},
        {"  - punkt", "    •  punkt"},
        {" - punkt", "•  punkt"},
        {"\t\t+ punkt", "        •  punkt"},
        {"          * dybt", "            •  dybt"},
        {"  3) Tre", "    3) Tre"},
        {"12. *tolv*", "12. [tolv]{e}"},
        {"3)Tre", "3)Tre"},
        {"----", "----"},
        {"--- ", "────────"},
        {"***", "────────"},
        {"___", "────────"},
        {"* * *", "•  * *"},
        {"    indrykket", "indrykket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(ChatText::attributed(QString::fromUtf8(c.text))), c.expected);
    }
}

// An underscore inside a word is text, while a star there can open emphasis: "2*3*4" styles the 3.
// A surplus delimiter stays visible, as in "**a*". A code span loses one space at each end unless
// it holds nothing but spaces.
TEST(ChatText, InlineStylesFollowTheDelimiterRules)
{
    // A link whose scheme may not open stays as typed, target included, so the reader sees where
    // it pointed. Parentheses inside a target must balance, and a mail address in angle brackets
    // gains "mailto:".
    const Case cases[] = {
        {"**a *b* c**", "[a ]{s}[b]{es}[ c]{s}"},
        {"*a **b** c*", "[a ]{e}[b]{es}[ c]{e}"},
        {"***a***", "[a]{es}"},
        {"_a_ og __b__", "[a]{e} og [b]{s}"},
        {"snake_case_name", "snake_case_name"},
        {"2*3*4", "2[3]{e}4"},
        {"*a", "*a"},
        {"**a*", "*[a]{e}"},
        {"a * b * c", "a * b * c"},
        {"*foo**bar**baz*", "[foo]{e}[bar]{es}[baz]{e}"},
        {"``a ` b``", "[a ` b]{c}"},
        {"` a `", "[a]{c}"},
        {"`  `", "[  ]{c}"},
        {"`*ikke*`", "[*ikke*]{c}"},
        {"`åben", "`åben"},
        {"~~væk~~", "[væk]{x}"},
        {"~én~", "~én~"},
        {"\\*ikke\\* \\a", "*ikke* \\a"},
        {"[DFM](https://dfm.dk)", "[DFM]{→https://dfm.dk}"},
        {"[*DFM*](http://a.dk/(x))", "[DFM]{e→http://a.dk/(x)}"},
        {"[x](javascript:alert(1))", "[x](javascript:alert(1))"},
        {"[x](file:///etc/passwd)", "[x](file:///etc/passwd)"},
        {"[x] (https://a.dk)", "[x] (https://a.dk)"},
        {"<https://a.dk/b>", "[https://a.dk/b]{→https://a.dk/b}"},
        {"<ib@a.dk>", "[ib@a.dk]{→mailto:ib@a.dk}"},
        {"<javascript:x>", "<javascript:x>"},
        {"<b>x</b> <script>", "<b>x</b> <script>"},
        {"a  b\t c ", "a  b\t c "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(ChatText::attributed(QString::fromUtf8(c.text))), c.expected);
    }
}

// Words are matched against the shown text after the markup is gone: "Ole" matches in "**Ole**",
// but "*Ole*" matches nothing. An empty word marks nothing, and a word listed twice still gives
// one run per occurrence.
TEST(ChatText, UnsureWordsAreUnderlinedOnlyAsWholeWords)
{
    const Case cases[] = {
        {"Aarhus og Aarhusegnen", "[Aarhus]{u} og Aarhusegnen", {QStringLiteral("Aarhus")}},
        {"12 og 2012", "[12]{u} og 2012", {QStringLiteral("12")}},
        {"(Aarhus), \"12\".", "([Aarhus]{u}), \"[12]{u}\".", {QStringLiteral("Aarhus"), QStringLiteral("12")}},
        // The accent belongs to the last letter, so the match ends inside it.
        {"Aarhuse\xCC\x81 og Aarhus", "Aarhuse\xCC\x81 og [Aarhus]{u}", {QStringLiteral("Aarhuse"), QStringLiteral("Aarhus")}},
        {"Ib og Ib", "[Ib]{u} og [Ib]{u}", {QStringLiteral("Ib"), QStringLiteral("Ib"), QString()}},
        {"**Ole** kom", "[Ole]{su} kom", {QStringLiteral("Ole")}},
        {"*Ole* kom", "[Ole]{e} kom", {QStringLiteral("*Ole*")}},
        {"Ole kom", "Ole kom", {QString()}},
        {"Ole kom", "Ole kom", {}},
        {"- Ole", "•  [Ole]{u}", {QStringLiteral("Ole")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(ChatText::attributed(QString::fromUtf8(c.text), c.unsure)), c.expected);
    }
}

TEST(ChatText, OnlyWebAndMailLinksOpen)
{
    for (const char* url : {"https://a.dk", "HTTP://a.dk", "mailto:ib@a.dk"})
        EXPECT_TRUE(ChatText::isOpenable(QString::fromUtf8(url))) << url;
    // A scheme alone is not enough, as "https:" has no host, and "//a.dk" has no scheme.
    for (const char* url : {"javascript:alert(1)", "file:///etc", "https:", "", "//a.dk", "data:text/html,x"})
        EXPECT_FALSE(ChatText::isOpenable(QString::fromUtf8(url))) << url;
}

TEST(AppendingDictation, JoinsWithOneSpaceUnlessTheTextEndsInWhiteSpace)
{
    struct Join {
        QString text, dictated, expected;
    };
    // Only the end of the existing text decides about the space. The dictated part is neither
    // trimmed nor tested, so "Hej" with " du" gets two spaces and "Hej" with nothing becomes "Hej
    // ".
    const Join cases[] = {
        {QString(), QStringLiteral("hej"), QStringLiteral("hej")},
        {QStringLiteral("Hej."), QStringLiteral("Du"), QStringLiteral("Hej. Du")},
        {QStringLiteral("Hej\r\n"), QStringLiteral("du"), QStringLiteral("Hej\r\ndu")},
        {QStringLiteral("Hej\t"), QStringLiteral("du"), QStringLiteral("Hej\tdu")},
        {QStringLiteral("Hej\u00a0"), QStringLiteral("du"), QStringLiteral("Hej\u00a0du")},
        {QStringLiteral("Hej"), QStringLiteral(" du"), QStringLiteral("Hej  du")},
        {QStringLiteral("Hej"), QString(), QStringLiteral("Hej ")},
    };
    for (const Join& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(appendingDictation(c.text, c.dictated), c.expected);
    }
}

} // namespace
