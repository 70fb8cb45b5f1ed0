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

std::optional<QString> Redor::summaryStep(const QString& text, int64_t maxTokens) const
{
    // As the reply measures it: room for the whole summary, and never within
    // 16 positions of the end.
    const int64_t limit = contextLimit();
    const int64_t room = std::min(limit - answerReserve(maxTokens), limit - 17);
    const auto length = [&](const QString& candidate) {
        return int64_t(template_->tokens(kSummarySystem, {}, kSummaryInstruction + candidate).size());
    };
    int64_t tokens = length(text);
    if (tokens <= room)
        return text;
    // One long exchange, or a small window: the text keeps its beginning and
    // its end, as clip() does, until the prompt fits.
    const QList<qsizetype> bounds = Unicode::characterBoundaries(text);
    const qsizetype count = bounds.size() - 1;
    const int64_t base = length(QStringLiteral(" […] "));
    if (base > room)
        return std::nullopt;
    qsizetype keep = count;
    while (true) {
        const double share = double(room - base) / double(std::max<int64_t>(tokens - base, 1));
        keep = std::min(keep - 1, qsizetype(double(keep) * std::min(share, 0.95)));
        if (keep == 0)
            break;
        const qsizetype head = keep * 3 / 8;
        const QString clipped = text.left(bounds[head]) + QStringLiteral(" […] ") + text.mid(bounds[count - (keep - head)]);
        tokens = length(clipped);
        if (tokens <= room)
            return clipped;
    }
    return std::nullopt;
}

std::optional<QString> Redor::summarize(const QString& previous, std::span<const ChatTurn> turns, const StopFlag* stop)
{
    QString text = transcript(turns);
    if (!previous.isEmpty())
        text = QStringLiteral("Tidligere i samtalen: ") + previous + QStringLiteral("\n\n") + text;
    GenerationSettings settings;
    settings.temperature = 0;
    settings.maxTokens = 250;
    const std::optional<QString> fitted = summaryStep(text, settings.maxTokens);
    if (!fitted)
        return std::nullopt;
    const Reply answer = reply(kSummarySystem, {}, kSummaryInstruction + *fitted, settings, stop, std::nullopt,
                               [](const QString&) {});
    return answer.text.trimmed();
}

std::optional<ChatSummary> Redor::fitting(const QString& system, const std::vector<ChatTurn>& history,
                                          const QString& message, const std::optional<ChatSummary>& summary,
                                          int64_t maxTokens, const StopFlag* stop,
                                          const std::function<void()>& starting)
{
    return withinWindow(system, message, covering(system, history, message, summary, maxTokens, stop, starting),
                        maxTokens);
}

// A summary is written by the model and can read back as many more tokens
// than it was generated with: cut at its end, it leaves room in the window
// for the system text, the message and the answer, as the reply needs.
std::optional<ChatSummary> Redor::withinWindow(const QString& system, const QString& message,
                                               std::optional<ChatSummary> summary, int64_t maxTokens) const
{
    if (!summary || summary->text.isEmpty())
        return summary;
    const int64_t limit = contextLimit();
    const int64_t room = std::min(limit - answerReserve(maxTokens), limit - 17);
    const QString text = summary->text;
    const QList<qsizetype> bounds = Unicode::characterBoundaries(text);
    const auto fits = [&](qsizetype characters) {
        const QString kept = characters == qsizetype(bounds.size() - 1) ? text : text.left(bounds[characters]) + u'…';
        return int64_t(template_->tokens(Redor::system(system, ChatSummary{kept, 0}), {}, message).size()) <= room;
    };
    if (fits(bounds.size() - 1))
        return summary;
    // Without room even for the system text and the message, the reply says
    // which is too long; the summary stays whole for a shorter message.
    if (!fits(0))
        return summary;
    qsizetype low = 0, high = bounds.size() - 2;
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (fits(middle))
            low = middle;
        else
            high = middle - 1;
    }
    summary->text = text.left(bounds[low]) + u'…';
    return summary;
}

std::optional<ChatSummary> Redor::covering(const QString& system, const std::vector<ChatTurn>& history,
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
        const std::optional<QString> next = summarize(text, all.subspan(size_t(start), size_t(end - start)), stop);
        // Not even the instruction fits the window: the reply leaves out the
        // oldest turns instead.
        if (!next)
            return summary;
        text = *next;
        if (end >= cut)
            return ChatSummary{text, int(cut)};
        start = end;
    }
}
