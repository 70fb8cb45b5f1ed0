/*
 * Splits the notes of a folder into passages, finds those that fit a question and words them into
 * a prompt. refresh() reads the changed notes, loads the vector cache, embeds the texts that lack
 * a vector and rebuilds the flat tables that search() reads, so it has to run first. Vectors live
 * in one map keyed by the passage's indexed text, and the notes' slots point into it and are
 * counted, so equal texts share a vector. search() hands keyword scores and similarities to
 * rank(), both by passage number across all notes.
 */
#include "notes/NoteIndex.h"

#include "assistant/CentredSimilarity.h"
#include "assistant/MemoryStore.h"
#include "base/AppFolders.h"
#include "base/StopFlag.h"
#include "base/Unicode.h"
#include "model/Kernels.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <unordered_set>

namespace {

// A note modified this recently may change again within the file system's
// clock step without its stamp changing, so it is read again next time.
constexpr int64_t kYoungNs = 2'000'000'000;
// Only a huge block (a pasted log) makes a longer passage than the word
// limit; three excerpts of this size keep the prompt well inside a window of
// 4,096 tokens.
constexpr qsizetype kExcerptCharacters = 2000;
constexpr double kDeviationFloor = 0.02;
// In deviations above the mean; it admits a passage only when the caller asks for hits anyway.
constexpr double kStandoutBar = 1;
// The best keyword match scores 1, so a similarity two deviations above the mean weighs as much.
constexpr double kStandoutWeight = 0.5;
// With fewer vectors no mean is taken off them, and their similarities are not held against the
// similarity threshold.
constexpr size_t kVectorMinimum = 3;
constexpr size_t kSaveEvery = 25;

// The wall clock, because the result is compared with the files' modification times.
int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The blocks of a note: runs of lines between blank lines (empty or only
// spaces and tabs), trimmed.
QStringList blocksOf(QStringView text)
{
    QStringList blocks;
    // A start of -1 means that no block is open. The end moves only with lines that are not blank.
    qsizetype start = -1, end = 0; // the current block's span
    qsizetype at = 0;
    const auto close = [&] {
        if (start >= 0)
            blocks.append(text.sliced(start, end - start).trimmed().toString());
        start = -1;
    };
    // Runs at text.size() too: an empty text, or one ending in a line feed, has an empty last line
    // there, and slicing zero characters at the end is allowed.
    while (at <= text.size()) {
        qsizetype lineEnd = text.indexOf(u'\n', at);
        if (lineEnd < 0)
            lineEnd = text.size();
        const QStringView line = text.sliced(at, lineEnd - at);
        const bool blank = std::all_of(line.begin(), line.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
        if (blank) {
            close();
        } else {
            if (start < 0)
                start = at;
            end = lineEnd;
        }
        at = lineEnd + 1;
    }
    close();
    return blocks;
}

int wordCount(QStringView block)
{
    int words = 0;
    bool inWord = false;
    for (QChar c : block) {
        const bool space = c.isSpace();
        // Counts the places where a word starts, so several spaces in a row add nothing. Text
        // without white space is one word, however long.
        words += !space && !inWord;
        inWord = !space;
    }
    return words;
}

QString titleOf(const QString& note)
{
    const QString name = note.sliced(note.lastIndexOf(u'/') + 1);
    // Needs a file name with a dot, which the names from NoteFiles::list() have. Only the last
    // ending goes: "work/plan.v2.md" gives "plan.v2".
    return name.first(name.lastIndexOf(u'.'));
}

// The character indices at which words of the text that share a term with
// the question begin.
std::vector<qsizetype> matchedWords(const QList<QStringView>& characters, const QStringList& questionTerms)
{
    std::vector<qsizetype> out;
    if (questionTerms.isEmpty())
        return out;
    // Judged by the first UTF-16 unit alone, so a character stored as a surrogate pair separates
    // words.
    const auto isWordCharacter = [&](qsizetype i) { return characters[i].front().isLetterOrNumber(); };
    for (qsizetype i = 0; i < characters.size();) {
        if (!isWordCharacter(i)) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < characters.size() && isWordCharacter(end))
            ++end;
        const QChar* first = characters[i].data();
        // Spans from the first character's start to the last one's end, which works because the
        // characters are neighbouring views into one text.
        const QStringView word(first, characters[end - 1].data() + characters[end - 1].size() - first);
        const QStringList terms = KeywordIndex::terms(word);
        if (std::any_of(terms.begin(), terms.end(), [&](const QString& t) { return questionTerms.contains(t); }))
            out.push_back(i);
        i = end;
    }
    return out;
}

// The passage text, or for one over the limit the stretch of the limit's
// length that holds the most words of the question (its head when none
// occurs), cut at white space where that loses no such word, with "…" where
// text was left out.
QString excerpt(const QString& text, const QStringList& questionTerms)
{
    // A text never has more characters than UTF-16 units, so a short one needs no splitting. Past
    // this check the limit and all positions are in characters.
    if (text.size() <= kExcerptCharacters)
        return text;
    const QList<QStringView> characters = Unicode::characters(text);
    const qsizetype count = characters.size();
    if (count <= kExcerptCharacters)
        return text;
    const std::vector<qsizetype> matches = matchedWords(characters, questionTerms);
    qsizetype from = 0;
    // Without a match these values lie beyond both ends, so they hold back neither of the cuts
    // below.
    qsizetype firstKept = count, lastKept = 0; // the span of kept matches, in characters
    if (!matches.empty()) {
        size_t best = 0, bestCount = 0;
        // Finds the 1,000 characters, half an excerpt, that hold the most matches; the other half
        // is left for the text around them. Both ends only move forward, so the matches are passed
        // over once. The earliest stretch wins a tie.
        for (size_t i = 0, j = 0; i < matches.size(); ++i) {
            while (j < matches.size() && matches[j] < matches[i] + kExcerptCharacters / 2)
                ++j;
            if (j - i > bestCount) {
                best = i;
                bestCount = j - i;
            }
        }
        firstKept = matches[best];
        lastKept = matches[best + bestCount - 1];
        // Puts the matches in the middle: from 5,000 to 5,600 they leave 1,400 characters, so the
        // excerpt starts 700 earlier, at 4,300. The clamp keeps all 2,000 characters inside the
        // text.
        from = std::clamp(firstKept - (kExcerptCharacters - (lastKept - firstKept)) / 2, qsizetype(0),
                          count - kExcerptCharacters);
    }
    qsizetype to = from + kExcerptCharacters;
    const auto isSpace = [&](qsizetype i) { return characters[i].front().isSpace(); };
    // Moves the start on to the next white space, but not as far as the first kept match. If there
    // is none before it, the start stays and may split a word.
    if (from > 0) {
        qsizetype cut = from;
        while (cut < to && cut < firstKept && !isSpace(cut))
            ++cut;
        if (cut < to && cut < firstKept)
            from = cut;
    }
    if (to < count) {
        // The same from the other end: moves back to just after white space, and leaves the end
        // alone if that would reach the last kept match.
        qsizetype cut = to;
        while (cut > from && cut - 1 > lastKept && !isSpace(cut - 1))
            --cut;
        if (cut > from && cut - 1 > lastKept)
            to = cut;
    }
    const QChar* begin = characters[from].data();
    const QChar* end = characters[to - 1].data() + characters[to - 1].size();
    QString out = QStringView(begin, end - begin).trimmed().toString();
    if (from > 0)
        out.prepend(u'…');
    if (to < count)
        out.append(u'…');
    return out;
}

bool allFinite(std::span<const float> v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

} // namespace

QString NoteIndex::Passage::indexed() const
{
    // This text is what is embedded and searched for keywords, and also the key of the vectors in
    // memory and in the cache file. Changing its form means embedding every passage again. The
    // note's path is not part of it, so a note moved to another folder under the same name keeps
    // its vectors.
    return heading ? title + u'\n' + *heading + u'\n' + text : title + u'\n' + text;
}

QString NoteIndex::defaultCacheFolder() { return AppFolders::cacheDirectory(); }

NoteIndex::NoteIndex(const QString& root, const QString& cacheFolder)
    : root_(QDir::cleanPath(QFileInfo(root).absoluteFilePath()))
    , cacheFile_(QDir::cleanPath(cacheFolder + u'/' + NoteIndexCache::fileName(root)))
    , writer_(std::make_unique<NoteIndexCache::Writer>())
{
}

NoteIndex::~NoteIndex() = default;

void NoteIndex::flush() { writer_->flush(); }

std::optional<std::span<const float>> NoteIndex::vector(const QString& indexed) const
{
    const auto found = vectors_.find(indexed);
    if (found == vectors_.end())
        return std::nullopt;
    // The span looks into the stored vector, so it must not be kept across a refresh, which may
    // drop or reload that vector.
    return std::span<const float>(*found->second.values);
}

std::vector<NoteIndex::Passage> NoteIndex::passages(const QString& source, const QString& note, const QString& title,
                                                    int words)
{
    QString text = source;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Front matter ends at a line of three dashes; the search starts at the
    // first line's break so that an empty one ("---\n---") is found too.
    if (text.startsWith(QStringLiteral("---\n"))) {
        // For "---\n---\nText" the break is found at 3 and the first 7 characters go. Without a
        // closing line the text stays whole.
        const qsizetype close = text.indexOf(QStringLiteral("\n---"), 3);
        if (close >= 0)
            text.remove(0, close + 4);
    }
    std::vector<Passage> out;
    bool fenced = false;
    std::optional<QString> heading;
    QStringList pending;
    int pendingWords = 0;
    // Writes out the waiting blocks as one passage under the current heading. With nothing waiting
    // it adds none, so a heading without text leaves no passage.
    const auto flush = [&] {
        if (!pending.isEmpty())
            out.push_back(Passage{note, title, heading, pending.join(QStringLiteral("\n\n"))});
        pending.clear();
        pendingWords = 0;
    };
    const QString fence = QStringLiteral("```");
    for (const QString& block : blocksOf(text)) {
        if (block.startsWith(fence)) {
            // A block that is only a fence, or opens one without closing it, switches the state.
            // One that holds both its fences leaves it alone. Code is left out of the passages
            // either way.
            if (block.size() == 3 || !block.endsWith(fence))
                fenced = !fenced;
            continue;
        }
        if (fenced) {
            // A block that ends in the closing fence line (code with a blank
            // line inside) closes the fence, or the rest of the note would be lost.
            if (QStringView(block).sliced(block.lastIndexOf(u'\n') + 1).startsWith(fence))
                fenced = false;
            continue;
        }
        // blocksOf() takes only spaces and tabs for blank, so a line with nothing but a no-break
        // space comes through as a block and is trimmed to nothing.
        if (block.isEmpty())
            continue;
        if (block.startsWith(u'#') && !block.contains(u'\n')) {
            // Before the heading changes, so that the text above goes out under the heading it
            // stood below. A line starting with "#" that has text directly beneath it is not taken
            // for a heading and stays in the passage.
            flush();
            qsizetype level = 0;
            while (level < block.size() && block[level] == u'#')
                ++level;
            QStringView name = QStringView(block).sliced(level);
            while (!name.isEmpty() && (name.front() == u' ' || name.front() == u'\t'))
                name = name.sliced(1);
            while (!name.isEmpty() && (name.back() == u' ' || name.back() == u'\t'))
                name.chop(1);
            heading = name.toString();
            continue;
        }
        const int count = wordCount(block);
        // Blocks are never split. With a limit of 100 words, blocks of 60 and 50 become two
        // passages, and a block of 300 becomes one of its own.
        if (pendingWords >= 1 && pendingWords + count > words)
            flush();
        pending.append(block);
        pendingWords += count;
    }
    flush();
    return out;
}

std::vector<NoteIndex::Passage> NoteIndex::readNotes(const QString& folder)
{
    std::vector<Passage> out;
    // Reads everything afresh, without vectors or cache; notes that cannot be read are passed
    // over.
    for (const NoteFiles::Entry& entry : NoteFiles::list(folder))
        if (const auto contents = NoteFiles::read(entry.path)) {
            std::vector<Passage> found = passages(contents->text, entry.note, titleOf(entry.note));
            std::move(found.begin(), found.end(), std::back_inserter(out));
        }
    return out;
}

NoteIndex::Note NoteIndex::readNote(const NoteFiles::Entry& entry, int64_t now)
{
    // A note that cannot be read is kept without passages, so that it is
    // tried again only once it changes.
    const std::optional<NoteFiles::Contents> contents = NoteFiles::read(entry.path);
    // The stamp taken with the bytes is preferred to the listing's, as the file may have changed
    // between the two.
    const NoteFiles::Stamp stamp = contents ? contents->stamp : entry.stamp;
    std::vector<Passage> found;
    if (contents)
        found = passages(contents->text, entry.note, titleOf(entry.note));
    std::vector<QString> indexed;
    indexed.reserve(found.size());
    for (const Passage& p : found)
        indexed.push_back(p.indexed());
    // Has to come before the texts are moved into the note below.
    KeywordIndex::Postings terms(indexed);
    std::vector<StoredVector*> slots(found.size(), nullptr);
    // A modification time in the future gives a negative age, which counts as young too, so such a
    // note is read at every refresh.
    const bool young = now - stamp.modifiedNs < kYoungNs;
    return Note{entry.note, stamp, young, std::move(found), std::move(indexed), std::move(terms), std::move(slots), {}};
}

bool NoteIndex::readChangedNotes()
{
    // Returns whether the passages may have changed, which tells refresh() to rebuild its tables.
    // A note that was only touched does not count.
    const std::vector<NoteFiles::Entry> entries = NoteFiles::list(root_);
    // Pair each entry with the note read before, both lists being in note order.
    std::vector<Note*> before(entries.size(), nullptr);
    std::vector<size_t> toRead;
    bool changed = false;
    size_t old = 0;
    // Walks both lists in step. With a, b, d from before and b, c, d now, a is unlinked, b and d
    // are paired, and c has no earlier note. This holds only while both are sorted by
    // lessByCodePoints().
    for (size_t i = 0; i < entries.size(); ++i) {
        for (; old < notes_.size() && NoteFiles::lessByCodePoints(notes_[old].note, entries[i].note); ++old) {
            changed = true; // even without passages it moves the notes after it
            unlink(notes_[old]);
        }
        if (old < notes_.size() && notes_[old].note == entries[i].note)
            before[i] = &notes_[old++];
        if (!before[i] || before[i]->stamp != entries[i].stamp || before[i]->young)
            toRead.push_back(i);
    }
    for (; old < notes_.size(); ++old) {
        changed = true;
        unlink(notes_[old]);
    }

    // Reading and splitting are independent per note: a first refresh reads thousands.
    std::vector<std::optional<Note>> read(toRead.size());
    // Taken before any note is read, so that a file changed during the reading counts as young.
    const int64_t now = nowNs();
    // Each task writes only its own places in the result and reads the rest, so no lock is needed.
    parallelRanges(int64_t(toRead.size()), 8, [&](int64_t begin, int64_t end) {
        for (int64_t k = begin; k < end; ++k)
            read[size_t(k)] = readNote(entries[toRead[size_t(k)]], now);
    });

    std::vector<Note> next;
    next.reserve(entries.size());
    size_t k = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        // toRead is in ascending order, so one counter is enough to tell the notes that were read
        // from those carried over.
        if (k == toRead.size() || toRead[k] != i) {
            next.push_back(std::move(*before[i]));
            continue;
        }
        Note& fresh = *read[k++];
        if (before[i] && before[i]->passages == fresh.passages) {
            // The same passages keep their vectors: the pointers move over as they are and the use
            // counts stay right.
            fresh.slots = std::move(before[i]->slots); // touched, not changed
        } else {
            changed = true;
            // The old note lets go before the new one links. A vector that both use may drop to
            // zero uses and land among the orphans, but linking raises its count again and
            // dropOrphans() then spares it.
            if (before[i])
                unlink(*before[i]);
            link(fresh);
        }
        next.push_back(std::move(fresh));
    }
    // Only now, since the pointers in before lead into the old list.
    notes_ = std::move(next);
    return changed;
}

void NoteIndex::link(Note& note)
{
    // Fills empty slots from vectors already held, so text that was moved or copied between notes
    // is not embedded again.
    for (size_t i = 0; i < note.slots.size(); ++i)
        if (!note.slots[i])
            if (const auto found = vectors_.find(note.indexed[i]); found != vectors_.end())
                link(note, i, found->second);
}

void NoteIndex::link(Note& note, size_t passage, StoredVector& vector)
{
    // The slot must be empty, or the vector it held would keep a use too many. The pointer leads
    // into vectors_, whose elements must stay where they are while others are added.
    note.slots[passage] = &vector;
    ++vector.uses;
    // The block prepared for saving lists the note's vectors, so it is out of date once a slot
    // changes.
    note.block.reset();
}

void NoteIndex::unlink(Note& note)
{
    for (StoredVector*& slot : note.slots) {
        if (slot && --slot->uses == 0)
            orphans_.push_back(*slot->key);
        slot = nullptr;
    }
    note.block.reset();
}

const std::vector<NoteIndex::Passage>& NoteIndex::passages() const
{
    if (!passages_) {
        passages_.emplace();
        // usable_ has one entry per passage, so its size is the length of this list.
        passages_->reserve(usable_.size());
        for (const Note& n : notes_)
            passages_->insert(passages_->end(), n.passages.begin(), n.passages.end());
    }
    return *passages_;
}

void NoteIndex::rebuildSlots()
{
    usable_.clear();
    firstPassage_.clear();
    for (const Note& n : notes_) {
        // Notes with 2, 0 and 3 passages start at 0, 2 and 2; search() uses this to find the note
        // of a passage number.
        firstPassage_.push_back(usable_.size());
        // One entry per passage even without a usable vector, to keep the numbering. The entries
        // are bare pointers into the stored vectors, so this must run after every change of links
        // and before the next search.
        for (const StoredVector* s : n.slots)
            usable_.push_back(s && s->finite ? Usable{s->values->data(), s->values->size()} : Usable{});
    }
    mean_.reset();
}

void NoteIndex::loadCache()
{
    // The slots point into the map that is cleared next, so they are emptied first. The use counts
    // go with the map.
    for (Note& n : notes_) {
        std::fill(n.slots.begin(), n.slots.end(), nullptr);
        n.block.reset();
    }
    vectors_.clear();
    orphans_.clear();
    std::unordered_set<QString> current;
    for (const Note& n : notes_)
        current.insert(n.indexed.begin(), n.indexed.end());
    size_t leftOut = 0;
    auto loaded = NoteIndexCache::load(cacheFile_, embeddingID_, [&](const QString& text) {
        const bool wanted = current.contains(text);
        leftOut += !wanted;
        return wanted;
    });
    // A file that was there but unusable is replaced at the end, even when
    // nothing is embedded.
    changed_ = !loaded && QFileInfo::exists(cacheFile_);
    unsaved_ = 0;
    saved_ = 0;
    if (loaded) {
        // Vectors of another length than most never compare, yet they would
        // keep their passages from being embedded again.
        std::unordered_map<size_t, size_t> lengths;
        // Counts how many vectors have each length. The most frequent length is kept, and the
        // longer one on a tie, so the choice does not hang on the map's order.
        for (const auto& [text, values] : *loaded)
            ++lengths[values.size()];
        size_t common = 0, most = 0;
        for (const auto& [length, count] : lengths)
            if (count > most || (count == most && length > common)) {
                common = length;
                most = count;
            }
        for (auto& [text, values] : *loaded) {
            if (values.size() != common) {
                ++leftOut;
                continue;
            }
            store(text, std::move(values));
        }
        saved_ = vectors_.size();
        // Anything left out makes the file worth rewriting without it.
        changed_ = leftOut > 0;
    }
    for (Note& n : notes_)
        link(n);
}

NoteIndex::StoredVector& NoteIndex::store(const QString& text, std::vector<float> vector)
{
    // A vector with a NaN or an infinity is stored all the same, so that its text is not embedded
    // at every refresh; rebuildSlots() leaves it out of the similarities.
    const bool finite = allFinite(vector);
    // Replacing an entry sets its uses to 0, so a text that slots already point at must not be
    // stored again. The callers keep to this: loadCache() has emptied the slots, and refresh()
    // stores only texts without a vector.
    const auto [at, added] = vectors_.insert_or_assign(
        text, StoredVector{std::make_shared<const std::vector<float>>(std::move(vector)), finite, 0, nullptr});
    // The key's address is known only once the entry is in the map; unlink() goes back to the text
    // through it.
    at->second.key = &at->first;
    return at->second;
}

void NoteIndex::dropOrphans()
{
    for (const QString& text : orphans_)
        if (const auto found = vectors_.find(text); found != vectors_.end() && found->second.uses == 0) {
            vectors_.erase(found);
            changed_ = true;
        }
    orphans_.clear();
}

void NoteIndex::save()
{
    NoteIndexCache::Snapshot snapshot{cacheFile_, embeddingID_, {}};
    snapshot.blocks.reserve(notes_.size());
    for (const Note& n : notes_) {
        // A note whose slots have not changed since the last save hands over the same block again,
        // so a save builds only the changed ones. The blocks are constant and shared, so the index
        // can go on changing without touching the snapshot.
        if (!n.block) {
            NoteIndexCache::Block block;
            for (size_t i = 0; i < n.slots.size(); ++i)
                if (n.slots[i])
                    block.emplace_back(n.indexed[i], n.slots[i]->values);
            n.block = std::make_shared<const NoteIndexCache::Block>(std::move(block));
        }
        snapshot.blocks.push_back(n.block);
    }
    writer_->save(std::move(snapshot));
    saved_ = vectors_.size();
    unsaved_ = 0;
    changed_ = false;
}

void NoteIndex::refresh(const QString& embeddingID, const Embed& embed, const Progress& progress, const StopFlag* stop)
{
    // Without an embed function the cache is not loaded and nothing is embedded; passages without
    // vectors are then found by keywords alone.
    bool linksChanged = readChangedNotes();
    if (linksChanged)
        passages_.reset();
    // The cache is read after the notes, so that only vectors of current texts are kept.
    if (embed && (!loaded_ || embeddingID != embeddingID_)) {
        embeddingID_ = embeddingID;
        loaded_ = true;
        loadCache();
        linksChanged = true;
    }
    // Comes after the notes and the cache are linked, so that only vectors no passage uses are
    // dropped.
    dropOrphans();

    // Each text to embed once, with the passages that wait for it.
    std::vector<QString> missing;
    std::vector<std::vector<std::pair<size_t, size_t>>> waiting;
    if (embed) {
        // Maps each text to its place in missing and waiting, which grow together. A text found in
        // two passages is embedded once and linked to both.
        std::unordered_map<QString, size_t> seen;
        for (size_t n = 0; n < notes_.size(); ++n)
            for (size_t i = 0; i < notes_[n].slots.size(); ++i)
                if (!notes_[n].slots[i]) {
                    const auto [at, added] = seen.try_emplace(notes_[n].indexed[i], missing.size());
                    if (added) {
                        missing.push_back(notes_[n].indexed[i]);
                        waiting.emplace_back();
                    }
                    waiting[at->second].emplace_back(n, i);
                }
    }
    const int64_t total = int64_t(missing.size());
    for (int64_t done = 0; done < total;) {
        // Asked before each embedding. After a stop the vectors made so far are still linked and
        // saved, and the next refresh goes on with the rest.
        if (stop && stop->isStopped())
            break;
        StoredVector& stored = store(missing[size_t(done)], embed(missing[size_t(done)]));
        for (const auto& [n, i] : waiting[size_t(done)])
            link(notes_[n], i, stored);
        linksChanged = true;
        ++done;
        if (progress)
            progress(done, total);
        // With 1,000 vectors saved, the next save comes after 100 more; with 250 or fewer, after
        // 25.
        ++unsaved_;
        changed_ = true;
        // Rewriting the whole file every 25 vectors would write it over and
        // over while a large folder is indexed: wait for a tenth more too.
        if (unsaved_ >= kSaveEvery && unsaved_ * 10 >= saved_)
            save();
    }
    if (linksChanged)
        rebuildSlots();
    // Also writes when nothing was embedded but vectors were dropped or left out on loading.
    if (embed && changed_)
        save();
}

std::vector<NoteIndex::Hit> NoteIndex::search(const QString& question, std::optional<std::span<const float>> vector,
                                              int limit, bool anyway) const
{
    if (usable_.empty() || limit <= 0)
        return {};
    std::vector<const KeywordIndex::Postings*> groups;
    groups.reserve(notes_.size());
    for (const Note& n : notes_)
        groups.push_back(&n.terms);
    const std::vector<double> keyword = KeywordIndex::scores(groups, question);

    // A question vector with a NaN or an infinity would make every similarity NaN.
    if (vector && !allFinite(*vector))
        vector.reset();
    // Stays empty without a question vector, and rank() then goes by keywords alone.
    std::vector<std::optional<double>> similarity;
    if (vector) {
        size_t m = 0;
        // Keeps a place for every passage, null where its vector is lacking or of another length
        // than the question's, so that the results line up with the keyword scores.
        std::vector<const float*> usable(usable_.size(), nullptr);
        for (size_t i = 0; i < usable_.size(); ++i)
            if (usable_[i].data && usable_[i].length == vector->size()) {
                usable[i] = usable_[i].data;
                ++m;
            }
        // The mean is kept between searches until rebuildSlots() drops it or a question of another
        // length comes. With too few vectors it is all zeros, which takes nothing off.
        if (!mean_ || mean_->first != vector->size())
            mean_.emplace(vector->size(), m >= kVectorMinimum ? CentredSimilarity::mean(usable, vector->size())
                                                               : std::vector<float>(vector->size(), 0.0f));
        similarity = CentredSimilarity::similarities(usable, *vector, mean_->second);
    }
    std::vector<Hit> hits;
    for (const Ranked& r : rank(keyword, similarity, limit, anyway)) {
        // With starts at 0, 2 and 2, passage 2 belongs to the third note: the search goes past
        // both equal starts and steps back one, over the note without passages.
        const auto note = std::upper_bound(firstPassage_.begin(), firstPassage_.end(), r.passage) - 1;
        hits.push_back(Hit{notes_[size_t(note - firstPassage_.begin())].passages[r.passage - *note], r.score});
    }
    return hits;
}

std::vector<NoteIndex::Ranked> NoteIndex::rank(std::span<const double> keyword,
                                               std::span<const std::optional<double>> similarity, int limit, bool anyway)
{
    if (keyword.empty() || limit <= 0)
        return {};
    const double best = *std::max_element(keyword.begin(), keyword.end());
    const size_t m = size_t(std::count_if(similarity.begin(), similarity.end(), [](const auto& s) { return s.has_value(); }));
    // With a single vector the mean is its own similarity, so it stands out by 0; sigma stays 1 to
    // keep the division harmless.
    double mu = 0, sigma = 1;
    for (const auto& s : similarity)
        mu += s.value_or(0);
    if (m > 0)
        mu /= double(m);
    if (m >= 2) {
        double squares = 0;
        for (const auto& s : similarity)
            if (s)
                squares += (*s - mu) * (*s - mu);
        sigma = std::max(std::sqrt(squares / double(m)), kDeviationFloor);
    }

    std::vector<Ranked> out;
    for (size_t i = 0; i < keyword.size(); ++i) {
        const double kw = keyword[i];
        const std::optional<double> sim = i < similarity.size() ? similarity[i] : std::nullopt;
        const double standout = sim ? (*sim - mu) / sigma : 0;
        bool admitted = false;
        // A passage over either threshold is admitted. When hits are wanted anyway, any keyword
        // match will do, or a similarity more than one deviation above the mean.
        if (m >= kVectorMinimum) {
            const bool strong = sim.value_or(0) >= MemoryStore::similarityThreshold || kw >= MemoryStore::keywordThreshold;
            admitted = strong || (anyway && (kw > 0 || standout > kStandoutBar));
        } else {
            admitted = kw > 0 ? (kw >= MemoryStore::keywordThreshold || anyway) : (anyway && standout > kStandoutBar);
        }
        // Half the best keyword score with a standout of 1.2 gives 0.5 + 0.5 * 1.2 = 1.1. A
        // similarity below the mean takes nothing off, and without any keyword match the first
        // part is 0 rather than a division by zero.
        if (admitted)
            out.push_back(Ranked{i, (best > 0 ? kw / best : 0) + kStandoutWeight * std::max(standout, 0.0)});
    }
    // Best first; equal scores keep passage order, as a stable sort would.
    const size_t kept = std::min(out.size(), size_t(limit));
    std::partial_sort(out.begin(), out.begin() + qsizetype(kept), out.end(), [](const Ranked& a, const Ranked& b) {
        return a.score != b.score ? a.score > b.score : a.passage < b.passage;
    });
    out.resize(kept);
    return out;
}

QString NoteIndex::prompt(const QString& question, std::span<const Hit> hits)
{
    // Without hits the model is told to say briefly that the notes hold nothing on the subject,
    // and not to answer from its own knowledge.
    if (hits.empty())
        return QStringLiteral("Brugeren har bedt dig svare ud fra sine egne noter, men der er ingen noter om dette emne. "
                              "Sig det kort og venligt, og svar ikke ud fra din egen viden.\n\nBrugerens spørgsmål: ")
            + question;
    const QStringList questionTerms = KeywordIndex::terms(question);
    QStringList excerpts;
    for (size_t i = 0; i < hits.size(); ++i) {
        const Passage& p = hits[i].passage;
        // Numbered from 1 in rank order, so the first excerpt starts with [1], the note's title
        // and, if there is one, its heading in brackets.
        QString e = u'[' + QString::number(i + 1) + QStringLiteral("] Fra noten \"") + p.title + u'"';
        if (p.heading)
            e += QStringLiteral(" (") + *p.heading + u')';
        excerpts.append(e + QStringLiteral(":\n") + excerpt(p.text, questionTerms));
    }
    // The question comes last, after the excerpts and the request to say so when they do not hold
    // the answer.
    return QStringLiteral("Her er uddrag fra brugerens egne noter:\n\n") + excerpts.join(QStringLiteral("\n\n"))
        + QStringLiteral("\n\nSvar på brugerens spørgsmål ud fra uddragene. Står svaret ikke i uddragene, så sig det "
                         "ærligt i stedet for at gætte.\n\nBrugerens spørgsmål: ")
        + question;
}
