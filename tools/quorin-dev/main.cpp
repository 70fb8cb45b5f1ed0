// quorin-dev: the developer's tool for driving the core from a terminal.
#include "Command.h"
#include "base/QuorinError.h"

#include <QCoreApplication>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace {

// Registration objects in other source files fill this map before main starts, in no fixed order
// between files. A static inside the function is built on first use, so it exists for whichever
// comes first.
std::map<std::string, Command>& registry()
{
    static std::map<std::string, Command> commands;
    return commands;
}

void printUsage(std::FILE* to)
{
    std::fprintf(to, "usage: quorin-dev COMMAND [ARGS]\n\ncommands:\n");
    for (const auto& [name, command] : registry())
        std::fprintf(to, "  %s %s\n", name.c_str(), command.usage);
}

} // namespace

Command::Registration::Registration(Command command)
{
    // emplace keeps an existing entry, so a second command with the same name would be dropped
    // silently.
    registry().emplace(command.name, std::move(command));
}

void printError(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

void printOut(const QString& text)
{
    // Writing by size keeps any zero character in the text; the flush lets streamed pieces appear
    // at once.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void appendJsonNumber(std::string& out, float value)
{
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char number[32];
    std::snprintf(number, sizeof number, "%.9g", double(value));
    out += number;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("help")) {
        printUsage(stdout);
        return 0;
    }
    const std::string name = args.takeFirst().toStdString();
    const auto found = registry().find(name);
    if (found == registry().end()) {
        std::fprintf(stderr, "quorin-dev: unknown command %s\n\n", name.c_str());
        printUsage(stderr);
        return 2;
    }
    // Exit status 2 means a wrong command line and adds the command's usage; 1 means that the work
    // failed. Other statuses come from the command itself.
    try {
        return found->second.run(args);
    } catch (const UsageError& e) {
        printError(QStringLiteral("quorin-dev: ") + e.message);
        std::fprintf(stderr, "usage: quorin-dev %s %s\n", name.c_str(), found->second.usage);
        return 2;
    } catch (const QuorinError& e) {
        printError(e.description());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorin-dev: %s\n", e.what());
        return 1;
    }
}
