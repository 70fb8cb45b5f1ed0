/*
 * Turns a speech command's words into one checked struct in a single pass from left to right.
 * Options are matched first; then the first bare word fills the model folder and, where the caller
 * allows it, the next fills the audio. What parse returns has both a model and an audio that are
 * not empty, but neither is looked up on disk here.
 */
#pragma once

#include "Command.h"
#include "speech/SpeechRecognizer.h"

// The arguments the speech commands share: a model folder, the audio and a style.
struct SpeechArguments {
    QString model;
    QString audio;
    bool raw = false;
    // The app's default.
    SpeechRecognizer::Style style = SpeechRecognizer::Style::formatted;

    // Throws UsageError. Without `audioFile`, only --raw FILE names the audio.
    static SpeechArguments parse(const QStringList& args, bool audioFile)
    {
        SpeechArguments parsed;
        for (qsizetype i = 0; i < args.size(); ++i) {
            const QString& arg = args[i];
            const bool hasValue = i + 1 < args.size();
            // A second --raw, a --raw after a bare audio file or a --raw with no value fails this
            // test and is refused by the dash branch below.
            if (arg == QLatin1String("--raw") && hasValue && parsed.audio.isEmpty()) {
                parsed.raw = true;
                parsed.audio = args[++i];
            } else if (arg == QLatin1String("--style") && hasValue) {
                const auto style = SpeechRecognizer::style(args[++i]);
                if (!style)
                    throw UsageError {QStringLiteral("--style takes automatic, formatted or plain")};
                parsed.style = *style;
            } else if (arg.startsWith(u'-')) {
                throw UsageError {QStringLiteral("unexpected argument: ") + arg};
            } else if (parsed.model.isEmpty()) {
                parsed.model = arg;
            } else if (audioFile && parsed.audio.isEmpty()) {
                parsed.audio = arg;
            } else {
                throw UsageError {QStringLiteral("unexpected argument: ") + arg};
            }
        }
        if (parsed.model.isEmpty())
            throw UsageError {QStringLiteral("expected a speech model folder")};
        if (parsed.audio.isEmpty())
            throw UsageError {audioFile ? QStringLiteral("expected an audio file or --raw FILE")
                                        : QStringLiteral("expected --raw FILE")};
        return parsed;
    }
};
