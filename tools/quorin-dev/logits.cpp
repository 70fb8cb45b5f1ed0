// quorin-dev logits DIR [--prefix] ID...: the last row's logits of the ids run
// from an empty cache, as one JSON array on one line.
#include "Command.h"
#include "model/HrmTextModel.h"

#include <string>

namespace {

int logits(const QStringList& args)
{
    QString dir;
    bool prefix = false;
    std::vector<int32_t> ids;
    for (const QString& arg : args) {
        if (arg == QLatin1String("--prefix")) {
            prefix = true;
        } else if (dir.isEmpty()) {
            dir = arg;
        } else {
            bool ok = false;
            const int id = arg.toInt(&ok);
            if (!ok)
                throw UsageError{QStringLiteral("not a token id: ") + arg};
            ids.push_back(id);
        }
    }
    if (dir.isEmpty() || ids.empty())
        throw UsageError{QStringLiteral("expected a model folder and at least one id")};
    HrmTextModel model(dir);
    const std::vector<float> values = model.forward(ids, prefix);
    std::string out = "[";
    for (float value : values) {
        if (out.size() > 1)
            out += ',';
        appendJsonNumber(out, value);
    }
    out += "]\n";
    printOut(QString::fromStdString(out));
    return 0;
}

const Command::Registration registration({"logits", "DIR [--prefix] ID...", logits});

} // namespace
