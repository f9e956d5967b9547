// The engine's exception: a result code and a message, caught at each task's boundary.
#pragma once

#include "foundation/KString.h"

#include <cstdint>
#include <exception>
#include <string>

class KException : public std::exception {
public:
    // The code of a failed internal check.
    static constexpr std::int32_t kCheckFailed = 4;

    explicit KException(std::int32_t code, const KString& message = KString());

    std::int32_t GetCode() const noexcept { return code_; }
    const KString& GetMessage() const noexcept { return message_; }
    // The message in UTF-8.
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::int32_t code_;
    KString message_;
    std::string what_;
};

// Throws KException with code 4 and the message when the condition does not hold.
void CheckOrThrow(bool condition, const char* message);

// CheckOrThrow of pointer != null; gives the pointer back.
template <class T>
T* EnsurePointer(T* pointer, const char* message) {
    CheckOrThrow(pointer != nullptr, message);
    return pointer;
}
