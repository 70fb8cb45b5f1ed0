/*
 * Joins two strings by testing the last character of the first; empty text returns early, since
 * constLast() needs a non-empty list.
 */
#include "models/DictationText.h"

#include "base/Unicode.h"

QString appendingDictation(const QString& text, const QString& dictated)
{
    if (text.isEmpty())
        return dictated;
    const QStringView last = Unicode::characters(text).constLast();
    if (Unicode::isWhiteSpace(last))
        return text + dictated;
    return text + u' ' + dictated;
}
