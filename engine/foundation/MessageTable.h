// The engine's built-in English message texts, looked up by identifier (an EErrorCode value).
#pragma once

#include <cstddef>
#include <cstdint>

// The text for an identifier, or null when the engine has no built-in text for it. The
// texts are static and read-only, so any thread may call this at any time. Some texts hold
// printf-style placeholders ("%ls", "%d") that the caller fills.
const char16_t* BuiltinMessageText(std::int32_t id);

// How many identifiers have a built-in text.
std::size_t BuiltinMessageCount();
