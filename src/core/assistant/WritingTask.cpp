/*
 * Turns a writing task and the user's text into model calls and joins the answers into one result.
 * Redor::perform drives it: the task gives a prompt, the text is split into parts, each text part
 * is sent with the same system text and examples, and the cleaned answer is appended while
 * separators are copied as they are. For corrections, the parts put together give back the input
 * exactly, which is what lets a stopped or strayed piece fall back to its own text. Parts are
 * handled strictly in order, since the result so far is the prefix of everything reported to the
 * caller.
 */
#include "assistant/WritingTask.h"

#include "assistant/Redor.h"
#include "assistant/SpeechText.h"
#include "assistant/TextDiff.h"
#include "base/StopFlag.h"
#include "base/Unicode.h"
#include "model/Tokenizer.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Shared by message(), which puts the piece between two of these, and clean(), which strips them
// when the model repeats them in its answer. A different marker must be changed for both at once,
// which this constant ensures.
const QString kTripleQuote = QStringLiteral("\"\"\"");

const QString kRewriteSystem = QStringLiteral(
    "Du er en dygtig dansk skribent. Du omskriver brugerens tekst som beskrevet og svarer kun med den omskrevne "
    "tekst, uden indledning eller forklaring. Du bevarer indholdet, navnene og afsenderen og tilføjer ikke nye "
    "oplysninger.");

// The example input that the shorter, clearer and formal rewrites share.
const QString kRewriteExample =
    QStringLiteral("hej Viggo. mødet i morgen er rykket til kl 14 fordi Lene er syg. kan du sige det til de andre? tak");

// The styles differ in instruction and example but share one system text, so the rules about
// keeping content and names hold for all of them. A new style needs a case here, an entry in
// allStyles() and a name in rawValue().
WritingTask::Prompt rewritePrompt(RewriteStyle style)
{
    switch (style) {
    case RewriteStyle::shorter:
        return {kRewriteSystem, QStringLiteral("Gør denne tekst kortere uden at miste vigtige oplysninger:"),
                {{kRewriteExample, QStringLiteral("Hej Viggo. Mødet i morgen er rykket til kl. 14, da Lene er syg. "
                                                  "Vil du give de andre besked? Tak.")}}};
    case RewriteStyle::clearer:
        return {kRewriteSystem, QStringLiteral("Gør denne tekst klarere og lettere at læse:"),
                {{kRewriteExample, QStringLiteral("Hej Viggo\n\nMødet i morgen er rykket til kl. 14, fordi Lene er "
                                                  "syg. Kan du give de andre besked?\n\nTak")}}};
    case RewriteStyle::formal:
        return {kRewriteSystem, QStringLiteral("Omskriv denne tekst, så den bliver mere formel og høflig:"),
                {{kRewriteExample,
                  QStringLiteral("Kære Viggo\n\nMødet i morgen er desværre rykket til kl. 14, da Lene er syg. Vil du "
                                 "være så venlig at give de øvrige deltagere besked?\n\nPå forhånd tak.")}}};
    case RewriteStyle::informal:
        return {kRewriteSystem, QStringLiteral("Omskriv denne tekst, så den bliver mere uformel og venlig:"),
                {{QStringLiteral("Kære Viggo. Mødet i morgen er rykket til kl. 14, da Lene er syg. Vil du venligst "
                                 "informere de øvrige deltagere? På forhånd tak."),
                  QStringLiteral("Hej Viggo! Mødet i morgen er rykket til kl. 14, fordi Lene er syg. Vil du sige det "
                                 "til de andre? Tak!")}}};
    case RewriteStyle::easy:
        return {kRewriteSystem,
                QStringLiteral("Skriv denne tekst om, så den er let at læse. Brug korte sætninger og almindelige ord, "
                               "og del lange sætninger op:"),
                {{QStringLiteral("Kære Viggo\n\nGrundet uforudsete omstændigheder er mødet i morgen udsat til kl. 14, "
                                 "hvorfor vi venligst beder dig informere de øvrige deltagere om ændringen.\n\nMed "
                                 "venlig hilsen\nLene"),
                  QStringLiteral("Kære Viggo\n\nMødet i morgen er flyttet. Det starter nu kl. 14. Der er sket noget, "
                                 "vi ikke havde regnet med. Vil du sige det til de andre?\n\nMed venlig hilsen\n"
                                 "Lene")}}};
    }
    // Reached only by a value outside the enumerators, since each case returns; the prompt is then
    // empty.
    return {};
}

