#pragma once

#include <QString>

// Where Quorin keeps its files, by the XDG base directory rules.
namespace AppFolders {

// $XDG_DATA_HOME/Quorin, or ~/.local/share/Quorin: models, memories,
// conversations, feedback.
QString dataDirectory();
// Creates the data folder (mode 0700) when it is missing and returns it;
// throws std::filesystem::filesystem_error.
QString makeDataDirectory();
// $XDG_CACHE_HOME/Quorin, or ~/.cache/Quorin: what can be rebuilt.
QString cacheDirectory();

} // namespace AppFolders
