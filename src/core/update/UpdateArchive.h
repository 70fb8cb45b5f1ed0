#pragma once

#include <QString>
#include <cstdint>

// Unpacks a release archive, which holds one folder "Quorin/", as untrusted
// input: only plain files and folders inside "Quorin/", each name once, no
// links, at most maxEntries entries and maxBytes unpacked.
namespace UpdateArchive {

inline constexpr int64_t maxEntries = 20'000;
inline constexpr int64_t maxBytes = int64_t(2) << 30;

// Unpacks the archive into folder, which must exist and be empty. Files get
// mode 0755 when the archive gives them any exec bit, else 0644; folders 0755.
// Throws UpdateFailure for an archive that breaks a rule or is damaged, and
// QuorinError::fileUnwritable when a file cannot be made.
void unpack(const QString& archive, const QString& folder);

} // namespace UpdateArchive
