#include "drives/TrackIndexScan.h"

#include "api/CallEnums.h"
#include "api/CallRecords.h"
#include "drives/MMCCueSheet.h"
#include "drives/MMDevice.h"
#include "drives/SenseCode.h"
#include "drives/VDImageDevice.h"
#include "foundation/EErrorCode.h"

#include <algorithm>
#include <array>
#include <string>

namespace DrvLib {
namespace {

constexpr std::size_t kQSize = 16;
using QData = std::array<std::uint8_t, kQSize>;
constexpr std::uint8_t kAdrPosition = 1;
constexpr std::uint8_t kAdrIsrc = 3;
constexpr int kMaxOutOfRange = 10;
constexpr std::int32_t kSecond = 75;
constexpr std::int32_t kPregapWindow = 150;
constexpr int kPregapWindows = 199;
constexpr std::int32_t kIsrcSectors = 100;

// The formatted Q of one sector without main-channel data: a drive returns the 2352 bytes of
// an audio sector for any main-channel selection, which would not leave the Q in the buffer.
bool ReadQ(MMDevice& device, std::int32_t lba, QData& q) {
    constexpr std::uint8_t kNoMainChannel = 0x00;
    constexpr std::uint8_t kFormattedQ = 0x02;
    q.fill(0);
    const ByteBuffer buffer(q.data(), static_cast<std::uint32_t>(q.size()));
    return device.ReadCD(lba, 1, kNoMainChannel, kFormattedQ, buffer);
}

std::uint8_t Adr(const QData& q) {
    return q[0] & 0x0Fu;
}

// Track and index numbers are BCD in the sub-channel; the lead-out's AAh and other codes that
// are not BCD stay as they are.
int FromBcd(std::uint8_t value) {
    const int high = value >> 4;
    const int low = value & 0x0F;
    return high <= 9 && low <= 9 ? high * 10 + low : value;
}

// A scan's outcome as a result of the index queries.
std::int32_t ScanError(QScanResult result) {
    switch (result) {
        case kQUnsupported:
            return ERR_SDK_ERROR_NOTSUPPORTED;
        case kQTooManyErrors:
            return ERR_SDK_ERROR_NOT_ALLOWED;
        default:
            return ERR_SDK_ERROR_GENERAL;
    }
}

// The longest a CD track can be: 99:59:74.
constexpr std::int64_t kLongestTrack = 99 * 4500 + 59 * 75 + 74;

// An audio track whose start and size a CD can have; the record's numbers came from a drive.
bool IsScannable(const tagTrackInformation& track) {
    const std::uint8_t format = track.TrackFormat;
    const std::int64_t start = track.StartLBA;
    const std::int64_t size = track.Size;
    return format == TF_AUDIO && size > 0 && size <= kLongestTrack && start >= 0 &&
           start + size <= kLongestTrack;
}

class IndexBisection {
public:
    IndexBisection(MMDevice& device, int track, std::vector<std::int32_t>& positions)
        : device_(device), track_(track), positions_(positions) {}

