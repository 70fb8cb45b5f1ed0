#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTimeZone>

// The assistant's default system prompt, and today's date added to whatever
// prompt the user has so that the model can answer questions about the date.
namespace SystemPrompt {

inline constexpr QStringView standard =
    u"Du er en hjælpsom dansk assistent. Svar kort og præcist. Hvis du ikke ved noget, så sig det ærligt.";

// "tirsdag den 4. marts 2025": the calendar day of date in timeZone, in
// Danish. An invalid time zone counts as UTC; an invalid date gives "".
QString danishDate(const QDateTime& date, const QTimeZone& timeZone);

// The trimmed prompt, one space and "I dag er det <date>."; the date line
// alone when the prompt is blank; the prompt alone when date is invalid.
QString withDate(QStringView prompt, const QDateTime& date, const QTimeZone& timeZone);

} // namespace SystemPrompt
