// The read-ahead cache as the recording tasks see it: packets of sectors ready to write.
#pragma once

#include "foundation/Mixins.h"

#include <cstdint>

namespace Projects {

// Sectors ready to write, pointing into the cache's memory: valid until ReleasePacket.
struct CachePacket {
    std::uint8_t* data = nullptr;
    std::uint32_t sectors = 0;
    std::uint32_t bytesPerSector = 2048;

    std::uint64_t ByteSize() const { return std::uint64_t{sectors} * bytesPerSector; }
};

// Start, Stop, GetPacket and ReleasePacket come from the one thread that writes (the recording
// task's); the measurements and SetThrottle from any thread.
class ICacher : public PolymorphicMix, NonCopyableMix {
public:
    // Starts reading on a thread of the cache's own, the first item at startLba. Once only.
    virtual void Start(std::int32_t startLba) = 0;
    // Stops the reading thread, waits for it and frees the memory; packets handed out before
    // are invalid afterwards.
    virtual void Stop() = 0;
    // The bytes the cache is to deliver, as given at construction.
    virtual std::uint64_t GetTotalSize() const = 0;
    // 0 to 1: the share of the cache that holds data.
    virtual float GetFillRatio() const = 0;
    // The next sectors to write, or a packet of 0 sectors when none are ready.
    virtual CachePacket GetPacket() = 0;
    // Gives back the first packet.sectors sectors of the packet that GetPacket answered last;
    // the rest of it comes again from the next GetPacket.
    virtual void ReleasePacket(const CachePacket& packet) = 0;
    // How long the reading thread pauses when it waits (see DataProjectCacher).
    virtual void SetThrottle(std::uint32_t milliseconds) = 0;
    // Reading has ended: every item was read, or reading stopped or failed.
    virtual bool IsFinished() const = 0;
    // 0, or the code of the failure that ended reading early (the cache then delivers less than
    // its total size). Meaningful once IsFinished answers true.
    virtual std::int32_t GetResult() const = 0;
};

} // namespace Projects
