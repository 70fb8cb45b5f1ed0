/*
 * Keeps memories in a list backed by a JSON-lines file and ranks them against a query by shared
 * words and vector similarity. The constructor loads the file; each edit calls changed() before it
 * touches memories_ and then, unless setVector() is told to wait, rewrites the file through
 * save(). Vectors are only comparable within one embedding, so the file's header names it, and
 * load() and useEmbedding() drop vectors that belong to another. search() relies on its keyword
 * scores, similarities and memories_ sharing one index order.
 */
#include "assistant/MemoryStore.h"

#include "assistant/CentredSimilarity.h"
#include "assistant/KeywordIndex.h"
#include "base/AppFolders.h"
#include "base/AtomicFile.h"
#include "base/BFloat16.h"
#include "base/Base64.h"
#include "base/IsoDate.h"
#include "base/PrivateFolder.h"
#include "base/QuorinError.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const QString kFormat = QStringLiteral("quorin-memory");

QString kindText(Memory::Kind kind) { return kind == Memory::Kind::fact ? QStringLiteral("fact") : QStringLiteral("correction"); }

// Compares against kindText(), so reading and writing share one spelling for each kind. An unknown
// kind makes its line unreadable.
std::optional<Memory::Kind> kindFromText(const QString& text)
{
    for (Memory::Kind kind : Memory::allKinds)
        if (kindText(kind) == text)
            return kind;
    return std::nullopt;
}

