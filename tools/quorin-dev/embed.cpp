// quorin-dev embed DIR TEXT: prints the text's unit embedding as one JSON array.
#include "Command.h"
#include "assistant/Redor.h"
#include "model/WeightFormat.h"

#include <cstdio>

namespace {

// Builds the JSON by hand to control the digits of each number; an empty vector would give [].
int embed(const QStringList& args)
{
    if (args.size() != 2)
        throw UsageError{QStringLiteral("expected a model folder and a text")};
    Redor engine(args[0], WeightFormats::configured());
    const std::vector<float> vector = engine.embed(args[1], Redor::defaultEmbedding);
    QString line = QStringLiteral("[");
    char number[32];
    for (size_t i = 0; i < vector.size(); ++i) {
        // Nine significant digits are enough to read the same float back. The comma belongs to the
        // format of later elements, so 0.5 and -0.25 give [0.5,-0.25].
        std::snprintf(number, sizeof number, i ? ",%.9g" : "%.9g", double(vector[i]));
        line += QLatin1String(number);
    }
    printOut(line + QStringLiteral("]\n"));
    return 0;
}

const Command::Registration registration({"embed", "DIR TEXT", embed});

} // namespace
