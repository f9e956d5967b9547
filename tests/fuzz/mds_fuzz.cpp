// MDS descriptors come from outside: the input is the descriptor of an .mdf of a few raw
// sectors, which must be refused when malformed, never crash or read out of bounds.
#include "ImageReaderFuzz.h"
#include "drives/MdsImageReader.h"

#include <array>
#include <span>

namespace {

// Raw sectors of modes 0 to 2 for the common pass to probe.
std::array<std::uint8_t, 16 * 2352> g_mdf = [] {
    std::array<std::uint8_t, 16 * 2352> bytes{};
    for (std::size_t s = 0; s < 16; ++s) {
        bytes[s * 2352 + 15] = static_cast<std::uint8_t>(s % 3);
    }
    return bytes;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* stream = fmemopen(g_mdf.data(), g_mdf.size(), "rb");
    if (stream == nullptr) {
        return 0;
    }
    DrvLib::ImageTrackTable table;
    table.imageSize = g_mdf.size();
    const KString path("/fuzz/image.mdf");
    bool read = false;
    {
        KFile file(stream);
        const DrvLib::ImageReadContext mdf{path, file, g_mdf.size()};
        read = DrvLib::MdsImageReader::ReadDescriptor(std::span(data, size), mdf, table);
    }
    if (read) {
        imagefuzz::CompleteAndCheck(table, stream);
    }
    std::fclose(stream);
    return 0;
}
