// Checks and splitting of host file-system paths, and rounding of numbers.
#pragma once

#include "foundation/KString.h"

#include <cstdint>

// Host paths are the computer's own ('/'-separated, up to PATH_MAX bytes); session paths lie
// inside a project or a disc session ('\'-separated, up to 259 characters, never '/').
enum class PathKind { Host, Session };

// Appends '/' to a non-empty path whose last character is not '/'.
KString& AddTrailingBackslash(KString& path);

// False when too long (host: more than PATH_MAX - 1 UTF-8 bytes; session: more than 259
// characters) or when it holds any of * " ? < > | (and '/' in a session path). With nameOnly
// also false for '\', ':' and '/'.
bool IsValidPathChars(const KString& path, bool nameOnly = false, PathKind kind = PathKind::Host);

// A host path: false when empty or with invalid characters. With mustExist, true exactly when
// the path exists (a trailing '/' is dropped first unless the path is "/").
bool IsValidPath(KString path, bool mustExist);

// Splits a host path at its last '/': directory keeps the '/', name is the rest; without a '/'
// directory is empty and name the whole text.
void SplitPath(const KString& path, KString& directory, KString& name);

// Nearest integer, halves away from zero; values beyond the type saturate and NaN gives 0.
std::int16_t RoundToShort(float value);
std::int32_t RoundToInt(float value);
