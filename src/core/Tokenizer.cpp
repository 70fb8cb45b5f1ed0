/*
 * Loads a BPE vocabulary and its merge list, turns text into token ids and turns ids back into
 * text. The constructor fills the tables in a fixed order, since the per-id arrays, byte tokens,
 * merges and character table are all derived from the finished vocabulary. Encoding gives each
 * character a starting id, or one id per byte when it has none, and then applyMerges joins
 * neighbours region by region through a heap. Decoding collects raw bytes first and reads them as
 * UTF-8 afterwards, because one character may be spread over several tokens. StreamingDecoder does
 * the same for bytes that arrive in parts, holding back an unfinished character.
 */
#include "Tokenizer.h"

#include "QuorinError.h"
#include "TokenizerJSON.h"
#include "Unicode.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace {

// A tokenizer.json is tens of megabytes; the tables index it with 32 bits.
constexpr qint64 maxFileSize = std::numeric_limits<int32_t>::max();

// Encoding merges the text in regions of about this many pieces (see applyMerges).
constexpr size_t regionPieces = 512;

// Takes eight bytes at a time and pads the tail with zeros. The length goes into the seed, so
// texts that differ only in trailing zero bytes start from different states. The closing shift
// brings high bits down, because slotOf uses only the low ones.
uint64_t hashBytes(std::string_view text)
{
    uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, text.data() + i, text.size() - i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

// Gives a power of two, so that probing can wrap with a mask, and at least twice the count, so
// that free slots remain to end a probe. 100 entries give 256 slots; none give 16.
size_t tableSize(size_t count)
{
    size_t size = 16;
    while (size < count * 2)
        size *= 2;
    return size;
}

// The casts to 32 bits unsigned keep a negative right id from spreading its sign over the left
// half. Ids 1 and 2 give 0x100000002.
uint64_t pairKey(int32_t left, int32_t right)
{
    return uint64_t(uint32_t(left)) << 32 | uint32_t(right);
}

// Writes one to four bytes without a terminator and returns how many; U+00E9 becomes C3 A9. The
// buffer must have room for four. Surrogates are not checked here: the constructor skips them, and
// nextScalar never yields one.
size_t appendUtf8(char* out, char32_t cp)
{
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The size is tested before reading, so an oversized file is never loaded, and a short read counts
// as an unreadable file instead of passing on truncated JSON.
QByteArray readTokenizerFile(const QString& path)
{
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw QuorinError::fileUnreadable(path);
    if (file.size() > maxFileSize)
        throw QuorinError::badTokenizer(QStringLiteral("file is %1 bytes, more than a tokenizer can use").arg(file.size()));
    QByteArray data = file.readAll();
    if (data.size() != file.size())
        throw QuorinError::fileUnreadable(path);
    return data;
}

} // namespace

// ---- tables

void RedorTokenizer::TextTable::reserve(size_t count)
{
    // insert never grows the table, so the count given here must cover every text that will be
    // added.
    slots_.assign(tableSize(count), Slot{});
}

// Probes linearly and returns the slot that holds the text or, failing that, the first free one,
// which is where insert puts it. Entries are never removed, so reaching a free slot proves that
// the text is absent.
size_t RedorTokenizer::TextTable::slotOf(std::string_view text) const
{
    const size_t mask = slots_.size() - 1;
    for (size_t i = hashBytes(text) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.id < 0 || (slot.length == text.size() && std::memcmp(arena_.data() + slot.offset, text.data(), text.size()) == 0))
            return i;
    }
}

// A text already present keeps its stored bytes and takes the new id, so the last insertion wins.
void RedorTokenizer::TextTable::insert(std::string_view text, int32_t id)
{
    Slot& slot = slots_[slotOf(text)];
    if (slot.id < 0) {
        // An offset stays valid when the arena grows; a pointer would not.
        slot.offset = uint32_t(arena_.size());
        slot.length = uint32_t(text.size());
        arena_.append(text);
    }
    slot.id = id;
}

std::optional<int32_t> RedorTokenizer::TextTable::find(std::string_view text) const
{
    const Slot& slot = slots_[slotOf(text)];
    if (slot.id < 0)
        return std::nullopt;
    return slot.id;
}

