/*
 * Joins the notes folder on disk with the note being edited: it follows the selection, saves edits
 * after a pause, picks up changes made by other programs and searches the notes. The open note has
 * two texts, text_ as edited and diskText_ as last read or written, and dirty_ tells that they
 * differ. Moving to another note saves first, then copies what could not be saved to the recovered
 * folder, and only then reads the new one. Changes on disk reach refreshFromDisk() through the
 * watcher and a timer.
 */
#include "models/NotesModel.h"

#include "assistant/TextSearch.h"
#include "base/AppFolders.h"
#include "base/AtomicFile.h"
#include "base/PrivateFolder.h"
#include "base/QuorinError.h"
#include "models/AppSettings.h"
#include "models/Background.h"
#include "models/ErrorText.h"
#include "model/Kernels.h"
#include "notes/DocumentText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

namespace {

const QString rootKey = QStringLiteral("notesRoot");

QString fileName(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

QString parentOf(const QString& path)
{
    // “/a.md” has its last slash at 0 and gives “/”, as does a name without a slash, where the
    // index is -1.
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The content, or nothing when it is not valid UTF-8.
QString strictText(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty too, so a search can still find the note by its
    // name.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(file.readAll());
    return decoder.hasError() ? QString() : text;
}

// What a search needs besides the tree, copied so that a background search does not read fields
// the GUI thread may change. The text is the open note's, with its unsaved edits.
struct SearchInput {
    std::optional<QString> openNote;
    QString text;
    QString query;
};

// Collects the notes depth first as pointers into the tree, so they are valid only while that tree
// lives.
void notesOf(const std::vector<NoteNode>& nodes, std::vector<const NoteNode*>& notes)
{
    for (const NoteNode& node : nodes) {
        if (!node.isFolder)
            notes.push_back(&node);
        else if (node.children)
            notesOf(*node.children, notes);
    }
}

// In tree order, the notes read on all workers; a search that has become
// stale stops reading.
std::vector<NotesModel::NoteHit> searchTree(const std::vector<NoteNode>& tree, const SearchInput& input,
                                            const std::function<bool()>& stale = [] { return false; })
{
    std::vector<NotesModel::NoteHit> hits;
    if (TextSearch::words(input.query).isEmpty())
        return hits;
    std::vector<const NoteNode*> notes;
    notesOf(tree, notes);
    // One slot for each note: the workers write to different slots and need no lock, and the hits
    // keep the tree's order whichever worker is done first.
    std::vector<std::optional<NotesModel::NoteHit>> found(notes.size());
    parallelRanges(int64_t(notes.size()), 8, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end && !stale(); ++i) {
            const NoteNode& node = *notes[size_t(i)];
            // The open note is searched as it stands in the editor, the others as they are on
            // disk.
            const QString body = node.path == input.openNote ? input.text : strictText(node.path);
            // The name is matched together with the body, but the snippet comes from the body
            // alone and is empty when none is found there.
            if (TextSearch::matches(QString(node.name() + u'\n' + body), input.query))
                found[size_t(i)] = NotesModel::NoteHit{node.path, TextSearch::snippet(body, input.query, 80).value_or(QString())};
        }
    });
    for (auto& hit : found)
        if (hit)
            hits.push_back(std::move(*hit));
    return hits;
}

} // namespace

size_t qHash(const Destination& destination, size_t seed)
{
    return qHashMulti(seed, int(destination.kind), destination.conversation, destination.path);
}

NotesModel::NotesModel(QObject* parent) : QObject(parent), store_(configuredRoot())
{
    selection_ = startPage();
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(saveDelayMs);
    connect(&saveTimer_, &QTimer::timeout, this, &NotesModel::save);
    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(refreshDelayMs);
    connect(&refreshTimer_, &QTimer::timeout, this, &NotesModel::refreshFromDisk);
    // Each change restarts the timer, so a burst of them leads to one refresh, refreshDelayMs
    // after the last.
    connect(&watcher_, &QFileSystemWatcher::fileChanged, &refreshTimer_, qOverload<>(&QTimer::start));
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &refreshTimer_, qOverload<>(&QTimer::start));
    try {
        store_.ensureRoot();
    } catch (const std::exception&) {
        // The tree then shows whatever the folder holds.
    }
    tree_ = std::make_shared<const std::vector<NoteNode>>(store_.tree());
    watch();
}

