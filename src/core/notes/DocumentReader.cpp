#include "notes/DocumentReader.h"

#include "base/QuorinError.h"
#include "base/Unicode.h"
#include "notes/ZipArchive.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace DocumentReader {

Failure::Failure(Kind kind, QString name) : kind_(kind), name_(std::move(name))
{
    what_ = description().toStdString();
}

const char* Failure::code(Kind kind)
{
    switch (kind) {
    case Kind::unreadable:
        return "unreadable";
    case Kind::empty:
        return "empty";
    case Kind::unsupported:
        return "unsupported";
    }
    return "unreadable";
}

QString Failure::description() const
{
    return QString::fromLatin1(code()) + QStringLiteral(": ") + name_;
}

namespace {

// ---- the walks

struct TooMuchText {};

// Text gathered by a walk, in UTF-8. Each piece between tags is decoded on its
// own with U+FFFD for invalid bytes; since pieces end at ASCII characters,
// that gives what decoding the whole entry first would.
class WalkText {
public:
    // The text is rarely longer than the XML it comes from; only pages it
    // fills are ever touched.
    WalkText(size_t cap, size_t xmlSize) : cap_(cap) { out_.reserve(std::min(cap, xmlSize)); }

    void appendText(std::string_view piece)
    {
        if (piece.find('&') != std::string_view::npos)
            appendMended(unescapeXML(piece));
        else
            appendMended(piece);
    }

    void append(char c, size_t count = 1)
    {
        if (count > cap_ - std::min(cap_, out_.size()))
            throw TooMuchText();
        out_.append(count, c);
    }

    QString take() const { return QString::fromUtf8(out_); }

private:
    void appendMended(std::string_view piece)
    {
        if (Unicode::isValidUtf8(piece))
            out_.append(piece);
        else
            out_.append(Unicode::decodeUtf8(piece).toStdString());
        if (out_.size() > cap_)
            throw TooMuchText();
    }

    size_t cap_;
    std::string out_;
};

// Calls visit(text before the tag, tag text) for each "<...>" from `at` on;
// text after the last tag is not used.
template <typename Visit>
void walkTags(std::string_view xml, size_t at, Visit visit)
{
    for (;;) {
        const size_t open = xml.find('<', at);
        if (open == std::string_view::npos)
            return;
        const size_t close = xml.find('>', open + 1);
        if (close == std::string_view::npos)
            return;
        visit(xml.substr(at, open - at), xml.substr(open + 1, close - open - 1));
        at = close + 1;
    }
}

// The number in the first text:c="N" of a space element: Unicode decimal
// digits match, but only ASCII ones make a number; no number gives 1, and a
// run of spaces is capped.
int spaceCount(std::string_view tag)
{
    static constexpr std::string_view attribute = "text:c=\"";
    for (size_t from = tag.find(attribute); from != std::string_view::npos;
         from = tag.find(attribute, from + 1)) {
        size_t at = from + attribute.size();
        size_t digits = 0;
        bool number = true;
        int64_t value = 0;
        while (at < tag.size()) {
            const char c = tag[at];
            if (c >= '0' && c <= '9') {
                if (value > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10)
                    number = false;
                else
                    value = value * 10 + (c - '0');
                ++at;
            } else {
                size_t next = at;
                if (uint8_t(c) < 0x80 || QChar::category(Unicode::nextScalar(tag, next)) != QChar::Number_DecimalDigit)
                    break;
                number = false;
                at = next;
            }
            ++digits;
        }
        if (digits > 0 && at < tag.size() && tag[at] == '"')
            return number ? int(std::min<int64_t>(value, maxSpaceRun)) : 1;
    }
    return 1;
}

bool isSpaceElement(std::string_view tag)
{
    return tag.starts_with("text:s") && (tag.size() == 6 || tag[6] == ' ' || tag[6] == '/');
}

// ---- entities

// Reads a numeric reference `&#digits;` or `&#xhex;` at the start of text:
// its length (0 when there is none) and its value (nothing when the digits
// do not make an unsigned 32-bit number).
size_t numericReference(std::string_view text, std::optional<uint32_t>& value)
{
    if (text.size() < 4 || text[1] != '#')
        return 0;
    const auto hexRun = [&](size_t from) {
        size_t at = from;
        while (at < text.size() && Unicode::hexDigitValue(char32_t(uint8_t(text[at]))) >= 0)
            ++at;
        return at > from && at < text.size() && text[at] == ';' ? at - from : 0;
    };
    bool hex = false;
    size_t start = 2;
    size_t count = 0;
    if (text[2] == 'x' && (count = hexRun(3)) > 0) {
        hex = true;
        start = 3;
    } else if ((count = hexRun(2)) == 0) {
        return 0;
    }
    uint64_t v = 0;
    value = std::nullopt;
    bool fits = true;
    for (size_t i = start; i < start + count && fits; ++i) {
        const int d = Unicode::hexDigitValue(char32_t(uint8_t(text[i])));
        fits = hex || d < 10;
        v = v * (hex ? 16 : 10) + uint64_t(d);
        fits = fits && v <= std::numeric_limits<uint32_t>::max();
    }
    if (fits)
        value = uint32_t(v);
    return start + count + 1;
}

bool isScalar(uint32_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

// ---- lines

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// The lines of text, CR LF counting as one break; so does CR FF when form
// feeds are first read as line feeds.
template <typename Visit>
void forEachLine(QStringView text, bool formFeedIsLineFeed, Visit visit)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i]))
            continue;
        visit(text.sliced(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size()
            && (text[i + 1] == u'\n' || (formFeedIsLineFeed && text[i + 1] == u'\f')))
            ++i;
        start = i + 1;
    }
    visit(text.sliced(start));
}

