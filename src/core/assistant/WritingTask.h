#pragma once

#include "model/ChatTemplate.h"

#include <QSet>
#include <QString>
#include <QStringView>
#include <optional>
#include <utility>
#include <vector>

enum class RewriteStyle { shorter, clearer, formal, informal, easy };
enum class TranslationTarget { english, danish };

// A writing task on the user's text: proofreading, punctuation of dictated
// text, a rewrite, a summary or a translation.
class WritingTask {
public:
    enum class Kind { proofread, rewrite, summarize, translate, punctuate };

    // What the model is told for a task: a system text, the line before the
    // user's text, and worked examples (input, answer).
    struct Prompt {
        QString system;
        QString instruction;
        std::vector<std::pair<QString, QString>> examples;

        // The examples as earlier exchanges, each asked as message() asks.
        std::vector<ChatTurn> history() const;
        // The instruction and the piece inside triple double quotes.
        QString message(const QString& piece) const;
    };

    static WritingTask proofread() { return WritingTask(Kind::proofread); }
    static WritingTask rewrite(RewriteStyle style);
    static WritingTask summarize() { return WritingTask(Kind::summarize); }
    static WritingTask translate(TranslationTarget target);
    static WritingTask punctuate() { return WritingTask(Kind::punctuate); }

    Kind kind() const { return kind_; }
    std::optional<RewriteStyle> style() const { return style_; }
    std::optional<TranslationTarget> target() const { return target_; }
    // Proofreading and punctuation: results shown as a diff against the input.
    bool isCorrection() const { return kind_ == Kind::proofread || kind_ == Kind::punctuate; }
    Prompt prompt() const;

    bool operator==(const WritingTask&) const = default;

    static QString rawValue(RewriteStyle style);
    static QString rawValue(TranslationTarget target);
    static std::optional<RewriteStyle> styleFromRawValue(QStringView text);
    static std::optional<TranslationTarget> targetFromRawValue(QStringView text);
    static const std::vector<RewriteStyle>& allStyles();
    static const std::vector<TranslationTarget>& allTargets();

private:
    explicit WritingTask(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::optional<RewriteStyle> style_;
    std::optional<TranslationTarget> target_;
};

size_t qHash(const WritingTask& task, size_t seed = 0);

// Cutting a text into the pieces that a task sends to the model one by one.
namespace WritingPieces {

struct Part {
    QString text;
    bool isText = false; // false: a separator copied through unchanged

    bool operator==(const Part&) const = default;
};

// Lower-case abbreviations, without their final full stop, that never end a sentence.
const QSet<QString>& abbreviations();

// Proofreading cuts into lines and then sentences, punctuation into lines,
// every other task takes the whole text trimmed.
std::vector<Part> split(const QString& text, const WritingTask& task);
// One line into its sentences and the spaces between them.
std::vector<Part> splitSentences(QStringView line);
// The model's answer without wrappers and lead-ins, with the piece's own
// indentation back.
QString clean(const QString& answer, QStringView original);

} // namespace WritingPieces
