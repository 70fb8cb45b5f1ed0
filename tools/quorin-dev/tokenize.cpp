// quorin-dev tokenize DIR: the ids of standard input's UTF-8 text as one JSON array.
#include "Command.h"
#include "model/Tokenizer.h"

#include <iostream>
#include <iterator>
#include <string>

namespace {

// Encodes the whole input in one call and joins the ids by hand.
int tokenize(const QStringList& args)
{
    if (args.size() != 1)
        throw UsageError{QStringLiteral("expected one folder")};
    const RedorTokenizer tokenizer(args.first());
    std::cin >> std::noskipws;
    // Stream buffer iterators take characters unformatted, so spaces and newlines reach the
    // tokenizer too.
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::string out = "[";
    for (const int32_t id : tokenizer.encode(std::string_view(text))) {
        // A length of 1 means just the bracket, so no comma; no ids gives [].
        if (out.size() > 1)
            out += ',';
        out += std::to_string(id);
    }
    out += "]\n";
    printOut(QString::fromStdString(out));
    return 0;
}

const Command::Registration registration({"tokenize", "DIR  (UTF-8 text on standard input)", tokenize});

} // namespace
