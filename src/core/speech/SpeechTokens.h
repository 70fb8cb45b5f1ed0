#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TokenizerFile;

// The speech model's token table: the bytes each token id writes into a
// transcript, from its byte-level tokenizer.json. Immutable once built.
class SpeechTokens {
public:
    // Reads directory/tokenizer.json. Throws QuorinError (fileUnreadable or badTokenizer).
    static SpeechTokens load(const QString& directory);
    // Throws QuorinError::badTokenizer.
    static SpeechTokens decode(std::string_view json);
    static SpeechTokens fromFile(const TokenizerFile& file);

    // Indexed by id: the token's UTF-8 bytes, possibly an incomplete sequence
    // that the next tokens finish; empty for an id the vocabulary leaves unused.
    const std::vector<std::string>& pieces() const { return pieces_; }
    // Ids from here on are special and never become text.
    int64_t firstSpecial() const { return firstSpecial_; }

private:
    std::vector<std::string> pieces_;
    int64_t firstSpecial_ = 0;
};
