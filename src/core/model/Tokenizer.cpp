/*
 * Turns text into token ids by ranked pair merges, and ids back into text. The constructor reads
 * tokenizer.json and fills the tables in a fixed order: the vocabulary first, then the per-id
 * tables sized by its highest id, then the merges, and last what is derived from these. encode()
 * maps each character to its own token or to byte tokens, and applyMerges() then joins neighbours
 * region by region, keeping its working state in a Scratch local to the call. Decoding joins the
 * bytes of all ids before reading them as UTF-8; StreamingDecoder does the same for bytes that
 * arrive in parts, holding back an unfinished character.
 */
#include "model/Tokenizer.h"

#include "base/QuorinError.h"
#include "base/Unicode.h"
#include "model/TokenizerJSON.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

// Encoding merges a text without spaces in regions of this many pieces (see applyMerges).
constexpr size_t regionPieces = 256;

} // namespace

uint64_t RedorTokenizer::TextTable::hashBytes(std::string_view text)
{
    // The length goes into the seed because the last partial word is padded with zeros: "ab" and
    // "ab" followed by a zero byte have the same tail word and differ only here.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    uint64_t tail = 0;
    if (i < text.size())
        std::memcpy(&tail, text.data() + i, text.size() - i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    // Folds high bits into the low ones, since the low bits choose the slot while the upper 32
    // serve as its tag.
    return h ^ (h >> 29);
}

namespace {

size_t tableSize(size_t count)
{
    // A power of two, so that a mask can wrap the index, and at least twice the count, so that
    // probing soon meets a free slot. For 100 entries the size goes 16, 32, 64, 128, 256.
    size_t size = 16;
    while (size < count * 2)
        size *= 2;
    return size;
}

uint64_t pairKey(int32_t left, int32_t right)
{
    // Each id passes through uint32_t so that no sign bits spill into the other half. The pair (3,
    // 5) becomes 0x0000000300000005.
    return uint64_t(uint32_t(left)) << 32 | uint32_t(right);
}

} // namespace

// ---- tables

void RedorTokenizer::TextTable::reserve(size_t count)
{
    // The table does not grow on insert, so count must cover all the distinct texts to come. With
    // no free slot left, a lookup of an absent text would not end.
    slots_.assign(tableSize(count), Slot{});
}

size_t RedorTokenizer::TextTable::slotOf(std::string_view text, uint64_t hash) const
{
    const size_t mask = slots_.size() - 1;
    const auto tag = uint32_t(hash >> 32);
    // Returns the slot that holds the text or, when it is absent, the free slot where insert()
    // would put it. The tag and length are compared first, so the bytes are rarely read for a text
    // that differs.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.id < 0)
            return i;
        if (slot.tag == tag && slot.length == text.size() && std::memcmp(arena_.data() + slot.offset, text.data(), text.size()) == 0)
            return i;
    }
}

void RedorTokenizer::TextTable::prefetch(uint64_t hash) const
{
    __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
}

void RedorTokenizer::TextTable::insert(std::string_view text, int32_t id)
{
    const uint64_t hash = hashBytes(text);
    Slot& slot = slots_[slotOf(text, hash)];
    // A text already present keeps its slot and stored bytes and only takes the new id, so the
    // last insert wins.
    if (slot.id < 0) {
        slot.offset = uint32_t(arena_.size());
        slot.length = uint32_t(text.size());
        slot.tag = uint32_t(hash >> 32);
        arena_.append(text);
    }
    slot.id = id;
}

std::optional<int32_t> RedorTokenizer::TextTable::find(std::string_view text) const
{
    return find(text, hashBytes(text));
}

std::optional<int32_t> RedorTokenizer::TextTable::find(std::string_view text, uint64_t hash) const
{
    const Slot& slot = slots_[slotOf(text, hash)];
    if (slot.id < 0)
        return std::nullopt;
    return slot.id;
}

template <typename F>
void RedorTokenizer::TextTable::forEach(F&& f) const
{
    // Entries come in slot order, which follows neither the ids nor the order of insertion.
    for (const Slot& slot : slots_)
        if (slot.id >= 0)
            f(slot.offset, slot.length, slot.id);
}

void RedorTokenizer::MergeTable::reserve(size_t count)
{
    const size_t size = tableSize(count);
    slots_.assign(size, Slot{});
    // The slot index is the top bits of the product, which depend on the whole key. With 16 slots
    // the shift is 60, leaving indices 0 to 15.
    shift_ = 64 - std::countr_zero(size);
    // About sixteen bits per merge (1 MB for 500,000), small enough to stay in cache.
    filter_.assign(std::max<size_t>(size / 8, 1), 0);
    // Works because the word count is a power of two. For 2^20 slots there are 2^17 words, or 2^23
    // bits, and the shift is 41.
    filterShift_ = 64 - std::countr_zero(filter_.size() * 64);
}

