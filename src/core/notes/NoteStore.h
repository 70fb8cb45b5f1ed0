#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <string>
#include <vector>

// One folder or note of the notes tree.
struct NoteNode {
    QString path;  // normalised
    bool isFolder = false;
    // A folder's own listing (possibly empty); none for a note.
    std::optional<std::vector<NoteNode>> children;

    const QString& id() const { return path; }
    // A folder's file name, or a note's without its extension.
    QString name() const;

    bool operator==(const NoteNode&) const = default;
};

size_t qHash(const NoteNode& node, size_t seed = 0);

// The notes folder: nested folders of .md, .markdown and .txt files. Every call
// works on the disk directly; nothing is cached. Items are never overwritten
// (creating, importing and moving take the first free name, renaming fails)
// and never deleted outright (they go to the Trash). Symbolic links below the
// root are neither listed nor followed. File system errors are QuorinError.
class NoteStore {
public:
    class Failure : public std::exception {
    public:
        enum class Kind { alreadyExists, emptyName, outsideRoot, intoItself };

        static Failure alreadyExists(const QString& name) { return Failure(Kind::alreadyExists, name); }
        static Failure emptyName() { return Failure(Kind::emptyName); }
        static Failure outsideRoot() { return Failure(Kind::outsideRoot); }
        static Failure intoItself() { return Failure(Kind::intoItself); }

        Kind kind() const { return kind_; }
        // The taken name, for alreadyExists.
        const QString& name() const { return name_; }
        QString description() const;
        const char* what() const noexcept override { return what_.c_str(); }

    private:
        explicit Failure(Kind kind, QString name = {});

        Kind kind_;
        QString name_;
        std::string what_;
    };

    explicit NoteStore(const QString& root);

    const QString& root() const { return root_; }
    // "md", "markdown", "txt", compared in lower case.
    static const QStringList& noteExtensions();
    // Notes in the data folder.
    static QString defaultRoot();

    // Creates the root and its missing parents; an existing folder is fine.
    void ensureRoot() const;
    // Folders first, then notes, each ordered by name. Never fails: an
    // unreadable folder lists as empty.
    std::vector<NoteNode> tree() const;

    // The file as UTF-8, with U+FFFD for bad bytes. Regular files only.
    QString read(const QString& note) const;
    // Replaces the file whole.
    void write(const QString& text, const QString& note) const;

    // An empty .md file named after the title; no folder means the root.
    QString createNote(const std::optional<QString>& folder, const QString& title) const;
    QString createFolder(const std::optional<QString>& folder, const QString& name) const;
    // Copies a file from anywhere; a note appears whole or not at all.
    QString importFile(const QString& source, const std::optional<QString>& folder) const;
    // Keeps a note's extension; fails with alreadyExists instead of choosing a name.
    QString rename(const QString& item, const QString& newName) const;
    // The root itself or anything below it, by plain text.
    bool contains(const QString& path) const;
    QString move(const QString& item, const std::optional<QString>& folder) const;
    // To the Trash.
    void remove(const QString& item) const;

    // Absolute, with "." and ".." resolved and no trailing "/" ("/" stays).
    static QString normalized(const QString& path);
    // "/", ":" and "\" become "-"; trimmed; leading dots removed. Throws emptyName.
    static QString sanitized(const QString& name);

private:
    std::vector<NoteNode> children(const QString& folder) const;
    QString insideFolder(const std::optional<QString>& folder) const;
    QString insideItem(const QString& item) const;

    QString root_;
};
