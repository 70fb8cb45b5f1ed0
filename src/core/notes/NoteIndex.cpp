#include "notes/NoteIndex.h"

#include "assistant/CentredSimilarity.h"
#include "assistant/MemoryStore.h"
#include "base/AppFolders.h"
#include "base/StopFlag.h"
#include "base/Unicode.h"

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
// Excerpts are clipped so that one huge block (a pasted log) cannot make
// every question that finds it too long for the model.
constexpr qsizetype kExcerptCharacters = 1500;
constexpr double kDeviationFloor = 0.02;
constexpr double kStandoutBar = 1;
constexpr double kStandoutWeight = 0.5;
constexpr size_t kVectorMinimum = 3;
constexpr size_t kSaveEvery = 25;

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
    qsizetype start = -1, end = 0; // the current block's span
    qsizetype at = 0;
    const auto close = [&] {
        if (start >= 0)
            blocks.append(text.sliced(start, end - start).trimmed().toString());
        start = -1;
    };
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
        words += !space && !inWord;
        inWord = !space;
    }
    return words;
}

QString titleOf(const QString& note)
{
    const QString name = note.sliced(note.lastIndexOf(u'/') + 1);
    return name.first(name.lastIndexOf(u'.'));
}

// The passage text clipped at white space before the limit, then "…".
QString excerpt(const QString& text)
{
    if (text.size() <= kExcerptCharacters)
        return text;
    QStringView kept = Unicode::leftCharacters(text, kExcerptCharacters);
    if (kept.size() == text.size())
        return text;
    qsizetype cut = kept.size();
    while (cut > 0 && !kept[cut - 1].isSpace())
        --cut;
    if (cut > 0)
        kept = kept.first(cut);
    return kept.trimmed().toString() + u'…';
}

bool allFinite(std::span<const float> v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

} // namespace

