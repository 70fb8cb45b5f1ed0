/*
 * Picks the message by the exception's dynamic type, with what() as the fallback. A file system
 * error gives its first path and the error code's message.
 */
#include "models/ErrorText.h"

#include "base/QuorinError.h"

#include <filesystem>

QString errorText(const std::exception& error)
{
    if (const auto* quorin = dynamic_cast<const QuorinError*>(&error))
        return quorin->description();
    if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
        return QString::fromStdString(fs->path1().string()) + QStringLiteral(": ")
            + QString::fromLocal8Bit(fs->code().message().c_str());
    return QString::fromLocal8Bit(error.what());
}
