/*
 * Keeps the list of memories for the user interface and fills in missing embedding vectors in the
 * background. Edits go to the store, whose writer callback passes the bytes on to writer_, and the
 * list is then republished through refresh(). An indexing pass is a chain: indexPending() takes
 * the list, embedNext() embeds one entry on a background thread, apply() stores its vector back on
 * the GUI thread, and finish() saves and looks for more work. pass_ names the running pass, and a
 * result that arrives for another pass is dropped.
 */
#include "models/MemoryModel.h"

#include "assistant/Redor.h"
#include "models/AppSettings.h"
#include "models/Background.h"
#include "models/ErrorText.h"
#include "base/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString enabledKey = QStringLiteral("memoryEnabled");
// A pass writes the memories file at most this often, and at its end.
constexpr qint64 writeIntervalMs = 1000;

} // namespace

// One run over the memories that lacked a vector when it began. It holds its own reference to the
// engine, so an embedding still running after useEngine() has switched engines keeps the old one
// alive.
struct MemoryModel::Pass {
    std::shared_ptr<Redor> engine;
    QString embeddingID;
    std::vector<Memory> list;
    size_t next = 0;
};

MemoryModel::MemoryModel(std::unique_ptr<MemoryStore> store, std::unique_ptr<FeedbackLog> feedback, QObject* parent)
    : QObject(parent)
    , store_(std::move(store))
    , feedback_(std::move(feedback))
    , writer_(this, [this](const QString& message) { setErrorMessage(message); })
{
    // writeNow_ is read at each write: while add() has it set, the bytes are written at once, and
    // otherwise they are queued and a failure arrives through the handler given to writer_.
    store_->setWriter([this](const QString& url, const QByteArray& bytes) {
        if (writeNow_)
            writer_.writeNow(url, bytes);
        else
            writer_.write(url, bytes);
    });
    enabled_ = AppSettings::readBool(*AppSettings::open(), enabledKey, true);
    if (store_->loadError())
        errorMessage_ = *store_->loadError();
    memories_ = store_->memories();
}

MemoryModel::~MemoryModel()
{
    // Vectors of a pass and edits that had not reached the file yet are kept.
    try {
        // save() only queues the bytes in writer_, so the flush has to come after it.
        if (unwritten_)
            store_->save();
        writer_.flush();
    } catch (const std::exception&) {
        // Nobody is left to tell; vectors are made again next time.
    }
}

void MemoryModel::flush()
{
    writeStore();
    try {
        writer_.flush();
    } catch (const std::exception& error) {
        fail(error);
    }
}

void MemoryModel::setErrorMessage(std::optional<QString> message)
{
    errorMessage_ = std::move(message);
    Q_EMIT errorMessageChanged();
}

void MemoryModel::setEnabled(bool enabled)
{
    const bool changed = enabled != enabled_;
    enabled_ = enabled;
    if (changed)
        Q_EMIT enabledChanged();
    AppSettings::open()->setValue(enabledKey, enabled);
}

void MemoryModel::fail(const std::exception& error) { setErrorMessage(errorText(error)); }

void MemoryModel::refresh()
{
    memories_ = store_->memories();
    Q_EMIT memoriesChanged();
}

std::optional<Memory> MemoryModel::add(const QString& text, Memory::Kind kind)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    std::optional<Memory> added;
    // A std::exception from the store is caught below, so the flag is cleared after a failure too;
    // left set, it would make later edits write on the GUI thread.
    writeNow_ = true;
    try {
        added = store_->add(trimmed, kind);
    } catch (const std::exception& error) {
        fail(error);
    }
    writeNow_ = false;
    refresh();
    indexPending();
    return added;
}

// Runs one change on the store and republishes the list even when the change threw, so memories_
// follows what the store holds.
template <typename Edit>
void MemoryModel::edit(Edit&& change)
{
    try {
        change();
    } catch (const std::exception& error) {
        fail(error);
    }
    refresh();
}

void MemoryModel::update(const QString& id, const QString& text)
{
    edit([&] { store_->update(id, text); });
    indexPending();
}

void MemoryModel::setPinned(bool pinned, const QString& id)
{
    edit([&] { store_->setPinned(pinned, id); });
}

void MemoryModel::remove(const QString& id)
{
    edit([&] { store_->remove(id); });
}

bool MemoryModel::hasFeedbackToExport()
{
    if (QFileInfo::exists(feedback_->url()))
        return true;
    setErrorMessage(tr("There is no feedback to export yet."));
    return false;
}

void MemoryModel::exportFeedback(const QString& target)
{
    if (!hasFeedbackToExport())
        return;
    const QFileInfo log(feedback_->url());
    const QFileInfo chosen(target);
    // Canonical paths resolve symbolic links, so a link that leads to the log is recognised as the
    // log.
    if (chosen.exists() && chosen.canonicalFilePath() == log.canonicalFilePath()) {
        setErrorMessage(tr("The feedback file cannot be exported onto itself."));
        return;
    }
    QFile source(log.filePath());
    if (!source.open(QIODevice::ReadOnly)) {
        setErrorMessage(source.errorString());
        return;
    }
    const QByteArray bytes = source.readAll();
    // The old target is replaced only by a whole copy, so a failure loses nothing.
    try {
        AtomicFile::write(target, bytes);
    } catch (const std::exception& error) {
        fail(error);
    }
}

