// quorin-dev download [--speech]: fetches the language model (or the speech
// model) into its download folder, showing progress on one line of standard error.
#include "Command.h"
#include "model/ModelStore.h"

#include <cstdio>
#include <string>

namespace {

class ProgressLine {
public:
    void show(const ModelStore::Progress& p)
    {
        const std::string file = p.file.toStdString();
        char text[256];
        if (p.expected > 0)
            std::snprintf(text, sizeof text, "%s  %3.0f%%  %.2f GB of %.2f GB", file.c_str(), p.fraction() * 100,
                double(p.received) / 1e9, double(p.expected) / 1e9);
        else
            std::snprintf(text, sizeof text, "%s  %.2f GB", file.c_str(), double(p.received) / 1e9);
        const int length = int(std::string_view(text).size());
        // Spaces wipe what a longer previous line left behind.
        std::fprintf(stderr, "\r%s%*s", text, std::max(0, shown_ - length), "");
        std::fflush(stderr);
        shown_ = length;
    }
    ~ProgressLine()
    {
        if (shown_ > 0)
            std::fputc('\n', stderr);
    }

private:
    int shown_ = 0;
};

int run(const QStringList& args)
{
    bool speech = false;
    for (const QString& arg : args) {
        if (arg == QLatin1String("--speech"))
            speech = true;
        else
            throw UsageError{QStringLiteral("unknown argument ") + arg};
    }
    ProgressLine line; // ends its line before main() prints an error
    const auto show = [&](const ModelStore::Progress& p) { line.show(p); };
    if (speech)
        SpeechModelStore::download(SpeechModelStore::downloadDirectory(), show);
    else
        ModelStore::download(ModelStore::downloadDirectory(), show);
    return 0;
}

const Command::Registration registration({"download", "[--speech]", run});

} // namespace
