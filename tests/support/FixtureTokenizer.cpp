#include "FixtureTokenizer.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kSpecials[] = {"<pad>", "<eos>", "<bos>", "<|turn>", "<turn|>", "<|channel>", "<channel|>"};

// Pairs merged before the word chains, so that some words end up as several tokens.
const char* const kPairs[][2] = {
    {"e", "r"}, {"e", "n"}, {"e", "t"}, {"d", "e"}, {"n", "e"}, {"s", "t"}, {"i", "g"},
    {"▁", "▁"}, {".", "▁"}, {"e", "▁"}, {"ø", "r"}, {"å", "▁"}, {"a", "f"}, {"\n", "\n"},
};

// Each word is built left to right, one character per merge.
const char* const kWords[] = {
    "▁og", "▁er", "▁det", "▁at", "▁en", "▁til", "▁på", "▁med", "▁ikke", "▁jeg", "▁der", "▁som",
    "▁har", "▁af", "▁for", "▁de", "▁den", "▁vi", "▁kan", "▁være", "▁så", "▁hvad", "▁blå", "▁grød",
    "▁dansk", "▁Danmark", "▁København", "▁også", "▁meget", "▁bøger", "▁æbler", "▁færdig", "▁rød",
    "▁hus", "▁huse", "▁huset", "▁skal", "▁vil", "▁ud", "▁op", "▁men", "▁eller", "▁hvor", "▁når",
    "ning", "ende", "erne", "lig", "hed", "skab", "▁▁▁▁",
};

std::vector<std::string> baseCharacters()
{
    std::vector<std::string> chars;
    for (char c = 'a'; c <= 'z'; ++c)
        chars.emplace_back(1, c);
    for (const char* c : {"æ", "ø", "å"})
        chars.emplace_back(c);
    for (char c = 'A'; c <= 'Z'; ++c)
        chars.emplace_back(1, c);
    for (const char* c : {"Æ", "Ø", "Å"})
        chars.emplace_back(c);
    for (char c = '0'; c <= '9'; ++c)
        chars.emplace_back(1, c);
    for (const char* c : {".", ",", "!", "?", ":", ";", "-", "'", "\"", "(", ")", "\n"})
        chars.emplace_back(c);
    return chars;
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + '"';
}

struct Vocabulary {
    std::vector<std::string> tokens;
    QHash<QByteArray, int> index;
    std::vector<std::pair<std::string, std::string>> merges;

    void add(const std::string& token)
    {
        const QByteArray key = QByteArray::fromStdString(token);
        if (!index.contains(key)) {
            index.insert(key, int(tokens.size()));
            tokens.push_back(token);
        }
    }
    void merge(const std::string& left, const std::string& right)
    {
        merges.emplace_back(left, right);
        add(left + right);
    }
};

Vocabulary build()
{
    Vocabulary v;
    for (const char* s : kSpecials)
        v.add(s);
    for (int b = 0; b < 256; ++b) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "<0x%02X>", b);
        v.add(buf);
    }
    v.add("▁");
    for (const std::string& c : baseCharacters())
        v.add(c);
    for (const auto& pair : kPairs)
        v.merge(pair[0], pair[1]);
    for (const char* word : kWords) {
        const std::vector<std::string> chars = FixtureTokenizer::characters(word);
        std::string prefix = chars.front();
        for (size_t i = 1; i < chars.size(); ++i) {
            v.merge(prefix, chars[i]);
            prefix += chars[i];
        }
    }
    // A repeated pair (the first entry counts) and entries the tokenizer ignores:
    // a result that is not in the vocabulary and a part that is not.
    v.merges.emplace_back("e", "r");
    v.merges.emplace_back("x", "q");
    v.merges.emplace_back("☃", "a");
    return v;
}

} // namespace

namespace FixtureTokenizer {

std::vector<std::string> characters(const std::string& text)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}


int naturalSize()
{
    return int(build().tokens.size());
}

QByteArray json(int vocabSize)
{
    Vocabulary v = build();
    const int natural = int(v.tokens.size());
    if (vocabSize > 0 && vocabSize < natural)
        throw std::invalid_argument("the fixture tokenizer needs a vocabulary of at least " + std::to_string(natural));
    for (int id = natural; id < vocabSize; ++id)
        v.tokens.push_back("<unused_" + std::to_string(id - natural) + ">");

    std::string out = "{\n  \"version\": \"1.0\",\n  \"truncation\": null,\n  \"added_tokens\": [\n";
    for (size_t i = 0; i < std::size(kSpecials); ++i) {
        out += "    {\"id\": " + std::to_string(i) + ", \"content\": " + jsonString(kSpecials[i])
            + ", \"single_word\": false, \"lstrip\": false, \"normalized\": false, \"special\": true}";
        out += i + 1 < std::size(kSpecials) ? ",\n" : "\n";
    }
    out += "  ],\n  \"normalizer\": {\"type\": \"Replace\", \"pattern\": {\"String\": \" \"}, \"content\": \"▁\"},\n";
    out += "  \"pre_tokenizer\": null,\n  \"model\": {\n    \"type\": \"BPE\",\n    \"dropout\": null,\n";
    out += "    \"byte_fallback\": true,\n    \"vocab\": {\n";
    for (size_t id = 0; id < v.tokens.size(); ++id) {
        out += "      " + jsonString(v.tokens[id]) + ": " + std::to_string(id);
        out += id + 1 < v.tokens.size() ? ",\n" : "\n";
    }
    out += "    },\n    \"merges\": [\n";
    for (size_t i = 0; i < v.merges.size(); ++i) {
        const auto& [left, right] = v.merges[i];
        out += "      ";
        out += i % 2 == 0 ? jsonString(left + " " + right) : "[" + jsonString(left) + ", " + jsonString(right) + "]";
        out += i + 1 < v.merges.size() ? ",\n" : "\n";
    }
    out += "    ]\n  },\n  \"decoder\": {\"type\": \"Sequence\", \"decoders\": [{\"type\": \"ByteFallback\"}]}\n}\n";
    return QByteArray::fromStdString(out);
}

} // namespace FixtureTokenizer

int writeFixtureTokenizer(const QString& dir, int vocabSize)
{
    const QByteArray bytes = FixtureTokenizer::json(vocabSize);
    if (!QDir().mkpath(dir))
        throw std::runtime_error("cannot create " + dir.toStdString());
    QFile file(dir + QStringLiteral("/tokenizer.json"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + file.fileName().toStdString());
    return vocabSize > 0 ? vocabSize : FixtureTokenizer::naturalSize();
}
