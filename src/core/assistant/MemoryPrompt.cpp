/*
 * Builds the text that carries memories to the model and recognises the chat message that creates
 * one. Both builders list memories through memoryLines(), one quoted line each, and differ in
 * placement: after the system prompt or before the question.
 */
#include "assistant/MemoryPrompt.h"

#include "base/Unicode.h"

namespace {

QString memoryLines(std::span<const Memory> memories)
{
    QStringList lines;
    for (const Memory& m : memories)
        lines << QStringLiteral("- \"") + m.text + u'"';
    return lines.join(u'\n');
}

} // namespace

namespace MemoryPrompt {

QString system(const QString& systemPrompt, std::span<const Memory> pinned)
{
    if (pinned.empty())
        return systemPrompt;
    return systemPrompt + QStringLiteral("\n\nDet har brugeren bedt dig altid huske (\"jeg\" betyder brugeren, ikke dig):\n") +
           memoryLines(pinned);
}

QString prompt(const QString& question, std::span<const Memory> memories)
{
    if (memories.empty())
        return question;
    return QStringLiteral("Det her har brugeren tidligere bedt dig huske (\"jeg\" betyder brugeren, ikke dig):\n") +
           memoryLines(memories) + QStringLiteral("\n\nBrugerens spørgsmål: ") + question;
}

std::optional<QString> rememberCommand(const QString& message)
{
    // The forms without a colon end in a space, so "husk attesten" is not taken for a command.
    static const QString prefixes[] = {
        QStringLiteral("husk at "),      QStringLiteral("husk, at "),  QStringLiteral("husk: "),    QStringLiteral("husk:"),
        QStringLiteral("remember that "), QStringLiteral("remember: "), QStringLiteral("remember:"),
    };
    // "Husk at jeg bor her" matches in lower case, loses its first 8 characters and becomes "Jeg
    // bor her."
    const QString lower = Unicode::toLower(message);
    for (const QString& prefix : prefixes) {
        if (!lower.startsWith(prefix))
            continue;
        // Cut from the message as typed, so the rest keeps its own case.
        const qsizetype cut = Unicode::leftCharacters(message, prefix.size()).size();
        const QString rest = message.sliced(cut).trimmed();
        // A bare command holds no fact; the search ends here without trying later prefixes.
        if (rest.isEmpty())
            return std::nullopt;
        // The first character may span several units and its capital may differ in length, so it
        // is replaced whole.
        const QStringView first = Unicode::leftCharacters(rest, 1);
        QString fact = first.toString().toUpper() + rest.sliced(first.size());
        if (!fact.endsWith(u'.') && !fact.endsWith(u'!') && !fact.endsWith(u'?'))
            fact += u'.';
        return fact;
    }
    return std::nullopt;
}

} // namespace MemoryPrompt