QString NoteIndex::Passage::indexed() const
{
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
        const qsizetype close = text.indexOf(QStringLiteral("\n---"), 3);
        if (close >= 0)
            text.remove(0, close + 4);
    }
    std::vector<Passage> out;
    bool fenced = false;
    std::optional<QString> heading;
    QStringList pending;
    int pendingWords = 0;
    const auto flush = [&] {
        if (!pending.isEmpty())
            out.push_back(Passage{note, title, heading, pending.join(QStringLiteral("\n\n"))});
        pending.clear();
        pendingWords = 0;
    };
    const QString fence = QStringLiteral("```");
    for (const QString& block : blocksOf(text)) {
        if (block.startsWith(fence)) {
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
        if (block.isEmpty())
            continue;
        if (block.startsWith(u'#') && !block.contains(u'\n')) {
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
    for (const NoteFiles::Entry& entry : NoteFiles::list(folder))
        if (const auto contents = NoteFiles::read(entry.path)) {
            std::vector<Passage> found = passages(contents->text, entry.note, titleOf(entry.note));
            std::move(found.begin(), found.end(), std::back_inserter(out));
        }
    return out;
}

bool NoteIndex::readChangedNotes()
{
    const std::vector<NoteFiles::Entry> entries = NoteFiles::list(root_);
    std::vector<Note> next;
    next.reserve(entries.size());
    bool changed = false;
    size_t old = 0; // both lists are in note order
    const int64_t now = nowNs();
    for (const NoteFiles::Entry& entry : entries) {
        while (old < notes_.size() && NoteFiles::lessByCodePoints(notes_[old].note, entry.note)) {
            changed = changed || !notes_[old].passages.empty();
            ++old;
        }
        Note* before = old < notes_.size() && notes_[old].note == entry.note ? &notes_[old++] : nullptr;
        if (before && before->stamp == entry.stamp && !before->young) {
            next.push_back(std::move(*before));
            continue;
        }
        // A note that cannot be read is remembered without passages, so that
        // it is tried again only once it changes.
        const std::optional<NoteFiles::Contents> contents = NoteFiles::read(entry.path);
        const NoteFiles::Stamp stamp = contents ? contents->stamp : entry.stamp;
        std::vector<Passage> found;
        if (contents)
            found = passages(contents->text, entry.note, titleOf(entry.note));
        changed = changed || !before || before->passages != found;
        std::vector<QString> indexed;
        indexed.reserve(found.size());
        for (const Passage& p : found)
            indexed.push_back(p.indexed());
        KeywordIndex::Postings terms(indexed);
        next.push_back(Note{entry.note, stamp, now - stamp.modifiedNs < kYoungNs, std::move(found), std::move(indexed),
                            std::move(terms)});
    }
    for (; old < notes_.size(); ++old)
        changed = changed || !notes_[old].passages.empty();
    notes_ = std::move(next);
    return changed;
}

void NoteIndex::rebuildPassages()
{
    passages_.clear();
    indexed_.clear();
    for (const Note& n : notes_) {
        passages_.insert(passages_.end(), n.passages.begin(), n.passages.end());
        indexed_.insert(indexed_.end(), n.indexed.begin(), n.indexed.end());
    }
}

void NoteIndex::loadCache()
{
    vectors_.clear();
    const std::unordered_set<QString> current(indexed_.begin(), indexed_.end());
    size_t leftOut = 0;
    auto loaded = NoteIndexCache::load(cacheFile_, embeddingID_, [&](const QString& text) {
        const bool wanted = current.contains(text);
        leftOut += !wanted;
        return wanted;
    });
    // A file that was there but unusable is replaced at the end, even when
    // nothing is embedded.
    changed_ = !loaded && QFileInfo::exists(cacheFile_);
    if (!loaded)
        return;
    // Vectors of another length than most never compare, yet they would keep
    // their passages from being embedded again.
    std::unordered_map<size_t, size_t> lengths;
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
    changed_ = leftOut > 0;
}

void NoteIndex::store(const QString& text, std::vector<float> vector)
{
    const bool finite = allFinite(vector);
    vectors_.insert_or_assign(text, StoredVector{std::make_shared<const std::vector<float>>(std::move(vector)), finite,
                                                 generation_});
}

void NoteIndex::relink()
{
    ++generation_;
    slots_.assign(indexed_.size(), nullptr);
    for (size_t i = 0; i < indexed_.size(); ++i) {
        const auto found = vectors_.find(indexed_[i]);
        if (found == vectors_.end())
            continue;
        found->second.mark = generation_;
        slots_[i] = &found->second;
    }
    const size_t before = vectors_.size();
    std::erase_if(vectors_, [this](const auto& item) { return item.second.mark != generation_; });
    changed_ = changed_ || vectors_.size() != before;
}

void NoteIndex::save()
{
    NoteIndexCache::Snapshot snapshot{cacheFile_, embeddingID_, {}};
    snapshot.vectors.reserve(vectors_.size());
    for (const auto& [text, stored] : vectors_)
        snapshot.vectors.emplace_back(text, stored.values);
    writer_->save(std::move(snapshot));
    saved_ = vectors_.size();
    unsaved_ = 0;
    changed_ = false;
}

void NoteIndex::refresh(const QString& embeddingID, const Embed& embed, const Progress& progress, const StopFlag* stop)
{
    bool changed = readChangedNotes();
    if (changed)
        rebuildPassages();
    if (!embed) { // passages only: no vectors, no cache
        if (changed)
            relink();
        return;
    }
    // The cache is read after the notes, so that only vectors of current texts are kept.
    if (!loaded_ || embeddingID != embeddingID_) {
        embeddingID_ = embeddingID;
        loaded_ = true;
        loadCache();
        changed = true;
    }
    if (changed) {
        relink();
        mean_.reset();
    }

    std::vector<QString> missing;
    std::unordered_set<QString> seen;
    for (size_t i = 0; i < slots_.size(); ++i)
        if (!slots_[i] && seen.insert(indexed_[i]).second)
            missing.push_back(indexed_[i]);
    const int64_t total = int64_t(missing.size());
    int64_t done = 0;
    for (const QString& text : missing) {
        if (stop && stop->isStopped())
            break;
        store(text, embed(text));
        ++done;
        if (progress)
            progress(done, total);
        ++unsaved_;
        changed_ = true;
        // Rewriting the whole file every 25 vectors would write it over and
        // over while a large folder is indexed: wait for a tenth more too.
        if (unsaved_ >= kSaveEvery && unsaved_ * 10 >= saved_)
            save();
    }
    if (done > 0) {
        for (size_t i = 0; i < slots_.size(); ++i)
            if (!slots_[i])
                if (const auto found = vectors_.find(indexed_[i]); found != vectors_.end())
                    slots_[i] = &found->second;
        mean_.reset();
    }
    if (changed_)
        save();
}

std::vector<NoteIndex::Hit> NoteIndex::search(const QString& question, std::optional<std::span<const float>> vector,
                                              int limit, bool anyway) const
{
    if (passages_.empty() || limit <= 0)
        return {};
    std::vector<const KeywordIndex::Postings*> groups;
    groups.reserve(notes_.size());
    for (const Note& n : notes_)
        groups.push_back(&n.terms);
    const std::vector<double> keyword = KeywordIndex::scores(groups, question);

    // A question vector with a NaN or an infinity would make every similarity NaN.
    if (vector && !allFinite(*vector))
        vector.reset();
    std::vector<std::optional<double>> similarity;
    if (vector) {
        size_t m = 0;
        std::vector<const float*> usable(passages_.size(), nullptr);
        for (size_t i = 0; i < slots_.size(); ++i)
            if (const StoredVector* s = slots_[i]; s && s->finite && s->values->size() == vector->size()) {
                usable[i] = s->values->data();
                ++m;
            }
        if (!mean_ || mean_->first != vector->size())
            mean_.emplace(vector->size(), m >= kVectorMinimum ? CentredSimilarity::mean(usable, vector->size())
                                                               : std::vector<float>(vector->size(), 0.0f));
        similarity = CentredSimilarity::similarities(usable, *vector, mean_->second);
    }
    std::vector<Hit> hits;
    for (const Ranked& r : rank(keyword, similarity, limit, anyway))
        hits.push_back(Hit{passages_[r.passage], r.score});
    return hits;
}

std::vector<NoteIndex::Ranked> NoteIndex::rank(std::span<const double> keyword,
                                               std::span<const std::optional<double>> similarity, int limit, bool anyway)
{
    if (keyword.empty() || limit <= 0)
        return {};
    const double best = *std::max_element(keyword.begin(), keyword.end());
    const size_t m = size_t(std::count_if(similarity.begin(), similarity.end(), [](const auto& s) { return s.has_value(); }));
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
        if (m >= kVectorMinimum) {
            const bool strong = sim.value_or(0) >= MemoryStore::similarityThreshold || kw >= MemoryStore::keywordThreshold;
            admitted = strong || (anyway && (kw > 0 || standout > kStandoutBar));
        } else {
            admitted = kw > 0 ? (kw >= MemoryStore::keywordThreshold || anyway) : (anyway && standout > kStandoutBar);
        }
        if (admitted)
            out.push_back(Ranked{i, (best > 0 ? kw / best : 0) + kStandoutWeight * std::max(standout, 0.0)});
    }
    std::stable_sort(out.begin(), out.end(), [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
    if (out.size() > size_t(limit))
        out.resize(size_t(limit));
    return out;
}

QString NoteIndex::prompt(const QString& question, std::span<const Hit> hits)
{
    if (hits.empty())
        return QStringLiteral("Brugeren har bedt dig svare ud fra sine egne noter, men der er ingen noter om dette emne. "
                              "Sig det kort og venligt, og svar ikke ud fra din egen viden.\n\nBrugerens spørgsmål: ")
            + question;
    QStringList excerpts;
    for (size_t i = 0; i < hits.size(); ++i) {
        const Passage& p = hits[i].passage;
        QString e = u'[' + QString::number(i + 1) + QStringLiteral("] Fra noten \"") + p.title + u'"';
        if (p.heading)
            e += QStringLiteral(" (") + *p.heading + u')';
        excerpts.append(e + QStringLiteral(":\n") + excerpt(p.text));
    }
    return QStringLiteral("Her er uddrag fra brugerens egne noter:\n\n") + excerpts.join(QStringLiteral("\n\n"))
        + QStringLiteral("\n\nSvar på brugerens spørgsmål ud fra uddragene. Står svaret ikke i uddragene, så sig det "
                         "ærligt i stedet for at gætte.\n\nBrugerens spørgsmål: ")
        + question;
}
