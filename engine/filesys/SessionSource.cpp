#include "filesys/SessionSource.h"

#include "drives/CommandRecords.h"
#include "drives/MMDevice.h"
#include "drives/SenseCode.h"
#include "filesys/DiscFields.h"
#include "foundation/EErrorCode.h"
#include "foundation/FSObject.h"
#include "foundation/KException.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace FileSys {

namespace {

constexpr std::uint8_t kSessionAddress = 2;
constexpr std::uint8_t kTocSessionFormat = 1;
constexpr std::uint32_t kMaxLba = std::numeric_limits<std::int32_t>::max();

std::uint32_t HostField32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

SessionSource::SessionSource(DrvLib::MMDevice& device, std::int32_t session)
    : device_(device), chunks_(kCachedChunks) {
    Locate(session);
    ReadCapacity();
}

SessionSource::SessionSource(DrvLib::MMDevice& device, const Located& located)
    : device_(device), session_(located.session), sessionCount_(located.session),
      startLba_(located.startLba), chunks_(kCachedChunks) {
    ReadCapacity();
}

void SessionSource::ReadCapacity() {
    std::uint32_t lastLba = 0;
    if (device_.ReadCapacity(&lastLba, nullptr)) {
        // An empty medium reports a last LBA of FFFFFFFFh.
        capacity_ = lastLba == 0xFFFFFFFFu ? 0 : std::min(lastLba, kMaxLba - 1) + 1;
    }
}

void SessionSource::Locate(std::int32_t session) {
    if (session == 0 || session < -1) {
        throw KException(ERR_SDK_ERROR_INVALID_SESSION_NUMBER,
                         KString::FromFormat("no session %d", session));
    }
    std::int32_t count = 1;
    std::int64_t lastStart = 0;
    bool tocKnown = false;
    DrvLib::DiscInformationBlock info{};
    if (device_.ReadDiscInformation(info)) {
        count = info[4] | (info[9] << 8);
        const int lastSessionState = (info[2] >> 2) & 3;
        if (count > 0 && lastSessionState == 0) {
            --count;
        }
    } else {
        std::array<std::uint8_t, 12> toc{};
        const DrvLib::ByteBuffer buffer(toc.data(), static_cast<std::uint32_t>(toc.size()));
        if (device_.ReadTOC(kTocSessionFormat, buffer, 0, false, 0)) {
            count = toc[3];
            lastStart = Be32(toc.data() + 8);
            tocKnown = true;
        }
    }
    sessionCount_ = count;
    if (count == 0 && session == -1) {
        return;
    }
    const std::int32_t number = session == -1 ? count : session;
    if (number > count) {
        throw KException(ERR_SDK_ERROR_INVALID_SESSION_NUMBER,
                         KString::FromFormat("no session %d: the medium holds %d", number, count));
    }
    DrvLib::TrackInformationBlock track{};
    std::int64_t start = 0;
    if (device_.ReadTrackInformation(static_cast<std::uint16_t>(number), track, kSessionAddress)) {
        start = static_cast<std::int32_t>(HostField32(track.data() + 8));
    } else if (tocKnown && number == count) {
        start = lastStart;
    } else if (number != 1) {
        throw KException(DrvLib::GetDeviceErrorCode(device_),
                         KString::FromFormat("where session %d starts is unknown", number));
    }
    if (start < 0 || start > kMaxLba) {
        throw KException(ERR_SDK_ERROR_INVALID_FILE_FORMAT,
                         KString::FromFormat("session %d starts at an invalid address", number));
    }
    session_ = number;
    startLba_ = static_cast<std::uint32_t>(start);
}

void SessionSource::CheckRange(std::uint32_t lba, std::uint32_t count) const {
    const std::uint64_t end = std::uint64_t{lba} + count;
    if (end > kMaxLba || (capacity_ != 0 && end > capacity_)) {
        throw KException(
            DrvLib::SenseToErrorCode(DrvLib::SenseCodeConstants::LogicalBlockAddressOutOfRange),
            KString::FromFormat("sector %u lies past the end of the medium", lba + count - 1));
    }
}

bool SessionSource::DeviceRead(std::uint32_t lba, std::uint32_t count, std::uint8_t* into) {
    ++deviceReads_;
    const DrvLib::ByteBuffer buffer(into, count * kSectorSize);
    return device_.Read10(static_cast<std::int32_t>(lba), count, buffer);
}

void SessionSource::ThrowReadError(std::uint32_t lba) const {
    throw KException(DrvLib::GetDeviceErrorCode(device_),
                     KString::FromFormat("sector %u cannot be read", lba));
}

std::span<const std::uint8_t> SessionSource::ReadSector(std::uint32_t lba) {
    CheckRange(lba, 1);
    ++useClock_;
    for (Chunk& chunk : chunks_) {
        if (chunk.first >= 0 && lba >= chunk.first && lba < chunk.first + chunk.count) {
            chunk.lastUse = useClock_;
            const std::size_t at = (lba - static_cast<std::uint32_t>(chunk.first)) * kSectorSize;
            return {chunk.bytes.data() + at, kSectorSize};
        }
    }
    Chunk& victim =
        *std::min_element(chunks_.begin(), chunks_.end(),
                          [](const Chunk& a, const Chunk& b) { return a.lastUse < b.lastUse; });
    if (victim.bytes.empty()) {
        victim.bytes.resize(std::size_t{kReadAhead} * kSectorSize);
    }
    victim.first = -1;
    const std::uint32_t first = lba - lba % kReadAhead;
    std::uint32_t count = kReadAhead;
    if (capacity_ != 0) {
        count = std::min(count, capacity_ - first);
    }
    // A chunk may reach into sectors that cannot be read (a gap between sessions, a damaged
    // spot) that nobody asked for: then only the sector asked is read.
    if (DeviceRead(first, count, victim.bytes.data())) {
        victim.first = first;
        victim.count = count;
    } else if (count > 1 && DeviceRead(lba, 1, victim.bytes.data())) {
        victim.first = lba;
        victim.count = 1;
    } else {
        ThrowReadError(lba);
    }
    victim.lastUse = useClock_;
    const std::size_t at = (lba - static_cast<std::uint32_t>(victim.first)) * kSectorSize;
    return {victim.bytes.data() + at, kSectorSize};
}

void SessionSource::ReadSectors(std::uint32_t lba, std::uint32_t count,
                                std::span<std::uint8_t> out) {
    CheckOrThrow(out.size() / kSectorSize >= count, "sector buffer too small");
    CheckRange(lba, count);
    std::uint8_t* into = out.data();
    while (count > 0) {
        if (count >= kReadAhead && lba % kReadAhead == 0) {
            const std::uint32_t run = count - count % kReadAhead;
            for (std::uint32_t done = 0; done < run; done += kReadAhead) {
                if (!DeviceRead(lba + done, kReadAhead, into + done * kSectorSize)) {
                    ThrowReadError(lba + done);
                }
            }
            lba += run;
            count -= run;
            into += std::size_t{run} * kSectorSize;
            continue;
        }
        const auto sector = ReadSector(lba);
        std::memcpy(into, sector.data(), kSectorSize);
        ++lba;
        --count;
        into += kSectorSize;
    }
}

std::size_t ReadFileData(SessionSource& source, const File& file, std::uint64_t offset,
                         std::span<std::uint8_t> out) {
    constexpr std::uint64_t kSector = SessionSource::kSectorSize;
    std::size_t done = 0;
    std::uint64_t extentOffset = 0; // the file offset where the current extent begins
    for (const FileExtent& extent : file.Extents()) {
        if (done == out.size()) {
            break;
        }
        const std::uint64_t extentEnd = extentOffset + extent.length;
        const std::uint64_t at = offset + done;
        if (at >= extentEnd) {
            extentOffset = extentEnd;
            continue;
        }
        std::uint64_t want = std::min<std::uint64_t>(out.size() - done, extentEnd - at);
        if (extent.unrecorded) {
            std::memset(out.data() + done, 0, want);
            done += want;
            extentOffset = extentEnd;
            continue;
        }
        std::uint64_t inExtent = at - extentOffset + extent.offset;
        while (want > 0) {
            const std::uint64_t lba = extent.start + inExtent / kSector;
            const std::uint64_t skip = inExtent % kSector;
            CheckOrThrow(lba <= kMaxLba, "file extent past the addressable range");
            if (skip == 0 && want >= kSector * SessionSource::kReadAhead) {
                // Whole sectors straight into the caller's buffer.
                const auto sectors =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(want / kSector, 1u << 16));
                source.ReadSectors(static_cast<std::uint32_t>(lba), sectors,
                                   out.subspan(done, std::size_t{sectors} * kSector));
                const std::uint64_t bytes = std::uint64_t{sectors} * kSector;
                done += bytes;
                inExtent += bytes;
                want -= bytes;
                continue;
            }
            const auto sector = source.ReadSector(static_cast<std::uint32_t>(lba));
            const std::uint64_t bytes = std::min<std::uint64_t>(want, kSector - skip);
            std::memcpy(out.data() + done, sector.data() + skip, bytes);
            done += bytes;
            inExtent += bytes;
            want -= bytes;
        }
        extentOffset = extentEnd;
    }
    return done;
}

} // namespace FileSys