bool RedorTokenizer::MergeTable::insert(uint64_t key, uint64_t value)
{
    const size_t mask = slots_.size() - 1;
    for (size_t i = (key * 0x9E3779B97F4A7C15ull) >> shift_;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        // The first value for a key stays, the reverse of TextTable::insert(). As merges are
        // inserted in file order, a repeated pair keeps its lowest index, which is its highest
        // priority.
        if (slot.key == key)
            return false;
        if (slot.key == emptyKey) {
            slot = {key, value};
            // find() trusts a clear bit as proof of absence, so each stored key must set its bit,
            // computed with the same multiplier and shift as there.
            const uint64_t bit = (key * 0xC2B2AE3D27D4EB4Full) >> filterShift_;
            filter_[bit / 64] |= uint64_t(1) << (bit % 64);
            return true;
        }
    }
}

template <typename F>
void RedorTokenizer::MergeTable::forEach(F&& f) const
{
    for (const Slot& slot : slots_)
        if (slot.key != emptyKey)
            f(slot.key, slot.value);
}

void RedorTokenizer::MergeTable::prefetch(uint64_t key) const
{
    __builtin_prefetch(&slots_[(key * 0x9E3779B97F4A7C15ull) >> shift_]);
}

const uint64_t* RedorTokenizer::MergeTable::find(uint64_t key) const
{
    // Most pairs in text have no merge; the filter answers those without touching the table.
    const uint64_t bit = (key * 0xC2B2AE3D27D4EB4Full) >> filterShift_;
    // A set bit may come from another key, so it proves nothing and the table still has to be
    // searched.
    if (!(filter_[bit / 64] >> (bit % 64) & 1))
        return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = (key * 0x9E3779B97F4A7C15ull) >> shift_;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.key == key)
            return &slot.value;
        if (slot.key == emptyKey)
            return nullptr;
    }
}

// ---- building

RedorTokenizer::RedorTokenizer(const QString& directory)
{
    const TokenizerFile file = TokenizerFile::load(directory + QStringLiteral("/tokenizer.json"));
    if (file.modelType != "BPE" || file.vocab.empty())
        throw QuorinError::badTokenizer(QStringLiteral("expected a BPE model with a vocabulary"));

    readVocabulary(file);
    fillTables(file);
    readMerges(file);
    markJoinsSpace(file.merges.size());
    fillCharacterIds();
}

void RedorTokenizer::readVocabulary(const TokenizerFile& file)
{
    // Ids come from an untrusted file and size every per-id table: an id must
    // fit 31 bits and stay within twice what the file's entries can fill.
    const size_t entries = file.vocab.size() + file.added.size();
    // With 1000 entries the limit is 2256, so 2255 is the highest id accepted. This keeps one huge
    // id in a small file from causing huge allocations.
    const int64_t idLimit = int64_t(std::min<size_t>(2 * entries + 256, size_t(std::numeric_limits<int32_t>::max())));
    auto checkedId = [&](int64_t id) {
        if (id < 0 || id > std::numeric_limits<int32_t>::max())
            throw QuorinError::badTokenizer(QStringLiteral("token id %1 is out of range").arg(id));
        if (id >= idLimit)
            throw QuorinError::badTokenizer(QStringLiteral("token id %1 is too large for %2 entries").arg(id).arg(entries));
        return int32_t(id);
    };

    vocab_.reserve(entries);
    int32_t maxId = -1;
    auto insert = [&](std::string_view text, int64_t id) {
        const int32_t checked = checkedId(id);
        vocab_.insert(text, checked);
        maxId = std::max(maxId, checked);
    };
    for (size_t i = 0; i < file.vocab.size(); ++i) {
        // Asks for the slot of the entry 16 places ahead, so that it is likely in the cache when
        // its turn comes.
        if (i + 16 < file.vocab.size())
            vocab_.prefetch(TextTable::hashBytes(file.vocab[i + 16].first));
        insert(file.vocab[i].first, file.vocab[i].second);
    }
    // Added tokens come after the vocabulary, so where both list the same text, the added id
    // replaces the other.
    for (const TokenizerFile::Added& added : file.added)
        insert(added.content, added.id);
    // One past the highest id, not the number of entries: ids may have gaps, and the tables hold
    // an empty piece for each unused id.
    vocabularySize_ = maxId + 1;
}

