// The engine's side of rolling summaries: when a conversation no longer fits
// comfortably, its oldest exchanges are summarised by the model itself.
#include "assistant/ChatSummary.h"

#include "assistant/Redor.h"
#include "base/StopFlag.h"
#include "base/Unicode.h"
#include "model/Tokenizer.h"

namespace {

const QString kSummaryHeader = QStringLiteral("Resumé af samtalen indtil nu (de ældste beskeder er ikke med her):");

const QString kSummarySystem = QStringLiteral(
    "Du skriver korte, præcise resuméer af samtaler på dansk. Du svarer kun med resuméet, uden indledning, og "
    "tilføjer ikke oplysninger, der ikke står i samtalen.");

const QString kSummaryInstruction = QStringLiteral(
    "Skriv et kort resumé af denne samtale mellem en bruger og Redor. Begynd med alt, hvad brugeren har fortalt om "
    "sig selv (familie, arbejde, helbred, ting, datoer), skrevet som \"Brugeren …\". Skriv derefter kort, hvad "
    "samtalen ellers handlede om, med navne, tal og datoer:\n\n");

// A long text keeps its beginning and its end; the middle rarely matters to a summary.
QString clip(const QString& text)
{
    constexpr qsizetype kLimit = 900, kHead = 300, kTail = 500;
    const QString trimmed = text.trimmed();
    const QList<qsizetype> bounds = Unicode::characterBoundaries(trimmed);
    const qsizetype count = bounds.size() - 1;
    if (count <= kLimit)
        return trimmed;
    return trimmed.left(bounds[kHead]) + QStringLiteral(" […] ") + trimmed.mid(bounds[count - kTail]);
}

} // namespace

QString Redor::transcript(std::span<const ChatTurn> turns)
{
    QStringList blocks;
    for (const ChatTurn& turn : turns)
        blocks << QStringLiteral("Bruger: ") + clip(turn.user) + QStringLiteral("\nRedor: ") + clip(turn.assistant);
    return blocks.join(QStringLiteral("\n\n"));
}

QString Redor::system(const QString& prompt, const std::optional<ChatSummary>& summary)
{
    if (!summary || summary->text.isEmpty())
        return prompt;
    if (prompt.isEmpty())
        return kSummaryHeader + u'\n' + summary->text;
    return prompt + QStringLiteral("\n\n") + kSummaryHeader + u'\n' + summary->text;
}

QString Redor::summarize(const QString& previous, std::span<const ChatTurn> turns, const StopFlag* stop)
{
    QString text = transcript(turns);
    if (!previous.isEmpty())
        text = QStringLiteral("Tidligere i samtalen: ") + previous + QStringLiteral("\n\n") + text;
    GenerationSettings settings;
    settings.temperature = 0;
    settings.maxTokens = 250;
    const Reply answer = reply(kSummarySystem, {}, kSummaryInstruction + text, settings, stop, std::nullopt,
                               [](const QString&) {});
    return answer.text.trimmed();
}

std::optional<ChatSummary> Redor::fitting(const QString& system, const std::vector<ChatTurn>& history,
                                          const QString& message, const std::optional<ChatSummary>& summary,
                                          int64_t maxTokens, const StopFlag* stop,
                                          const std::function<void()>& starting)
{
    const int64_t limit = contextLimit();
    const int64_t reserve = answerReserve(maxTokens);
    const int64_t count = int64_t(history.size());
    const int64_t covered = summary ? std::clamp<int64_t>(summary->turns, 0, count) : 0;
    const std::span<const ChatTurn> all(history);
    auto length = [&](const QString& systemText, int64_t from) {
        return int64_t(template_->tokens(systemText, {all.begin() + from, all.end()}, message).size());
    };

    const int64_t prompt = length(Redor::system(system, summary), covered);
    if (prompt + reserve <= int64_t(0.9 * double(limit)) || covered >= count)
        return summary;

    // The cut: the first exchange that stays in the prompt.
    int64_t cut = count;
    if (covered + 1 < count) {
        const int64_t budget = int64_t(0.5 * double(limit)) - reserve - 250;
        for (int64_t candidate = covered + 1; candidate < count; ++candidate) {
            if (length(system, candidate) <= budget) {
                cut = candidate;
                break;
            }
        }
    }

    starting();
    QString text = summary ? summary->text : QString();
    // Each step takes as many exchanges as keep its transcript under a third
    // of the window, and at least one.
    for (int64_t start = covered;;) {
        if (stop && stop->isStopped())
            return summary;
        int64_t end = start + 1;
        while (end < cut
               && int64_t(tokenizer_->encode(transcript(all.subspan(size_t(start), size_t(end - start + 1)))).size())
                      < limit / 3)
            ++end;
        text = summarize(text, all.subspan(size_t(start), size_t(end - start)), stop);
        if (end >= cut)
            return ChatSummary{text, int(cut)};
        start = end;
    }
}
