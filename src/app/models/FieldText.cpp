/*
 * Two indexes close in from both ends over spaces and tabs, so a text of only blanks comes back
 * empty.
 */
#include "models/FieldText.h"

namespace FieldText {

QString trimmedSpaces(QString text)
{
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace FieldText
