/*
 * Turns a conversation into token ids for the model to continue. The constructor looks up the turn
 * markers once; tokens() then trims each text, takes hidden spans out of earlier answers, and
 * wraps role and text in those markers, oldest exchange first.
 */
#include "model/ChatTemplate.h"

#include "base/QuorinError.h"
#include "model/Tokenizer.h"

namespace {

bool isJinjaWhitespace(char16_t c)
{
    // The set Python's str.strip() removes, including 0x1C to 0x1F, which QString::trimmed()
    // leaves in place.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

ChatTemplate::ChatTemplate(std::shared_ptr<const RedorTokenizer> tokenizer, int32_t bos)
    : tokenizer_(std::move(tokenizer))
    , bos_(bos)
{
    const auto open = tokenizer_->id(u"<|turn>");
    const auto close = tokenizer_->id(u"<turn|>");
    if (!open || !close)
        throw QuorinError::badTokenizer(QStringLiteral("no <|turn> / <turn|> tokens; is this DAD-Uviva?"));
    turnOpen_ = *open;
    turnClose_ = *close;
}

QString ChatTemplate::trimmed(QStringView text)
{
    // Every character of the set lies in the Basic Multilingual Plane, so
    // looking at UTF-16 units never splits a surrogate pair.
    qsizetype begin = 0, end = text.size();
    while (begin < end && isJinjaWhitespace(text[begin].unicode()))
        ++begin;
    while (end > begin && isJinjaWhitespace(text[end - 1].unicode()))
        --end;
    return text.mid(begin, end - begin).toString();
}

// Splits at the closing markers and keeps what stands before an opening one in each part, so an
// opening marker, "a", a closing marker and "Hi" give "Hi". A span left unclosed is dropped up to
// the end of the answer.
QString ChatTemplate::visibleAnswer(const QString& answer)
{
    QString visible;
    for (const QString& part : answer.split(QStringLiteral("<channel|>"))) {
        const qsizetype open = part.indexOf(QStringLiteral("<|channel>"));
        visible += open < 0 ? part : part.left(open);
    }
    return visible;
}

std::vector<int32_t> ChatTemplate::tokens(const QString& system, const std::vector<ChatTurn>& history,
                                          const QString& message) const
{
    const std::vector<int32_t> newline = tokenizer_->encode(u"\n");
    std::vector<int32_t> ids{bos_};
    auto turn = [&](const QString& role, const QString& text) {
        ids.push_back(turnOpen_);
        const std::vector<int32_t> piece = tokenizer_->encode(role + u'\n' + text);
        ids.insert(ids.end(), piece.begin(), piece.end());
        ids.push_back(turnClose_);
        ids.insert(ids.end(), newline.begin(), newline.end());
    };
    const QString systemText = trimmed(system);
    // Only the system turn is left out when blank; an empty user or model text still gets its
    // turn.
    if (!systemText.isEmpty())
        turn(QStringLiteral("system"), systemText);
    for (const ChatTurn& exchange : history) {
        turn(QStringLiteral("user"), trimmed(exchange.user));
        // Trimmed after the spans are cut, since cutting can expose white space at the ends.
        turn(QStringLiteral("model"), trimmed(visibleAnswer(exchange.assistant)));
    }
    turn(QStringLiteral("user"), trimmed(message));
    // This last turn gets no closing marker, so the model continues inside it.
    ids.push_back(turnOpen_);
    const std::vector<int32_t> model = tokenizer_->encode(u"model\n");
    ids.insert(ids.end(), model.begin(), model.end());
    return ids;
}
