/*
 * Carries notes between three forms: Markdown text, blocks of styled runs, and JSON objects.
 * Reading text goes in two passes: NoteLines splits it into blocks, then one InlineParser turns
 * each block's source into runs. Reading JSON goes through small typed readers that throw a
 * DecodeError naming the key, so one bad run fails its whole block. The block kinds tie it
 * together: their coded names, heading levels and tests all lean on the order of the enum.
 */
#include "notes/NoteDocument.h"

#include "notes/InlineParser.h"
#include "notes/NoteFiles.h"
#include "notes/NoteLines.h"

#include <QJsonArray>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace NoteBlockKinds {

namespace {

// In the order of the enum and of allCases: the enum's number is the index here, so taskDone,
// number 10, must stay the eleventh name.
const std::array<const char*, 15> rawValues = {"paragraph", "h1",       "h2",       "h3",    "h4",
                                               "h5",        "h6",       "bullet",   "numbered", "task",
                                               "taskDone",  "quote",    "code",     "rule",  "raw"};

} // namespace

QString rawValue(NoteBlockKind kind)
{
    return QString::fromLatin1(rawValues[size_t(kind)]);
}

std::optional<NoteBlockKind> fromRawValue(QStringView raw)
{
    // The index found here also picks from allCases, which is why both arrays must change
    // together.
    for (size_t k = 0; k < rawValues.size(); ++k)
        if (raw == QLatin1String(rawValues[k]))
            return allCases[k];
    return std::nullopt;
}

std::optional<int> headingLevel(NoteBlockKind kind)
{
    // Counts from h1, which needs the six headings side by side in the enum: h3 gives 3 - 1 + 1 =
    // 3.
    if (kind >= NoteBlockKind::h1 && kind <= NoteBlockKind::h6)
        return int(kind) - int(NoteBlockKind::h1) + 1;
    return std::nullopt;
}

NoteBlockKind heading(int level)
{
    // Clamping keeps the result among the headings: level 9 becomes h6 and level 0 becomes h1,
    // never a neighbouring kind such as bullet.
    return NoteBlockKind(int(NoteBlockKind::h1) + std::clamp(level, 1, 6) - 1);
}

bool isList(NoteBlockKind kind)
{
    return kind == NoteBlockKind::bullet || kind == NoteBlockKind::numbered || kind == NoteBlockKind::task
        || kind == NoteBlockKind::taskDone;
}

bool isTask(NoteBlockKind kind)
{
    return kind == NoteBlockKind::task || kind == NoteBlockKind::taskDone;
}

} // namespace NoteBlockKinds