void RedorTokenizer::fillTables(const TokenizerFile& file)
{
    pieceOffset_.assign(size_t(vocabularySize_), 0);
    pieceLength_.assign(size_t(vocabularySize_), 0);
    special_.assign(size_t(vocabularySize_), 0);
    byteValue_.assign(size_t(vocabularySize_), -1);
    // The arena is addressed by offset and length rather than by pointer, as appending to it could
    // move the text.
    vocab_.forEach([&](uint32_t offset, uint32_t length, int32_t id) {
        pieceOffset_[size_t(id)] = offset;
        pieceLength_[size_t(id)] = length;
    });
    // These ids went through checkedId() and counted toward maxId, so the index is in range.
    for (const TokenizerFile::Added& added : file.added)
        if (added.special)
            special_[size_t(added.id)] = 1;
    for (int32_t id = 0; id < vocabularySize_; ++id) {
        const std::string_view piece = pieceBytes(id);
        // A piece such as "<0x0A>" stands for one raw byte, here 0 * 16 + 10 = 10. Pieces of any
        // other form keep -1 and decode as text.
        if (piece.size() == 6 && piece.starts_with("<0x") && piece[5] == '>') {
            const int high = Unicode::hexDigitValue(piece[3]), low = Unicode::hexDigitValue(piece[4]);
            if (high >= 0 && low >= 0)
                byteValue_[size_t(id)] = int16_t(high * 16 + low);
        }
    }
    // All 256 byte tokens are required, spelled with upper-case digits, because appendPiece()
    // falls back on them without checking that they exist.
    for (int b = 0; b < 256; ++b) {
        char text[8];
        std::snprintf(text, sizeof text, "<0x%02X>", b);
        const std::optional<int32_t> id = vocab_.find(text);
        if (!id)
            throw QuorinError::badTokenizer(QStringLiteral("byte fallback token %1 missing").arg(QLatin1String(text)));
        byteTokens_[b] = *id;
    }
}

void RedorTokenizer::readMerges(const TokenizerFile& file)
{
    // The lookups miss the cache at random, so each batch asks for its slots ahead.
    merges_.reserve(file.merges.size());
    constexpr size_t batch = 64;
    std::string joined[batch];
    uint64_t hashes[batch][3];
    uint64_t keys[batch], values[batch];
    // Three passes per batch: hash the texts and request their vocabulary slots, look them up and
    // request the merge slots, then insert. Each pass gives the memory requested by the one before
    // time to arrive.
    for (size_t first = 0; first < file.merges.size(); first += batch) {
        const size_t count = std::min(batch, file.merges.size() - first);
        for (size_t k = 0; k < count; ++k) {
            const auto& [left, right] = file.merges[first + k];
            joined[k].assign(left).append(right);
            hashes[k][0] = TextTable::hashBytes(left);
            hashes[k][1] = TextTable::hashBytes(right);
            hashes[k][2] = TextTable::hashBytes(joined[k]);
            for (const uint64_t hash : hashes[k])
                vocab_.prefetch(hash);
        }
        size_t found = 0;
        for (size_t k = 0; k < count; ++k) {
            const auto& [left, right] = file.merges[first + k];
            const std::optional<int32_t> l = vocab_.find(left, hashes[k][0]), r = vocab_.find(right, hashes[k][1]),
                                         m = vocab_.find(joined[k], hashes[k][2]);
            // A merge whose parts or result have no id is skipped. The others keep their index in
            // the file, so their relative priority does not change.
            if (l && r && m) {
                keys[found] = pairKey(*l, *r);
                // The index fills the upper half and the merged id the lower, so comparing upper
                // halves compares priority. Merge 5 producing id 300 is stored as
                // 0x000000050000012C.
                values[found++] = uint64_t(first + k) << 32 | uint32_t(*m);
                merges_.prefetch(keys[found - 1]);
            }
        }
        for (size_t k = 0; k < found; ++k)
            merges_.insert(keys[k], values[k]);
    }
}

// The id of each character of the Basic Multilingual Plane that has a token of
// its own, so that encoding needs no text lookup for it.
void RedorTokenizer::fillCharacterIds()
{
    bmpIds_.assign(0x10000, -1);
    vocab_.forEach([&](uint32_t offset, uint32_t length, int32_t id) {
        const std::string_view text = vocab_.arena().substr(offset, length);
        // Characters of this plane take at most three bytes in UTF-8. Special tokens are left out
        // so that ordinary text does not turn into them.
        if (text.empty() || text.size() > 3 || special_[size_t(id)])
            return;
        size_t at = 0;
        const char32_t cp = Unicode::nextScalar(text, at);
        // The text must be exactly one character. U+FFFD counts only when the token spells it as
        // EF BF BD, so that malformed bytes decoded to it do not claim its entry.
        if (at != text.size() || cp >= 0x10000 || (cp == 0xFFFD && text != "\xEF\xBF\xBD"))
            return;
        // The entry for a space is reserved for the "▁" token: a token that is a plain space is
        // ignored here, and both characters lead to the same id.
        if (cp != U' ')
            bmpIds_[cp] = id;
        if (text == metaspace)
            bmpIds_[U' '] = id;
    });
}


