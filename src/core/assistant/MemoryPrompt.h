#pragma once

#include "assistant/MemoryStore.h"

#include <QString>
#include <optional>
#include <span>

// The Danish texts that put memories in front of the model, and the chat
// message that asks the assistant to remember something.
namespace MemoryPrompt {

// The system prompt with the pinned memories appended; unchanged without any.
QString system(const QString& systemPrompt, std::span<const Memory> pinned);
// The question with the found memories in front; unchanged without any.
QString prompt(const QString& question, std::span<const Memory> memories);
// The fact of a message such as "husk at …" or "remember that …", capitalised
// and ending in a full stop; nothing for any other message.
std::optional<QString> rememberCommand(const QString& message);

} // namespace MemoryPrompt