std::optional<QJsonObject> jsonObject(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// JSON numbers arrive as doubles: 1 and 1.0 pass, 1.5 does not.
bool isInteger(const QJsonValue& v) { return v.isDouble() && std::trunc(v.toDouble()) == v.toDouble(); }

// The header's embedding id, or nothing when the line is not a header.
std::optional<QString> headerEmbedding(const QJsonObject& o)
{
    // Only the value types are tested here; the caller compares the embedding id.
    if (!o.value(u"format").isString() || !isInteger(o.value(u"version")) || !o.value(u"embedding").isString())
        return std::nullopt;
    return o.value(u"embedding").toString();
}

// A memory line; "v" is returned beside it, decoded only when vectors are kept.
struct Line {
    Memory memory;
    std::optional<QString> v;
};

// A missing or null "pinned" means false and a missing or null "v" means no vector. A wrong type
// in either rejects the whole line, which load() then sets aside.
std::optional<Line> memoryLine(const QJsonObject& o)
{
    const QJsonValue id = o.value(u"id"), kind = o.value(u"kind"), text = o.value(u"text"), created = o.value(u"created");
    if (!id.isString() || !kind.isString() || !text.isString() || !created.isString())
        return std::nullopt;
    const auto k = kindFromText(kind.toString());
    const auto date = IsoDate::parse(created.toString());
    const QJsonValue pinned = o.value(u"pinned"), v = o.value(u"v");
    const bool pinnedOk = pinned.isUndefined() || pinned.isNull() || pinned.isBool();
    const bool vOk = v.isUndefined() || v.isNull() || v.isString();
    if (!k || !date || !pinnedOk || !vOk)
        return std::nullopt;
    Line line{Memory{id.toString(), text.toString(), *k, *date, pinned.toBool(false), std::nullopt}, std::nullopt};
    if (v.isString())
        line.v = v.toString();
    return line;
}

QByteArray compactLine(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n'; }

bool comparable(const Memory& m, size_t length) { return m.vector && m.vector->size() == length; }

// Each memory's vector when it compares with a query of this length, else null.
std::vector<const float*> comparableVectors(const std::vector<Memory>& memories, size_t length)
{
    // The pointers lead into the memories' own vectors and are good only while those stay
    // unchanged. Null entries keep position i in step with memory i.
    std::vector<const float*> out(memories.size(), nullptr);
    for (size_t i = 0; i < memories.size(); ++i)
        if (comparable(memories[i], length))
            out[i] = memories[i].vector->data();
    return out;
}

// The mean of the vectors of the given length; zeros when centring is off or
// fewer than 3 vectors compare.
std::vector<float> meanVector(const std::vector<Memory>& memories, size_t length)
{
    const std::vector<const float*> vectors = comparableVectors(memories, length);
    const auto candidates = std::count_if(vectors.begin(), vectors.end(), [](const float* v) { return v != nullptr; });
    if (!MemoryStore::centering || candidates < 3)
        return std::vector<float>(length, 0.0f);
    return CentredSimilarity::mean(vectors, length);
}

} // namespace

// Filled by search() on demand. The keyword index depends only on the texts, while the mean also
// depends on the query's vector length and on centring, hence its separate key.
struct MemoryStore::SearchCache {
    std::optional<KeywordIndex> keywords; // holds views into its own texts: never copied
    std::optional<std::pair<size_t, bool>> meanKey; // vector length and centring it was made for
    std::vector<float> mean;
};

MemoryStore::MemoryStore(QString url, std::optional<QString> embeddingID)
    : url_(std::move(url))
    , embeddingID_(embeddingID.value_or(QString()))
{
    // Without an id from the caller, the one in the file's header is adopted, so its vectors are
    // kept.
    load(!embeddingID.has_value());
}

QString MemoryStore::defaultURL() { return AppFolders::dataDirectory() + QStringLiteral("/Memory/memories.jsonl"); }

void MemoryStore::load(bool adoptingStoredID)
{
    AtomicFile::removeLeftovers(QFileInfo(url_).absolutePath());
    QFile file(url_);
    // A missing file is an empty store and no error, which leaves save() free to create it. The
    // failures below set loadError_ instead, which blocks saving.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        loadError_ = file.errorString();
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        loadError_ = file.errorString();
        return;
    }
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeIf([](const QByteArray& l) { return l.isEmpty(); });
    // Stays false when the file has no header, since nothing then tells which embedding made the
    // vectors.
    bool keepVectors = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<QJsonObject> o = jsonObject(lines[i]);
        // Only the first non-empty line can be the header. If it is not one, it is tried as a
        // memory like the rest.
        if (i == 0 && o) {
            if (const auto embedding = headerEmbedding(*o)) {
                if (adoptingStoredID)
                    embeddingID_ = *embedding;
                keepVectors = *embedding == embeddingID_;
                continue;
            }
        }
        std::optional<Line> line = o ? memoryLine(*o) : std::nullopt;
        if (!line) {
            unreadable_.push_back(lines[i]);
            continue;
        }
        // A vector that fails to decode leaves the memory in place without one, so
        // needingVectors() will list it.
        if (keepVectors && line->v)
            line->memory.vector = decodeVector(*line->v);
        memories_.push_back(std::move(line->memory));
    }
}

void MemoryStore::save()
{
    // An empty or partial store must never replace a file that it could not read.
    if (loadError_)
        throw QuorinError::fileUnreadable(url_ + QStringLiteral(" (") + *loadError_ + u')');
    makePrivateFolder(QFileInfo(url_).absolutePath());
    // The header must come first, as load() looks for it nowhere else.
    QByteArray bytes = compactLine(QJsonObject{{"embedding", embeddingID_}, {"format", kFormat}, {"version", 1}});
    // Every edit rewrites the file: only memories that changed since the
    // last write are encoded again.
    for (const Memory& m : memories_) {
        EncodedLine& encoded = lines_[m.id];
        // An empty line marks an entry that operator[] has just created. Comparing the whole
        // memory, not just its id, catches changed text, pin or vector, and also gives two
        // memories with the same id their own correct lines.
        if (encoded.line.isEmpty() || !(encoded.memory == m)) {
            QJsonObject o{{"created", IsoDate::format(m.created)}, {"id", m.id}, {"kind", kindText(m.kind)}, {"text", m.text}};
            if (m.pinned)
                o.insert(QStringLiteral("pinned"), true);
            if (m.vector)
                o.insert(QStringLiteral("v"), encodeVector(*m.vector));
            encoded = {m, compactLine(o)};
        }
        bytes += encoded.line;
    }
    // More cached lines than memories means some were removed. With five cached and four left, the
    // cache is rebuilt from those four.
    if (size_t(lines_.size()) > memories_.size()) {
        QHash<QString, EncodedLine> kept;
        for (const Memory& m : memories_)
            kept.insert(m.id, lines_.value(m.id));
        lines_ = std::move(kept);
    }
    // The rewrite below leaves these lines out, so they are put aside first; if that throws, the
    // main file is still untouched. Clearing the list keeps the next save from appending them
    // again.
    if (!unreadable_.empty()) {
        QByteArray aside;
        for (const QByteArray& line : unreadable_)
            aside += line + '\n';
        AtomicFile::appendLine(unreadableURL(), aside);
        unreadable_.clear();
    }
    if (writer_)
        writer_(url_, bytes);
    else
        AtomicFile::write(url_, bytes);
}