WritingTask::Prompt translatePrompt(TranslationTarget target)
{
    const QString system =
        QStringLiteral("Du er oversætter. Du oversætter præcist og naturligt og svarer kun med oversættelsen.");
    // One sentence pair serves both directions: the target decides which half is the input and
    // which the answer, so the example always ends in the target language.
    const QString english = QStringLiteral("See you tomorrow.");
    const QString danish = QStringLiteral("Vi ses i morgen.");
    if (target == TranslationTarget::danish)
        return {system, QStringLiteral("Oversæt denne tekst til dansk:"), {{english, danish}}};
    return {system, QStringLiteral("Oversæt denne tekst til engelsk:"), {{danish, english}}};
}

WritingTask::Prompt proofreadPrompt()
{
    // Builds an example whose answer equals its input. These teach the model to leave correct text
    // alone, to repeat a question instead of answering it, and not to add a full stop to a
    // greeting or a closing line.
    const auto same = [](const char16_t* text) { return std::pair{QString::fromUtf16(text), QString::fromUtf16(text)}; };
    return {QStringLiteral("Du er korrekturlæser. Du retter stavefejl, grammatik og tegnsætning. Du svarer kun med "
                           "den rettede tekst og ændrer ikke ordvalg, indhold eller stil. Er teksten korrekt, "
                           "gentager du den uændret."),
            QStringLiteral("Ret denne tekst:"),
            {{QStringLiteral("jeg bor i aarhus med min familie"), QStringLiteral("Jeg bor i Aarhus med min familie.")},
             same(u"Hvor er du henne nu?"),
             same(u"Kære Birte"),
             {QStringLiteral("Vi har ikke nogle planer for weekenden"),
              QStringLiteral("Vi har ikke nogen planer for weekenden.")},
             same(u"Venlig hilsen")}};
}

WritingTask::Prompt summarizePrompt()
{
    // Without examples history() is empty, so the model sees just the system text and the message.
    return {QStringLiteral("Du skriver korte, præcise resuméer på dansk. Du svarer kun med resuméet, uden "
                           "indledning, og tilføjer ikke oplysninger, der ikke står i teksten."),
            QStringLiteral("Skriv et kort resumé af denne tekst:"),
            {}};
}

WritingTask::Prompt punctuatePrompt()
{
    // In each example the answer has the same words in the same order as the input and differs in
    // marks and capitals alone. New examples should keep to that, because they show the model what
    // it may change.
    return {QStringLiteral("Du sætter tegn i dikteret tale. Du tilføjer punktum, komma, spørgsmålstegn og store "
                           "bogstaver, hvor de hører til, og deler teksten i sætninger. Du ændrer, fjerner eller "
                           "tilføjer ingen ord og svarer kun med teksten."),
            QStringLiteral("Sæt tegn i denne dikterede tekst:"),
            {{QStringLiteral("hej mor jeg kommer lidt senere i dag fordi bussen er forsinket vi ses klokken seks"),
              QStringLiteral("Hej mor. Jeg kommer lidt senere i dag, fordi bussen er forsinket. Vi ses klokken seks.")},
             {QStringLiteral("Jeg tænkte på at vi måske kunne mødes på torsdag altså hvis det passer dig og så skal "
                             "vi lige snakke om budgettet"),
              QStringLiteral("Jeg tænkte på, at vi måske kunne mødes på torsdag, altså hvis det passer dig. Og så "
                             "skal vi lige snakke om budgettet.")},
             {QStringLiteral("kan du huske hvad lægen sagde om medicinen"),
              QStringLiteral("Kan du huske, hvad lægen sagde om medicinen?")}}};
}

