/*
 * Turns HTML bytes into plain text: libxml2 builds a tree, and a depth-first walk with a single
 * node pointer reports elements and text nodes to a TextBuilder. The builder holds the output and
 * the state that decides on line feeds, tabs and spaces. Its enter and leave calls must nest as
 * the elements do, because it counts open cells, rows and preformatted elements. Once the output
 * passes the limit the walk stops and the caller gets no text, not a shortened one.
 */
#include "notes/HtmlReader.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;

// The walk calls leave for these too, so none of them may stand in the other lists: leave would
// then act on an element that enter had refused.
constexpr std::array kDropped = {"head"sv, "script"sv, "style"sv, "template"sv};
// Each of these is in kBlocks as well, so it gets lines of its own besides keeping its white
// space.
constexpr std::array kPreformatted = {"listing"sv, "plaintext"sv, "pre"sv, "textarea"sv, "xmp"sv};
constexpr std::array kBlocks = {
    "address"sv, "article"sv, "aside"sv, "blockquote"sv, "body"sv, "caption"sv, "center"sv, "dd"sv,
    "details"sv, "dialog"sv, "dir"sv, "div"sv, "dl"sv, "dt"sv, "fieldset"sv, "figcaption"sv, "figure"sv,
    "footer"sv, "form"sv, "h1"sv, "h2"sv, "h3"sv, "h4"sv, "h5"sv, "h6"sv, "header"sv, "hgroup"sv, "hr"sv,
    "html"sv, "legend"sv, "li"sv, "listing"sv, "main"sv, "menu"sv, "nav"sv, "ol"sv, "p"sv, "plaintext"sv,
    "pre"sv, "section"sv, "summary"sv, "table"sv, "tbody"sv, "textarea"sv, "tfoot"sv, "thead"sv, "tr"sv,
    "ul"sv, "xmp"sv,
};

