#include "notes/NoteStore.h"

#include "base/AppFolders.h"
#include "base/AtomicFile.h"
#include "base/PrivateFolder.h"
#include "base/QuorinError.h"
#include "base/RegularFile.h"
#include "base/Trash.h"
#include "base/Unicode.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
QByteArray local(const QString& path) { return QFile::encodeName(path); }

QString joined(const QString& folder, const QString& name)
{
    return folder == QLatin1String("/") ? folder + name : folder + u'/' + name;
}

QString parentOf(const QString& path) { return NoteStore::normalized(path + QStringLiteral("/..")); }
QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// The text after the last dot of the file name, as written; none without a dot.
QString extensionOf(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}

QString withoutExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? fileName : fileName.left(dot);
}

std::optional<struct stat> linkStatus(const QString& path)
{
    struct stat st {};
    if (::lstat(local(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}

bool isFolder(const QString& path)
{
    const auto st = linkStatus(path);
    return st && S_ISDIR(st->st_mode);
}

// Creates `to` as an empty file or folder unless something is there; false
// when taken. The notes are the user's own: the umask decides who may read them.
bool reserve(const QString& to, bool folder)
{
    const QByteArray target = local(to);
    const bool made = folder ? ::mkdir(target.constData(), 0777) == 0
                             : FileDescriptor(::open(target.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666)).isValid();
    if (made)
        return true;
    if (errno == EEXIST)
        return false;
    throw QuorinError::fileUnwritable(to, reason(errno));
}

// Moves `from` to `to` unless something is there already (Linux rename
// replaces silently); false when `to` is taken.
bool place(const QString& from, const QString& to)
{
    const QByteArray source = local(from);
    const QByteArray target = local(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        throw QuorinError::fileUnwritable(to, reason(errno));
    // The file system refuses the flag: take the name first, then rename over
    // our own empty reservation.
    const bool folder = isFolder(from);
    if (!reserve(to, folder))
        return false;
    if (::rename(source.constData(), target.constData()) != 0) {
        const int error = errno;
        if (folder)
            ::rmdir(target.constData());
        else
            ::unlink(target.constData());
        throw QuorinError::fileUnwritable(to, reason(error));
    }
    return true;
}

// The first of base, "base 2", "base 3", ... in folder (with the extension)
// that claim() manages to take.
template <typename Claim>
QString claimFreeName(const QString& folder, const QString& base, const QString& extension, Claim claim)
{
    for (qint64 n = 1;; ++n) {
        QString name = n == 1 ? base : base + u' ' + QString::number(n);
        if (!extension.isEmpty())
            name += u'.' + extension;
        const QString candidate = joined(folder, name);
        if (claim(candidate))
            return candidate;
    }
}

// A hidden name in folder that nothing has yet, for a moment's use.
QString temporaryName(const QString& folder, const char* purpose)
{
    return joined(folder, QStringLiteral(".quorin-%1-%2")
                              .arg(QLatin1String(purpose))
                              .arg(QRandomGenerator::global()->generate64(), 0, 36));
}

// Copies source into a save that is not yet in place.
void copyInto(AtomicFile::Writer& writer, const QString& source)
{
    const FileDescriptor in = RegularFile::open(source);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), size_t(buffer.size()));
        if (n == 0)
            return;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw QuorinError::fileUnreadable(source);
        }
        writer.append(QByteArrayView(buffer.constData(), n));
    }
}

