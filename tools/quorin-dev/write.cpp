// quorin-dev write DIR TASK: runs a writing task on standard input's UTF-8
// text with the model in DIR and prints the result.
#include "Command.h"
#include "assistant/Redor.h"
#include "assistant/WritingTask.h"
#include "base/Unicode.h"
#include "model/WeightFormat.h"

#include <iostream>
#include <iterator>
#include <string>

namespace {

// Maps the task name to a WritingTask, reads all of standard input, runs the task on a Redor
// engine and prints the result. An unknown name yields nullopt, which write() turns into a
// UsageError.
std::optional<WritingTask> taskNamed(const QString& name)
{
    if (name == QLatin1String("proofread"))
        return WritingTask::proofread();
    if (name == QLatin1String("punctuate"))
        return WritingTask::punctuate();
    if (name == QLatin1String("summarize"))
        return WritingTask::summarize();
    // Styles are tried before translation targets, so a name known to both would mean a rewrite.
    if (const auto style = WritingTask::styleFromRawValue(name))
        return WritingTask::rewrite(*style);
    if (const auto target = WritingTask::targetFromRawValue(name))
        return WritingTask::translate(*target);
    return std::nullopt;
}

int write(const QStringList& args)
{
    if (args.size() != 2)
        throw UsageError{QStringLiteral("expected a model folder and a task")};
    // Resolved before input is read and the engine is built, so a misspelt task fails at once.
    const auto task = taskNamed(args[1]);
    if (!task)
        throw UsageError{QStringLiteral("unknown task ") + args[1]};
    std::cin >> std::noskipws;
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    Redor engine(args[0], WeightFormats::configured());
    // The callback does nothing, because just the returned text is printed.
    const QString result = engine.perform(*task, Unicode::decodeUtf8(text), nullptr, [](const QString&) {});
    // A newline is added only where missing; an empty result prints a bare newline.
    printOut(result.endsWith(u'\n') ? result : result + u'\n');
    return 0;
}

const Command::Registration registration(
    {"write", "DIR TASK  (proofread, punctuate, summarize, shorter, clearer, formal, informal, easy, english, "
              "danish; text on standard input)",
     write});

} // namespace