// Spaces and tabs: the white space that may surround a line's text.
bool isBlank(QChar c)
{
    // The category covers the ordinary space and the no-break space, but not line feed or carriage
    // return, which are control characters. A stray carriage return inside a line therefore counts
    // as text.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool hasText(QStringView text)
{
    // False for an empty view as well as for one of blanks only.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return !isBlank(c); });
}

WritingPieces::Part textPart(QStringView text)
{
    // A stretch of blanks alone is marked as a separator, so perform() copies it through without
    // spending a model call on it.
    return {text.toString(), hasText(text)};
}

// Lines keep their text untouched; each line break is a separator of its own
// (a Windows line break with its carriage return).
std::vector<WritingPieces::Part> lines(const QString& text)
{
    // For "a\r\n\r\nb" the parts are "a", "\r\n", "\r\n" and "b": the empty line adds no part of
    // its own, and joining the parts gives the text back.
    std::vector<WritingPieces::Part> parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\n')
            continue;
        // The test i > start comes first so that text[i - 1] is never read before the current
        // line, nor at index -1 when the text opens with a line feed.
        const qsizetype end = i > start && text[i - 1] == u'\r' ? i - 1 : i;
        if (end > start)
            parts.push_back(textPart(QStringView(text).mid(start, end - start)));
        parts.push_back({text.mid(end, i + 1 - end), false});
        start = i + 1;
    }
    // The last line has no line feed to close it. A text that ends in a line break leaves nothing
    // here, so no empty part is added.
    if (start < text.size())
        parts.push_back(textPart(QStringView(text).mid(start)));
    return parts;
}

// Brackets and quotes that may open a word, as in "(f.eks. Bilag 2)".
bool isOpeningMark(QChar c)
{
    return QStringView(u"\"\u201E\u201C\u00AB([\u2018'").contains(c);
}

} // namespace

std::vector<ChatTurn> WritingTask::Prompt::history() const
{
    // The example inputs go through message(), so they have exactly the shape of the real request
    // that follows them.
    std::vector<ChatTurn> turns;
    for (const auto& [input, answer] : examples)
        turns.push_back({message(input), answer});
    return turns;
}

QString WritingTask::Prompt::message(const QString& piece) const
{
    return instruction + u'\n' + kTripleQuote + u'\n' + piece + u'\n' + kTripleQuote;
}

WritingTask WritingTask::rewrite(RewriteStyle style)
{
    // The constructor is private and this is the one factory for Kind::rewrite, so such a task
    // always has a style. prompt() relies on that when it dereferences style_ unchecked;
    // translate() gives the same guarantee for target_.
    WritingTask task(Kind::rewrite);
    task.style_ = style;
    return task;
}

WritingTask WritingTask::translate(TranslationTarget target)
{
    WritingTask task(Kind::translate);
    task.target_ = target;
    return task;
}

WritingTask::Prompt WritingTask::prompt() const
{
    switch (kind_) {
    case Kind::proofread:
        return proofreadPrompt();
    case Kind::rewrite:
        return rewritePrompt(*style_);
    case Kind::summarize:
        return summarizePrompt();
    case Kind::translate:
        return translatePrompt(*target_);
    case Kind::punctuate:
        return punctuatePrompt();
    }
    return {};
}

QString WritingTask::rawValue(RewriteStyle style)
{
    // Indexed by the enumerator's number, so the order must match the declaration of RewriteStyle:
    // formal is 2 and gives the third name. Inserting or reordering a style in one place only
    // would shift the names or read past the end.
    static const char16_t* const names[] = {u"shorter", u"clearer", u"formal", u"informal", u"easy"};
    return QString::fromUtf16(names[int(style)]);
}

