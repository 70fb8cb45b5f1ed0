// Changes of the notes folder: creating, renaming, moving, trashing, another
// folder, drops and imports.
#include "models/NotesModel.h"

#include "models/AppSettings.h"
#include "models/Background.h"
#include "models/SpeechModel.h"
#include "notes/DocumentText.h"

#include <QFileInfo>

namespace {

// Suffixes are compared in lower case, so "Scan.PDF" is looked up as "pdf"; only the part after
// the last dot counts.
QString lowerSuffix(const QString& path) { return QFileInfo(path).suffix().toLower(); }

} // namespace

QString NotesModel::movedPath(const QString& path, const QString& from, const QString& to)
{
    if (path == from)
        return to;
    // The slash keeps the match to whole path parts. With from "/n/Work" and to "/n/Jobs",
    // "/n/Work/a.md" becomes "/n/Jobs/a.md", while "/n/Workshop/b.md" doesn't start with
    // "/n/Work/" and comes back unchanged.
    const QString prefix = from.endsWith(u'/') ? from : from + u'/';
    if (path.startsWith(prefix))
        return (to.endsWith(u'/') ? to : to + u'/') + path.mid(prefix.size());
    return path;
}

// True when the open note is the item itself or lies somewhere inside it, so one test serves notes
// and folders alike.
bool NotesModel::isAffected(const QString& item) const
{
    if (!openNote_)
        return false;
    return *openNote_ == item || openNote_->startsWith(item.endsWith(u'/') ? item : item + u'/');
}

std::optional<QString> NotesModel::create(const std::optional<QString>& folder, bool isFolder)
{
    const std::optional<QString> target = folder ? folder : currentFolder();
    QString made;
    try {
        made = isFolder ? store_.createFolder(target, tr("New Folder")) : store_.createNote(target, tr("New Note"));
    } catch (const std::exception& error) {
        setError(describe(error));
        return std::nullopt;
    }
    // The tree is read again before the selection changes, so the new item is already in it when
    // the selection points there. A failed creation has returned by now and leaves tree and
    // selection alone.
    reloadTree();
    justCreated_ = made;
    Q_EMIT justCreatedChanged();
    setSelection(isFolder ? Destination::folder(made) : Destination::note(made));
    return made;
}

std::optional<QString> NotesModel::newNote(const std::optional<QString>& folder) { return create(folder, false); }

std::optional<QString> NotesModel::newFolder(const std::optional<QString>& folder) { return create(folder, true); }

std::optional<QString> NotesModel::rename(const QString& item, const QString& name)
{
    // Only a rename of the open note itself saves first. When a folder above it is renamed,
    // followMove carries the unsaved text to the new path.
    if (openNote_ == item)
        save();
    QString renamed;
    try {
        renamed = store_.rename(item, name);
    } catch (const std::exception& error) {
        setError(describe(error));
        return std::nullopt;
    }
    followMove(item, renamed);
    return renamed;
}

void NotesModel::move(const QString& item, const std::optional<QString>& folder)
{
    // Edits are written while the old path still holds, whether the open note moves itself or
    // along with a folder.
    if (isAffected(item))
        save();
    try {
        followMove(item, store_.move(item, folder));
    } catch (const std::exception& error) {
        setError(describe(error));
    }
}

// The open note keeps its text and unsaved state under its new path; a
// pending save writes there.
void NotesModel::followMove(const QString& from, const QString& to)
{
    if (openNote_) {
        // Remapped before the selection below, so that when setSelection runs, the open note and
        // the selection name the same new path.
        openNote_ = movedPath(*openNote_, from, to);
        Q_EMIT noteChanged();
    }
    if (selection_ && (selection_->kind == Destination::Kind::note || selection_->kind == Destination::Kind::folder)) {
        Destination moved = *selection_;
        moved.path = movedPath(moved.path, from, to);
        setSelection(moved);
    }
    if (justCreated_)
        justCreated_ = movedPath(*justCreated_, from, to);
    // Waiting imports and recordings keep their target folder through the move. An entry without a
    // folder is meant for the top level and needs no change.
    for (auto* queue : {&imports_, &recordings_}) {
        for (PendingImport& pending : *queue) {
            if (pending.folder)
                pending.folder = movedPath(*pending.folder, from, to);
        }
    }
    for (auto* bound : {&dictationNote_, &dictateInto_}) {
        if (*bound)
            *bound = movedPath(**bound, from, to);
    }
    reloadTree();
    // Sent last, when the model's own paths and the tree already show the new place.
    Q_EMIT itemMoved(from, to);
}

