/*
 * Pins the exact wording of the errors. Each case builds one through its factory and compares the
 * whole text from both description() and what(), so a change of wording has to be made here as
 * well.
 */
#include "base/QuorinError.h"

#include <gtest/gtest.h>

TEST(QuorinError, DescriptionsReadAsTheUserSeesThem)
{
    // wrongShape takes the expected shape first, but its message names the actual one first:
    // {2048, 4096}, {4096, 2048} reads "has shape [4096, 2048], expected [2048, 4096]". The last
    // argument of promptTooLong picks the sentence, and the counts are printed as given, even 1020
    // against a window of 1024.
    struct Case {
        QuorinError error;
        const char* text;
    } cases[] = {
        {QuorinError::fileUnreadable("/m/model.safetensors"), "Cannot read /m/model.safetensors"},
        {QuorinError::badSafetensors("header length 12 exceeds the file"),
         "Not a usable safetensors file: header length 12 exceeds the file"},
        {QuorinError::missingTensor("lm_head.weight"), "The checkpoint has no tensor named lm_head.weight"},
        {QuorinError::wrongShape("w", {2048, 4096}, {4096, 2048}), "w has shape [4096, 2048], expected [2048, 4096]"},
        {QuorinError::wrongShape("w", {3}, {}), "w has shape [], expected [3]"},
        {QuorinError::unsupportedDType("w", "F16"), "w is F16; Quorin reads BF16 checkpoints only"},
        {QuorinError::badConfig("mlp_bias is not supported"), "config.json: mlp_bias is not supported"},
        {QuorinError::badTokenizer("unterminated string at byte 1834"), "tokenizer.json: unterminated string at byte 1834"},
        {QuorinError::promptTooLong(5000, 4096),
         "The message is 5000 tokens; Redor's window is 4096. Start a new conversation or shorten it."},
        {QuorinError::promptTooLong(1020, 1024, QuorinError::TooLong::withSystem),
         "The system prompt, with the pinned memories and the summary of the conversation, and the message are 1020 "
         "tokens together; Redor's window is 1024. Shorten the system prompt or the message, or start a new conversation."},
        {QuorinError::promptTooLong(1030, 1024, QuorinError::TooLong::run),
         "The model was asked to run to position 1030; its window is 1024."},
        {QuorinError::modelNotFound({"/a", "/b"}),
         "DAD-Uviva not found. Looked in:\n  /a\n  /b\nRun `quorin-dev download` to fetch it (3.6 GB)."},
        {QuorinError::download("HTTP 404 for config.json"), "Download failed: HTTP 404 for config.json"},
        {QuorinError::speechUnavailable("no model"), "Speech recognition is unavailable: no model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.description().toStdString(), c.text);
        // what() returns a C string, so the contents must be compared; EXPECT_EQ would compare two
        // addresses.
        EXPECT_STREQ(c.error.what(), c.text);
    }
}
