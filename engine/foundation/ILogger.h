// The engine log's interface (grouped, indented UTF-16 lines) and the scoped log group.
#pragma once

#include "foundation/KFormat.h"
#include "foundation/Mixins.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

class KString;

// Lines written inside a group are indented under its heading. A thread that opened a group
// holds the log until it closes it, so other threads' lines never land inside the group.
// Nothing here throws.
class ILogger : public PolymorphicMix {
public:
    virtual void Clear() = 0;
    // 0 when the whole log was written; 139 when the file cannot be created; 3 when fewer
    // bytes were written than the log holds.
    virtual std::int32_t SaveToFile(const KString& path) = 0;

    // Prefer KLogGroup, which closes the group on every way out of a scope.
    virtual void BeginGroup(std::u16string_view text) = 0;
    // Closes the innermost group that the calling thread opened; nothing when it has none.
    virtual void EndGroup() = 0;

    // A line of name + " : " + the value (text as it is, a double as "%f", an int as "%i").
    virtual void Log(std::u16string_view name, std::u16string_view text);
    virtual void Log(std::u16string_view name, double value);
    virtual void Log(std::u16string_view name, int value);

    virtual void Line(std::u16string_view text) = 0;

    // printf-style formats (see KFormat.h); the result is written as one line. Narrow formats
    // and their results are UTF-8; a byte that is not shows as U+FFFD.
    virtual void VFormat(const char16_t* format, std::span<const KFormat::Arg> args) = 0;
    virtual void VFormat(const char* format, std::span<const KFormat::Arg> args) = 0;

    template <class... A>
    void Format(const char16_t* format, const A&... args) {
        const std::array<KFormat::Arg, sizeof...(A)> list{KFormat::Arg(args)...};
        VFormat(format, list);
    }
    template <class... A>
    void Format(const char* format, const A&... args) {
        const std::array<KFormat::Arg, sizeof...(A)> list{KFormat::Arg(args)...};
        VFormat(format, list);
    }

    // A group titled title with one line per 16 bytes, each byte as two upper-case hex digits.
    virtual void HexDump(std::u16string_view title, const void* bytes, std::size_t count) = 0;
};

// Opens a log group for the life of the scope, so that an exception between the heading and
// the end cannot leave the log held. A null logger makes it do nothing.
class KLogGroup : NonCopyableMix {
public:
    KLogGroup(ILogger* logger, std::u16string_view title) : logger_(logger) {
        if (logger_) {
            logger_->BeginGroup(title);
        }
    }
    KLogGroup(ILogger& logger, std::u16string_view title) : KLogGroup(&logger, title) {}
    ~KLogGroup() {
        if (logger_) {
            logger_->EndGroup();
        }
    }

private:
    ILogger* logger_;
};