// Visits in slot order, not id order. If two texts carry the same id, the constructor's per-id
// arrays keep the one visited last.
template <typename F>
void RedorTokenizer::TextTable::forEach(F&& f) const
{
    for (const Slot& slot : slots_)
        if (slot.id >= 0)
            f(slot.offset, slot.length, slot.id);
}

void RedorTokenizer::MergeTable::reserve(size_t count)
{
    const size_t size = tableSize(count);
    slots_.assign(size, Slot{});
    // Multiplicative hashing mixes the top bits best, so the shift keeps just those: 256 slots
    // need 8 bits, hence a shift of 56.
    shift_ = 64 - std::countr_zero(size);
}

// The first value for a key stays and a repeat is refused. As the constructor inserts in file
// order, a duplicated pair keeps its lower merge index, and so its higher priority.
bool RedorTokenizer::MergeTable::insert(uint64_t key, uint64_t value)
{
    const size_t mask = slots_.size() - 1;
    for (size_t i = (key * 0x9E3779B97F4A7C15ull) >> shift_;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.key == key)
            return false;
        if (slot.key == emptyKey) {
            slot = {key, value};
            return true;
        }
    }
}

const uint64_t* RedorTokenizer::MergeTable::find(uint64_t key) const
{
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
    const QByteArray data = readTokenizerFile(directory + QStringLiteral("/tokenizer.json"));
    const TokenizerFile file = TokenizerFile::parse(std::string_view(data.constData(), size_t(data.size())));
    if (file.modelType != "BPE" || file.vocab.empty())
        throw QuorinError::badTokenizer(QStringLiteral("expected a BPE model with a vocabulary"));

    // Ids come from an untrusted file and size every per-id table: an id must
    // fit 31 bits and stay within twice what the file's entries can fill.
    const size_t entries = file.vocab.size() + file.added.size();
    // 1000 entries allow ids up to 2255. The cap at the largest int32_t also keeps maxId + 1 from
    // overflowing below.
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
    for (const auto& [text, id] : file.vocab) {
        const int32_t checked = checkedId(id);
        vocab_.insert(text, checked);
        maxId = std::max(maxId, checked);
    }
    // Added tokens come second so that their id replaces the vocabulary's id for the same text.
    for (const TokenizerFile::Added& added : file.added) {
        const int32_t checked = checkedId(added.id);
        vocab_.insert(added.content, checked);
        maxId = std::max(maxId, checked);
    }
    vocabularySize_ = maxId + 1;

    // Ids may have gaps. An unused id keeps length 0 and therefore reads as an empty piece.
    pieceOffset_.assign(size_t(vocabularySize_), 0);
    pieceLength_.assign(size_t(vocabularySize_), 0);
    special_.assign(size_t(vocabularySize_), 0);
    byteValue_.assign(size_t(vocabularySize_), -1);
    // Runs after all insertions, so it sees only final ids; an id that an added token displaced
    // gets no piece from that text.
    vocab_.forEach([&](uint32_t offset, uint32_t length, int32_t id) {
        pieceOffset_[size_t(id)] = offset;
        pieceLength_[size_t(id)] = length;
    });
    for (const TokenizerFile::Added& added : file.added)
        if (added.special)
            special_[size_t(added.id)] = 1;
    for (int32_t id = 0; id < vocabularySize_; ++id) {
        const std::string_view piece = pieceBytes(id);
        // A piece spelled like <0x0A> stands for the raw byte 10. Both letter cases are accepted
        // here, and -1 remains the mark for ordinary pieces because 0 is a valid byte.
        if (piece.size() == 6 && piece.starts_with("<0x") && piece[5] == '>') {
            const int high = hexDigit(piece[3]), low = hexDigit(piece[4]);
            if (high >= 0 && low >= 0)
                byteValue_[size_t(id)] = int16_t(high * 16 + low);
        }
    }
    // All 256 byte tokens must exist, in upper-case spelling, so that appendPiece can express any
    // character at all.
    for (int b = 0; b < 256; ++b) {
        char text[8];
        std::snprintf(text, sizeof text, "<0x%02X>", b);
        const std::optional<int32_t> id = vocab_.find(text);
        if (!id)
            throw QuorinError::badTokenizer(QStringLiteral("byte fallback token %1 missing").arg(QLatin1String(text)));
        byteTokens_[b] = *id;
    }

    // The value packs the merge index above the merged id: merge 5 giving id 300 is stored as 5 <<
    // 32 | 300. A merge with a part or result outside the vocabulary is left out; the others keep
    // their file index, so gaps do not disturb the order.
    merges_.reserve(file.merges.size());
    std::string joined;
    for (size_t i = 0; i < file.merges.size(); ++i) {
        const auto& [left, right] = file.merges[i];
        joined.assign(left).append(right);
        const std::optional<int32_t> l = vocab_.find(left), r = vocab_.find(right), m = vocab_.find(joined);
        if (l && r && m)
            merges_.insert(pairKey(*l, *r), uint64_t(i) << 32 | uint32_t(*m));
    }

    // A direct table for scalars below 0x10000 spares encode a hash lookup for nearly all text; -1
    // means that no usable token exists.
    bmpIds_.assign(0x10000, -1);
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
        // Surrogates are not scalar values and have no UTF-8 form.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        char buf[4];
        const std::string_view text = cp == U' ' ? metaspace : std::string_view(buf, appendUtf8(buf, cp));
        const std::optional<int32_t> id = vocab_.find(text);
        // Special tokens are kept out so that a character in ordinary text does not start as one.
        if (id && !special_[size_t(*id)])
            bmpIds_[cp] = *id;
    }
}