std::optional<QString> MemoryModel::memoryFolder()
{
    const QString folder = QFileInfo(store_->url()).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        // Only a folder made here gets the owner-only permissions; one that exists keeps its own.
        if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            setErrorMessage(tr("The memory folder could not be made: %1").arg(folder));
            return std::nullopt;
        }
    }
    return folder;
}

std::vector<Memory> MemoryModel::relevant(const QString& question, const std::optional<std::vector<float>>& vector) const
{
    if (!enabled_)
        return {};
    std::optional<std::span<const float>> view;
    if (vector)
        view = std::span<const float>(*vector);
    std::vector<Memory> out;
    for (MemoryStore::Hit& hit : store_->search(question, view, 4, false))
        out.push_back(std::move(hit.memory));
    return out;
}

void MemoryModel::setIndexing(int value)
{
    if (value == indexing_)
        return;
    indexing_ = value;
    Q_EMIT indexingChanged();
}

void MemoryModel::useEngine(std::shared_ptr<Redor> engine)
{
    // The running pass belongs to the engine that goes; its vectors so far stay.
    if (pass_) {
        // Clearing pass_ is what cancels the pass: an embedding under way still completes, but its
        // callback no longer finds its pass in pass_. The write comes before the store takes the
        // new embedding id.
        pass_.reset();
        setIndexing(0);
        writeStore();
    }
    engine_ = std::move(engine);
    if (!engine_)
        return;
    try {
        store_->useEmbedding(engine_->embeddingID(EmbeddingStyle::chatTopic));
    } catch (const std::exception& error) {
        fail(error);
    }
    refresh();
    indexPending();
}

void MemoryModel::indexPending()
{
    // During a pass nothing starts; a pass that ends without a failure calls this again, so
    // memories added meanwhile get their turn then.
    if (!engine_ || pass_)
        return;
    std::vector<Memory> list = store_->needingVectors();
    if (list.empty())
        return;
    auto pass = std::make_shared<Pass>();
    pass->engine = engine_;
    pass->embeddingID = store_->embeddingID();
    pass->list = std::move(list);
    pass_ = pass;
    sinceWrite_.start();
    setIndexing(int(pass->list.size()));
    embedNext(pass);
}

// One embedding at a time, each followed by a hop to the GUI thread, so that a
// question waiting for the engine's lock waits for at most one of them.
void MemoryModel::embedNext(std::shared_ptr<Pass> pass)
{
    // With three entries, next is 0, 1 and 2 for the embeddings, and the call that finds it at 3
    // ends the pass.
    if (pass->next >= pass->list.size()) {
        finish(pass);
        return;
    }
    const Memory entry = pass->list[pass->next++];
    // The background part uses only the pass and its copy of the entry; the model's fields are
    // touched in the posted callbacks.
    Background::run([this, home = Background::Home(this), pass, entry] {
        std::vector<float> vector;
        try {
            vector = pass->engine->embed(entry.text, EmbeddingStyle::chatTopic);
        } catch (const std::exception& error) {
            // A failing engine would fail again: the pass ends here, and the
            // next add, edit or engine starts another.
            home.post([this, pass, message = errorText(error)] { finish(pass, message); });
            return;
        }
        home.post([this, pass, entry, vector = std::move(vector)]() mutable {
            if (pass != pass_)
                return;
            apply(pass, entry, std::move(vector));
            embedNext(pass);
        });
    });
}

void MemoryModel::apply(const std::shared_ptr<Pass>& pass, const Memory& entry, std::vector<float> vector)
{
    const auto& all = store_->memories();
    const auto found = std::find_if(all.begin(), all.end(), [&](const Memory& m) { return m.id == entry.id; });
    // While it was being embedded, the memory may have been removed or reworded, or the store may
    // have changed its embedding id; the vector is then dropped, and a reworded memory waits for
    // the next pass.
    if (found != all.end() && found->text == entry.text && store_->embeddingID() == pass->embeddingID) {
        store_->setVector(std::move(vector), entry.id, false);
        unwritten_ = true;
        // If each embedding takes 300 ms, the fourth one, at 1200 ms, is the first to cause a
        // write, and the count starts again from there.
        if (sinceWrite_.elapsed() >= writeIntervalMs)
            writeStore();
    }
    // Counts dropped vectors as well, so that the number reaches 0 with the last entry.
    setIndexing(indexing_ - 1);
}

// A pass that failed starts no other: the next add, edit or engine does.
void MemoryModel::finish(const std::shared_ptr<Pass>& pass, std::optional<QString> failure)
{
    if (pass != pass_)
        return;
    // Has to be empty before indexPending() is called below, which returns at once while a pass is
    // set.
    pass_.reset();
    setIndexing(0);
    writeStore();
    refresh();
    if (failure)
        setErrorMessage(std::move(failure));
    else
        indexPending();
}

void MemoryModel::writeStore()
{
    sinceWrite_.start();
    if (!unwritten_)
        return;
    unwritten_ = false;
    try {
        store_->save();
    } catch (const std::exception& error) {
        fail(error);
    }
}
