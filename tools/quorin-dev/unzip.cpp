// quorin-dev unzip ARCHIVE NAME: the entry's bytes on standard output, read
// by the core's own ZIP reader and inflater.
#include "Command.h"
#include "base/QuorinError.h"
#include "notes/ZipArchive.h"

namespace {

// Reads one archive entry into memory and writes it out, turning three kinds of exception into a
// printed failure and exit status 1. Errors from the archive itself carry a kind, which describe()
// puts into words with the archive and entry names. Wrong argument counts leave as UsageError
// instead.
QString describe(const ZipArchive::Failure& failure, const QString& archive, const QString& name)
{
    using Kind = ZipArchive::Failure::Kind;
    switch (failure.kind()) {
    case Kind::notZip:
        return archive + QStringLiteral(" is not a ZIP archive");
    case Kind::corrupt:
        return archive + QStringLiteral(" is damaged where ") + name + QStringLiteral(" lies");
    case Kind::missing:
        return archive + QStringLiteral(" has no entry ") + name;
    case Kind::unsupported:
        return name + QStringLiteral(" in ") + archive + QStringLiteral(" is compressed in a way that cannot be read");
    }
    // Reached for a kind outside the four cases, as the switch has no default.
    return {};
}

int unzip(const QStringList& args)
{
    if (args.size() != 2)
        throw UsageError{QStringLiteral("expected an archive and an entry name")};
    const QString& archive = args[0];
    const QString& name = args[1];
    QByteArray bytes;
    try {
        // The entry is complete before the first byte is written, so a failed read puts no partial
        // data on standard output.
        bytes = ZipArchive::open(archive).read(name);
    } catch (const QuorinError& e) {
        printFailure("unreadable", e.description());
        return 1;
    } catch (const ZipArchive::Failure& f) {
        printFailure(f.code(), describe(f, archive, name));
        return 1;
    } catch (const Inflate::Failure&) {
        printFailure("corrupt", name + QStringLiteral(" in ") + archive + QStringLiteral(" does not inflate"));
        return 1;
    }
    // A failed write also ends in status 1.
    return writeOut(bytes) ? 0 : 1;
}

const Command::Registration registration({"unzip", "ARCHIVE NAME", unzip});

} // namespace