// joinsSpace_[x]: x is the left part of a merge whose right part can stand at
// the start of a region that begins with the "▁" id (that id, or what merges
// with it on the left, recursively).
void RedorTokenizer::markJoinsSpace(size_t mergeCount)
{
    joinsSpace_.assign(size_t(vocabularySize_), 0);
    const std::optional<int32_t> space = vocab_.find(metaspace);
    // Without a "▁" token no region can start with it, so all marks stay zero.
    if (!space)
        return;
    std::vector<std::pair<int32_t, int32_t>> byLeft; // (left, merged)
    std::vector<std::pair<int32_t, int32_t>> pairs; // (left, right)
    byLeft.reserve(mergeCount);
    pairs.reserve(mergeCount);
    merges_.forEach([&](uint64_t key, uint64_t value) {
        byLeft.emplace_back(int32_t(key >> 32), int32_t(uint32_t(value)));
        pairs.emplace_back(int32_t(key >> 32), int32_t(uint32_t(key)));
    });
    // Merges grouped by their left id, as offsets into `merged`.
    std::vector<uint32_t> offsets(size_t(vocabularySize_) + 1, 0);
    // A counting sort: each count goes one place past its id, and the running sum turns counts
    // into start offsets. For lefts 0, 2, 2 and three ids the offsets are 0, 1, 1, 3, so id 2 owns
    // places 1 and 2.
    for (const auto& [left, merged] : byLeft)
        ++offsets[size_t(left) + 1];
    for (size_t i = 1; i < offsets.size(); ++i)
        offsets[i] += offsets[i - 1];
    std::vector<int32_t> merged(byLeft.size());
    // A separate copy serves as write positions, since the search below still needs the original
    // starts.
    std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
    for (const auto& [left, result] : byLeft)
        merged[fill[size_t(left)]++] = result;

    std::vector<uint8_t> startsSpace(size_t(vocabularySize_), 0);
    std::vector<int32_t> work{*space};
    startsSpace[size_t(*space)] = 1;
    // Follows merges from "▁" to each id that can grow out of it on the right. An id is marked
    // before it is queued, so it is handled once and the loop ends even if merges form a cycle.
    while (!work.empty()) {
        const int32_t id = work.back();
        work.pop_back();
        for (uint32_t k = offsets[size_t(id)]; k < offsets[size_t(id) + 1]; ++k)
            if (!startsSpace[size_t(merged[k])]) {
                startsSpace[size_t(merged[k])] = 1;
                work.push_back(merged[k]);
            }
    }
    for (const auto& [left, right] : pairs)
        if (startsSpace[size_t(right)])
            joinsSpace_[size_t(left)] = 1;
}

std::string_view RedorTokenizer::pieceBytes(int32_t id) const
{
    // Does not check the id; callers must pass one from 0 to vocabularySize_ - 1.
    return vocab_.arena().substr(pieceOffset_[size_t(id)], pieceLength_[size_t(id)]);
}

// ---- encoding

void RedorTokenizer::appendPiece(char32_t scalar, std::vector<int32_t>& ids) const
{
    if (scalar < 0x10000) {
        if (const int32_t id = bmpIds_[scalar]; id >= 0) {
            ids.push_back(id);
            return;
        }
    }
    char buf[4];
    const std::string_view piece = scalar == U' ' ? metaspace : std::string_view(buf, Unicode::encodeUtf8(scalar, buf));
    // For characters below 0x10000 the table has already given the full answer, so only those
    // above it need a text lookup.
    if (scalar >= 0x10000) {
        const std::optional<int32_t> id = vocab_.find(piece);
        if (id && !special_[size_t(*id)]) {
            ids.push_back(*id);
            return;
        }
    }
    // One byte token per UTF-8 byte: U+1F600 without a token becomes four, for F0, 9F, 98 and 80.
    // The cast matters where char is signed, as the index would be negative from 0x80 up.
    for (char b : piece)
        ids.push_back(byteTokens_[static_cast<unsigned char>(b)]);
}

std::vector<int32_t> RedorTokenizer::encode(std::string_view utf8) const
{
    std::vector<int32_t> ids;
    ids.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();)
        appendPiece(Unicode::nextScalar(utf8, at), ids);
    applyMerges(ids);
    return ids;
}

std::vector<int32_t> RedorTokenizer::encode(QStringView text) const
{
    const QByteArray utf8 = text.toUtf8();
    return encode(std::string_view(utf8.constData(), size_t(utf8.size())));
}

