#pragma once

#include "notes/DocumentReader.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <string>

// Plain, tidy text from the documents a user brings in as notes or as text to
// work on: PDF, Word (.docx, and .doc when LibreOffice is installed), Rich
// Text (.rtf, .rtfd), OpenDocument, web pages, plain text and Markdown. Read
// on this computer only; nothing is fetched. Stateless: callers run it off
// the GUI thread.
namespace DocumentText {

class Failure : public std::exception {
public:
    using Kind = DocumentReader::Failure::Kind;

    static Failure unreadable(const QString& name);
    static Failure empty(const QString& name);
    static Failure unsupported(const QString& name);
    // An unsupported .doc: LibreOffice is not installed.
    static Failure needsLibreOffice(const QString& name);

    Kind kind() const { return kind_; }
    // The file's last path component.
    const QString& name() const { return name_; }
    // "unreadable", "empty" or "unsupported": fixed, for machines.
    const char* code() const { return DocumentReader::Failure::code(kind_); }
    // The message in the interface language when the application has loaded
    // its catalogue (context "DocumentText"), else in English.
    QString description() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    Failure(Kind kind, QString name, const char* message);

    Kind kind_;
    QString name_;
    const char* message_; // the catalogue's English key, with %1 for the name
    std::string what_;
};

// The accepted extensions, in lower case.
const QStringList& extensions();

// The tidied text of the document at path, never empty. The kind comes from
// the extension in lower case. Throws Failure.
QString text(const QString& path);

} // namespace DocumentText
