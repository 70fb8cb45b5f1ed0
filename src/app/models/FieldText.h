#pragma once

#include <QString>

namespace FieldText {

// Spaces and tabs removed at both ends, as a one-line field is read; line
// breaks stay (a name or query made of them is not empty).
QString trimmedSpaces(QString text);

} // namespace FieldText