Memory* MemoryStore::first(const QString& id)
{
    const auto it = std::find_if(memories_.begin(), memories_.end(), [&](const Memory& m) { return m.id == id; });
    return it == memories_.end() ? nullptr : &*it;
}

Memory MemoryStore::add(const QString& text, Memory::Kind kind, std::optional<std::vector<float>> vector)
{
    changed();
    memories_.push_back(Memory{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), text.trimmed(), kind,
                               QDateTime::currentDateTimeUtc(), false, std::move(vector)});
    Memory added = memories_.back();
    save();
    return added;
}

void MemoryStore::update(const QString& id, const QString& text)
{
    Memory* m = first(id);
    const QString trimmed = text.trimmed();
    // Text that is equal after trimming causes no write and keeps its vector.
    if (!m || m->text == trimmed)
        return;
    changed();
    m->text = trimmed;
    // The vector described the old text; without it the memory turns up in needingVectors().
    m->vector.reset();
    save();
}

void MemoryStore::setPinned(bool pinned, const QString& id)
{
    if (Memory* m = first(id)) {
        changed();
        m->pinned = pinned;
        save();
    }
}

void MemoryStore::setVector(std::vector<float> vector, const QString& id, bool saveNow)
{
    if (Memory* m = first(id)) {
        changed();
        m->vector = std::move(vector);
        // Without saveNow the vector lives only in memory until some later save(), so a run of
        // vectors can share one write.
        if (saveNow)
            save();
    }
}

void MemoryStore::remove(const QString& id)
{
    changed();
    std::erase_if(memories_, [&](const Memory& m) { return m.id == id; });
    save();
}

// The result tells whether any vector was dropped, not whether the id changed. An empty store is
// not written; the new id reaches the file with the first save.
bool MemoryStore::useEmbedding(const QString& id)
{
    if (id == embeddingID_)
        return false;
    changed();
    embeddingID_ = id;
    bool dropped = false;
    for (Memory& m : memories_) {
        dropped = dropped || m.vector.has_value();
        m.vector.reset();
    }
    if (!memories_.empty())
        save();
    return dropped;
}

std::vector<Memory> MemoryStore::pinned() const
{
    std::vector<Memory> out;
    std::copy_if(memories_.begin(), memories_.end(), std::back_inserter(out), [](const Memory& m) { return m.pinned; });
    return out;
}

std::vector<Memory> MemoryStore::needingVectors() const
{
    std::vector<Memory> out;
    std::copy_if(memories_.begin(), memories_.end(), std::back_inserter(out), [](const Memory& m) { return !m.vector; });
    return out;
}

