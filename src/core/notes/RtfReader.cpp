/*
 * Turns the bytes of a Rich Text document into plain text in one forward pass. text() checks how
 * the input begins and gives it to a Reader, whose run() tells braces, control words and plain
 * bytes apart. Font, hiding and destination belong to a Group, saved at "{" and restored at "}",
 * while font code pages and the document's code page last for the whole pass. Text bytes gather in
 * pending_ until other output is due or their code page changes. flush() then decodes them into
 * out_, so code that appends to out_ directly has to flush first to keep the order.
 */
#include "notes/RtfReader.h"

#include "base/Unicode.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;

// Destinations whose text is not body text. \* marks any other one.
constexpr std::array kSkipped = {
    "annotation"sv, "atnauthor"sv, "atnid"sv, "author"sv, "bkmkend"sv, "bkmkstart"sv, "colorschememapping"sv,
    "colortbl"sv, "comment"sv, "datafield"sv, "datastore"sv, "doccomm"sv, "docvar"sv, "falt"sv, "filetbl"sv,
    "fldinst"sv, "footer"sv, "footerf"sv, "footerl"sv, "footerr"sv, "footnote"sv, "formfield"sv, "ftncn"sv,
    "ftnsep"sv, "ftnsepc"sv, "generator"sv, "header"sv, "headerf"sv, "headerl"sv, "headerr"sv, "info"sv, "keywords"sv,
    "latentstyles"sv, "listoverridetable"sv, "listpicture"sv, "listtable"sv, "listtext"sv, "nonshppict"sv,
    "objclass"sv, "objdata"sv, "operator"sv, "pgdsctbl"sv, "pict"sv, "pntext"sv, "pntxta"sv, "pntxtb"sv, "private"sv,
    "revtbl"sv, "rsidtbl"sv, "rxe"sv, "shpinst"sv, "stylesheet"sv, "subject"sv, "tc"sv, "template"sv, "themedata"sv,
    "title"sv, "txe"sv, "userprops"sv, "xe"sv, "xmlnstbl"sv,
};

// Evaluated at compile time, so a word added out of order stops the build. The strict comparison
// also rejects a word listed twice.
constexpr bool sortedTable()
{
    for (size_t i = 1; i < kSkipped.size(); ++i)
        if (!(kSkipped[i - 1] < kSkipped[i]))
            return false;
    return true;
}
static_assert(sortedTable(), "binary search needs the table in order");

// Control words that stand for one character of text.
constexpr std::pair<std::string_view, char16_t> kCharacters[] = {
    {"bullet", u'\u2022'},   {"cell", u'\t'},         {"column", u'\n'},       {"emdash", u'\u2014'},
    {"emspace", u'\u2003'},  {"endash", u'\u2013'},   {"enspace", u'\u2002'},  {"ldblquote", u'\u201C'},
    {"line", u'\n'},         {"lquote", u'\u2018'},   {"ltrmark", u'\u200E'},  {"nestcell", u'\t'},
    {"page", u'\n'},         {"par", u'\n'},          {"qmspace", u'\u2005'},  {"rdblquote", u'\u201D'},
    {"rquote", u'\u2019'},   {"rtlmark", u'\u200F'},  {"sect", u'\n'},         {"tab", u'\t'},
    {"zwj", u'\u200D'},      {"zwnj", u'\u200C'},
};

// Windows code pages of the font character sets.
int codePageOfCharset(int charset)
{
    switch (charset) {
    case 0: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0; // the document's
    }
}

// Builds a name for QStringDecoder, such as "windows-1252" for 1252. Whether a decoder exists for
// it is found out in flush().
QByteArray codecName(int codePage)
{
    switch (codePage) {
    case 10000: return "macintosh";
    case 437: return "IBM437";
    case 850: return "IBM850";
    case 65001: return "UTF-8";
    default: return "windows-" + QByteArray::number(codePage);
    }
}

// No control word sets a group back to body; that happens only when "}" restores an outer group.
enum class Destination { body, skipped, fontTable };

// The state that ends with its group. "{" pushes a copy and the inner group starts from the same
// values, so changes made inside do not leak out.
struct Group {
    Destination destination = Destination::body;
    int font = -1;
    int unicodeSkip = 1; // \ucN: fallback bytes after each \uN
    bool hidden = false;
};

class Reader {
public:
    Reader(QByteArrayView in, qsizetype maxChars) : in_(in), maxChars_(maxChars) {}

    std::optional<QString> run()
    {
        while (pos_ < in_.size() && !tooLong_) {
            const char c = in_[pos_++];
            if (c == '{') {
                endFallback();
                stack_.push_back(group_);
            } else if (c == '}') {
                endFallback();
                flush();
                // The document ends where its outermost group closes.
                if (stack_.empty())
                    break;
                group_ = stack_.back();
                stack_.pop_back();
                if (stack_.empty())
                    break;
            } else if (c == '\\') {
                control();
            } else if (c != '\r' && c != '\n') {
                // Raw line ends in the file are not text; paragraph breaks come from control words
                // such as \par.
                character(c);
            }
        }
        flush();
        if (tooLong_)
            return std::nullopt;
        return out_;
    }

private:
    bool inBody() const { return group_.destination == Destination::body && !group_.hidden; }