// One region's merge run: its result lies in the output from `start`; the ids
// that stood at its left and right edge during the run lie in Scratch::states.
struct RedorTokenizer::Region {
    size_t begin = 0, end = 0; // input pieces
    size_t start = 0; // output position
    size_t first = 0, firstCount = 0, last = 0, lastCount = 0;
    bool open = false; // an id at its end pairs in a merge with one that can start a "▁" region
};

struct RedorTokenizer::Scratch {
    struct Candidate {
        uint64_t order; // merge index << 32 | position: the lowest index merges first, then the leftmost
        int32_t left, right, merged;
        // The standard heap functions keep the greatest element on top; comparing with "greater"
        // brings the lowest order there instead.
        bool operator>(const Candidate& other) const { return order > other.order; }
    };
    std::vector<int32_t> ids, next, prev, firsts, lasts;
    std::vector<Candidate> heap;
    // Regions refer to this by offset, so it may be cleared only together with the list of
    // regions.
    std::vector<int32_t> states;
    std::vector<Region> regions;

    // Words recur in text; their merge runs are remembered for this call. A
    // word is a run of input ids, so equal runs give equal results.
    struct Word {
        uint64_t hash;
        // The four runs lie back to back. With in 3, out 1, first 2 and last 2, the word takes
        // eight ids: input from at, output at at + 3, first ids from at + 4, last ids from at + 6.
        size_t at; // in `pool`: input, output, first and last ids
        uint32_t in, out, first, last;
        bool open;
    };
    static constexpr size_t wordPieces = 64; // longer runs are not remembered
    std::vector<Word> words;
    std::vector<int32_t> pool;
    // Holds indices into words, with -1 for a free slot. The size must stay a power of two for the
    // mask.
    std::vector<int32_t> wordSlots = std::vector<int32_t>(1024, -1);

    static uint64_t hashIds(std::span<const int32_t> ids)
    {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        for (const int32_t id : ids)
            h = (h ^ uint32_t(id)) * 0xFF51AFD7ED558CCDull;
        return h ^ (h >> 31);
    }
    const Word* findWord(std::span<const int32_t> in, uint64_t hash) const
    {
        const size_t mask = wordSlots.size() - 1;
        for (size_t i = hash & mask; wordSlots[i] >= 0; i = (i + 1) & mask) {
            const Word& w = words[size_t(wordSlots[i])];
            // The ids themselves are compared, so two runs with the same hash are not confused.
            // The returned pointer is good only until the next addWord(), which may move the
            // words.
            if (w.hash == hash && w.in == in.size() && std::equal(in.begin(), in.end(), pool.begin() + ptrdiff_t(w.at)))
                return &w;
        }
        return nullptr;
    }
    void addWord(Word word)
    {
        // Keeps at least half of the slots free, so that probing ends. With 1024 slots, adding
        // word 513 doubles the table, and the earlier words are placed again because their mask
        // has changed.
        if (2 * (words.size() + 1) > wordSlots.size()) {
            wordSlots.assign(wordSlots.size() * 2, -1);
            for (size_t k = 0; k < words.size(); ++k)
                placeWord(k);
        }
        words.push_back(word);
        placeWord(words.size() - 1);
    }
    void placeWord(size_t k)
    {
        const size_t mask = wordSlots.size() - 1;
        size_t i = words[k].hash & mask;
        while (wordSlots[i] >= 0)
            i = (i + 1) & mask;
        wordSlots[i] = int32_t(k);
    }
};

// The same rule for a short region without a heap: a scan for the lowest
// (merge index, position) over the current pairs finds what the heap would.
void RedorTokenizer::mergeShort(std::span<const int32_t> in, Scratch& s, std::vector<int32_t>& out, Region& region) const
{
    constexpr uint64_t none = ~uint64_t(0);
    // The caller must pass between 1 and shortPieces ids; the edge records below read the first
    // and last without a check.
    int32_t tokens[shortPieces];
    uint64_t pair[shortPieces]; // merge index << 32 | merged id of (tokens[i], tokens[i + 1])
    size_t n = in.size();
    std::copy(in.begin(), in.end(), tokens);
    auto lookup = [&](size_t i) {
        const uint64_t* merge = merges_.find(pairKey(tokens[i], tokens[i + 1]));
        pair[i] = merge ? *merge : none;
    };
    for (size_t i = 0; i + 1 < n; ++i)
        lookup(i);
    s.firsts.assign(1, tokens[0]);
    s.lasts.assign(1, tokens[n - 1]);
    for (;;) {
        size_t best = 0;
        uint64_t bestPair = none;
        // The strict comparison keeps the leftmost of several pairs with the same merge index,
        // matching the heap's order.
        for (size_t i = 0; i + 1 < n; ++i)
            if ((pair[i] >> 32) < (bestPair >> 32)) {
                bestPair = pair[i];
                best = i;
            }
        if (bestPair == none)
            break;
        const int32_t merged = int32_t(uint32_t(bestPair));
        tokens[best] = merged;
        // Closes the gap in both arrays. Merging the first pair of a b c d leaves X c d; the entry
        // for (c, d) moves from 2 to 1, and entry 0 is looked up again for (X, c).
        std::copy(tokens + best + 2, tokens + n, tokens + best + 1);
        // When the last pair was merged no pair lies after it, and the copy's range would run
        // backwards.
        if (best + 2 < n - 1)
            std::copy(pair + best + 2, pair + n - 1, pair + best + 1);
        --n;
        if (best == 0)
            s.firsts.push_back(merged);
        // As n has already been lowered, this holds when the merged id is now the last one.
        if (best + 1 == n)
            s.lasts.push_back(merged);
        // Only the pairs on either side of the merged id have changed; the other entries remain
        // valid.
        if (best > 0)
            lookup(best - 1);
        if (best + 1 < n)
            lookup(best);
    }
    out.insert(out.end(), tokens, tokens + n);
    finishRegion(s, region);
}