template <typename Trimmed>
QStringView trimmedBy(QStringView text, Trimmed trimmed)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && trimmed(text[begin]))
        ++begin;
    while (end > begin && trimmed(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

QStringView trimLine(QStringView line, LineTrim trim)
{
    if (trim == LineTrim::spacesAndTabs)
        return trimmedBy(line, [](QChar c) { return c == u' ' || c == u'\t'; });
    return trimmedBy(line, [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; });
}

// The last two characters of a line with text; `beforeLast` is empty when
// the line is one character.
struct LineEnd {
    QString last;
    QString beforeLast;

    explicit LineEnd(QStringView line)
    {
        const QList<qsizetype> bounds = Unicode::characterBoundaries(line);
        const qsizetype n = bounds.size() - 1;
        last = line.sliced(bounds[n - 1], bounds[n] - bounds[n - 1]).toString();
        if (n >= 2)
            beforeLast = line.sliced(bounds[n - 2], bounds[n - 1] - bounds[n - 2]).toString();
    }

    bool endsClause() const
    {
        return last == u"." || last == u"!" || last == u"?" || last == u":" || last == u";";
    }
    bool endsBrokenWord() const { return last == u"-" && !beforeLast.isEmpty() && Unicode::isLetter(beforeLast); }
};

QString readText(const QString& path, const QString& name)
{
    QFile file(path);
    // Only a regular file: a FIFO would block the read.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw Failure(Failure::Kind::unreadable, name);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure(Failure::Kind::unreadable, name);
    return Unicode::decodeUtf8(std::string_view(bytes.constData(), size_t(bytes.size())));
}

QString readPackaged(const QString& path, const QString& name, const QString& entry,
                     std::optional<QString> (*walk)(std::string_view, size_t))
{
    std::optional<QString> text;
    try {
        const QByteArray xml = ZipArchive::open(path).read(entry);
        text = walk(std::string_view(xml.constData(), size_t(xml.size())), maxWalkText);
    } catch (const QuorinError&) {
        // The reason is not kept: every way of failing here is "unreadable".
    } catch (const ZipArchive::Failure&) {
    } catch (const Inflate::Failure&) {
    }
    if (!text)
        throw Failure(Failure::Kind::unreadable, name);
    return std::move(*text);
}

} // namespace

QString text(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const QString kind = info.suffix().toLower();
    QString raw;
    if (kind == u"txt" || kind == u"md" || kind == u"markdown" || kind == u"text")
        raw = readText(path, name);
    else if (kind == u"docx")
        raw = readPackaged(path, name, QStringLiteral("word/document.xml"), wordText);
    else if (kind == u"odt")
        raw = readPackaged(path, name, QStringLiteral("content.xml"), openDocumentText);
    else
        throw Failure(Failure::Kind::unsupported, name);
    QString tidied = tidy(raw);
    if (tidied.isEmpty())
        throw Failure(Failure::Kind::empty, name);
    return tidied;
}

std::optional<QString> wordText(std::string_view xml, size_t cap)
{
    WalkText out(cap, xml.size());
    bool inText = false;
    try {
        walkTags(xml, 0, [&](std::string_view before, std::string_view tag) {
            if (inText)
                out.appendText(before);
            const std::string_view name = tag.substr(0, tag.find_first_of(" /"));
            if (name == "w:t") {
                if (!tag.ends_with('/'))
                    inText = true;
            } else if (name.empty()) {
                if (tag == "/w:t")
                    inText = false;
                else if (tag == "/w:p")
                    out.append('\n');
            } else if (name == "w:tab") {
                out.append('\t');
            } else if (name == "w:br" || name == "w:cr") {
                out.append('\n');
            }
        });
    } catch (const TooMuchText&) {
        return std::nullopt;
    }
    return out.take();
}

std::optional<QString> openDocumentText(std::string_view xml, size_t cap)
{
    const size_t body = xml.find("<office:text");
    if (body == std::string_view::npos)
        return QString();
    WalkText out(cap, xml.size() - body);
    try {
        walkTags(xml, body, [&](std::string_view before, std::string_view tag) {
            out.appendText(before);
            if (tag.starts_with("/text:p") || tag.starts_with("/text:h"))
                out.append('\n');
            else if ((tag.starts_with("text:p") || tag.starts_with("text:h")) && tag.ends_with('/'))
                out.append('\n');
            else if (tag.starts_with("text:tab"))
                out.append('\t');
            else if (tag.starts_with("text:line-break"))
                out.append('\n');
            else if (isSpaceElement(tag))
                out.append(' ', size_t(spaceCount(tag)));
        });
    } catch (const TooMuchText&) {
        return std::nullopt;
    }
    return out.take();
}

std::string unescapeXML(std::string_view text)
{
    struct Named {
        std::string_view entity;
        char character;
    };
    static constexpr Named named[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', at)) {
        out.append(text.substr(at, amp - at));
        const std::string_view rest = text.substr(amp);
        const auto entity = std::find_if(std::begin(named), std::end(named),
                                         [&](const Named& n) { return rest.starts_with(n.entity); });
        std::optional<uint32_t> value;
        if (entity != std::end(named)) {
            out += entity->character;
            at = amp + entity->entity.size();
        } else if (const size_t length = numericReference(rest, value); length > 0) {
            if (value && isScalar(*value)) {
                char bytes[4];
                out.append(bytes, Unicode::encodeUtf8(*value, bytes));
            } else {
                out += ' ';
            }
            at = amp + length;
        } else {
            out += '&';
            at = amp + 1;
        }
    }
    out.append(text.substr(at));
    return out;
}

QString tidy(QStringView text, LineTrim trim)
{
    QString out;
    out.reserve(text.size());
    bool anyKept = false;
    bool lastKeptEmpty = false;
    forEachLine(text, true, [&](QStringView line) {
        const QStringView trimmed = trimLine(line, trim);
        if (trimmed.isEmpty() && (!anyKept || lastKeptEmpty))
            return;
        if (anyKept)
            out += u'\n';
        out += trimmed;
        anyKept = true;
        lastKeptEmpty = trimmed.isEmpty();
    });
    // QString::trimmed() knows only the Latin-1 spaces.
    const QStringView trimmed = trimmedBy(out, [](QChar c) { return c.isSpace(); });
    return trimmed.size() == out.size() ? out : trimmed.toString();
}

QString joinWrappedLines(QStringView text, LineTrim trim)
{
    QStringList lines;
    std::optional<LineEnd> end; // of the last output line, when it has text
    forEachLine(text, false, [&](QStringView line) {
        const QStringView t = trimLine(line, trim);
        if (t.isEmpty()) {
            lines.append(QString());
            end.reset();
            return;
        }
        // The end of t stands for the end of the line it joins: the
        // character before the last matters only after a "-", and a line
        // that begins lower-case and ends in "-" holds both itself.
        if (!end || end->endsClause() || !Unicode::isLowerCase(t)) {
            lines.append(t.toString());
        } else {
            if (end->endsBrokenWord())
                lines.last().chop(1);
            else
                lines.last() += u' ';
            lines.last() += t;
        }
        end.emplace(t);
    });
    return lines.join(u'\n');
}

} // namespace DocumentReader
