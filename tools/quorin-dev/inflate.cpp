// quorin-dev inflate: raw DEFLATE from standard input, decoded by the core's
// own inflater, to standard output.
#include "Command.h"
#include "notes/Inflate.h"

#include <QFile>

namespace {

// Holds the whole result before writing, so a stream that fails to decode leaves standard output
// empty.
int inflate(const QStringList& args)
{
    if (!args.isEmpty())
        throw UsageError{QStringLiteral("takes no arguments")};
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        printFailure("unreadable", QStringLiteral("standard input cannot be read"));
        return 1;
    }
    const QByteArray compressed = in.readAll();
    // readAll returns whatever it got before an error, so without this test a broken read would be
    // decoded as if it were the full input.
    if (in.error() != QFileDevice::NoError) {
        printFailure("unreadable", QStringLiteral("standard input cannot be read: ") + in.errorString());
        return 1;
    }
    QByteArray bytes;
    try {
        bytes = Inflate::decompress(compressed, 0);
    } catch (const Inflate::Failure&) {
        // The shift turns bytes into MiB: 1048576 >> 20 is 1.
        printFailure("corrupt", QStringLiteral("standard input is not a DEFLATE stream that inflates within %1 MiB")
                                    .arg(Inflate::defaultCap >> 20));
        return 1;
    }
    // A failed write must reach the exit status.
    return writeOut(bytes) ? 0 : 1;
}

const Command::Registration registration({"inflate", " (raw DEFLATE on standard input)", inflate});

} // namespace