// The id is not checked, so callers must test the range first. The view points into the
// vocabulary's arena.
std::string_view RedorTokenizer::pieceBytes(int32_t id) const
{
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
    const std::string_view piece = scalar == U' ' ? metaspace : std::string_view(buf, appendUtf8(buf, scalar));
    // Only scalars above the table need the hash lookup; for lower ones a miss in bmpIds_ is
    // already final.
    if (scalar >= 0x10000) {
        const std::optional<int32_t> id = vocab_.find(piece);
        if (id && !special_[size_t(*id)]) {
            ids.push_back(*id);
            return;
        }
    }
    // U+1F600 without a token of its own becomes four ids, for F0, 9F, 98 and 80. The cast matters
    // where char is signed, since a negative index would result.
    for (char b : piece)
        ids.push_back(byteTokens_[static_cast<unsigned char>(b)]);
}

// The text of a special token gets no treatment of its own: it is split into scalars like the
// rest. Callers that want the token itself look it up with id().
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

// One region's merge run: its result lies in the output from `start`, and
// `first`/`last` list every id that stood at its left and right edge during the run.
struct RedorTokenizer::Region {
    size_t begin = 0, end = 0; // input pieces
    size_t start = 0; // output position
    std::vector<int32_t> first, last;
};

// Working buffers that applyMerges hands to each run, so their memory is reused. next and prev
// link the surviving positions into a list, with n and -1 as its ends.
struct RedorTokenizer::Scratch {
    struct Candidate {
        uint64_t order; // merge index << 32 | position: the lowest index merges first, then the leftmost
        // The pair as it stood when the candidate was made, which lets mergeRegion recognise one
        // that is out of date.
        int32_t left, right, merged;
        bool operator>(const Candidate& other) const { return order > other.order; }
    };
    std::vector<int32_t> ids, next, prev;
    std::vector<Candidate> heap;
};

