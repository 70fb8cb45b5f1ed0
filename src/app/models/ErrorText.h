#pragma once

#include <QString>
#include <exception>

// An error as the user reads it: a QuorinError by its description, anything
// else by the system's message.
QString errorText(const std::exception& error);
