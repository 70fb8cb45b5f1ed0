#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct TokenizerFile;

// The language model's tokenizer: byte-fallback BPE built from a model
// folder's tokenizer.json. Every space is written as "▁", a character without
// a token of its own as one byte token per UTF-8 byte, and the merges apply to
// the whole text at once. Immutable once built, so threads may share it.
class RedorTokenizer {
public:
    // The three bytes of "▁" (U+2581).
    static constexpr std::string_view metaspace = "\xE2\x96\x81";

    // Reads DIRECTORY/tokenizer.json. Throws QuorinError (fileUnreadable or badTokenizer).
    explicit RedorTokenizer(const QString& directory);

    std::vector<int32_t> encode(QStringView text) const;
    // UTF-8 text; an ill-formed subpart counts as one U+FFFD.
    std::vector<int32_t> encode(std::string_view utf8) const;

    // Exact lookup of the text, special tokens included: how turn markers reach a prompt.
    std::optional<int32_t> id(QStringView text) const;
    std::optional<int32_t> id(std::string_view utf8) const;

    // What the id stands for in generated text: nothing for special or unknown ids.
    std::string bytes(int32_t id) const;
    QString decode(std::span<const int32_t> ids) const;
    // The raw vocabulary text ("▁" stays, byte tokens read "<0xNN>"); empty outside the table.
    QString piece(int32_t id) const;
    bool isSpecial(int32_t id) const;
    int32_t vocabularySize() const { return vocabularySize_; }

private:
    // Byte text -> id by open addressing; the texts live in one arena.
    class TextTable {
    public:
        // For count texts of textBytes bytes in all.
        void reserve(size_t count, size_t textBytes);
        // A text inserted again takes the new id.
        void insert(std::string_view text, int32_t id);
        std::optional<int32_t> find(std::string_view text) const;
        std::optional<int32_t> find(std::string_view text, uint64_t hash) const;
        void prefetch(uint64_t hash) const;
        // After prefetch(hash) has had time: fetches the text of the slot the
        // hash lands on, which find() compares against.
        void prefetchText(uint64_t hash) const;
        static uint64_t hashBytes(std::string_view text);
        // Calls f(offset, length, id) for every text; offsets index arena().
        template <typename F>
        void forEach(F&& f) const;
        std::string_view arena() const { return arena_; }

    private:
        struct Slot {
            uint32_t offset = 0;
            uint32_t length = 0;
            int32_t id = -1; // -1: empty
            uint32_t tag = 0; // high half of the hash, to skip most comparisons
        };
        size_t home(uint64_t hash) const;
        size_t slotOf(std::string_view text, uint64_t hash) const;
        std::string arena_;
        std::vector<Slot> slots_;
    };

    // (left id << 32 | right id) -> (merge index << 32 | merged id), open addressing.
    class MergeTable {
    public:
        void reserve(size_t count);
        // The earliest entry for a pair wins: false when the key is present.
        bool insert(uint64_t key, uint64_t value);
        const uint64_t* find(uint64_t key) const;
        void prefetch(uint64_t key) const;
        // Calls f(key, value) for every entry.
        template <typename F>
        void forEach(F&& f) const;

    private:
        static constexpr uint64_t emptyKey = ~uint64_t(0); // ids stay below 2^31
        struct Slot {
            uint64_t key = emptyKey;
            uint64_t value = 0;
        };
        size_t home(uint64_t key) const;
        std::vector<Slot> slots_;
        std::vector<uint64_t> filter_; // one bit per hash of each key: a clear bit means absent
        int filterShift_ = 64;
    };

    struct ResolvedMerge {
        uint64_t key; // as in MergeTable
        uint64_t value;
    };
    void readVocabulary(const TokenizerFile& file);
    void fillTables(std::span<const int32_t> specialIds);
    std::deque<ResolvedMerge> resolveMerges(const TokenizerFile& file) const;
    void fillMergeTable(std::deque<ResolvedMerge>& resolved);
    void markJoinsSpace();
    void fillCharacterIds();

    struct Region;
    struct Scratch;
    void applyMerges(std::vector<int32_t>& ids) const;
    static constexpr size_t shortPieces = 24;
    void mergeShort(std::span<const int32_t> in, Scratch& scratch, std::vector<int32_t>& out, Region& region) const;
    void finishRegion(Scratch& scratch, Region& region) const;
    void mergeRegion(std::span<const int32_t> in, Scratch& scratch, std::vector<int32_t>& out, Region& region) const;
    void mergeWord(std::span<const int32_t> in, Scratch& scratch, std::vector<int32_t>& out, Region& region) const;
    bool independent(const Region& left, const Region& right, const std::vector<int32_t>& states) const;
    void appendPiece(char32_t scalar, std::vector<int32_t>& ids) const;
    std::string_view pieceBytes(int32_t id) const;

    int32_t vocabularySize_ = 0;
    TextTable vocab_;
    std::vector<uint32_t> pieceOffset_; // into vocab_'s arena, with pieceLength_
    std::vector<uint32_t> pieceLength_;
    std::vector<int16_t> byteValue_;
    std::vector<uint8_t> special_;
    int32_t byteTokens_[256] = {};
    MergeTable merges_;
    // The id of each single-character piece of the Basic Multilingual Plane,
    // with U+0020 as "▁"; -1 where the character falls back to byte tokens.
    std::vector<int32_t> bmpIds_;
    std::vector<uint8_t> joinsSpace_; // see markJoinsSpace
};

// Collects generated bytes and releases text only up to the last complete
// UTF-8 character, so a character split over tokens never shows in pieces.
class StreamingDecoder {
public:
    QString push(std::string_view bytes);
    // Everything pending, ill-formed sequences as U+FFFD; the decoder is empty after.
    QString flush();
    // How many leading bytes may be released.
    static size_t completePrefix(std::string_view bytes);

private:
    std::string pending_;
};
