#pragma once

#include <QString>

// Creates a folder and any missing parents. Folders made here get mode 0700,
// since the memories, conversations and feedback hold personal text; existing
// ones are left as they are. Throws QuorinError::fileUnwritable.
void makePrivateFolder(const QString& path);
// The same for folders that are the user's own to share or sync, such as the
// notes: they get the mode the umask gives, as any program's would.
void makeFolder(const QString& path);