// An empty or relative setting would name the working folder: the default instead.
QString NotesModel::configuredRoot()
{
    const auto stored = AppSettings::readString(*AppSettings::open(), rootKey);
    if (!stored || QDir::isRelativePath(*stored))
        return NoteStore::defaultRoot();
    return *stored;
}

Destination NotesModel::startPage()
{
    const QByteArray page = qgetenv("QUORIN_PAGE");
    if (page == "write")
        return Destination::of(Destination::Kind::write);
    if (page == "memory")
        return Destination::of(Destination::Kind::memory);
    return Destination::of(Destination::Kind::chat);
}

QString NotesModel::recoveredFolder() { return AppFolders::dataDirectory() + QStringLiteral("/Recovered"); }

void NotesModel::clearError()
{
    if (!error_)
        return;
    error_.reset();
    Q_EMIT errorChanged();
}

void NotesModel::setError(const QString& text)
{
    error_ = text;
    Q_EMIT errorChanged();
}

void NotesModel::reloadTree()
{
    // A new tree replaces the old one instead of changing it, so a search on another thread can go
    // on reading the tree it holds.
    tree_ = std::make_shared<const std::vector<NoteNode>>(store_.tree());
    watch();
    Q_EMIT treeChanged();
}

namespace {

void addFolders(const std::vector<NoteNode>& nodes, QStringList& paths)
{
    for (const NoteNode& node : nodes) {
        if (node.isFolder) {
            paths.append(node.path);
            if (node.children)
                addFolders(*node.children, paths);
        }
    }
}

} // namespace

// Keeps the watcher on the tree's folders and the open note. A file replaced
// whole by a save drops out of the watcher, so the note is always added anew;
// folders stay watched and only the changes are passed on.
void NotesModel::watch()
{
    QStringList wanted = {store_.root()};
    addFolders(*tree_, wanted);
    const QSet<QString> folders(wanted.begin(), wanted.end());
    QStringList gone = watcher_.files();
    for (const QString& folder : watcher_.directories())
        if (!folders.contains(folder))
            gone.append(folder);
    // With folders A and B watched and a tree that now holds B and C, A is removed here and C is
    // added below, while B is not touched.
    if (!gone.isEmpty())
        watcher_.removePaths(gone);
    const QStringList watched = watcher_.directories();
    const QSet<QString> kept(watched.begin(), watched.end());
    QStringList added;
    for (const QString& folder : std::as_const(wanted))
        if (!kept.contains(folder))
            added.append(folder);
    if (openNote_)
        added.append(*openNote_);
    if (!added.isEmpty())
        watcher_.addPaths(added);
}

void NotesModel::setSelection(std::optional<Destination> selection)
{
    if (selection == selection_)
        return;
    std::optional<QString> target;
    if (selection && selection->kind == Destination::Kind::note)
        target = selection->path;
    // The same note, or no note before and after, as when going from a folder to the chat: there
    // is nothing to save or read.
    if (target == openNote_) {
        selection_ = std::move(selection);
        Q_EMIT selectionChanged();
        return;
    }
    save();
    // A save that failed has left dirty_ set, which is how keepUnsaved() knows that there is text
    // to keep; the order of the two calls matters.
    keepUnsaved();
    // When the note cannot be read, nothing stays selected, in step with openNote_, which is then
    // empty.
    if (!openAfterRead(target))
        selection.reset();
    selection_ = std::move(selection);
    Q_EMIT selectionChanged();
}

// The new note is read before anything changes, so the old note's edits are
// never written under its name; an unreadable note closes the old one.
bool NotesModel::openAfterRead(const std::optional<QString>& note)
{
    QString content;
    bool opened = true;
    if (note) {
        try {
            content = store_.read(*note);
        } catch (const std::exception& error) {
            setError(tr("Could not open “%1”: %2").arg(fileName(*note), errorText(error)));
            opened = false;
        }
    }
    saveTimer_.stop();
    // Set before watch(), which adds the open note's path to the watcher.
    openNote_ = opened ? note : std::nullopt;
    watch();
    text_ = content;
    diskText_ = content;
    dirty_ = false;
    Q_EMIT noteChanged();
    return opened;
}

