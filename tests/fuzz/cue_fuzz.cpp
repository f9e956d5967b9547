// CUE sheets come from outside: the parser, the BIN reader's table and the common pass over a
// small image must refuse anything malformed with a result code, never crash or run away.
#include "drives/BinCueImageReader.h"
#include "drives/CompanionFiles.h"
#include "drives/CueSheetReader.h"
#include "foundation/KException.h"
#include "foundation/KFile.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace {

// Every safe name is a data file of the image's size.
class FuzzFiles : public DrvLib::CueFileLookup {
public:
    explicit FuzzFiles(std::uint64_t size) : size_(size) {}
    std::optional<KString> Find(const KString& folder, const KString& name) const override {
        if (!DrvLib::IsSafeRelativeName(name)) {
            return std::nullopt;
        }
        return folder + name;
    }
    std::uint64_t SizeOf(const KString&) const override { return size_; }

private:
    std::uint64_t size_;
};

// A few raw Mode 1 and audio sectors for the layout probe.
std::array<std::uint8_t, 8 * 2352> g_image = [] {
    std::array<std::uint8_t, 8 * 2352> bytes{};
    for (std::size_t s = 0; s < 8; ++s) {
        bytes[s * 2352 + 15] = static_cast<std::uint8_t>(s % 3);
    }
    return bytes;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > DrvLib::kMaxCueSheetBytes) {
        return 0;
    }
    // The first byte chooses how much of the image the sheet gets.
    const std::uint64_t imageSize = size > 0 ? (std::uint64_t{data[0]} * 97) % g_image.size() : 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto sheet = DrvLib::ParseCueSheet(text, KString("/fuzz/"), FuzzFiles(imageSize));
        DrvLib::ImageTrackTable table;
        table.imageSize = imageSize;
        if (!DrvLib::BinCueImageReader::FillTable(*sheet, table)) {
            return 0;
        }
        FILE* stream = fmemopen(g_image.data(), imageSize > 0 ? imageSize : 1, "rb");
        if (stream == nullptr) {
            return 0;
        }
        KFile file(stream);
        if (table.Complete(file)) {
            // The first addresses of the disc lie in tracks whose bytes the image holds.
            const std::int64_t end = std::min<std::int64_t>(table.Capacity(), 4096);
            for (std::int64_t lba = 0; lba < end; ++lba) {
                const int track = table.FindTrack(lba);
                if (track >= 0 &&
                    table.tracks[static_cast<std::size_t>(track)].fileOffset > imageSize) {
                    __builtin_trap();
                }
            }
        }
        std::fclose(stream);
    } catch (const KException&) {
    }
    return 0;
}
