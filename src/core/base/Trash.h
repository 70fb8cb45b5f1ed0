#pragma once

#include <QString>

// Moves a file or folder to the user's freedesktop Trash. Throws QuorinError::trash
// when it did not land in a Trash folder (QFile::moveToTrash can report success
// after dropping it into ./files of the working folder).
void moveToTrash(const QString& path);