// Edits that could not be saved go to the recovered folder before their note
// closes, and the alert names the file.
void NotesModel::keepUnsaved()
{
    if (!openNote_ || !dirty_)
        return;
    try {
        const QString path = keepRecovered(fileName(*openNote_), text_);
        setError(tr("The unsaved changes of “%1” were kept in “%2”.").arg(fileName(*openNote_), path));
    } catch (const std::exception& error) {
        setError(tr("Could not save “%1”: %2").arg(fileName(*openNote_), errorText(error)));
    }
}

// Writes the text to the recovered folder (private) under the first free
// name like the note's; throws when that fails.
QString NotesModel::keepRecovered(const QString& name, const QString& text)
{
    const QString folder = recoveredFolder();
    makePrivateFolder(folder);
    const QFileInfo info(name);
    QString path = folder + u'/' + info.fileName();
    // When “Plan.md” is taken, “Plan 2.md” and then “Plan 3.md” are tried; “a.b.md” becomes “a.b
    // 2.md”, since only the last suffix is split off.
    for (int number = 2; QFileInfo::exists(path); ++number)
        path = folder + u'/' + info.completeBaseName() + u' ' + QString::number(number) + u'.' + info.suffix();
    AtomicFile::write(path, text.toUtf8());
    return path;
}

void NotesModel::flush()
{
    save();
    keepUnsaved();
}

void NotesModel::edit(const QString& text)
{
    if (!openNote_ || text == text_)
        return;
    text_ = text;
    // Compared with the text on disk, so a change that is typed and taken back leaves nothing to
    // save. The timer restarts with each edit, and the pause is counted from the last one.
    dirty_ = text_ != diskText_;
    saveTimer_.start();
    Q_EMIT noteChanged();
}

void NotesModel::save()
{
    saveTimer_.stop();
    if (!openNote_ || !dirty_)
        return;
    try {
        // Has to run before the write, which would replace the other program's version. If it
        // throws, the write is skipped and dirty_ stays set, so the edits are not taken for saved.
        keepOtherVersion();
        store_.write(text_, *openNote_);
    } catch (const std::exception& error) {
        setError(tr("Could not save “%1”: %2").arg(fileName(*openNote_), errorText(error)));
        return;
    }
    // Reached only after a write that succeeded. keepOtherVersion() compares the file with this
    // text to tell another program's change from the last save made here.
    diskText_ = text_;
    dirty_ = false;
    Q_EMIT noteChanged();
}

// Another program changed the note while it had edits here: its version is
// kept beside it rather than overwritten.
void NotesModel::keepOtherVersion()
{
    // A note that was deleted elsewhere has no other version to keep.
    if (!QFileInfo(*openNote_).isFile())
        return;
    try {
        if (store_.read(*openNote_) == diskText_)
            return;
    } catch (const std::exception&) {
        return; // the write reports what is wrong
    }
    const QFileInfo info(*openNote_);
    const QString stem = info.completeBaseName() + u' ' + tr("(changed elsewhere)");
    // “Plan.md” is kept as “Plan (changed elsewhere).md”, and the next time as “Plan (changed
    // elsewhere) 2.md”.
    QString kept = info.path() + u'/' + stem + u'.' + info.suffix();
    for (int number = 2; QFileInfo::exists(kept); ++number)
        kept = info.path() + u'/' + stem + u' ' + QString::number(number) + u'.' + info.suffix();
    // Moves the other version out of the way, so the write that follows in save() finds the note's
    // name free.
    if (!QFile::rename(*openNote_, kept))
        throw QuorinError::fileUnwritable(kept, tr("The other version could not be kept."));
    setError(tr("“%1” was changed elsewhere; that version was kept as “%2”.").arg(info.fileName(), fileName(kept)));
    reloadTree();
}

