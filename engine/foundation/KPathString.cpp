#include "foundation/KPathString.h"

#include "foundation/PathFunctions.h"

KPathString::KPathString(const char* text) : KString(text) {
    Normalize();
}

KPathString::KPathString(const char16_t* text) : KString(text) {
    Normalize();
}

KPathString::KPathString(const KString& text) : KString(text) {
    Normalize();
}

KPathString& KPathString::Normalize() {
    if (CharFromEnd(0) == u'\\') {
        SetLength(Length() - 1);
    }
    if (Length() >= 2 && CharAt(0) == u'\\' && CharAt(1) == u'\\') {
        Erase(0, 1);
    }
    return *this;
}

bool KPathString::IsValid() const {
    if (!IsValidPathChars(*this, false, PathKind::Session)) {
        return false;
    }
    if (!IsEmpty() && CharAt(0) != u'\\') {
        return false;
    }
    return Find(u"\\\\") < 0 && Find(u':') < 0;
}

void KPathString::Split(KString* directory, KString* name) const {
    const int at = FindLast(u'\\');
    if (at < 0) {
        if (directory) {
            *directory = *this;
        }
        if (name) {
            *name = *this;
        }
        return;
    }
    // Name first: directory may be this very string.
    KString after = Mid(at + 1);
    if (directory) {
        *directory = Left(at);
    }
    if (name) {
        *name = std::move(after);
    }
}

KString KPathString::FirstComponent() const {
    if (CharAt(0) == u'\\') {
        const int next = Find(u'\\', 1);
        return next < 0 ? Mid(1) : Mid(1, next - 1);
    }
    const int first = Find(u'\\');
    return first < 0 ? KString(*this) : Left(first);
}

KPathString& KPathString::RemoveFirstComponent() {
    const int from = CharAt(0) == u'\\' ? 1 : 0;
    const int next = Find(u'\\', from);
    if (next < 0) {
        *this = KPathString();
    } else {
        Erase(0, next);
    }
    return *this;
}
