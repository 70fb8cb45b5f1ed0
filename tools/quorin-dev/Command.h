#pragma once

#include <QStringList>
#include <functional>
#include <string>

// A quorin-dev command. Each command file registers one with a static
// Command::Registration so that main() needs no list of them.
struct Command {
    const char* name;
    const char* usage; // arguments after the name, for the usage text
    std::function<int(const QStringList& args)> run;

    struct Registration {
        explicit Registration(Command command);
    };
};

// Thrown for wrong arguments; main() prints the message and the command's usage.
struct UsageError {
    QString message;
};

// Prints a line to standard error.
void printError(const QString& text);
// Writes UTF-8 text to standard output as it stands.
void printOut(const QString& text);
// Appends a float as JSON: nine significant digits, which give it back
// exactly, and null for what JSON cannot hold (NaN, infinities).
void appendJsonNumber(std::string& out, float value);