// A hit's score is its keyword score relative to the best one, plus half its similarity's distance
// above the mean in units of spread. Unless unfiltered, pinned memories are left out, and others
// need either enough keyword score or enough similarity.
std::vector<MemoryStore::Hit> MemoryStore::search(const QString& query, std::optional<std::span<const float>> vector, int limit,
                                                  bool unfiltered) const
{
    if (memories_.empty())
        return {};
    if (!cache_)
        cache_ = std::make_shared<SearchCache>();
    if (!cache_->keywords) {
        std::vector<QString> texts;
        texts.reserve(memories_.size());
        for (const Memory& m : memories_)
            texts.push_back(m.text);
        cache_->keywords.emplace(texts);
    }
    const std::vector<double> keyword = cache_->keywords->scores(query);
    const double best = *std::max_element(keyword.begin(), keyword.end());

    std::vector<std::optional<double>> similarity(memories_.size());
    if (vector) {
        // Centring is part of the key because switching it changes the mean for the same vector
        // length.
        const std::pair key{vector->size(), centering};
        if (cache_->meanKey != key) {
            cache_->mean = meanVector(memories_, vector->size());
            cache_->meanKey = key;
        }
        similarity = CentredSimilarity::similarities(comparableVectors(memories_, vector->size()), *vector, cache_->mean);
    }
    // These defaults make z zero when there are no similarities; with a single one it equals the
    // mean and z is zero too.
    double count = 0, mean = 0, spread = 1;
    for (const auto& s : similarity)
        if (s) {
            count += 1;
            mean += *s;
        }
    if (count > 0)
        mean /= count;
    if (count >= 2) {
        double squares = 0;
        for (const auto& s : similarity)
            if (s)
                squares += (*s - mean) * (*s - mean);
        // The floor keeps tiny differences from looking large. Similarities 0.50, 0.51 and 0.52
        // deviate by about 0.008, so 0.02 is used and the highest gets z = 0.5 instead of about
        // 1.2.
        spread = std::max(std::sqrt(squares / count), 0.02);
    }

    std::vector<Hit> hits;
    for (size_t i = 0; i < memories_.size(); ++i) {
        const Memory& m = memories_[i];
        // Skipped only now, so pinned memories still count towards best, mean and spread.
        if (m.pinned && !unfiltered)
            continue; // pinned memories reach the model through the system prompt
        const double kappa = best > 0 ? keyword[i] / best : 0;
        const double z = similarity[i] ? (*similarity[i] - mean) / spread : 0;
        // With fewer than three similarities, only keywords can let a memory through.
        const bool similar = count >= 3 && similarity[i].value_or(0) >= similarityThreshold;
        if (!unfiltered && keyword[i] < keywordThreshold && !similar)
            continue;
        // Keyword score 2 with best 4 and z = 1.5 gives 0.5 + 0.75 = 1.25. A negative z adds
        // nothing, so it cannot push down a keyword match.
        hits.push_back(Hit{m, kappa + 0.5 * std::max(z, 0.0), keyword[i], similarity[i], z});
    }
    // Equal scores keep the order of memories_. A negative limit counts as 0 and returns no hits.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
    if (hits.size() > size_t(std::max(limit, 0)))
        hits.resize(size_t(std::max(limit, 0)));
    return hits;
}

// Stores two bytes per number, low byte first whatever the machine's byte order: 1.0 is 0x3F80,
// written as 80 3F and encoded as "gD8=". The format is shorter than a float, so values come back
// rounded.
QString MemoryStore::encodeVector(std::span<const float> vector)
{
    QByteArray bytes(qsizetype(vector.size() * 2), Qt::Uninitialized);
    for (size_t i = 0; i < vector.size(); ++i) {
        const uint16_t h = BFloat16::fromFloat(vector[i]);
        bytes[qsizetype(2 * i)] = char(h & 0xFF);
        bytes[qsizetype(2 * i + 1)] = char(h >> 8);
    }
    return QString::fromLatin1(Base64::encode(bytes));
}

std::optional<std::vector<float>> MemoryStore::decodeVector(QStringView text)
{
    // Base64 is ASCII; anything else cannot decode.
    for (QChar c : text)
        if (c.unicode() > 0x7F)
            return std::nullopt;
    const std::optional<QByteArray> bytes = Base64::decode(text.toLatin1());
    // An odd byte count cannot be whole 16-bit numbers. The vector's length is not checked here;
    // comparable() does that at search time.
    if (!bytes || bytes->size() % 2 != 0)
        return std::nullopt;
    std::vector<float> out(size_t(bytes->size() / 2));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes->constData());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = BFloat16::toFloat(uint16_t(p[2 * i] | p[2 * i + 1] << 8));
    return out;
}