QString WritingTask::rawValue(TranslationTarget target)
{
    return target == TranslationTarget::english ? QStringLiteral("english") : QStringLiteral("danish");
}

const std::vector<RewriteStyle>& WritingTask::allStyles()
{
    // styleFromRawValue() searches this list, so a style left out of it could be written as a name
    // but not read back.
    static const std::vector<RewriteStyle> all = {RewriteStyle::shorter, RewriteStyle::clearer, RewriteStyle::formal,
                                                  RewriteStyle::informal, RewriteStyle::easy};
    return all;
}

const std::vector<TranslationTarget>& WritingTask::allTargets()
{
    static const std::vector<TranslationTarget> all = {TranslationTarget::english, TranslationTarget::danish};
    return all;
}

std::optional<RewriteStyle> WritingTask::styleFromRawValue(QStringView text)
{
    // The comparison is exact, including case: "formal" gives a style, while "Formal" and an empty
    // text give none.
    for (RewriteStyle style : allStyles())
        if (text == rawValue(style))
            return style;
    return std::nullopt;
}

std::optional<TranslationTarget> WritingTask::targetFromRawValue(QStringView text)
{
    for (TranslationTarget target : allTargets())
        if (text == rawValue(target))
            return target;
    return std::nullopt;
}

size_t qHash(const WritingTask& task, size_t seed)
{
    // Hashes the same three values that operator== compares, so equal tasks get equal hashes, as
    // QSet and QHash require. Each step feeds the seed of the next.
    seed = qHashMulti(seed, int(task.kind()));
    if (task.style())
        seed = qHash(WritingTask::rawValue(*task.style()), seed);
    if (task.target())
        seed = qHash(WritingTask::rawValue(*task.target()), seed);
    return seed;
}