namespace NoteDocument {

DecodeError::DecodeError(const QString& key, const QString& problem)
    : std::runtime_error(QStringLiteral("\"%1\": %2").arg(key, problem).toStdString()), key_(key)
{
}

QJsonObject toJson(const NoteRun& run)
{
    // The link key is left out rather than written as null when there is none; optionalString()
    // reads both as no value.
    QJsonObject o{{QStringLiteral("text"), run.text}, {QStringLiteral("style"), run.style}};
    if (run.link)
        o.insert(QStringLiteral("link"), *run.link);
    return o;
}

QJsonObject toJson(const NoteBlock& block)
{
    QJsonArray runs;
    for (const NoteRunView run : block.runs)
        runs.append(toJson(run.toRun()));
    QJsonObject o{{QStringLiteral("kind"), NoteBlockKinds::rawValue(block.kind)},
                  {QStringLiteral("indent"), block.indent},
                  {QStringLiteral("runs"), runs}};
    if (block.language)
        o.insert(QStringLiteral("language"), *block.language);
    return o;
}

namespace {

QJsonValue required(const QJsonObject& o, const QString& key)
{
    // Only an absent key counts as missing. A key that holds null passes here and is refused by
    // the caller's type check.
    const auto found = o.constFind(key);
    if (found == o.constEnd())
        throw DecodeError(key, QStringLiteral("missing"));
    return *found;
}

QString string(const QJsonValue& v, const QString& key)
{
    if (!v.isString())
        throw DecodeError(key, QStringLiteral("not a string"));
    return v.toString();
}

int integer(const QJsonValue& v, const QString& key)
{
    const double d = v.toDouble();
    // The range first: converting a double past int's range is undefined.
    if (!v.isDouble() || !(d >= -2147483648.0 && d <= 2147483647.0) || d != std::trunc(d))
        throw DecodeError(key, QStringLiteral("not an integer"));
    return int(d);
}

std::optional<QString> optionalString(const QJsonObject& o, const QString& key)
{
    // An absent key and a null both mean no value, but a value of another type still throws.
    const auto found = o.constFind(key);
    if (found == o.constEnd() || found->isNull())
        return std::nullopt;
    return string(*found, key);
}

} // namespace

NoteRun runFromJson(const QJsonObject& object)
{
    const QString text = QStringLiteral("text"), style = QStringLiteral("style");
    // When both text and style are at fault, either may be the one named: C++ does not fix the
    // order in which arguments are evaluated.
    return NoteRun(string(required(object, text), text), integer(required(object, style), style),
                   optionalString(object, QStringLiteral("link")));
}

NoteBlock blockFromJson(const QJsonObject& object)
{
    const QString kind = QStringLiteral("kind"), indent = QStringLiteral("indent"), runs = QStringLiteral("runs");
    NoteBlock block;
    const std::optional<NoteBlockKind> k = NoteBlockKinds::fromRawValue(string(required(object, kind), kind));
    if (!k)
        throw DecodeError(kind, QStringLiteral("unknown kind"));
    block.kind = *k;
    block.indent = integer(required(object, indent), indent);
    block.language = optionalString(object, QStringLiteral("language"));
    const QJsonValue list = required(object, runs);
    if (!list.isArray())
        throw DecodeError(runs, QStringLiteral("not an array"));
    // Runs are appended in array order, and the first one that cannot be read ends the decoding of
    // the block.
    for (const QJsonValue& run : list.toArray()) {
        if (!run.isObject())
            throw DecodeError(runs, QStringLiteral("holds a value that is not an object"));
        block.runs.append(runFromJson(run.toObject()));
    }
    return block;
}

NoteRuns inlineRuns(QStringView text)
{
    return InlineParser().runs(text);
}

namespace {

// A run starts or ends only at one of these.
bool isRunEdge(QChar c)
{
    switch (c.unicode()) {
    case '*': case '_': case '~': case '`': case '[': case ']': case '<': case '>': case '\n': return true;
    default: return false;
    }
}

bool longerThanTheIndexReads(QStringView text)
{
    // A UTF-16 unit takes one to three bytes of UTF-8 (a surrogate pair four).
    if (text.size() > NoteFiles::maxBytes)
        return true;
    // Both bounds spare the count. Three bytes is the most a unit can take, so with a maxBytes of
    // 16,777,216 a text of up to 5,592,405 units surely fits.
    if (text.size() * 3 <= NoteFiles::maxBytes)
        return false;
    // Each half of a surrogate pair counts 2, which makes up the pair's four bytes.
    int64_t bytes = 0;
    for (const QChar c : text)
        bytes += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 || c.isSurrogate() ? 2 : 3;
    return bytes > NoteFiles::maxBytes;
}

} // namespace

bool hasLongUnbrokenStretch(QStringView text)
{
    // White space is a break opportunity; only a long stretch without any
    // is looked at for the others (between ideographs, after hyphens).
    qsizetype start = 0;
    // Goes one step past the last character, so that the end of the text closes the last stretch
    // as white space would.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text[i].isSpace())
            continue;
        // A stretch of 10,000 or less cannot hold a longer piece, so the costly boundary search is
        // spared for ordinary text.
        if (i - start > maxUnbrokenStretch) {
            QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text.sliced(start, i - start));
            for (qsizetype last = 0, at; (at = breaks.toNextBoundary()) >= 0; last = at)
                if (at - last > maxUnbrokenStretch)
                    return true;
        }
        start = i + 1;
    }
    return false;
}

bool tooLargeForBlocks(QStringView text)
{
    if (longerThanTheIndexReads(text) || hasLongUnbrokenStretch(text))
        return true;
    // A cheap first test: when the whole note has no more edge characters than one block may, no
    // block can have too many, and the note need not be parsed. Past that each block is counted,
    // apart from code and raw, which blocks() keeps as a single run.
    if (std::count_if(text.begin(), text.end(), isRunEdge) <= maxRunsInABlock)
        return false;
    for (const NoteLines::Parsed& block : NoteLines::parse(text))
        if (block.kind != NoteBlockKind::code && block.kind != NoteBlockKind::raw
            && std::count_if(block.source.begin(), block.source.end(), isRunEdge) > maxRunsInABlock)
            return true;
    return false;
}

QList<NoteBlock> blocks(QStringView text)
{
    QList<NoteBlock> out;
    InlineParser parser;
    QList<NoteLines::Parsed> lines = NoteLines::parse(text);
    out.reserve(lines.size());
    for (NoteLines::Parsed& parsed : lines) {
        NoteBlock block;
        block.kind = parsed.kind;
        block.indent = parsed.indent;
        // Code and raw text is kept as it stands, so markup characters in it stay plain text. An
        // empty source gives no run at all, and a rule never has any.
        if (parsed.kind == NoteBlockKind::code || parsed.kind == NoteBlockKind::raw) {
            block.language = parsed.language;
            if (!parsed.source.isEmpty())
                block.runs.append(QStringView(parsed.source));
        } else if (parsed.kind != NoteBlockKind::rule) {
            block.runs = parser.runs(parsed.source);
        }
        // Each source goes once read: the blocks take its place in memory.
        parsed.source = QString();
        out.append(std::move(block));
    }
    return out;
}

} // namespace NoteDocument
