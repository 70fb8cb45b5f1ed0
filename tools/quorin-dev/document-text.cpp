// quorin-dev document-text FILE: the core document reader's text of a txt,
// md, markdown, text, docx or odt file, in UTF-8.
#include "Command.h"
#include "notes/DocumentReader.h"

namespace {

int documentText(const QStringList& args)
{
    if (args.size() != 1)
        throw UsageError{QStringLiteral("expected one file")};
    try {
        printOut(DocumentReader::text(args.first()) + u'\n');
    } catch (const DocumentReader::Failure& f) {
        printFailure(f.code(), f.description());
        return 1;
    }
    return 0;
}

const Command::Registration registration({"document-text", "FILE", documentText});

} // namespace
