#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <vector>

// A model reply's light Markdown as plain text with styled runs, line by line:
// code fences, headings, list items, rules and inline styles. The views turn
// the runs into character formats; nothing here is ever read as HTML.
namespace ChatText {

enum Style : unsigned {
    plain = 0,
    emphasis = 1u << 0,
    strong = 1u << 1,
    strike = 1u << 2,
    code = 1u << 3,     // monospaced
    bold = 1u << 4,     // a heading's whole line
    unsure = 1u << 5,   // dotted orange underline
};

struct Run {
    QString text;
    unsigned style = plain;
    // Only http, https and mailto targets; other links stay as written.
    QString link;
    bool operator==(const Run&) const = default;
};

struct Text {
    std::vector<Run> runs;
    QString plainText() const;
    void append(const QString& text, unsigned style = plain, const QString& link = {});
    void append(const Text& other);
    bool operator==(const Text&) const = default;
};

// The reply with its unsure words underlined where they stand as whole words.
Text attributed(QStringView text, const QStringList& unsure);
Text attributed(QStringView text);
// One line outside code; a fence line gives nothing and flips inCode.
// attributed() joins the lines that give something with line feeds.
bool renderLine(QStringView line, bool& inCode, Text& out);
Text line(QStringView line);
Text inlineText(QStringView text);
// Whether a link target may open: http, https and mailto only.
bool isOpenable(QStringView url);

} // namespace ChatText