void NotesModel::refreshFromDisk()
{
    reloadTree();
    // Unsaved edits are not replaced by what is on disk; save() sorts out the two versions later.
    if (!openNote_ || dirty_)
        return;
    if (!QFileInfo::exists(*openNote_)) {
        // The note was removed elsewhere and has no edits here, so closing it loses nothing and
        // the save inside setSelection() returns at once.
        setSelection(std::nullopt);
        return;
    }
    try {
        const QString content = store_.read(*openNote_);
        // The watcher reports the model's own saves as well; their content is equal to diskText_,
        // and they end here without a signal.
        if (content == diskText_)
            return;
        text_ = content;
        diskText_ = content;
        Q_EMIT noteChanged();
    } catch (const std::exception&) {
        // Kept as shown; the next activation tries again.
    }
}

QString NotesModel::rootName() const
{
    // The default folder is passed through NoteStore as well, so both paths are compared in the
    // form the store gives them.
    if (store_.root() == NoteStore(NoteStore::defaultRoot()).root())
        return tr("Notes");
    return fileName(store_.root());
}

void NotesModel::openCited(const QString& relative)
{
    // Cleaned before the check, so that “..” is judged by where it leads: with the root “/n”,
    // “a/../../x.md” becomes “/x.md” and is refused.
    const QString path = QDir::cleanPath(store_.root() + u'/' + relative);
    if (QDir::isAbsolutePath(relative) || path == store_.root() || !store_.contains(path)) {
        setError(tr("Could not open “%1”: %2").arg(relative, tr("It is not inside the notes folder.")));
        return;
    }
    setSelection(Destination::note(path));
}

// A note gives the folder that holds it and a folder gives itself; with another page or no
// selection there is none.
std::optional<QString> NotesModel::currentFolder() const
{
    if (!selection_)
        return std::nullopt;
    if (selection_->kind == Destination::Kind::note)
        return parentOf(selection_->path);
    if (selection_->kind == Destination::Kind::folder)
        return selection_->path;
    return std::nullopt;
}

QString NotesModel::describe(const std::exception& error)
{
    // The failures with their own wording are tried first, and the rest is left to errorText().
    if (const auto* document = dynamic_cast<const DocumentText::Failure*>(&error))
        return document->description();
    const auto* failure = dynamic_cast<const NoteStore::Failure*>(&error);
    if (!failure)
        return errorText(error);
    switch (failure->kind()) {
    case NoteStore::Failure::Kind::emptyName:
        return tr("The name is empty.");
    case NoteStore::Failure::Kind::outsideRoot:
        return tr("That item is not inside the notes folder.");
    case NoteStore::Failure::Kind::intoItself:
        return tr("A folder cannot be moved into itself.");
    case NoteStore::Failure::Kind::alreadyExists:
        return tr("“%1” already exists there.").arg(failure->name());
    }
    return errorText(error);
}

std::vector<NotesModel::NoteHit> NotesModel::search(const QString& query) const
{
    // Runs on the calling thread and, with the default stale check, reads through to the end.
    return searchTree(*tree_, {openNote_, text_, query});
}

// Reads the notes off the GUI thread over the tree as it is now (shared, not
// copied); only the newest search's hits are shown.
void NotesModel::startSearch(const QString& query)
{
    // The number is kept twice: searchGeneration_ is compared on the GUI thread, and latestSearch_
    // is read by the workers. When search 5 starts during search 4, the workers of 4 see 5 and
    // stop reading.
    const quint64 generation = ++searchGeneration_;
    latestSearch_->store(generation);
    Background::Home home(this);
    Background::run([home, this, generation, latest = latestSearch_, tree = tree_,
                     input = SearchInput{openNote_, text_, query}] {
        auto hits = searchTree(*tree, input, [&] { return latest->load() != generation; });
        home.post([this, generation, hits = std::move(hits)]() mutable {
            // An older search may have posted its hits before it was overtaken, or may have
            // stopped halfway; either way its hits are dropped here.
            if (generation != searchGeneration_)
                return;
            hits_ = std::move(hits);
            Q_EMIT hitsChanged();
        });
    });
}
