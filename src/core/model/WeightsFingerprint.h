#pragma once

#include <QString>

// Names a weight file cheaply: FNV-1a over its size and sixteen 4 KiB samples,
// as lower-case hex without leading zeros, or "unknown" when it cannot be opened.
QString weightsFingerprint(const QString& path);
