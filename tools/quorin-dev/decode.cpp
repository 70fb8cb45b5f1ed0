// quorin-dev decode DIR ID...: the text of the ids, written as it stands (no line break added).
#include "Command.h"
#include "model/Tokenizer.h"

#include <limits>
#include <vector>

namespace {

int decode(const QStringList& args)
{
    if (args.size() < 2)
        throw UsageError{QStringLiteral("expected a folder and at least one id")};
    std::vector<int32_t> ids;
    for (const QString& arg : args.mid(1)) {
        bool ok = false;
        const qlonglong id = arg.toLongLong(&ok);
        if (!ok || id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max())
            throw UsageError{QStringLiteral("not a token id: ") + arg};
        ids.push_back(int32_t(id));
    }
    const RedorTokenizer tokenizer(args.first());
    printOut(tokenizer.decode(ids));
    return 0;
}

const Command::Registration registration({"decode", "DIR ID...", decode});

} // namespace
