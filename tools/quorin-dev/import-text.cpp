// quorin-dev import-text FILE: the text the application imports from a document
// (pdf, doc, docx, odt, rtf, rtfd, html, htm, txt, md, markdown), in UTF-8.
#include "Command.h"
#include "notes/DocumentText.h"

namespace {

int importText(const QStringList& args)
{
    if (args.size() != 1)
        throw UsageError{QStringLiteral("expected one file")};
    try {
        printOut(DocumentText::text(args.first()) + u'\n');
    } catch (const DocumentText::Failure& f) {
        printFailure(f.code(), f.description());
        return 1;
    }
    return 0;
}

const Command::Registration registration({"import-text", "FILE", importText});

} // namespace