// Copies of note text left by imports that an earlier version killed
// midway: ".quorin-import-" and a number in base 36.
bool isOldImportCopy(QStringView name)
{
    static constexpr QLatin1StringView prefix(".quorin-import-");
    return name.size() > prefix.size() && name.startsWith(prefix)
        && std::all_of(name.begin() + prefix.size(), name.end(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z'); });
}

QCollator nameCollator()
{
    // Qt ignores numeric mode in the C locale.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

void sortByName(std::vector<NoteNode>& nodes, const QCollator& collator)
{
    struct Keyed {
        QString name;
        QString fileName;
        NoteNode* node;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(nodes.size());
    for (NoteNode& node : nodes)
        keyed.push_back({node.name(), fileNameOf(node.path), &node});
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        const int order = collator.compare(a.name, b.name);
        return order != 0 ? order < 0 : a.fileName < b.fileName;
    });
    std::vector<NoteNode> sorted;
    sorted.reserve(nodes.size());
    for (Keyed& k : keyed)
        sorted.push_back(std::move(*k.node));
    nodes = std::move(sorted);
}

int openFolder(const QString& path)
{
    return ::open(local(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Takes over fd. Links are left out: a link to a folder could form a cycle or
// bring in files from outside the root.
std::vector<NoteNode> listFolder(const QString& folder, int fd, const QCollator& collator)
{
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    std::vector<NoteNode> folders;
    std::vector<NoteNode> notes;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            // Listing is when the notes folder is opened: saves killed midway are swept then.
            const QString name = QFile::decodeName(entry->d_name);
            if (AtomicFile::isLeftoverName(name) || isOldImportCopy(name))
                AtomicFile::removeLeftover(joined(folder, name));
            continue;
        }
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (type == DT_DIR)
            folders.push_back(NoteNode{joined(folder, name), true, std::vector<NoteNode>()});
        else if (type == DT_REG && NoteStore::noteExtensions().contains(extensionOf(name).toLower()))
            notes.push_back(NoteNode{joined(folder, name), false, std::nullopt});
    }
    // One descriptor at a time, however wide the tree.
    ::closedir(dir);
    for (NoteNode& sub : folders)
        sub.children = listFolder(sub.path, openFolder(sub.path), collator);
    sortByName(folders, collator);
    sortByName(notes, collator);
    folders.insert(folders.end(), std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));
    return folders;
}

} // namespace

QString NoteNode::name() const
{
    const QString file = fileNameOf(path);
    return isFolder ? file : withoutExtension(file);
}

size_t qHash(const NoteNode& node, size_t seed)
{
    seed = qHashMulti(seed, node.path, node.isFolder, node.children.has_value());
    if (node.children)
        for (const NoteNode& child : *node.children)
            seed = qHash(child, seed);
    return seed;
}

NoteStore::Failure::Failure(Kind kind, QString name)
    : kind_(kind)
    , name_(std::move(name))
    , what_(description().toStdString())
{
}

QString NoteStore::Failure::description() const
{
    switch (kind_) {
    case Kind::alreadyExists:
        return u'\x201C' + name_ + QStringLiteral("\x201D already exists there.");
    case Kind::emptyName:
        return QStringLiteral("The name is empty.");
    case Kind::outsideRoot:
        return QStringLiteral("That item is not inside the notes folder.");
    case Kind::intoItself:
        return QStringLiteral("A folder cannot be moved into itself.");
    }
    return {};
}

NoteStore::NoteStore(const QString& root)
    : root_(normalized(root))
{
}

const QStringList& NoteStore::noteExtensions()
{
    static const QStringList extensions{QStringLiteral("md"), QStringLiteral("markdown"), QStringLiteral("txt")};
    return extensions;
}

QString NoteStore::defaultRoot() { return AppFolders::dataDirectory() + QStringLiteral("/Notes"); }

void NoteStore::ensureRoot() const
{
    // Missing folders above it are the program's, such as the data folder above
    // the default notes, and stay private; the notes folder itself is the user's.
    makePrivateFolder(QFileInfo(root_).absolutePath());
    makeFolder(root_);
}

std::vector<NoteNode> NoteStore::tree() const { return children(root_); }

std::vector<NoteNode> NoteStore::children(const QString& folder) const
{
    // The root itself may be a link: the user chose it.
    const int fd = ::open(local(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return listFolder(folder, fd, nameCollator());
}

QString NoteStore::read(const QString& note) const { return Unicode::decodeUtf8(RegularFile::read(note).toStdString()); }

void NoteStore::write(const QString& text, const QString& note) const
{
    AtomicFile::write(note, text.toUtf8(), AtomicFile::Access::asBefore);
}

QString NoteStore::normalized(const QString& path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

QString NoteStore::sanitized(const QString& name)
{
    QString s = name;
    // A NUL would end the file name early on its way to the system.
    for (QChar& c : s)
        if (c == u'/' || c == u':' || c == u'\\' || c == u'\0')
            c = u'-';
    s = s.trimmed();
    qsizetype dots = 0;
    while (dots < s.size() && s[dots] == u'.')
        ++dots;
    s.remove(0, dots);
    if (s.isEmpty())
        throw Failure::emptyName();
    return s;
}

bool NoteStore::contains(const QString& path) const
{
    const QString p = normalized(path);
    return p == root_ || p.startsWith(root_ == QLatin1String("/") ? root_ : root_ + u'/');
}

// A path that reaches through a link below the root could end anywhere.
QString NoteStore::insideItem(const QString& item) const
{
    const QString p = normalized(item);
    if (!contains(p))
        throw Failure::outsideRoot();
    for (qsizetype at = root_.size(); at < p.size();) {
        qsizetype next = p.indexOf(u'/', at + 1);
        if (next < 0)
            next = p.size();
        const auto st = linkStatus(p.left(next));
        if (!st)
            break;
        if (S_ISLNK(st->st_mode))
            throw Failure::outsideRoot();
        at = next;
    }
    return p;
}

QString NoteStore::insideFolder(const std::optional<QString>& folder) const { return folder ? insideItem(*folder) : root_; }

QString NoteStore::createNote(const std::optional<QString>& folder, const QString& title) const
{
    const QString target = insideFolder(folder);
    return claimFreeName(target, sanitized(title), QStringLiteral("md"), [](const QString& c) { return reserve(c, false); });
}

QString NoteStore::createFolder(const std::optional<QString>& folder, const QString& name) const
{
    const QString target = insideFolder(folder);
    return claimFreeName(target, sanitized(name), {}, [](const QString& c) { return reserve(c, true); });
}

QString NoteStore::importFile(const QString& source, const std::optional<QString>& folder) const
{
    const QString target = insideFolder(folder);
    const QString file = QFileInfo(source).fileName();
    QString extension = extensionOf(file);
    if (extension.isEmpty())
        extension = QStringLiteral("md");
    // Copied in full first, so that the note never appears half written.
    AtomicFile::Writer copy(joined(target, file), AtomicFile::Access::asBefore);
    copyInto(copy, source);
    return claimFreeName(target, withoutExtension(file), extension, [&](const QString& c) { return copy.commitNew(c); });
}

QString NoteStore::rename(const QString& item, const QString& newName) const
{
    const QString p = insideItem(item);
    if (p == root_)
        throw Failure::outsideRoot();
    const bool folder = isFolder(p);
    const QString base = sanitized(newName);
    QString target = joined(parentOf(p), base);
    const QString extension = extensionOf(fileNameOf(p));
    if (!folder && !extension.isEmpty())
        target += u'.' + extension;
    target = normalized(target);
    if (target == p)
        return item;
    const auto from = linkStatus(p);
    const auto to = linkStatus(target);
    const bool sameFile = from && to && from->st_dev == to->st_dev && from->st_ino == to->st_ino;
    if (!sameFile) {
        if (!place(p, target))
            throw Failure::alreadyExists(fileNameOf(target));
        return target;
    }
    // A case-only rename on a case-insensitive volume: the target "exists"
    // because it is the item itself, so it goes by way of a free name.
    QString temporary;
    do
        temporary = temporaryName(parentOf(p), "rename");
    while (!place(p, temporary));
    try {
        if (place(temporary, target))
            return target;
    } catch (const QuorinError&) {
        place(temporary, p);
        throw;
    }
    place(temporary, p);
    throw Failure::alreadyExists(fileNameOf(target));
}

QString NoteStore::move(const QString& item, const std::optional<QString>& folder) const
{
    const QString p = insideItem(item);
    const QString destination = insideFolder(folder);
    const bool itemIsFolder = isFolder(p);
    if (itemIsFolder && (destination == p || destination.startsWith(p == QLatin1String("/") ? p : p + u'/')))
        throw Failure::intoItself();
    if (parentOf(p) == destination)
        return item;
    const QString file = fileNameOf(p);
    const QString base = itemIsFolder ? file : withoutExtension(file);
    const QString extension = itemIsFolder ? QString() : extensionOf(file);
    return claimFreeName(destination, base, extension, [&](const QString& c) { return place(p, c); });
}

void NoteStore::remove(const QString& item) const
{
    const QString p = insideItem(item);
    if (p == root_)
        throw Failure::outsideRoot();
    moveToTrash(p);
}
