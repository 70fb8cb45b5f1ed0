/*
 * Builds each error through a factory that fills in the fields its kind needs and then calls
 * finish. finish renders description() into what_, so a field set after it would be missing from
 * what(). description() itself works from the fields at each call, and the texts for prompts that
 * are too long go through the translator at that moment. what() therefore keeps the language in
 * use when the error was made, while a later description() can follow a new one.
 */
#include "base/QuorinError.h"

#include <QCoreApplication>
#include <utility>

namespace {

// {2, 3} becomes "[2, 3]" and an empty list "[]".
QString listText(const std::vector<int64_t>& values)
{
    QStringList parts;
    for (int64_t v : values)
        parts << QString::number(v);
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

// The person at the chat reads these.
const char* const kMessageTooLong =
    QT_TRANSLATE_NOOP("QuorinError", "The message is %1 tokens; Redor's window is %2. Start a new conversation or shorten it.");
// The macro only marks the text for Qt's translation tools. description() must look it up under
// the same "QuorinError" context, or no translation is found.
const char* const kPromptTooLong = QT_TRANSLATE_NOOP(
    "QuorinError", "The system prompt, with the pinned memories and the summary of the conversation, and the message are %1 "
                   "tokens together; Redor's window is %2. Shorten the system prompt or the message, or start a new conversation.");
// Here %1 receives tokens_ as a position, not as a count of tokens in a message.
const char* const kRunTooLong = QT_TRANSLATE_NOOP("QuorinError", "The model was asked to run to position %1; its window is %2.");

} // namespace

QuorinError::QuorinError(Kind kind, QString text)
    : kind_(kind)
    , text_(std::move(text))
{
}

// The text is stored because what() is noexcept and hands out a pointer, which has to stay valid
// as long as the error does.
QuorinError& QuorinError::finish()
{
    what_ = description().toStdString();
    return *this;
}

// In these one-line factories finish() returns a reference to the temporary, which is copied into
// the result before the temporary goes away.
QuorinError QuorinError::fileUnreadable(const QString& path) { return QuorinError(Kind::fileUnreadable, path).finish(); }
QuorinError QuorinError::badSafetensors(const QString& detail) { return QuorinError(Kind::badSafetensors, detail).finish(); }
QuorinError QuorinError::missingTensor(const QString& name) { return QuorinError(Kind::missingTensor, name).finish(); }
QuorinError QuorinError::badConfig(const QString& detail) { return QuorinError(Kind::badConfig, detail).finish(); }
QuorinError QuorinError::badTokenizer(const QString& detail) { return QuorinError(Kind::badTokenizer, detail).finish(); }
QuorinError QuorinError::download(const QString& detail) { return QuorinError(Kind::download, detail).finish(); }
QuorinError QuorinError::speechUnavailable(const QString& detail) { return QuorinError(Kind::speechUnavailable, detail).finish(); }

QuorinError QuorinError::trash(const QString& path) { return QuorinError(Kind::trash, path).finish(); }
QuorinError QuorinError::gpuFailed(const QString& detail) { return QuorinError(Kind::gpuFailed, detail).finish(); }

QuorinError QuorinError::fileUnwritable(const QString& path, const QString& detail)
{
    QuorinError e(Kind::fileUnwritable, path);
    // Set before finish(), since the description ends with it.
    e.detail_ = detail;
    return e.finish();
}

// The message names the found shape first, the reverse of the parameters: expected {2, 3} and
// found {3, 2} for "w" read "w has shape [3, 2], expected [2, 3]".
QuorinError QuorinError::wrongShape(const QString& name, std::vector<int64_t> expected, std::vector<int64_t> found)
{
    QuorinError e(Kind::wrongShape, name);
    e.expected_ = std::move(expected);
    e.found_ = std::move(found);
    return e.finish();
}

QuorinError QuorinError::unsupportedDType(const QString& name, const QString& dtype)
{
    QuorinError e(Kind::unsupportedDType, name);
    e.dtype_ = dtype;
    return e.finish();
}

// All three cases share one Kind; a handler that needs to tell them apart has to look at
// tooLong().
QuorinError QuorinError::promptTooLong(int64_t tokens, int64_t limit, TooLong what)
{
    QuorinError e(Kind::promptTooLong);
    e.tokens_ = tokens;
    e.limit_ = limit;
    e.tooLong_ = what;
    return e.finish();
}

QuorinError QuorinError::modelNotFound(const QStringList& places)
{
    QuorinError e(Kind::modelNotFound);
    e.places_ = places;
    return e.finish();
}

QString QuorinError::description() const
{
    // There is no default, so a compiler can warn when a new Kind has no text.
    switch (kind_) {
    case Kind::fileUnreadable:
        return QStringLiteral("Cannot read ") + text_;
    case Kind::badSafetensors:
        return QStringLiteral("Not a usable safetensors file: ") + text_;
    case Kind::missingTensor:
        return QStringLiteral("The checkpoint has no tensor named ") + text_;
    case Kind::wrongShape:
        return text_ + QStringLiteral(" has shape ") + listText(found_) + QStringLiteral(", expected ") + listText(expected_);
    case Kind::unsupportedDType:
        return text_ + QStringLiteral(" is ") + dtype_ + QStringLiteral("; Quorin reads BF16 checkpoints only");
    case Kind::badConfig:
        return QStringLiteral("config.json: ") + text_;
    case Kind::badTokenizer:
        return QStringLiteral("tokenizer.json: ") + text_;
    case Kind::promptTooLong:
        switch (tooLong_) {
        case TooLong::message:
            // Each arg() fills the lowest marker left, so the order counts: 5000 tokens and a
            // limit of 4096 give "The message is 5000 tokens; Redor's window is 4096."
            return QCoreApplication::translate("QuorinError", kMessageTooLong).arg(tokens_).arg(limit_);
        case TooLong::withSystem:
            return QCoreApplication::translate("QuorinError", kPromptTooLong).arg(tokens_).arg(limit_);
        case TooLong::run:
            return QCoreApplication::translate("QuorinError", kRunTooLong).arg(tokens_).arg(limit_);
        }
        break;
    case Kind::modelNotFound: {
        QString s = QStringLiteral("DAD-Uviva not found. Looked in:");
        for (const QString& place : places_)
            s += QStringLiteral("\n  ") + place;
        return s + QStringLiteral("\nRun `quorin-dev download` to fetch it (3.6 GB).");
    }
    case Kind::download:
        return QStringLiteral("Download failed: ") + text_;
    case Kind::speechUnavailable:
        return QStringLiteral("Speech recognition is unavailable: ") + text_;
    case Kind::fileUnwritable:
        return QStringLiteral("Cannot write ") + text_ + QStringLiteral(": ") + detail_;
    case Kind::trash:
        return QStringLiteral("Cannot move ") + text_ + QStringLiteral(" to the Trash");
    case Kind::gpuFailed:
        return QStringLiteral("The GPU failed: ") + text_;
    }
    // Reached only with an enum value that has no case above.
    return {};
}
