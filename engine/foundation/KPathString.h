// A path inside a project or a disc session: '\'-separated, normalised on construction.
#pragma once

#include "foundation/KString.h"

// Components are separated by '\'; the root is the empty path or a single '\'. Unlike host
// paths, these never use '/'.
class KPathString : public KString {
public:
    KPathString() = default;
    KPathString(const char* text);
    KPathString(const char16_t* text);
    KPathString(const KString& text);

    // Removes one trailing '\'; then, when the text starts with two '\', removes the first.
    KPathString& Normalize();
    // Valid characters and length for a session path, empty or beginning with '\', no two '\'
    // in a row and no ':'.
    bool IsValid() const;
    // Splits at the last '\': the directory without it, the name after it; without a '\' both
    // are the whole text. Either output may be null.
    void Split(KString* directory, KString* name) const;
    // The text between the leading '\' and the next (or before the first '\' when the path does
    // not begin with one).
    KString FirstComponent() const;
    // Drops the first component and keeps the '\' after it; one component leaves the empty path.
    KPathString& RemoveFirstComponent();
};
