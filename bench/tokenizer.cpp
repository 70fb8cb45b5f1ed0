// Tokenizer load time and encoding throughput on a generated tokenizer of
// 262,144 tokens and 500,000 merges, with Danish prose from 1 KB to 10 MB.
// With arguments it serves scripts/bench-tokenizer-reference instead:
//   bench-tokenizer --prose FILE        writes 1 MB of the prose
//   bench-tokenizer DIR TEXT IDS        times DIR/tokenizer.json on TEXT, writes the ids to IDS
#include "FixtureTokenizer.h"
#include "model/Tokenizer.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t tokenCount = 262'144;
// Beyond what building the vocabulary gives, since that adds at most one merge a token; generate
// makes up the rest by splitting tokens at other points. It is an upper limit, and the program
// prints the number reached.
constexpr size_t mergeCount = 500'000;

// These go first in the word list, and prose weights words by their place in it, so they dominate
// the text.
const char* const commonWords[] = {
    "og", "i", "det", "at", "en", "den", "til", "er", "som", "på", "de", "med", "han", "af", "for", "ikke",
    "der", "var", "mig", "sig", "men", "et", "har", "om", "vi", "min", "havde", "ham", "hun", "nu", "over",
    "da", "fra", "du", "ud", "sin", "dem", "os", "op", "man", "hans", "hvor", "eller", "hvad", "skal", "selv",
    "her", "alle", "vil", "blev", "kunne", "ind", "når", "være", "dog", "noget", "ville", "jo", "deres", "efter",
    "ned", "skulle", "denne", "end", "dette", "mit", "også", "under", "have", "dig", "anden", "hende", "mine",
    "alt", "meget", "sit", "sine", "vor", "mod", "disse", "hvis", "din", "nogle", "hos", "blive", "mange", "ad",
    "bliver", "hendes", "været", "thi", "jer", "sådan", "kommune", "regeringen", "børn", "år", "tid", "dag",
    "København", "Danmark", "danske", "første", "større", "mennesker", "arbejde", "område", "gennem", "mellem",
    "samfundet", "udvikling", "forskellige", "spørgsmål", "muligheder", "beslutning", "sundhed", "uddannelse",
    "økonomi", "virksomheder", "læreren", "skolen", "vejret", "sommeren", "vinteren", "hjemme", "familien",
};

// Danish-looking words beyond the common ones, for a vocabulary of realistic size.
std::string syntheticWord(std::mt19937& random)
{
    // Repeated entries raise the odds: three of the 14 suffixes are empty, so about one word in
    // five gets none. Empty onsets and codas let a syllable begin or end in its vowel.
    static const char* const onsets[] = {"", "b", "d", "f", "g", "h", "j", "k", "l", "m", "n", "p", "r", "s", "t", "v",
        "bl", "br", "dr", "fl", "fr", "gr", "kl", "kr", "pl", "pr", "sk", "sl", "sm", "sn", "sp", "st", "str", "tr", "sv"};
    static const char* const vowels[] = {"a", "e", "i", "o", "u", "y", "æ", "ø", "å", "ej", "av", "e", "a", "e"};
    static const char* const codas[] = {"", "", "n", "r", "l", "s", "t", "d", "g", "k", "m", "nd", "ng", "st", "rt", "lt", "ns", "rk"};
    static const char* const suffixes[] = {"", "", "", "en", "er", "et", "ene", "erne", "ing", "ning", "hed", "lig", "else", "ende"};
    std::string word;
    // One to three syllables.
    const int syllables = 1 + int(random() % 3);
    for (int i = 0; i < syllables; ++i)
        word += std::string(onsets[random() % std::size(onsets)]) + vowels[random() % std::size(vowels)] + codas[random() % std::size(codas)];
    return word + suffixes[random() % std::size(suffixes)];
}

// A vocabulary under construction. A token's place in tokens is its id, index maps the text back
// to that id, and add keeps the two in step, so tokens should be added through it alone.
struct Generated {
    std::vector<std::string> tokens;
    std::unordered_map<std::string, int> index;
    std::vector<std::pair<std::string, std::string>> merges;

