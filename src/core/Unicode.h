#pragma once

#include <QString>
#include <string_view>

// Text helpers that the whole core shares.
namespace Unicode {

// Decodes UTF-8, giving one U+FFFD for each maximal ill-formed subpart
// (QString::fromUtf8 gives one per byte).
QString decodeUtf8(std::string_view bytes);

} // namespace Unicode
