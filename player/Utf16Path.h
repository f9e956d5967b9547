// Host paths from the UTF-16 paths that callers pass across the C interface.
#pragma once

#include <optional>
#include <string>

namespace KivPlayer {

// The UTF-8 form of a zero-terminated UTF-16 path; nothing for null, empty, ill-formed
// (unpaired surrogates) and overlong paths.
std::optional<std::string> PathFromUtf16(const char16_t* path);

} // namespace KivPlayer
