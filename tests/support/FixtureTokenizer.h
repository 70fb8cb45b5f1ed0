#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <vector>

// A small byte-fallback BPE tokenizer.json for tests and tiny models: the
// special tokens "<pad>", "<eos>", "<bos>", "<|turn>", "<turn|>", "<|channel>",
// "<channel|>" (ids 0 to 6, also listed as special added tokens), the 256
// byte tokens "<0x00>".."<0xFF>" (ids 7 to 262), "▁" (id 263), letters with
// æøå, digits, punctuation and the line feed, then common Danish pieces with
// their merges. Merges alternate between the "a b" and ["a", "b"] forms and
// include a repeated pair and entries whose result is not in the vocabulary.
namespace FixtureTokenizer {

// Splits well-formed UTF-8 into its characters.
std::vector<std::string> characters(const std::string& text);

constexpr int firstByteToken = 7;
constexpr int metaspaceId = 263;

// Vocabulary size without padding.
int naturalSize();

// The file's bytes. A vocabSize above naturalSize() pads the vocabulary with
// ordinary "<unused_N>" tokens up to that size; 0 means no padding. Throws
// std::invalid_argument for a size that is positive but below naturalSize().
QByteArray json(int vocabSize = 0);

} // namespace FixtureTokenizer

// Writes DIR/tokenizer.json (creating DIR) and returns its vocabulary size.
// Throws std::invalid_argument as FixtureTokenizer::json does, and
// std::runtime_error when the file cannot be written.
int writeFixtureTokenizer(const QString& dir, int vocabSize = 0);