void RedorTokenizer::finishRegion(Scratch& s, Region& region) const
{
    region.first = s.states.size();
    region.firstCount = s.firsts.size();
    // The first ids and then the last ids are stored without a gap between them; mergeWord()
    // copies and restores both as one run.
    s.states.insert(s.states.end(), s.firsts.begin(), s.firsts.end());
    region.last = s.states.size();
    region.lastCount = s.lasts.size();
    s.states.insert(s.states.end(), s.lasts.begin(), s.lasts.end());
    region.open = std::any_of(s.lasts.begin(), s.lasts.end(), [&](int32_t id) { return joinsSpace_[size_t(id)] != 0; });
}

void RedorTokenizer::mergeRegion(std::span<const int32_t> in, Scratch& s, std::vector<int32_t>& out, Region& region) const
{
    if (in.size() <= shortPieces) {
        mergeShort(in, s, out, region);
        return;
    }
    const int32_t n = int32_t(in.size());
    s.ids.assign(in.begin(), in.end());
    s.next.resize(size_t(n));
    s.prev.resize(size_t(n));
    s.heap.clear();
    // The positions form a linked list, so a merge removes an element without shifting the rest.
    // The value n marks the end and -1 the start.
    for (int32_t i = 0; i < n; ++i) {
        s.next[size_t(i)] = i + 1;
        s.prev[size_t(i)] = i - 1;
    }
    auto candidate = [&](int32_t position, int32_t left, int32_t right) {
        // Takes the priority from the merge's upper half and puts the position in the lower one:
        // merge 5 at position 12 gets order 0x000000050000000C.
        if (const uint64_t* merge = merges_.find(pairKey(left, right)))
            s.heap.push_back({(*merge & 0xFFFFFFFF00000000ull) | uint32_t(position), left, right, int32_t(uint32_t(*merge))});
    };
    constexpr int32_t ahead = 8; // pairs whose slots are fetched while earlier ones are looked up
    for (int32_t i = 0; i + 1 < n; ++i) {
        if (i + ahead + 1 < n)
            merges_.prefetch(pairKey(s.ids[size_t(i + ahead)], s.ids[size_t(i + ahead + 1)]));
        candidate(i, s.ids[size_t(i)], s.ids[size_t(i + 1)]);
    }
    const auto byOrder = std::greater<Scratch::Candidate>();
    std::make_heap(s.heap.begin(), s.heap.end(), byOrder);

    s.firsts.assign(1, s.ids.front());
    s.lasts.assign(1, s.ids.back());
    while (!s.heap.empty()) {
        std::pop_heap(s.heap.begin(), s.heap.end(), byOrder);
        const Scratch::Candidate c = s.heap.back();
        s.heap.pop_back();
        const int32_t position = int32_t(uint32_t(c.order));
        // A merged-away position holds -1, so outdated candidates fail here.
        if (s.ids[size_t(position)] != c.left)
            continue;
        const int32_t r = s.next[size_t(position)];
        // The right neighbour may have changed since the candidate was queued. If both ids still
        // match, the merge is valid whichever earlier step queued it.
        if (r >= n || s.ids[size_t(r)] != c.right)
            continue;
        // The merged id takes the left position and the right one is unlinked. Position 0
        // therefore always stays in the list, and the final walk can start from it.
        s.ids[size_t(position)] = c.merged;
        s.ids[size_t(r)] = -1;
        const int32_t q = s.next[size_t(r)];
        s.next[size_t(position)] = q;
        if (q < n)
            s.prev[size_t(q)] = position;
        if (position == 0)
            s.firsts.push_back(c.merged);
        if (q >= n)
            s.lasts.push_back(c.merged);

        const size_t before = s.heap.size();
        if (const int32_t p = s.prev[size_t(position)]; p >= 0)
            candidate(p, s.ids[size_t(p)], c.merged);
        if (q < n)
            candidate(position, c.merged, s.ids[size_t(q)]);
        // push_heap expects all but the last element to form a heap already, so the one or two new
        // candidates are added one at a time.
        for (size_t i = before; i < s.heap.size(); ++i)
            std::push_heap(s.heap.begin(), s.heap.begin() + ptrdiff_t(i) + 1, byOrder);
    }
    for (int32_t i = 0; i < n; i = s.next[size_t(i)])
        out.push_back(s.ids[size_t(i)]);
    finishRegion(s, region);
}