    // One plain byte of text, or the fallback for a \uN just read.
    void character(char c)
    {
        // Counted before the inBody() test, so the fallback is used up in hidden and skipped text
        // too.
        if (fallbackLeft_ > 0) {
            --fallbackLeft_;
            return;
        }
        if (!inBody())
            return;
        if (c == '\t')
            return emit(u'\t');
        if (uchar(c) < 0x20)
            return;
        // Bytes are gathered, not decoded singly, because a character may take two: in code page
        // 932, \'82\'a0 is one kana. A change of page has to flush first, as pending_ holds bytes
        // of a single page.
        const int codePage = currentCodePage();
        if (codePage != pendingCodePage_)
            flush();
        pendingCodePage_ = codePage;
        pending_ += c;
    }

    void control()
    {
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        if (!isLetter(c)) {
            ++pos_;
            return symbol(c);
        }
        const qsizetype start = pos_;
        // At most 32 letters make a word; letters beyond that are read as plain text.
        while (pos_ < in_.size() && isLetter(in_[pos_]) && pos_ - start < 32)
            ++pos_;
        const std::string_view word(in_.data() + start, size_t(pos_ - start));
        std::optional<int> parameter;
        bool negative = false;
        if (pos_ < in_.size() && in_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        long long value = 0;
        const qsizetype digits = pos_;
        while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
            // The cap keeps a long run of digits from overflowing: at 2^40 the next multiplication
            // by ten still fits, and the clamp below brings the result into int range.
            value = std::min<long long>(value * 10 + (in_[pos_] - '0'), 1LL << 40);
            ++pos_;
        }
        if (pos_ > digits)
            parameter = int(std::clamp<long long>(negative ? -value : value, INT32_MIN, INT32_MAX));
        // One space after a control word belongs to the word; a second one is text.
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_;
        controlWord(word, parameter);
    }

    void symbol(char c)
    {
        if (c == '\'') {
            // Both digits must be present and valid, or nothing more is consumed and what follows
            // is read as ordinary input. For example, \'e9 gives 14 * 16 + 9 = 233, which is "é"
            // in code page 1252.
            const int high = pos_ < in_.size() ? Unicode::hexDigitValue(uchar(in_[pos_])) : -1;
            const int low = pos_ + 1 < in_.size() ? Unicode::hexDigitValue(uchar(in_[pos_ + 1])) : -1;
            if (high < 0 || low < 0)
                return;
            pos_ += 2;
            return character(char(high * 16 + low));
        }
        if (c == '*') {
            // Skips the rest of this group. A destination word that follows, such as \fonttbl, can
            // still select its own handling.
            group_.destination = Destination::skipped;
            return;
        }
        if (fallbackLeft_ > 0) {
            --fallbackLeft_;
            return;
        }
        switch (c) {
        case '\\':
        case '{':
        case '}':
            return character(c);
        case '~':
            return emit(u'\u00A0');
        case '_':
            return emit(u'\u2011');
        case '\r':
        case '\n':
            return emit(u'\n');
        default:
            return; // \- optional hyphen, \| \: index marks
        }
    }

    void controlWord(std::string_view word, std::optional<int> parameter)
    {
        // Handled before everything else, even in skipped groups: the raw bytes may contain braces
        // or backslashes that would upset the group stack.
        if (word == "bin") {
            // Raw bytes: skipped whole, and one character of a \uN fallback.
            pos_ = std::min<qsizetype>(in_.size(), pos_ + std::max(parameter.value_or(0), 0));
            if (fallbackLeft_ > 0)
                --fallbackLeft_;
            return;
        }
        if (word == "u" && parameter) {
            endFallback();
            unicode(char16_t(*parameter < 0 ? *parameter + 65536 : *parameter));
            fallbackLeft_ = group_.unicodeSkip;
            return;
        }
        // A control word inside the fallback counts as one character and has no other effect.
        if (fallbackLeft_ > 0) {
            --fallbackLeft_;
            return;
        }
        const int n = parameter.value_or(0);
        if (std::binary_search(kSkipped.begin(), kSkipped.end(), word)) {
            group_.destination = Destination::skipped;
        } else if (word == "fonttbl") {
            group_.destination = Destination::fontTable;
        } else if (word == "f") {
            // Inside the font table \f names the entry being defined; elsewhere it selects the
            // font of the text.
            if (group_.destination == Destination::fontTable)
                tableFont_ = n;
            else
                group_.font = n;
        } else if (word == "fcharset" && group_.destination == Destination::fontTable) {
            // An unmapped character set gives 0 and stores nothing, so currentCodePage() uses the
            // document's page unless the font has an earlier entry.
            if (const int codePage = codePageOfCharset(n))
                fontCodePages_[tableFont_] = codePage;
        } else if (word == "cpg" && group_.destination == Destination::fontTable) {
            fontCodePages_[tableFont_] = n;
        } else if (word == "deff") {
            defaultFont_ = n;
        } else if (word == "plain") {
            group_.font = defaultFont_;
            group_.hidden = false;
        } else if (word == "v") {
            // Plain \v hides text and \v0 shows it again, so a missing parameter must not be taken
            // for 0 here.
            group_.hidden = !parameter || n != 0;
        } else if (word == "uc") {
            group_.unicodeSkip = std::max(n, 0);
        } else if (word == "ansicpg") {
            documentCodePage_ = n;
        } else if (word == "mac") {
            documentCodePage_ = 10000;
        } else if (word == "pc") {
            documentCodePage_ = 437;
        } else if (word == "pca") {
            documentCodePage_ = 850;
        } else if (word == "row" || word == "nestrow") {
            if (inBody()) {
                // Pending bytes go out first so that endsWith() sees the real end of the text. The
                // tab left by the last cell then gives way to the line feed: cells "a" and "b"
                // become "a", tab, "b", line feed.
                flush();
                if (out_.endsWith(u'\t'))
                    out_.chop(1);
                emit(u'\n');
            }
        } else {
            for (const auto& [name, character] : kCharacters)
                if (word == name)
                    return emit(character);
        }
    }