// Keeps pieces at fixed positions: a merge writes its id at the left position, marks the right one
// -1 and unlinks it. With a, b, c and the merge "a b", the ids become ab, -1, c, and then the pair
// ab, c is tried. The input must not be empty, and the result is appended to `out`.
void RedorTokenizer::mergeRegion(std::span<const int32_t> in, Scratch& s, std::vector<int32_t>& out, Region& region) const
{
    const int32_t n = int32_t(in.size());
    s.ids.assign(in.begin(), in.end());
    s.next.resize(size_t(n));
    s.prev.resize(size_t(n));
    s.heap.clear();
    for (int32_t i = 0; i < n; ++i) {
        s.next[size_t(i)] = i + 1;
        s.prev[size_t(i)] = i - 1;
    }
    // Swaps the merged id in the low half for the position: 5 << 32 | 300 found at position 7
    // gives the order 5 << 32 | 7 and merged id 300. It only appends, so the caller must restore
    // the heap.
    auto candidate = [&](int32_t position, int32_t left, int32_t right) {
        if (const uint64_t* merge = merges_.find(pairKey(left, right)))
            s.heap.push_back({(*merge & 0xFFFFFFFF00000000ull) | uint32_t(position), left, right, int32_t(uint32_t(*merge))});
    };
    for (int32_t i = 0; i + 1 < n; ++i)
        candidate(i, s.ids[size_t(i)], s.ids[size_t(i + 1)]);
    const auto byOrder = std::greater<Scratch::Candidate>();
    // The standard heap puts the largest element on top; comparing with greater brings the
    // smallest order there instead.
    std::make_heap(s.heap.begin(), s.heap.end(), byOrder);

    region.first.assign(1, s.ids.front());
    region.last.assign(1, s.ids.back());
    while (!s.heap.empty()) {
        std::pop_heap(s.heap.begin(), s.heap.end(), byOrder);
        const Scratch::Candidate c = s.heap.back();
        s.heap.pop_back();
        const int32_t position = int32_t(uint32_t(c.order));
        // A merged-away position holds -1, so outdated candidates fail here.
        if (s.ids[size_t(position)] != c.left)
            continue;
        // The neighbour may have changed since the candidate was made. In "aaa" with a merge for
        // "aa", the merge at 0 consumes position 1, so the candidate at 1 is dropped and the
        // result is "aa", "a".
        const int32_t r = s.next[size_t(position)];
        if (r >= n || s.ids[size_t(r)] != c.right)
            continue;
        s.ids[size_t(position)] = c.merged;
        s.ids[size_t(r)] = -1;
        const int32_t q = s.next[size_t(r)];
        s.next[size_t(position)] = q;
        if (q < n)
            s.prev[size_t(q)] = position;
        // Merges keep the left position, so position 0 always holds the region's first piece,
        // whatever it has grown into.
        if (position == 0)
            region.first.push_back(c.merged);
        // With nothing after it, the merged piece is now the right edge.
        if (q >= n)
            region.last.push_back(c.merged);

        // Only the two pairs touching the new piece can be new. They are appended first and then
        // sifted in one by one, each over a heap that ends with it.
        const size_t before = s.heap.size();
        if (const int32_t p = s.prev[size_t(position)]; p >= 0)
            candidate(p, s.ids[size_t(p)], c.merged);
        if (q < n)
            candidate(position, c.merged, s.ids[size_t(q)]);
        for (size_t i = before; i < s.heap.size(); ++i)
            std::push_heap(s.heap.begin(), s.heap.begin() + ptrdiff_t(i) + 1, byOrder);
    }
    // Position 0 has no left neighbour to absorb it, so the walk can start there.
    for (int32_t i = 0; i < n; i = s.next[size_t(i)])
        out.push_back(s.ids[size_t(i)]);
}

// No merge can cross between two regions when no id that ever stood at the
// left region's end pairs with one that ever stood at the right region's start.
bool RedorTokenizer::independent(const Region& left, const Region& right) const
{
    // Compares ids that may never have stood at the edges at the same moment. A false answer can
    // therefore cost a needless join, but a true one is proof.
    for (int32_t l : left.last)
        for (int32_t r : right.first)
            if (merges_.find(pairKey(l, r)))
                return false;
    return true;
}

