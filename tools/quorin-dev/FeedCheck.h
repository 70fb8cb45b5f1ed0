#pragma once

#include "update/UpdateCheck.h"

#include <QStringList>
#include <QUrl>

// What update-check and update-stage share: the feed argument and a check
// run to its end on this thread.
QUrl feedArgument(const QString& text);
// The newer release, or nothing when the running version is current.
// Throws UpdateFailure with the check's failure text.
std::optional<UpdateCheck::Release> newerRelease(const QUrl& feed);