    // True only when the token is new and there was room. addWord depends on this to write a merge
    // just once for each piece.
    bool add(const std::string& token)
    {
        if (index.count(token) || tokens.size() >= tokenCount)
            return false;
        index.emplace(token, int(tokens.size()));
        tokens.push_back(token);
        return true;
    }
    // Adds a word's pieces left to right, one merge per new piece.
    void addWord(const std::string& word)
    {
        // The word must not be empty, as its first character is taken at once. Single characters
        // are not added here; generate has to put them in the vocabulary first.
        const std::vector<std::string> chars = FixtureTokenizer::characters(word);
        std::string prefix = chars.front();
        for (size_t i = 1; i < chars.size(); ++i) {
            // "▁det" gives the pieces "▁d", "▁de" and "▁det" with the merges (▁, d), (▁d, e) and
            // (▁de, t). "▁den" after it adds only "▁den", from ▁de and n.
            const std::string longer = prefix + chars[i];
            if (add(longer))
                merges.emplace_back(prefix, chars[i]);
            // Not in the index even now means that the vocabulary is full. Going on would make
            // merges that build on a piece without an id.
            if (!index.count(longer))
                return;
            prefix = longer;
        }
    }
};

// Fills words for the caller as well as returning the vocabulary, so that prose can draw on the
// same words. The seed is fixed: a call with an empty list gives the same result each time.
Generated generate(std::vector<std::string>& words)
{
    Generated g;
    // Must come first: tokenizerJson lists ids 0 to 6 as the special tokens.
    for (const char* special : {"<pad>", "<eos>", "<bos>", "<|turn>", "<turn|>", "<|channel>", "<channel|>"})
        g.add(special);
    // One token for each byte value, <0x00> to <0xFF>, at ids 7 to 262. The JSON turns byte
    // fallback on, which needs them for text outside the vocabulary.
    for (int b = 0; b < 256; ++b) {
        char text[8];
        std::snprintf(text, sizeof text, "<0x%02X>", b);
        g.add(text);
    }
    g.add("▁");
    for (const char* c : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s",
             "t", "u", "v", "w", "x", "y", "z", "æ", "ø", "å", ".", ",", "!", "?", ":", ";", "-", "\n", "0", "1", "2", "3",
             "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P",
             "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "Æ", "Ø", "Å"})
        g.add(c);
    std::mt19937 random(1);
    for (const char* w : commonWords)
        words.push_back(w);
    // Runs until the vocabulary is full. Each turn adds a new word while there are fewer than
    // 400,000, then takes any word from the list so far, so early words are drawn more often and
    // many turns add no piece.
    while (g.tokens.size() < tokenCount) {
        if (words.size() < 400'000)
            words.push_back(syntheticWord(random));
        const std::string& word = words[random() % words.size()];
        g.addWord("▁" + word);
        // A quarter of the draws also go in without the word mark, giving pieces that can match in
        // the middle of a word.
        if (random() % 4 == 0)
            g.addWord(word);
        // Capitalises by subtracting 32, which holds for ASCII letters alone: d becomes D. Words
        // that start with æ, ø or å take two bytes for the letter and are passed over.
        if (word[0] >= 'a' && word[0] <= 'z' && random() % 8 == 0)
            g.addWord("▁" + std::string(1, char(word[0] - 32)) + word.substr(1));
    }
    // Further merges split a token at another point, as real merge lists do.
    for (size_t id = 0; id < g.tokens.size() && g.merges.size() < mergeCount; ++id) {
        // The reference stays valid because this loop adds merges but no tokens.
        const std::string& token = g.tokens[id];
        for (size_t cut = 1; cut + 1 < token.size() && g.merges.size() < mergeCount; ++cut) {
            const std::string left = token.substr(0, cut), right = token.substr(cut);
            // A byte of the form 10xxxxxx continues a character, so a cut before it would split
            // that character: in "kød" the cut between the two bytes of ø is skipped, while "k" +
            // "ød" is tried.
            if ((static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80 || right.size() < 2)
                continue;
            // Both halves must be tokens themselves. A right half of one character is left out
            // because addWord has already written that merge, and it would appear twice.
            if (g.index.count(left) && g.index.count(right) && !(FixtureTokenizer::characters(right).size() == 1))
                g.merges.emplace_back(left, right);
        }
    }
    // Parts before the pieces they build: order by the merged length.
    std::stable_sort(g.merges.begin(), g.merges.end(),
        [](const auto& a, const auto& b) { return a.first.size() + a.second.size() < b.first.size() + b.second.size(); });
    return g;
}

// Escapes quotes, backslashes and newlines, the last because the newline is a token of its own.
// Other control characters would need escapes too, but the vocabulary holds none; the rest passes
// through as UTF-8.
std::string jsonText(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + '"';
}

std::string tokenizerJson(const Generated& g)
{
    std::string out = R"({"version":"1.0","added_tokens":[)";
    for (int id = 0; id < 7; ++id)
        out += (id ? "," : "") + std::string(R"({"id":)") + std::to_string(id) + R"(,"content":)" + jsonText(g.tokens[size_t(id)]) + R"(,"special":true})";
    out += R"(],"model":{"type":"BPE","dropout":null,"byte_fallback":true,"vocab":{)";
    // The ids are written from the positions, which is why the order of tokens must not change
    // after generate.
    for (size_t id = 0; id < g.tokens.size(); ++id)
        out += (id ? ",\n" : "") + jsonText(g.tokens[id]) + ":" + std::to_string(id);
    out += "},\"merges\":[";
    // Merges alternate between the two notations, a pair as an array at even places and one string
    // with a space at odd ones, so that loading has to read both.
    for (size_t i = 0; i < g.merges.size(); ++i)
        out += (i ? ",\n" : "") + (i % 2 ? jsonText(g.merges[i].first + " " + g.merges[i].second)
                                        : "[" + jsonText(g.merges[i].first) + "," + jsonText(g.merges[i].second) + "]");
    return out + "]}}";
}

std::string prose(const std::vector<std::string>& words, size_t bytes)
{
    std::mt19937 random(2);
    // Word frequencies fall off as 1/rank, as in natural text.
    std::vector<double> weights(words.size());
    // The first word weighs 1, the second 1/2 and the third 1/3, so the order of the list decides
    // how common a word is.
    for (size_t i = 0; i < words.size(); ++i)
        weights[i] = 1.0 / double(i + 1);
    std::discrete_distribution<size_t> zipf(weights.begin(), weights.end());
    std::string text;
    // Room for the last sentence, which may run past the wanted size.
    text.reserve(bytes + 200);
    // Checked between sentences only, so the text is at least as long as asked and ends with a
    // whole sentence.
    while (text.size() < bytes) {
        // 5 to 20 words.
        const int length = 5 + int(random() % 16);
        for (int i = 0; i < length; ++i) {
            std::string word = words[zipf(random)];
            if (i == 0 && word[0] >= 'a' && word[0] <= 'z')
                word[0] = char(word[0] - 32);
            text += word;
            // The last word gets a full stop, and one time in six a paragraph break as well;
            // between words there is a comma about one time in nine.
            text += i + 1 == length ? (random() % 6 == 0 ? ".\n\n" : ". ") : (random() % 9 == 0 ? ", " : " ");
        }
    }
    return text;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int writeProse(const char* path)
{
    std::vector<std::string> words;
    // Called for the words alone; the vocabulary is dropped.
    generate(words);
    const std::string text = prose(words, 1'000'000);
    std::ofstream out(path, std::ios::binary);
    out << text;
    return out ? 0 : (std::fprintf(stderr, "cannot write %s\n", path), 1);
}

// One core, best of several rounds: the same figures the reference script prints.
int timeOnFile(const char* directory, const char* textPath, const char* idsPath)
{
    std::ifstream in(textPath, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in)
        return std::fprintf(stderr, "cannot read %s\n", textPath), 1;
    const QString dir = QString::fromUtf8(directory);
    double load = 1e9;
    // Builds a fresh tokenizer each round, so every round reads the folder again. The time is
    // taken before the tokenizer is destroyed.
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const RedorTokenizer tokenizer(dir);
        load = std::min(load, seconds(start));
    }
    // One more instance for the encoding, as those in the loop are gone by now.
    const RedorTokenizer tokenizer(dir);
    std::vector<int32_t> ids;
    double encode = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // Every round encodes the whole text, and the ids of the last one are written out below,
        // one a line.
        ids = tokenizer.encode(std::string_view(text));
        encode = std::min(encode, seconds(start));
    }
    std::ofstream out(idsPath);
    for (const int32_t id : ids)
        out << id << '\n';
    if (!out)
        return std::fprintf(stderr, "cannot write %s\n", idsPath), 1;
    std::printf("own        load %7.3f s   encode %7.2f MB/s   %zu ids\n", load, double(text.size()) / encode / 1e6,
        ids.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The three forms are told apart by the number of arguments. Two arguments without --prose
    // fall through to the usage text and exit code 2, while failures to read or write give 1.
    if (argc == 3 && std::strcmp(argv[1], "--prose") == 0)
        return writeProse(argv[2]);
    if (argc == 4)
        return timeOnFile(argv[1], argv[2], argv[3]);
    if (argc != 1)
        return std::fprintf(stderr, "usage: bench-tokenizer [--prose FILE | DIR TEXT IDS]\n"), 2;

    std::vector<std::string> words;
    const Generated g = generate(words);
    const std::string json = tokenizerJson(g);
    QTemporaryDir dir;
    QFile file(dir.path() + QStringLiteral("/tokenizer.json"));
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(json.data(), qint64(json.size())) != qint64(json.size()))
        return std::fprintf(stderr, "cannot write the tokenizer\n"), 1;
    // Pushes out what QFile still buffers; the tokenizer opens the file by itself and would
    // otherwise find it cut short.
    file.close();

    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const RedorTokenizer tokenizer(dir.path());
        // The shortest round is kept, being the one least disturbed by other work on the machine.
        best = std::min(best, seconds(start));
    }
    const RedorTokenizer tokenizer(dir.path());
    std::printf("tokenizer: %zu tokens, %zu merges, %.1f MB file\n", g.tokens.size(), g.merges.size(), double(json.size()) / 1e6);
    std::printf("load: %.3f s (best of 3)\n", best);

    // Made once at full size; the smaller inputs are its opening parts, so no text is generated
    // while the clock runs.
    const std::string text = prose(words, 10'000'000);
    for (const size_t size : {size_t(1'000), size_t(100'000), size_t(1'000'000), size_t(10'000'000)}) {
        size_t cut = std::min(size, text.size());
        // Moves the cut back to the start of a character: if byte 1000 is the second byte of an ø,
        // the input ends at 999. Reading at text.size() is allowed and gives a zero byte, which
        // stops the loop at once.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        const std::string_view input(text.data(), cut);
        size_t tokens = 0, rounds = 0;
        const auto start = std::chrono::steady_clock::now();
        // At least one round, then more until a second has passed, so that short inputs are
        // repeated often enough for the clock to measure them.
        do {
            tokens = tokenizer.encode(input).size();
            ++rounds;
        } while (seconds(start) < 1.0);
        // Ten rounds of 100,000 bytes in 1 s make 0.1 s a round, which prints as 1.0 MB/s and
        // 1000.0 ns/byte.
        const double perRound = seconds(start) / double(rounds);
        std::printf("encode %8zu bytes: %7.1f MB/s, %6.1f ns/byte, %.2f bytes/token\n", cut, double(cut) / perRound / 1e6,
            perRound * 1e9 / double(cut), double(cut) / double(tokens));
    }
    return 0;
}