namespace WritingPieces {

const QSet<QString>& abbreviations()
{
    // Entries must be lower case, because splitSentences() lower-cases the word before looking it
    // up. Inner full stops stay, so "f.eks." is found as "f.eks".
    static const QSet<QString> set = {
        u"hr"_s,   u"fr"_s,  u"frk"_s,  u"dr"_s,  u"ca"_s,  u"bl.a"_s, u"f.eks"_s, u"fx"_s,   u"mht"_s, u"osv"_s,
        u"etc"_s,  u"jf"_s,  u"pga"_s,  u"evt"_s, u"kl"_s,  u"nr"_s,   u"st"_s,    u"tlf"_s,  u"vedr"_s, u"inkl"_s,
        u"ekskl"_s, u"mv"_s, u"m.v"_s, u"o.l"_s, u"dvs"_s, u"ifm"_s,  u"iflg"_s,  u"prof"_s,
    };
    return set;
}

std::vector<Part> split(const QString& text, const WritingTask& task)
{
    // Punctuation keeps whole lines because dictated text may have no marks to split at. The
    // default branch trims the text and drops its outer white space for good, which suits tasks
    // that are not corrections.
    switch (task.kind()) {
    case WritingTask::Kind::punctuate:
        return lines(text);
    case WritingTask::Kind::proofread: {
        std::vector<Part> parts;
        // Line breaks and blank lines already come as separators and are moved over as they are;
        // only lines with text are cut further, and their sentences take the line's place in
        // order.
        for (Part& line : lines(text)) {
            if (!line.isText) {
                parts.push_back(std::move(line));
                continue;
            }
            for (Part& sentence : splitSentences(line.text))
                parts.push_back(std::move(sentence));
        }
        return parts;
    }
    default: {
        const QString whole = text.trimmed();
        // No parts means that perform() makes no model call and returns an empty string.
        if (whole.isEmpty())
            return {};
        return {{whole, true}};
    }
    }
}

std::vector<Part> splitSentences(QStringView line)
{
    // Positions below count characters, not UTF-16 units, so no cut falls inside a character. The
    // bounds hold one entry more than there are characters, which makes slice(k, k + 1) valid for
    // every k below n.
    const QList<qsizetype> bounds = Unicode::characterBoundaries(line);
    const qsizetype n = bounds.size() - 1;
    const auto slice = [&](qsizetype from, qsizetype to) { return line.mid(bounds[from], bounds[to] - bounds[from]); };
    const auto isOneOf = [&](qsizetype at, QStringView set) {
        const QStringView c = slice(at, at + 1);
        return c.size() == 1 && set.contains(c[0]);
    };
    // The word that a full stop at `at` ends, from the last space on and
    // without any bracket or quote that opens it.
    const auto endsAbbreviation = [&](qsizetype start, qsizetype at) {
        // The walk back stops at start, so the word never reaches into a sentence already cut off.
        // In "(f.eks. Bilag 2)" it finds "(f.eks", drops the bracket and looks up "f.eks".
        qsizetype from = at;
        while (from > start && !isOneOf(from - 1, u" "))
            --from;
        QStringView word = slice(from, at);
        while (!word.isEmpty() && isOpeningMark(word.front()))
            word = word.mid(1);
        return abbreviations().contains(Unicode::toLower(word));
    };

    std::vector<Part> parts;
    qsizetype start = 0, i = 0;
    while (i < n) {
        if (!isOneOf(i, u".!?")) {
            ++i;
            continue;
        }
        // Takes in the rest of a run such as "?!" and any closing quote or bracket, so they stay
        // with the sentence they end.
        qsizetype j = i + 1;
        while (j < n && isOneOf(j, u".!?\")"))
            ++j;
        // Marks at the very end need no cut; the remainder is added after the loop.
        if (j >= n)
            break;
        qsizetype k = j;
        while (k < n && isOneOf(k, u" "))
            ++k;
        // A break needs at least one space and then a capital. "3.14" fails for want of a space
        // and "den 3. maj" for want of a capital, so both stay whole.
        bool breaks = k > j && k < n && Unicode::isUpperCase(slice(k, k + 1));
        if (breaks && isOneOf(i, u".") && endsAbbreviation(start, i))
            breaks = false;
        if (!breaks) {
            // Skips the whole run of marks but leaves start alone, so the sentence goes on
            // growing.
            i = j;
            continue;
        }
        parts.push_back(textPart(slice(start, j)));
        // The spaces become a part of their own, so the model never sees them and they come back
        // unchanged in number.
        parts.push_back({slice(j, k).toString(), false});
        start = i = k;
    }
    if (start < n)
        parts.push_back(textPart(slice(start, n)));
    return parts;
}

QString clean(const QString& answer, QStringView original)
{
    // The order matters: outer white space goes first so that the triple quotes stand at the very
    // ends, and it is trimmed again after them because message() puts line breaks inside the
    // quotes.
    QString text = answer.trimmed();
    if (text.startsWith(kTripleQuote))
        text.remove(0, kTripleQuote.size());
    if (text.endsWith(kTripleQuote))
        text.chop(kTripleQuote.size());
    text = text.trimmed();

    // A lead-in such as "Her er den rettede tekst:" on a line of its own.
    const qsizetype lineEnd = text.indexOf(u'\n');
    // Needs a line break, so a one-line answer is never mistaken for a lead-in. Both the opening
    // words and the closing colon must be there, which spares an ordinary first line.
    if (lineEnd >= 0) {
        const QString first = text.left(lineEnd);
        if (first.endsWith(u':') && Unicode::toLower(first).startsWith(u"her er"))
            text = text.mid(lineEnd + 1).trimmed();
    }

    // Measures the piece's own blanks at each end. The second loop stops at lead, so a piece of
    // blanks alone is counted once and not put back twice.
    qsizetype lead = 0;
    while (lead < original.size() && isBlank(original[lead]))
        ++lead;
    qsizetype trail = original.size();
    while (trail > lead && isBlank(original[trail - 1]))
        --trail;

    // Quotes around the whole answer are dropped unless the piece itself began with one: for the
    // piece Ja, the answer "Ja." becomes Ja. without quotes. The length test keeps a lone quote,
    // which both starts and ends the text, from counting as a pair.
    const QStringView core = original.mid(lead, trail - lead);
    if (Unicode::characterCount(text) >= 2 && text.startsWith(u'"') && text.endsWith(u'"')
        && (core.isEmpty() || !core.startsWith(u'"')))
        text = text.mid(1, text.size() - 2);

    // With the piece "  hej " and the answer "Hej." this gives "  Hej. ", so a correction's diff
    // shows no change in indentation.
    return original.left(lead).toString() + text + original.mid(trail).toString();
}

} // namespace WritingPieces