    void unicode(char16_t unit)
    {
        if (!inBody())
            return;
        flush();
        if (QChar::isLowSurrogate(unit) && highSurrogate_) {
            out_ += QChar(std::exchange(highSurrogate_, 0));
            out_ += QChar(unit);
        } else if (QChar::isHighSurrogate(unit)) {
            endSurrogate();
            highSurrogate_ = unit;
        } else {
            endSurrogate();
            out_ += QChar::isLowSurrogate(unit) ? QChar(QChar::ReplacementCharacter) : QChar(unit);
        }
        checkLength();
    }

    void emit(char16_t c)
    {
        if (!inBody())
            return;
        flush();
        endSurrogate();
        out_ += QChar(c);
        checkLength();
    }

    // Decodes the bytes gathered for one code page.
    void flush()
    {
        if (pending_.isEmpty())
            return;
        // The gathered bytes come after any waiting high half, which can therefore no longer be
        // paired.
        endSurrogate();
        auto found = decoders_.find(pendingCodePage_);
        if (found == decoders_.end()) {
            QStringDecoder decoder(codecName(pendingCodePage_).constData());
            // An unknown code page falls back to windows-1252, then to Latin-1, which Qt has built
            // in. The result is cached under the requested page.
            if (!decoder.isValid())
                decoder = QStringDecoder("windows-1252");
            if (!decoder.isValid())
                decoder = QStringDecoder(QStringConverter::Latin1);
            found = decoders_.emplace(pendingCodePage_, std::move(decoder)).first;
        }
        out_ += found->second.decode(pending_);
        // An incomplete character at the end of this run must not affect the next run that uses
        // the cached decoder.
        found->second.resetState();
        pending_.clear();
        checkLength();
    }

    void endSurrogate()
    {
        if (highSurrogate_) {
            highSurrogate_ = 0;
            out_ += QChar(QChar::ReplacementCharacter);
        }
    }

    // A group boundary ends the fallback of a \uN early.
    void endFallback() { fallbackLeft_ = 0; }

    int currentCodePage() const
    {
        const auto found = fontCodePages_.find(group_.font);
        return found != fontCodePages_.end() ? found->second : documentCodePage_;
    }

    void checkLength()
    {
        // Exactly maxChars units are accepted; one more sets the flag that ends run() with no
        // result.
        if (out_.size() + pending_.size() > maxChars_)
            tooLong_ = true;
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    // A view, not a copy: the caller's bytes must outlive the reader.
    QByteArrayView in_;
    qsizetype maxChars_;
    qsizetype pos_ = 0;
    Group group_;
    std::vector<Group> stack_;
    QString out_;
    bool tooLong_ = false;

    QByteArray pending_;
    int pendingCodePage_ = 0;
    // The first half of a pair still waiting for its second; 0 when there is none.
    char16_t highSurrogate_ = 0;
    int fallbackLeft_ = 0;

    int documentCodePage_ = 1252;
    int defaultFont_ = -1;
    // Kept outside Group, so \fcharset and \cpg apply to the last font number seen in the table.
    int tableFont_ = -1;
    std::map<int, int> fontCodePages_;
    std::map<int, QStringDecoder> decoders_;
};

} // namespace

namespace RtfReader {

std::optional<QString> text(QByteArrayView rtf, qsizetype maxChars)
{
    if (!rtf.startsWith("{\\rtf"))
        return std::nullopt;
    // A Reader serves one document, as run() does not reset its state.
    return Reader(rtf, maxChars).run();
}

} // namespace RtfReader