// Merging the whole text in one heap costs cache misses that grow with the
// text. Regions merged alone give the same result as long as no merge would
// cross between them, which independent() proves from the ids that stood at
// their edges; neighbours that fail the proof are merged again as one region.
void RedorTokenizer::applyMerges(std::vector<int32_t>& ids) const
{
    const size_t n = ids.size();
    if (n <= 1)
        return;
    // Positions and the end mark n are held in int32_t.
    if (n >= size_t(std::numeric_limits<int32_t>::max()))
        throw std::length_error("text too long to encode");
    Scratch scratch;
    std::vector<int32_t> out;
    out.reserve(n);
    std::vector<Region> regions;
    // This is -1 when the space has no usable token; then no id matches and the cuts fall at the
    // fixed size.
    const int32_t space = bmpIds_[U' '];
    size_t redone = 0; // pieces merged again, to bound the cost of joining regions

    for (size_t begin = 0; begin < n;) {
        // Cut before a space where one is near, since merges rarely cross into a word.
        size_t end = std::min(n, begin + regionPieces);
        for (size_t i = end; i < std::min(n, begin + 2 * regionPieces); ++i)
            if (ids[i] == space) {
                end = i;
                break;
            }
        // A short rest joins this region. 1200 pieces without spaces give 0 to 512 and 512 to
        // 1200, as only 176 would remain after 1024.
        if (n - end < regionPieces / 2)
            end = n;
        Region region{begin, end, out.size(), {}, {}};
        mergeRegion(std::span(ids).subspan(begin, end - begin), scratch, out, region);
        regions.push_back(std::move(region));
        // Repeats because a joined region has new edge lists and may now fail against the region
        // before it.
        while (regions.size() >= 2 && !independent(regions[regions.size() - 2], regions.back())) {
            Region joined{regions[regions.size() - 2].begin, regions.back().end, regions[regions.size() - 2].start, {}, {}};
            regions.pop_back();
            regions.pop_back();
            redone += joined.end - joined.begin;
            // The limit is 4096 pieces plus four times the text, so 10000 pieces allow 44096
            // before the fallback.
            if (redone > 4 * n + 8 * regionPieces) {
                // Joins keep failing: merge the whole text as one region.
                regions.clear();
                joined = Region{0, n, 0, {}, {}};
                // Ends the outer loop too, as the single region already covers the rest.
                end = n;
            }
            // Drops the output of both old regions. The run can start afresh because `ids` still
            // holds the unmerged input until the final swap.
            out.resize(joined.start);
            mergeRegion(std::span(ids).subspan(joined.begin, joined.end - joined.begin), scratch, out, joined);
            regions.push_back(std::move(joined));
        }
        begin = end;
    }
    ids.swap(out);
}

// ---- lookups and decoding

std::optional<int32_t> RedorTokenizer::id(std::string_view utf8) const
{
    // Matches the stored spelling exactly: special tokens are found, and a space is not turned
    // into metaspace.
    return vocab_.find(utf8);
}

std::optional<int32_t> RedorTokenizer::id(QStringView text) const
{
    const QByteArray utf8 = text.toUtf8();
    return id(std::string_view(utf8.constData(), size_t(utf8.size())));
}

bool RedorTokenizer::isSpecial(int32_t id) const
{
    return id >= 0 && id < vocabularySize_ && special_[size_t(id)];
}

// Gives the token's share of the output: nothing for special or out-of-range ids, one raw byte for
// a byte token, otherwise the piece with metaspace turned back into spaces. The result may be only
// part of a UTF-8 character.
std::string RedorTokenizer::bytes(int32_t id) const
{
    if (id < 0 || id >= vocabularySize_ || special_[size_t(id)])
        return {};
    if (const int16_t b = byteValue_[size_t(id)]; b >= 0)
        return std::string(1, char(b));
    const std::string_view piece = pieceBytes(id);
    // A shortcut that relies on metaspace containing the byte E2: without it there is nothing to
    // replace.
    if (piece.find('\xE2') == std::string_view::npos)
        return std::string(piece);
    std::string out;
    out.reserve(piece.size());
    for (size_t i = 0; i < piece.size();) {
        if (piece.substr(i, 3) == metaspace) {
            out += ' ';
            i += 3;
        } else {
            out += piece[i++];
        }
    }
    return out;
}

// Joins the bytes before decoding; decoding each token alone would break a character built from
// several byte tokens.
QString RedorTokenizer::decode(std::span<const int32_t> ids) const
{
    std::string all;
    for (int32_t id : ids)
        all += bytes(id);
    return Unicode::decodeUtf8(all);
}

// Shows the stored spelling, unlike bytes(): special tokens appear and metaspace stays.
QString RedorTokenizer::piece(int32_t id) const
{
    if (id < 0 || id >= vocabularySize_)
        return {};
    return Unicode::decodeUtf8(pieceBytes(id));
}

// ---- streaming

size_t StreamingDecoder::completePrefix(std::string_view bytes)
{
    // Steps back over at most four bytes to the last lead byte and checks whether its sequence is
    // all there. For 61 E2 82 the lead E2 needs three bytes and has two, so the answer is 1 and E2
    // 82 waits.
    const size_t n = bytes.size();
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
    const QString text = Unicode::decodeUtf8(std::string_view(pending_).substr(0, ready));
    // Erased only after decoding, because the decoded view points into pending_.
    pending_.erase(0, ready);
    return text;
}

// Call at the end of a stream: an unfinished character comes out as U+FFFD, and the decoder is
// empty again.
QString StreamingDecoder::flush()
{
    const QString text = Unicode::decodeUtf8(pending_);
    pending_.clear();
    return text;
}
