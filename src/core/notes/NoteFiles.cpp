#include "notes/NoteFiles.h"

#include "base/FileDescriptor.h"
#include "base/RegularFile.h"
#include "base/Unicode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

NoteFiles::Stamp stampOf(const struct stat& st)
{
    return {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, uint64_t(st.st_ino),
            uint64_t(st.st_dev)};
}

bool isNoteName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return false;
    const QString extension = name.sliced(dot + 1).toLower();
    return extension == u"md" || extension == u"markdown" || extension == u"txt";
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

void walk(const QByteArray& folder, const QString& prefix, std::vector<NoteFiles::Entry>& out)
{
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.constData()));
    if (!dir)
        return; // an unreadable folder holds no notes we can use
    // Folders are walked once this one is closed, so that a deep tree does
    // not hold a descriptor per level.
    std::vector<std::pair<QByteArray, QString>> folders;
    while (const dirent* e = readdir(dir.get())) {
        const std::string_view name(e->d_name);
        if (name.empty() || name.front() == '.' || !Unicode::isValidUtf8(name) || e->d_type == DT_LNK)
            continue;
        const QString decoded = QString::fromUtf8(name.data(), qsizetype(name.size()));
        if (e->d_type == DT_REG && !isNoteName(decoded))
            continue;
        // Relative to the open folder: no walk down the whole path for each name.
        struct stat st;
        if (fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QByteArray path = folder + '/' + QByteArray(name.data(), qsizetype(name.size()));
        if (S_ISDIR(st.st_mode))
            folders.emplace_back(path, prefix + decoded + u'/');
        else if (S_ISREG(st.st_mode) && st.st_size <= NoteFiles::maxBytes && isNoteName(decoded))
            out.push_back({prefix + decoded, path, stampOf(st)});
    }
    dir.reset();
    for (const auto& [path, inner] : folders)
        walk(path, inner, out);
}


} // namespace

namespace NoteFiles {

std::vector<Entry> list(const QString& folder)
{
    std::vector<Entry> out;
    walk(QFile::encodeName(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())), QString(), out);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return lessByCodePoints(a.note, b.note); });
    return out;
}

std::optional<Contents> read(const QByteArray& path)
{
    // Not blocking: a file swapped for a FIFO after listing must not hang the reader.
    const FileDescriptor file(open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes)
        return std::nullopt;
    const std::optional<QByteArray> bytes = RegularFile::readAll(file, maxBytes);
    if (!bytes || !Unicode::isValidUtf8(std::string_view(bytes->constData(), size_t(bytes->size()))))
        return std::nullopt;
    return Contents{QString::fromUtf8(*bytes), stampOf(st)};
}

bool lessByCodePoints(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y)
            continue;
        // Surrogates (U+D800 to U+DFFF) stand for code points above every other unit.
        const auto rank = [](char16_t u) { return u >= 0xD800 && u <= 0xDFFF ? uint32_t(u) + 0x10000 : uint32_t(u); };
        return rank(x) < rank(y);
    }
    return a.size() < b.size();
}

} // namespace NoteFiles
