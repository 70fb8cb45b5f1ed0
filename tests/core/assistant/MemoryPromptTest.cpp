/*
 * Checks the Danish text that carries memories to the model and the commands that create them.
 * MemoryPrompt::system appends pinned memories to the system prompt, prompt puts found ones before
 * the question, and rememberCommand takes the fact out of a message or returns nothing.
 */
#include "assistant/MemoryPrompt.h"

#include <gtest/gtest.h>

namespace {

// Only the text matters to the prompts, so the other fields get empty or fixed values.
std::vector<Memory> memories(std::initializer_list<const char*> texts)
{
    std::vector<Memory> out;
    for (const char* t : texts)
        out.push_back(Memory{{}, QString::fromUtf8(t), Memory::Kind::fact, {}, false, std::nullopt});
    return out;
}

} // namespace

TEST(MemoryPrompt, AppendsPinnedMemoriesToTheSystemPrompt)
{
    // Without memories the prompt comes back unchanged, even with its final line break.
    EXPECT_EQ(MemoryPrompt::system(QStringLiteral("Du er Redor.\n"), {}), QStringLiteral("Du er Redor.\n"));
    const auto pinned = memories({"Jeg er vegetar.", "Min kat hedder \"Mis\"", "To\nlinjer"});
    // Quotation marks and line breaks inside a memory are copied as they are, without escaping.
    EXPECT_EQ(MemoryPrompt::system(QStringLiteral("Du er Redor."), pinned),
              QStringLiteral("Du er Redor.\n\nDet har brugeren bedt dig altid huske (\"jeg\" betyder brugeren, ikke dig):\n"
                             "- \"Jeg er vegetar.\"\n- \"Min kat hedder \"Mis\"\"\n- \"To\nlinjer\""));
    EXPECT_TRUE(MemoryPrompt::system(QString(), pinned).startsWith(QStringLiteral("\n\nDet har")));
    EXPECT_EQ(QStringLiteral("\n\nDet har brugeren bedt dig altid huske (\"jeg\" betyder brugeren, ikke dig):\n").toUtf8().size(), 76);
}

TEST(MemoryPrompt, PutsFoundMemoriesInFrontOfTheQuestion)
{
    EXPECT_EQ(MemoryPrompt::prompt(QStringLiteral("Hvad spiser jeg?"), {}), QStringLiteral("Hvad spiser jeg?"));
    const QString p = MemoryPrompt::prompt(QStringLiteral("Hvad spiser jeg?"), memories({"Jeg er vegetar.", "Jeg kan lide æbler."}));
    // The label before the question appears only together with memories; the call above without
    // any returns the bare question.
    EXPECT_EQ(p, QStringLiteral("Det her har brugeren tidligere bedt dig huske (\"jeg\" betyder brugeren, ikke dig):\n"
                                "- \"Jeg er vegetar.\"\n- \"Jeg kan lide æbler.\"\n\nBrugerens spørgsmål: Hvad spiser jeg?"));
}

TEST(MemoryPrompt, RecognisesRememberCommands)
{
    // The command must open the message, and some text must follow it. The fact is trimmed, its
    // first letter is made a capital, and a period is added unless it already ends in a
    // punctuation mark. Upper-casing can lengthen the text: "ß" becomes "SS". In "Huskat" the
    // command runs on into a longer word, so it does not count.
    struct Case {
        const char* message;
        const char* fact; // nullptr: not a command
    } cases[] = {
        {"Husk at jeg er vegetar", "Jeg er vegetar."},
        {"HUSK: mødet er flyttet til fredag!", "Mødet er flyttet til fredag!"},
        {"remember that the car is blue", "The car is blue."},
        {"husk:jeg drikker te", "Jeg drikker te."},
        {"Husk, at mødet er kl. 10.", "Mødet er kl. 10."},
        {"remember: pH in the pool must stay at 7", "PH in the pool must stay at 7."},
        {"Remember: Why?", "Why?"},
        {"husk at æbler er sunde", "Æbler er sunde."},
        {"husk at ßtraße", "SStraße."},
        {"Husk at", nullptr},
        {"husk:", nullptr},
        {"remember:", nullptr},
        {"husk:    ", nullptr},
        {"Huskat jeg er her", nullptr},
        {"husk at: noget", nullptr},
        {"Du skal husk at ringe", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto fact = MemoryPrompt::rememberCommand(QString::fromUtf8(c.message));
        if (c.fact)
            EXPECT_EQ(fact, QString::fromUtf8(c.fact));
        else
            EXPECT_FALSE(fact);
    }
}