// The open note closes only once the item is in the Trash, so a failed move
// loses no edits.
void NotesModel::remove(const QString& item)
{
    try {
        store_.remove(item);
        if (isAffected(item)) {
            // The timer and the dirty flag are cleared before the selection, or closing the note
            // could write its edits back to the path that was just removed. If the store throws,
            // none of this runs and the note stays open with its edits.
            saveTimer_.stop();
            dirty_ = false;
            setSelection(std::nullopt);
        }
    } catch (const std::exception& error) {
        setError(describe(error));
    }
    reloadTree();
}

void NotesModel::useRoot(const QString& folder)
{
    // Saving and closing both come before the store is replaced, because the open note's path
    // belongs to the old folder.
    save();
    // Closes the open note; edits that could not be saved go to Recovered.
    setSelection(Destination::of(Destination::Kind::chat));
    store_ = NoteStore(folder);
    // The setting takes the root as the store reports it, not the string that was passed in.
    AppSettings::open()->setValue(QStringLiteral("notesRoot"), store_.root());
    Q_EMIT storeChanged();
    reloadTree();
}

bool NotesModel::drop(const QList<QUrl>& urls, const std::optional<QString>& folder)
{
    // Set before each attempt, so an item that is recognised but then fails still counts as taken;
    // the error is reported separately.
    bool taken = false;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = NoteStore::normalized(url.toLocalFile());
        const QString suffix = lowerSuffix(path);
        try {
            // Tested first, so an item that already lies in the notes folder is moved, not
            // imported a second time. An exception ends only the current item, and the loop goes
            // on with the next.
            if (store_.contains(path)) {
                taken = true;
                move(path, folder);
            } else if (NoteStore::noteExtensions().contains(suffix)) {
                taken = true;
                store_.importFile(path, folder);
            } else if (DocumentText::extensions().contains(suffix)) {
                taken = true;
                importDocument(path, folder);
            } else if (speech_ && SpeechModel::audioExtensions().contains(suffix)) {
                taken = true;
                queueRecording(path, folder);
            }
        } catch (const std::exception& error) {
            setError(describe(error));
        }
    }
    reloadTree();
    return taken;
}

void NotesModel::importDocuments(const QStringList& files)
{
    // Stays empty unless a folder is selected; with a note or another page selected, the imports
    // go to the top level.
    std::optional<QString> folder;
    if (selection_ && selection_->kind == Destination::Kind::folder)
        folder = selection_->path;
    for (const QString& file : files) {
        if (SpeechModel::audioExtensions().contains(lowerSuffix(file)))
            queueRecording(file, folder);
        else
            importDocument(file, folder);
    }
}

// Documents are read one at a time off the GUI thread, in the order they
// came; each becomes a note in its folder (followed through moves) once read.
void NotesModel::importDocument(const QString& document, const std::optional<QString>& folder)
{
    imports_.push_back({document, folder});
    // The document being read stays at the front until finishImport takes it off, so a size of one
    // means that nothing was running. With two or more, finishImport starts the next one.
    if (imports_.size() == 1)
        nextImport();
}

void NotesModel::nextImport()
{
    if (imports_.empty()) {
        importing_.reset();
        Q_EMIT importingChanged();
        return;
    }
    const QString document = imports_.front().document;
    importing_ = tr("Importing “%1”…").arg(QFileInfo(document).fileName());
    Q_EMIT importingChanged();
    Background::Home home(this);
    // Only the document's path goes along to the background. The target folder stays in the queue
    // entry, where followMove can still change it during the reading.
    Background::run([home, this, document] {
        QString text;
        std::exception_ptr failure;
        try {
            text = DocumentText::text(document);
        } catch (...) {
            // An exception can't leave the background task by itself, so it is carried over and
            // thrown again in finishImport.
            failure = std::current_exception();
        }
        home.post([this, text, failure] { finishImport(text, failure); });
    });
}

void NotesModel::finishImport(const QString& text, const std::exception_ptr& failure)
{
    // Copied, since pop_front destroys the entry.
    const PendingImport head = imports_.front();
    imports_.pop_front();
    try {
        if (failure)
            std::rethrow_exception(failure);
        // The folder may have vanished during the reading; the note then goes to the top level.
        // Its title drops only the last suffix, so "report.v2.pdf" gives "report.v2".
        const bool folderGone = head.folder && !QFileInfo(*head.folder).isDir();
        const QString note = store_.createNote(folderGone ? std::nullopt : head.folder,
                                               QFileInfo(head.document).completeBaseName());
        // A failed write has its own handler, so the note that was already created is still shown
        // in the tree and announced as imported.
        try {
            store_.write(text + u'\n', note);
        } catch (const std::exception& error) {
            setError(describe(error)); // the empty note stays
        }
        reloadTree();
        justImported_ = note;
        Q_EMIT justImportedChanged();
    } catch (const std::exception& error) {
        setError(describe(error));
    }
    // Reached after a failure as well, so one unreadable document doesn't hold up those behind it.
    // On an empty queue this call clears the importing message.
    nextImport();
}
