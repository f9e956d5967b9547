#include "foundation/KException.h"

KException::KException(std::int32_t code, const KString& message)
    : code_(code), message_(message), what_(message.Utf8String()) {}

void CheckOrThrow(bool condition, const char* message) {
    if (!condition) {
        throw KException(KException::kCheckFailed, KString(message));
    }
}