Redor::Loss Redor::answerLoss(const WritingTask& task, const QString& input, const QString& answer)
{
    // Builds the same system text, history and message as perform(), so the loss is measured on
    // the prompt that the task really uses.
    const WritingTask::Prompt prompt = task.prompt();
    return answerLoss(prompt.system, prompt.history(), prompt.message(input), answer);
}

QString Redor::perform(const WritingTask& task, const QString& text, const StopFlag* stop,
                       const std::function<void(const QString&)>& onText)
{
    // The prompt and history depend on the task alone, so they are built once and reused for each
    // piece; earlier pieces and their answers are not passed on.
    const WritingTask::Prompt prompt = task.prompt();
    const std::vector<ChatTurn> history = prompt.history();
    GenerationSettings settings;
    settings.temperature = 0;

    QString result;
    const std::vector<WritingPieces::Part> parts = WritingPieces::split(text, task);
    // A stopped correction keeps the unread rest as it was, so its diff
    // never proposes deleting text the model did not reach.
    const auto stopped = [&](size_t from) {
        if (task.isCorrection())
            for (size_t i = from; i < parts.size(); ++i)
                result += parts[i].text;
        return result;
    };
    // onText gets the whole result so far each time, not an addition, so the receiver must replace
    // what it shows. It is called without a check and must hold a function, whereas stop may be
    // null.
    for (size_t index = 0; index < parts.size(); ++index) {
        const WritingPieces::Part& part = parts[index];
        if (stop && stop->isStopped())
            return stopped(index);
        if (!part.isText) {
            result += part.text;
            onText(result);
            continue;
        }
        // A correction is about as long as its piece; room for three times
        // that covers rewrites too, within half the window.
        const int64_t pieceTokens = int64_t(tokenizer_->encode(part.text).size());
        // A piece of 20 tokens may get 3 * 20 + 64 = 124. The constant part leaves room for very
        // short pieces, where three times the length would be too tight.
        settings.maxTokens = std::min(3 * pieceTokens + 64, contextLimit() / 2);
        // Holds the raw answer for display while it arrives. It is never added to the result: the
        // cleaned answer takes its place, so the shown text can change when a piece is done.
        QString streamed;
        const Reply answer = reply(prompt.system, history, prompt.message(part.text), settings, stop, std::nullopt,
                                   [&](const QString& piece) {
                                       streamed += piece;
                                       onText(result + streamed);
                                   });
        // The piece that was cut off counts as unread.
        if (stop && stop->isStopped() && task.isCorrection())
            return stopped(index);
        // Cleaning comes first so that wrappers and lead-ins do not disturb the steps after it.
        // The similarity test comes last and judges the text that would really be used; as it
        // ignores case and punctuation, a correction of those alone keeps the full score, and
        // exactly 0.5 still passes.
        QString chosen = WritingPieces::clean(answer.text, part.text);
        if (task.kind() == WritingTask::Kind::punctuate)
            chosen = SpeechText::transferPunctuation(chosen, part.text);
        // An answer that keeps less than half of the piece's words strayed.
        if (task.isCorrection() && TextDiff::similarity(part.text, chosen) < 0.5)
            chosen = part.text;
        result += chosen;
        onText(result);
    }
    // For a stopped task that is not a correction, this includes whatever part of the answer had
    // arrived, cleaned like a full one.
    return result;
}
