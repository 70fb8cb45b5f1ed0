#pragma once

#include "notes/NoteRuns.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <array>
#include <optional>
#include <stdexcept>

// A note as data: blocks of styled runs, read from and written back to the
// notes' Markdown dialect.

enum class NoteBlockKind {
    paragraph,
    h1,
    h2,
    h3,
    h4,
    h5,
    h6,
    bullet,
    numbered,
    task,
    taskDone,
    quote,
    code,
    rule,
    raw,
};

namespace NoteBlockKinds {

inline constexpr std::array<NoteBlockKind, 15> allCases = {
    NoteBlockKind::paragraph, NoteBlockKind::h1,     NoteBlockKind::h2,       NoteBlockKind::h3,
    NoteBlockKind::h4,        NoteBlockKind::h5,     NoteBlockKind::h6,       NoteBlockKind::bullet,
    NoteBlockKind::numbered,  NoteBlockKind::task,   NoteBlockKind::taskDone, NoteBlockKind::quote,
    NoteBlockKind::code,      NoteBlockKind::rule,   NoteBlockKind::raw,
};

// The coded form: "paragraph", "h1", ..., "taskDone", ...
QString rawValue(NoteBlockKind kind);
// Exactly the fifteen coded forms, case-sensitive.
std::optional<NoteBlockKind> fromRawValue(QStringView raw);
// 1 to 6 for the headings.
std::optional<int> headingLevel(NoteBlockKind kind);
// The heading of a level clamped to 1...6.
NoteBlockKind heading(int level);
bool isList(NoteBlockKind kind);
bool isTask(NoteBlockKind kind);

} // namespace NoteBlockKinds

struct NoteBlock {
    NoteBlockKind kind = NoteBlockKind::paragraph;
    int indent = 0;
    std::optional<QString> language;
    NoteRuns runs;

    const QString& text() const { return runs.text(); }
    bool operator==(const NoteBlock&) const = default;
};

namespace NoteDocument {

// The line break inside a block, U+2028.
inline const QString softBreak = QString(QChar(0x2028));

// A coded run or block that cannot be read; key() names the key at fault.
class DecodeError : public std::runtime_error {
public:
    DecodeError(const QString& key, const QString& problem);
    const QString& key() const { return key_; }

private:
    QString key_;
};

QJsonObject toJson(const NoteRun& run);
QJsonObject toJson(const NoteBlock& block);
NoteRun runFromJson(const QJsonObject& object);
NoteBlock blockFromJson(const QJsonObject& object);

// Reads a note's text; never fails.
QList<NoteBlock> blocks(QStringView text);
// A text view lays out a block in time growing with the square of its runs,
// and a line in time growing with the square of its longest stretch where
// it may not break: 10,000 of either take a few hundredths of a second, a
// million many minutes.
inline constexpr qsizetype maxRunsInABlock = 10'000;
inline constexpr qsizetype maxUnbrokenStretch = 10'000;
// Whether the text holds more than maxUnbrokenStretch characters in a row
// where a line may not break: a view wraps such text anywhere, not at words.
bool hasLongUnbrokenStretch(QStringView text);
// Whether the note is shown as its Markdown source rather than as blocks:
// when it is longer than the notes index reads (NoteFiles::maxBytes of
// UTF-8), when a block may hold more than maxRunsInABlock runs, or when it
// has a long unbroken stretch.
bool tooLargeForBlocks(QStringView text);
// The runs of one block's text: emphasis, strike, code spans, links.
NoteRuns inlineRuns(QStringView text);
// The blocks as Markdown, ending in one line feed unless empty. Styles and
// links that would not read back as written are dropped; asWritten, when
// given, receives the blocks as the text reads back.
QString markdown(const QList<NoteBlock>& blocks, QList<NoteBlock>* asWritten = nullptr);
// Plain text with the inline markup characters escaped.
QString escape(QStringView text);

} // namespace NoteDocument
