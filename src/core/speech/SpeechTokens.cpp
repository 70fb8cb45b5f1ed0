#include "speech/SpeechTokens.h"

#include "base/QuorinError.h"
#include "base/Unicode.h"
#include "model/TokenizerJSON.h"

#include <algorithm>
#include <array>

namespace {

// The byte-level alphabet: printable Latin-1 bytes stand for themselves, and
// the other 68 byte values, in increasing order, for U+0100 onwards. Indexed
// by scalar; -1 where a scalar stands for no byte.
constexpr int alphabetSize = 256 + 68;

constexpr std::array<int16_t, alphabetSize> byteOfScalar()
{
    std::array<int16_t, alphabetSize> table {};
    table.fill(-1);
    int next = 256;
    for (int byte = 0; byte < 256; ++byte) {
        const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
        table[size_t(printable ? byte : next++)] = int16_t(byte);
    }
    return table;
}

constexpr std::array<int16_t, alphabetSize> reverseMap = byteOfScalar();

// A piece's bytes; a scalar outside the alphabet (U+FFFD for bad UTF-8 among them) is dropped.
std::string pieceBytes(std::string_view text)
{
    std::string bytes;
    for (size_t at = 0; at < text.size();) {
        const char32_t scalar = Unicode::nextScalar(text, at);
        if (scalar < alphabetSize && reverseMap[scalar] >= 0)
            bytes += char(reverseMap[scalar]);
    }
    return bytes;
}

} // namespace

SpeechTokens SpeechTokens::load(const QString& directory)
{
    return fromFile(TokenizerFile::load(directory + QStringLiteral("/tokenizer.json")));
}

SpeechTokens SpeechTokens::decode(std::string_view json)
{
    return fromFile(TokenizerFile::parse(json));
}

SpeechTokens SpeechTokens::fromFile(const TokenizerFile& file)
{
    if (file.vocab.empty())
        throw QuorinError::badTokenizer(QStringLiteral("no vocabulary"));
    // Ids come from an untrusted file and size the table: one beyond what the
    // file's entries could fill is refused, and a negative one has no place.
    const size_t entries = file.vocab.size() + file.added.size();
    int64_t largest = -1;
    for (const auto& [text, id] : file.vocab) {
        if (id >= int64_t(entries))
            throw QuorinError::badTokenizer(QStringLiteral("token id %1 is too large for %2 entries").arg(id).arg(entries));
        largest = std::max(largest, id);
    }

    SpeechTokens tokens;
    tokens.pieces_.resize(size_t(largest + 1));
    for (const auto& [text, id] : file.vocab)
        if (id >= 0)
            tokens.pieces_[size_t(id)] = pieceBytes(text);

    tokens.firstSpecial_ = int64_t(tokens.pieces_.size());
    for (const TokenizerFile::Added& added : file.added)
        if (added.special)
            tokens.firstSpecial_ = std::min(tokens.firstSpecial_, added.id);
    return tokens;
}