    // The Q index at lo is loIndex, at hi hiIndex: places the starts of the indexes above
    // loIndex up to hiIndex. 0, or the scan's error.
    std::int32_t Place(std::int32_t lo, std::int32_t hi, int loIndex, int hiIndex) {
        if (hiIndex <= loIndex) {
            return ERR_SDK_ERROR_NO;
        }
        if (hi - lo <= 1) {
            for (int i = loIndex + 1; i <= hiIndex; ++i) {
                positions_[static_cast<std::size_t>(i)] = hi;
            }
            return ERR_SDK_ERROR_NO;
        }
        const std::int32_t mid = lo + (hi - lo) / 2;
        QPosition entry;
        const QScanResult result = ScanQPosition(device_, mid, hi, entry);
        if (result == kQNone) {
            return Place(lo, mid, loIndex, hiIndex);
        }
        if (result != kQFound) {
            return ScanError(result);
        }
        // An entry of the next track lies above every index of this one.
        const int index =
            entry.track == track_ ? std::clamp(entry.index, loIndex, hiIndex) : hiIndex;
        if (index == hiIndex) {
            return Place(lo, entry.lba, loIndex, hiIndex);
        }
        if (const std::int32_t upper = Place(entry.lba, hi, index, hiIndex);
            upper != ERR_SDK_ERROR_NO) {
            return upper;
        }
        return Place(lo, entry.lba, loIndex, index);
    }

private:
    MMDevice& device_;
    int track_;
    std::vector<std::int32_t>& positions_;
};

// The first sector of the track's pregap: the first entry of this track after an entry of an
// earlier one, found looking back from the track start.
std::int32_t PregapStart(MMDevice& device, std::int32_t start, int track, std::int32_t& lba) {
    if (start == 0) {
        lba = -150;
        return ERR_SDK_ERROR_NO;
    }
    for (int window = 1; window <= kPregapWindows; ++window) {
        const std::int32_t from = std::max(start - window * kPregapWindow, 0);
        QPosition earlier;
        const QScanResult result = ScanQPosition(device, from, from + kPregapWindow, earlier);
        if (result != kQFound && result != kQNone) {
            return ScanError(result);
        }
        if (result == kQFound && earlier.track < track) {
            for (std::int32_t at = earlier.lba + 1; at <= start;) {
                QPosition entry;
                const QScanResult next = ScanQPosition(device, at, start + 1, entry);
                if (next == kQNone) {
                    break;
                }
                if (next != kQFound) {
                    return ScanError(next);
                }
                if (entry.track == track) {
                    lba = entry.lba;
                    return ERR_SDK_ERROR_NO;
                }
                at = entry.lba + 1;
            }
            return ERR_SDK_ERROR_NO;
        }
        if (from == 0) {
            break;
        }
    }
    return ERR_SDK_ERROR_NO;
}

} // namespace

QScanResult ScanQPosition(MMDevice& device, std::int32_t from, std::int32_t to, QPosition& out) {
    if (from > to) {
        return kQBadRange;
    }
    int outOfRange = 0;
    QData q{};
    for (std::int32_t lba = from; lba < to; ++lba) {
        if (!ReadQ(device, lba, q)) {
            if (SenseCode::FromSenseData(device.GetLastSense()) !=
                SenseCodeConstants::LogicalBlockAddressOutOfRange) {
                return kQUnsupported;
            }
            if (++outOfRange > kMaxOutOfRange) {
                return kQTooManyErrors;
            }
            continue;
        }
        if (Adr(q) == kAdrPosition) {
            out.track = FromBcd(q[1]);
            out.index = FromBcd(q[2]);
            out.lba = lba;
            return kQFound;
        }
    }
    return kQNone;
}

std::int32_t QueryTrackIndexCount(MMDevice& device, const tagTrackInformation& track,
                                  std::int32_t& count) {
    if (!IsScannable(track)) {
        return ERR_SCSI_ERROR_PARAM_10;
    }
    const int number = track.TrackNumber;
    if (const auto* image = dynamic_cast<const VDImageDevice*>(&device)) {
        int indexes = 0;
        if (image->GetImageIndexCount(number, indexes) != 0) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        count = indexes;
        return ERR_SDK_ERROR_NO;
    }
    const std::int32_t start = track.StartLBA;
    const std::int32_t end = start + track.Size;
    const std::int32_t last = end - 1;

    // The last second of the track that the Q still gives to it.
    std::int32_t bound = -1;
    for (std::int32_t window = last - (kSecond - 1);; window -= kSecond) {
        const std::int32_t from = std::max(window, start);
        QPosition entry;
        const QScanResult result = ScanQPosition(device, from, end, entry);
        if (result == kQFound) {
            if (entry.track == number) {
                bound = std::min(from + kSecond - 1, last);
                break;
            }
            if (entry.track != number + 1) {
                return ERR_SDK_ERROR_NOTSUPPORTED;
            }
        } else if (result != kQNone) {
            return ScanError(result);
        }
        if (from == start) {
            break;
        }
    }
    if (bound < 0) {
        return ERR_SDK_ERROR_GENERAL;
    }
    int lastIndex = -1;
    for (std::int32_t at = std::max(bound - kSecond, start); at < bound; ++at) {
        QPosition entry;
        const QScanResult result = ScanQPosition(device, at, end, entry);
        if (result != kQFound) {
            if (result != kQNone) {
                return ScanError(result);
            }
            break;
        }
        if (entry.track != number) {
            break;
        }
        lastIndex = std::max(lastIndex, entry.index);
    }
    if (lastIndex < 0) {
        return ERR_SDK_ERROR_GENERAL;
    }
    if (lastIndex < 1) {
        return ERR_SCSI_ERROR_PARAM_10;
    }
    count = lastIndex + 1;
    return ERR_SDK_ERROR_NO;
}

std::int32_t QueryTrackIndexPositions(MMDevice& device, const tagTrackInformation& track,
                                      std::vector<std::int32_t>& positions) {
    positions.clear();
    if (!IsScannable(track)) {
        return ERR_SCSI_ERROR_PARAM_10;
    }
    const int number = track.TrackNumber;
    if (const auto* image = dynamic_cast<const VDImageDevice*>(&device)) {
        const int result = image->GetImageTrackIndexes(number, positions);
        return result == 1 ? ERR_SDK_ERROR_NOT_ALLOWED : ERR_SDK_ERROR_NO;
    }
    std::int32_t count = 0;
    if (const std::int32_t result = QueryTrackIndexCount(device, track, count);
        result != ERR_SDK_ERROR_NO) {
        return result;
    }
    const std::int32_t start = track.StartLBA;
    const std::int32_t last = start + track.Size - 1;
    positions.assign(static_cast<std::size_t>(count), start);
    if (count > 2) {
        positions.back() = last;
    }
    if (const std::int32_t result = PregapStart(device, start, number, positions[0]);
        result != ERR_SDK_ERROR_NO) {
        positions.clear();
        return result;
    }
    IndexBisection bisection(device, number, positions);
    if (const std::int32_t result = bisection.Place(start, last, 1, count - 1);
        result != ERR_SDK_ERROR_NO) {
        positions.clear();
        return result;
    }
    return ERR_SDK_ERROR_NO;
}

std::int32_t QueryTrackISRC(MMDevice& device, const tagTrackInformation& track, KString& isrc) {
    const std::int32_t start = track.StartLBA;
    const std::int32_t size = track.Size;
    if (start < 0 || start > kLongestTrack) {
        return ERR_SDK_ERROR_NOT_ALLOWED;
    }
    QData q{};
    for (std::int32_t at = start; at < start + std::min(size, kIsrcSectors); ++at) {
        if (!ReadQ(device, at, q)) {
            return ERR_SDK_ERROR_NOTSUPPORTED;
        }
        if (Adr(q) != kAdrIsrc) {
            continue;
        }
        // Five 6-bit characters from byte 1 on, then seven 4-bit digits from byte 5 on.
        const std::uint32_t packed =
            std::uint32_t{q[1]} << 24 | std::uint32_t{q[2]} << 16 | std::uint32_t{q[3]} << 8 | q[4];
        std::string text;
        for (int i = 0; i < 5; ++i) {
            text += static_cast<char>(((packed >> (26 - 6 * i)) & 0x3Fu) + 0x30u);
        }
        for (int i = 0; i < 7; ++i) {
            const std::uint8_t byte = q[5 + static_cast<std::size_t>(i / 2)];
            text += static_cast<char>((i % 2 == 0 ? byte >> 4 : byte & 0x0Fu) + 0x30u);
        }
        const KString found{std::string_view(text)};
        if (!IsValidISRC(found)) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        isrc = found;
        return ERR_SDK_ERROR_NO;
    }
    return ERR_SDK_ERROR_NOT_ALLOWED;
}

} // namespace DrvLib
