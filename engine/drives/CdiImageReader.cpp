#include "drives/CdiImageReader.h"

#include "drives/ImageBytes.h"
#include "drives/TrackStarts.h"

#include <limits>
#include <vector>

namespace DrvLib {
namespace {

constexpr std::uint64_t kMaxCount = 99;
constexpr std::uint64_t kFooter = 8;
constexpr std::uint32_t kVersion4 = 0x80000004;
constexpr std::uint32_t kVersion5 = 0x80000005;
constexpr std::uint32_t kVersion6 = 0x80000006;

// Reads the descriptor from its start on; past its end every number reads 0 and the cursor
// stays failed.
class Cursor {
public:
    explicit Cursor(const ImageBytes& bytes) : bytes_(bytes) {}
    bool Ok() const { return ok_; }
    std::uint64_t Read(unsigned width) {
        const std::optional<std::uint64_t> value = ok_ ? bytes_.Le(pos_, width) : std::nullopt;
        if (!value) {
            ok_ = false;
            return 0;
        }
        pos_ += width;
        return *value;
    }
    void Skip(std::uint64_t count) {
        if (!ok_ || !bytes_.Holds(pos_, count)) {
            ok_ = false;
            return;
        }
        pos_ += count;
    }

private:
    const ImageBytes& bytes_;
    std::uint64_t pos_ = 0;
    bool ok_ = true;
};

struct SectorLayout {
    std::uint16_t size = 0;
    std::uint16_t head = 0;
    std::uint16_t tail = 0;
    bool probe = false;
};

// Sector types 2 to 4 are the raw sector alone, with 16 or with 96 sub-channel bytes after it;
// the track's mode tells where its user data lies (audio has none of its own).
SectorLayout TrackLayout(std::uint64_t sectorType, std::uint64_t mode) {
    switch (sectorType) {
        case 0:
            return {2048, 0, 0, false};
        case 1:
            return {2352, 16, 0, false};
        case 2:
        case 3:
        case 4: {
            const std::uint16_t extra = sectorType == 2 ? 0 : sectorType == 3 ? 16 : 96;
            const auto size = static_cast<std::uint16_t>(2352 + extra);
            switch (mode) {
                case 0:
                    return {size, 0, extra, false};
                case 1:
                    return {size, 16, static_cast<std::uint16_t>(288 + extra), false};
                case 2:
                    return {size, 24, static_cast<std::uint16_t>(280 + extra), false};
                default:
                    return sectorType == 2
                               ? SectorLayout{size, 0, 0, true}
                               : SectorLayout{size, 16, static_cast<std::uint16_t>(288 + extra),
                                              false};
            }
        }
        default:
            return {2448, 0, 0, false};
    }
}

bool ReadDescriptor(const ImageBytes& descriptor, std::uint32_t version, std::uint64_t dataEnd,
                    ImageTrackTable& table) {
    Cursor in(descriptor);
    const std::uint64_t sessions = in.Read(2);
    if (!in.Ok() || sessions > kMaxCount) {
        return false;
    }
    // Where the next track's pregap begins in the file.
    std::uint64_t dataPos = 0;
    for (std::uint64_t s = 0; s < sessions; ++s) {
        const std::uint64_t count = in.Read(2);
        if (!in.Ok() || count > kMaxCount) {
            return false;
        }
        if (count == 0) {
            break;
        }
        if (count > kMaxCount - table.tracks.size()) {
            return false;
        }
        const auto next = static_cast<std::uint16_t>(table.tracks.size() + 1);
        table.sessions.push_back({next, static_cast<std::uint16_t>(next - 1)});
        for (std::uint64_t t = 0; t < count; ++t) {
            if (in.Read(4) != 0) {
                in.Skip(8);
            }
            in.Skip(24);
            in.Skip(in.Read(1) + 19);
            if (in.Read(4) == 0x80000000) {
                in.Skip(8);
            }
            in.Skip(2);
            const std::uint64_t pregap = in.Read(4);
            const std::uint64_t length = in.Read(4);
            in.Skip(6);
            const std::uint64_t mode = in.Read(4);
            in.Skip(12);
            const auto start = static_cast<std::int32_t>(in.Read(4));
            in.Skip(20);
            const SectorLayout layout = TrackLayout(in.Read(4), mode);
            in.Skip(29);
            if (version != kVersion4) {
                in.Skip(5);
                if (in.Read(4) == 0xFFFFFFFF) {
                    in.Skip(78);
                }
            }
            // The pregap and the data lie in the file before the descriptor.
            const std::uint64_t room = (dataEnd - dataPos) / layout.size;
            if (!in.Ok() || length == 0 || pregap > room || length > room - pregap ||
                length > std::numeric_limits<std::int32_t>::max()) {
                return false;
            }
            ImageTrackEntry& track = table.AddTrack(start, static_cast<std::int32_t>(length));
            track.sectorSize = layout.size;
            track.head = layout.head;
            track.tail = layout.tail;
            track.probe = layout.probe;
            track.filePregap = static_cast<std::int32_t>(pregap);
            dataPos += (pregap + length) * layout.size;
        }
        in.Skip(13);
    }
    KeepTrackStarts(table);
    return true;
}

} // namespace

bool CdiImageReader::Read(const ImageReadContext& context, ImageTrackTable& table) {
    const std::uint64_t fileSize = context.imageSize;
    std::vector<std::uint8_t> footerBytes;
    if (fileSize < kFooter || !ReadImageBytes(context, fileSize - kFooter, kFooter, footerBytes)) {
        return false;
    }
    const ImageBytes footer(footerBytes);
    const std::uint64_t version = footer.Le(0, 4).value_or(0);
    const std::uint64_t offset = footer.Le(4, 4).value_or(0);
    std::uint64_t start = 0;
    if (version == kVersion4 || version == kVersion5) {
        start = offset;
    } else if (version == kVersion6 && offset <= fileSize) {
        start = fileSize - offset;
    } else {
        return false;
    }
    // The descriptor lies between the tracks and the footer.
    std::vector<std::uint8_t> descriptor;
    if (start >= fileSize - kFooter ||
        !ReadImageBytes(context, start, fileSize - kFooter - start, descriptor)) {
        return false;
    }
    return ReadDescriptor(ImageBytes(descriptor), static_cast<std::uint32_t>(version), start,
                          table);
}

} // namespace DrvLib
