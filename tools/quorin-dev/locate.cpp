// quorin-dev locate: the folder the language model would be loaded from.
#include "Command.h"
#include "model/ModelStore.h"

namespace {

int run(const QStringList& args)
{
    if (!args.isEmpty())
        throw UsageError{QStringLiteral("locate takes no arguments")};
    const std::optional<QString> folder = ModelStore::locate();
    if (!folder)
        return 1;
    printOut(*folder + u'\n');
    return 0;
}

const Command::Registration registration({"locate", "", run});

} // namespace
