#pragma once

#include <QString>
#include <string_view>

// Text helpers that the whole core shares.
namespace Unicode {

// Decodes UTF-8, giving one U+FFFD for each maximal ill-formed subpart
// (QString::fromUtf8 gives one per byte).
QString decodeUtf8(std::string_view bytes);

// Reads the scalar value that starts at `at` and moves `at` past it. A maximal
// ill-formed subpart gives U+FFFD and is passed over whole, as decodeUtf8 does.
// `at` must lie before the end.
char32_t nextScalar(std::string_view bytes, size_t& at);

} // namespace Unicode