// A region merged alone, or remembered from an equal earlier one.
void RedorTokenizer::mergeWord(std::span<const int32_t> in, Scratch& s, std::vector<int32_t>& out, Region& region) const
{
    if (in.size() > Scratch::wordPieces) {
        mergeRegion(in, s, out, region);
        return;
    }
    const uint64_t hash = Scratch::hashIds(in);
    if (const Scratch::Word* w = s.findWord(in, hash)) {
        // Points just past the remembered input, at the output; the first and last ids follow it.
        const auto at = s.pool.begin() + ptrdiff_t(w->at + w->in);
        out.insert(out.end(), at, at + w->out);
        region.first = s.states.size();
        region.firstCount = w->first;
        region.last = region.first + w->first;
        region.lastCount = w->last;
        s.states.insert(s.states.end(), at + w->out, at + w->out + w->first + w->last);
        region.open = w->open;
        return;
    }
    mergeRegion(in, s, out, region);
    // The output length is right only if region.start was the size of out on entry, as
    // applyMerges() arranges.
    const Scratch::Word w{hash, s.pool.size(), uint32_t(in.size()), uint32_t(out.size() - region.start),
        uint32_t(region.firstCount), uint32_t(region.lastCount), region.open};
    s.pool.insert(s.pool.end(), in.begin(), in.end());
    s.pool.insert(s.pool.end(), out.begin() + ptrdiff_t(region.start), out.end());
    s.pool.insert(s.pool.end(), s.states.begin() + ptrdiff_t(region.first), s.states.end());
    s.addWord(w);
}

// No merge can cross between two regions when no id that ever stood at the
// left region's end pairs with one that ever stood at the right region's start.
bool RedorTokenizer::independent(const Region& left, const Region& right, const std::vector<int32_t>& states) const
{
    // Tests the ids of all stages, not just the final ones, because a merge across the border
    // could have come before a later merge inside either region.
    for (size_t i = 0; i < left.lastCount; ++i)
        for (size_t k = 0; k < right.firstCount; ++k)
            if (merges_.find(pairKey(states[left.last + i], states[right.first + k])))
                return false;
    return true;
}

// Merging the whole text in one heap costs cache misses that grow with the
// text, and words recur. So the text is merged word by word (a region starts
// at a space), which gives the same result as long as no merge would cross
// between regions; independent() proves that from the ids that stood at their
// edges, and neighbours that fail the proof are merged again as one region.
void RedorTokenizer::applyMerges(std::vector<int32_t>& ids) const
{
    const size_t n = ids.size();
    if (n <= 1)
        return;
    // Positions are kept as int32_t, and n itself is used as the end mark.
    if (n >= size_t(std::numeric_limits<int32_t>::max()))
        throw std::length_error("text too long to encode");
    Scratch s;
    std::vector<int32_t> out;
    out.reserve(n);
    std::vector<Region>& regions = s.regions;
    // This is -1 when spaces have no token of their own; no id equals it, so regions are then cut
    // by length alone.
    const int32_t space = bmpIds_[U' '];
    size_t redone = 0; // pieces merged again, to bound the cost of joining regions

    for (size_t begin = 0; begin < n;) {
        size_t end = begin + 1;
        // The search starts after the first piece, so a leading "▁" does not end its own region.
        // Pieces a ▁ b c give the regions a and ▁ b c, and in a run of spaces each one begins a
        // region.
        while (end < n && ids[end] != space && end - begin < regionPieces)
            ++end;
        // A region that starts with "▁" after one that is not open can never be
        // joined to what lies before it: those regions are final.
        if (ids[begin] == space && !regions.empty() && !regions.back().open) {
            regions.clear();
            s.states.clear();
        }
        Region region{begin, end, out.size()};
        mergeWord(std::span(ids).subspan(begin, end - begin), s, out, region);
        regions.push_back(region);
        // A joined region has new edge ids, so it is tested again against the region before it,
        // and one join can lead to another.
        while (regions.size() >= 2) {
            const Region& left = regions[regions.size() - 2];
            const Region& right = regions.back();
            // The first test settles most word borders by a flag alone; a border made by the
            // length limit needs the pairwise check.
            if ((ids[right.begin] == space && !left.open) || independent(left, right, s.states))
                break;
            // Built before the two pops, which end the life of the elements that left and right
            // refer to.
            Region joined{left.begin, right.end, left.start};
            regions.pop_back();
            regions.pop_back();
            redone += joined.end - joined.begin;
            // For 1000 pieces the limit is 4000 + 2048 = 6048 pieces merged again, which keeps
            // text whose regions keep joining from costing quadratic time.
            if (redone > 4 * n + 8 * regionPieces) {
                // Joins keep failing: merge the whole text as one region.
                regions.clear();
                s.states.clear();
                joined = Region{0, n, 0};
                // Also ends the outer loop, since the joined region now covers all the input.
                end = n;
            }
            // Drops the output of both regions and merges their input anew, which is possible
            // because ids stays unchanged until the final swap.
            out.resize(joined.start);
            mergeRegion(std::span(ids).subspan(joined.begin, joined.end - joined.begin), s, out, joined);
            regions.push_back(joined);
        }
        begin = end;
    }
    ids.swap(out);
}