template <size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string_view nameOf(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

// Works byte by byte on UTF-8: the bytes of a multi-byte character never match, so a no-break
// space stays in the text.
bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void ignoreMessage(void*, const char*, ...) {}
void ignoreError(void*, xmlErrorPtr) {}

// Encoding errors reach libxml2's thread-wide handlers whatever the parser's
// options say; this thread's handlers are silenced for one parse.
class QuietErrors {
public:
    QuietErrors()
    {
        xmlSetGenericErrorFunc(nullptr, ignoreMessage);
        xmlSetStructuredErrorFunc(nullptr, ignoreError);
    }
    ~QuietErrors()
    {
        xmlSetGenericErrorFunc(genericContext_, generic_);
        xmlSetStructuredErrorFunc(structuredContext_, structured_);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    // These initialisers run before the constructor's body, so they hold the handlers that were in
    // force before it replaced them.
    xmlGenericErrorFunc generic_ = xmlGenericError;
    void* genericContext_ = xmlGenericErrorContext;
    xmlStructuredErrorFunc structured_ = xmlStructuredError;
    void* structuredContext_ = xmlStructuredErrorContext;
};

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Builds the text while the walk enters and leaves elements.
class TextBuilder {
public:
    explicit TextBuilder(qsizetype maxChars) : maxChars_(maxChars) {}

    // False when the element's content is to be left out.
    bool enter(const xmlNode* element)
    {
        const std::string_view name = nameOf(element);
        if (among(kDropped, name))
            return false;
        if (name == "br") {
            breakLine(true);
        } else if (name == "td" || name == "th") {
            // The count is tested before it goes up, so a row's first cell gets no tab: cells a,
            // empty and c give a, two tabs, c. A cell outside any row gets no tab either.
            if (!rows_.empty() && rows_.back()++ > 0)
                append("\t");
            ++cells_;
        } else if (among(kBlocks, name)) {
            breakLine(false);
            if (name == "tr")
                rows_.push_back(0);
        }
        if (among(kPreformatted, name)) {
            ++preformatted_;
            // HTML ignores a line feed that directly follows the opening tag.
            skipFirstLineFeed_ = true;
        }
        return true;
    }

    void leave(const xmlNode* element)
    {
        const std::string_view name = nameOf(element);
        if (name == "td" || name == "th") {
            cells_ = std::max(cells_ - 1, 0);
        } else if (among(kBlocks, name)) {
            breakLine(false);
            if (name == "tr" && !rows_.empty())
                rows_.pop_back();
        }
        if (among(kPreformatted, name))
            preformatted_ = std::max(preformatted_ - 1, 0);
    }

    void text(std::string_view bytes)
    {
        if (preformatted_ > 0) {
            if (skipFirstLineFeed_ && bytes.starts_with('\n'))
                bytes.remove_prefix(1);
            skipFirstLineFeed_ = false;
            spacePending_ = false;
            std::string plain(bytes);
            std::erase(plain, '\r'); // CR LF and CR alike: the walk only needs the line feed
            return append(plain);
        }
        std::string collapsed;
        collapsed.reserve(bytes.size());
        for (const char c : bytes) {
            if (isHtmlSpace(c)) {
                spacePending_ = true;
                continue;
            }
            // A space is written only once a visible character follows, even in a later text node.
            // In a paragraph, " one " followed by a bold " two" gives "one two": the first space
            // falls at a line start and is dropped, and the two in the middle become one.
            if (spacePending_ && !(collapsed.empty() && atLineStart()))
                collapsed += ' ';
            spacePending_ = false;
            collapsed += c;
        }
        append(collapsed);
    }

    bool tooLong() const { return tooLong_; }
    QString take() { return std::move(out_); }

private:
    bool atLineStart() const { return out_.isEmpty() || out_.endsWith(u'\n') || out_.endsWith(u'\t'); }

    // A block boundary, or a <br>; inside a table cell a space, so that the
    // row stays on its line.
    void breakLine(bool always)
    {
        spacePending_ = false;
        if (cells_ > 0) {
            spacePending_ = true;
            return;
        }
        // A row whose last cell is empty ends in a tab, which atLineStart counts as a start, yet
        // the row must still be closed. With always set, a second <br> leaves an empty line.
        if (always || !atLineStart() || out_.endsWith(u'\t'))
            append("\n");
    }

    void append(std::string_view utf8)
    {
        if (tooLong_ || utf8.empty())
            return;
        out_ += QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        // The piece that crosses the limit is kept whole, and later ones are ignored; exactly
        // maxChars_ units still pass.
        tooLong_ = out_.size() > maxChars_;
    }

    qsizetype maxChars_;
    QString out_;
    bool tooLong_ = false;
    bool spacePending_ = false;
    bool skipFirstLineFeed_ = false;
    int preformatted_ = 0;
    // Open cells, nested tables included; above zero, breakLine gives a space.
    int cells_ = 0;
    std::vector<int> rows_; // cells seen so far in each open table row
};

} // namespace

namespace HtmlReader {

std::optional<QString> text(QByteArrayView html, qsizetype maxChars)
{
    if (html.isEmpty())
        return QString(); // libxml2 gives no document at all for no bytes
    static std::once_flag initialised;
    std::call_once(initialised, xmlInitParser);
    const QuietErrors quiet;
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
    const std::unique_ptr<xmlDoc, DocFree> doc(
        htmlReadMemory(html.data(), int(std::min<qsizetype>(html.size(), INT_MAX)), nullptr, nullptr, options));
    if (!doc)
        return std::nullopt;
    TextBuilder builder(maxChars);
    // Top-level nodes have the document as their parent. This pointer is only compared, to tell
    // when the climb is over.
    const xmlNode* const top = reinterpret_cast<xmlNode*>(doc.get());
    const xmlNode* node = doc->children;
    while (node && !builder.tooLong()) {
        bool descend = false;
        if (node->type == XML_ELEMENT_NODE)
            descend = builder.enter(node);
        else if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE)
            builder.text(node->content ? reinterpret_cast<const char*>(node->content) : "");
        if (descend && node->children) {
            node = node->children;
            continue;
        }
        // Leave this node and every ancestor whose last child it is.
        while (node) {
            // After the x in <div><p>x</p></div><p>y</p>, the climb leaves the first p, then the
            // div, and goes on at the second p.
            if (node->type == XML_ELEMENT_NODE)
                builder.leave(node);
            if (node->next) {
                node = node->next;
                break;
            }
            node = node->parent;
            if (node == top)
                node = nullptr;
        }
    }
    if (builder.tooLong())
        return std::nullopt;
    return builder.take();
}

} // namespace HtmlReader
