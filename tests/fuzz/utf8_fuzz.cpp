// Narrow text from language files, CUE sheets and images goes through the UTF-8 decoder.
#include "foundation/KString.h"
#include "foundation/Utf8.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::u16string strict;
    const bool valid = Utf8::DecodeStrict(bytes, strict);
    const KString lenient = KString::FromUtf8(bytes.c_str());
    if (valid && bytes.find('\0') == std::string::npos) {
        // Valid text survives a round trip unchanged.
        const KString narrow(bytes.c_str());
        if (std::string_view(narrow.GetUtf8()) != bytes) {
            __builtin_trap();
        }
    }
    (void)lenient.GetUtf8();
    return 0;
}