// ---- lookups and decoding

std::optional<int32_t> RedorTokenizer::id(std::string_view utf8) const
{
    return vocab_.find(utf8);
}

std::optional<int32_t> RedorTokenizer::id(QStringView text) const
{
    const QByteArray utf8 = text.toUtf8();
    return id(std::string_view(utf8.constData(), size_t(utf8.size())));
}

bool RedorTokenizer::isSpecial(int32_t id) const
{
    // The range test must come first, as the table has entries only for ids below vocabularySize_.
    return id >= 0 && id < vocabularySize_ && special_[size_t(id)];
}

std::string RedorTokenizer::bytes(int32_t id) const
{
    // Special tokens and ids out of range add nothing to decoded text.
    if (id < 0 || id >= vocabularySize_ || special_[size_t(id)])
        return {};
    // The single byte may be just a part of a character, so the result need not be valid UTF-8 by
    // itself.
    if (const int16_t b = byteValue_[size_t(id)]; b >= 0)
        return std::string(1, char(b));
    const std::string_view piece = pieceBytes(id);
    // "▁" begins with the byte E2, so a piece without that byte has nothing to replace.
    if (piece.find('\xE2') == std::string_view::npos)
        return std::string(piece);
    std::string out;
    out.reserve(piece.size());
    for (size_t i = 0; i < piece.size();) {
        // substr() shortens itself near the end of the piece, so a cut-off E2 there simply fails
        // to match and is copied as it is.
        if (piece.substr(i, 3) == metaspace) {
            out += ' ';
            i += 3;
        } else {
            out += piece[i++];
        }
    }
    return out;
}

QString RedorTokenizer::decode(std::span<const int32_t> ids) const
{
    // The bytes are joined before decoding because a character may be spread over several tokens:
    // E2, 82 and AC form "€" only together.
    std::string all;
    for (int32_t id : ids)
        all += bytes(id);
    return Unicode::decodeUtf8(all);
}

QString RedorTokenizer::piece(int32_t id) const
{
    if (id < 0 || id >= vocabularySize_)
        return {};
    // Shows the stored text as it is, with "▁" kept and special tokens included, unlike decode().
    return Unicode::decodeUtf8(pieceBytes(id));
}

// ---- streaming

size_t StreamingDecoder::completePrefix(std::string_view bytes)
{
    const size_t n = bytes.size();
    // Looks back for the last byte that is not a continuation byte; four steps suffice, as no
    // character is longer. For "a" E2 82 it finds E2 at back = 2, which needs three bytes, so only
    // the first byte is ready.
    for (size_t back = 1; back <= std::min<size_t>(n, 4); ++back) {
        const auto lead = static_cast<unsigned char>(bytes[n - back]);
        if ((lead & 0xC0) == 0x80)
            continue;
        const size_t need = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        return back >= need ? n : n - back;
    }
    // Only continuation bytes: they can never complete.
    return n;
}

QString StreamingDecoder::push(std::string_view bytes)
{
    pending_.append(bytes);
    const size_t ready = completePrefix(pending_);
    if (ready == 0)
        return {};
    // Must come before the erase, since the decoded view looks into pending_. At most three bytes
    // stay behind for the next call.
    const QString text = Unicode::decodeUtf8(std::string_view(pending_).substr(0, ready));
    pending_.erase(0, ready);
    return text;
}

QString StreamingDecoder::flush()
{
    // To be called when no more bytes will come: what is still held is an unfinished character,
    // decoded as it stands. The decoder is then empty and can start on a new stream.
    const QString text = Unicode::decodeUtf8(pending_);
    pending_.clear();
    return text;
}
