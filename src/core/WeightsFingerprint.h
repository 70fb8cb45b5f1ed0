#pragma once

#include <QString>

// A fast name for a weight file: 64-bit FNV-1a over its size and sixteen
// 4 KiB samples of its content, in lower-case hexadecimal without leading
// zeros. Never fails: a file that cannot be opened gives "unknown".
QString weightsFingerprint(const QString& path);
