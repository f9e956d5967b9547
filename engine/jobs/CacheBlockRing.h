// The read-ahead cache's store: a ring of 64 KiB blocks between one filling and one emptying
// thread.
#pragma once

#include "foundation/KCriticalSection.h"
#include "foundation/Mixins.h"
#include "jobs/ICacher.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Projects {

// Each block holds sectors of one size, committed at its end and consumed from its front. The
// filler writes only past the committed end of the block it fills, the emptier reads only the
// committed, unconsumed sectors of the block it empties; when both are the same block those
// two never overlap, and a block is emptied for reuse only once all of it was consumed, under
// the lock. So data is copied in and written out without the lock, and nothing is ever moved.
//
// One thread fills (GetWriteSpace, Commit), one empties (Peek, Consume); Allocate and Clear are
// the filler's or come while the other side is idle. Every operation takes the lock.
class CacheBlockRing : NonCopyableMix, public PolymorphicMix {
public:
    static constexpr std::uint32_t kBlockSize = 65536;

    struct Space {
        std::uint8_t* data = nullptr;
        std::uint32_t bytes = 0;
    };

    explicit CacheBlockRing(std::uint32_t blockCount);

    // Frees earlier memory, then tries count blocks, halving count after each failure. False
    // when not even two blocks could be had (the ring then has none).
    bool Allocate();

    // Room for whole sectors of bytesPerSector bytes (1 to 65536) in the block being filled,
    // moving on to the next block when this one holds another size or has no room; empty when
    // the ring is full or has no memory.
    Space GetWriteSpace(std::uint32_t bytesPerSector);
    // sectors were written into the space GetWriteSpace answered last.
    void Commit(std::uint32_t sectors);

    // The committed, unconsumed sectors of the block being emptied (0 sectors when none).
    CachePacket Peek() const;
    // Gives back the first sectors of what Peek answered (no more than it holds).
    void Consume(std::uint32_t sectors);

    // Frees the memory; the ring holds no blocks until the next Allocate.
    void Clear();

    // Estimates for flow control: the blocks from the one being emptied up to the one being
    // filled count whole, the one being filled by what it holds.
    std::uint64_t BytesBuffered() const;
    std::uint64_t Capacity() const;
    std::uint32_t BlockCount() const;

protected:
    // The ring's memory; null when it is not there. Tests replace it to refuse sizes.
    virtual std::unique_ptr<std::uint8_t[]> AllocateMemory(std::size_t bytes);

private:
    struct Block {
        std::uint32_t unit = 0;  // bytes per sector; meaningful while end > 0
        std::uint32_t begin = 0; // first unconsumed byte
        std::uint32_t end = 0;   // end of the committed bytes
    };

    std::uint32_t Next(std::uint32_t index) const { return (index + 1) % count_; }
    std::uint8_t* BlockData(std::uint32_t index) const {
        return memory_.get() + std::size_t{index} * kBlockSize;
    }
    // Under the lock: no memory, no blocks.
    void Free();
    // Moves the read index past blocks that were consumed whole, up to the block being filled.
    void SkipConsumed();

    mutable KMutex lock_;
    std::uint32_t requested_;
    std::uint32_t count_ = 0;
    std::unique_ptr<std::uint8_t[]> memory_;
    std::vector<Block> blocks_;
    std::uint32_t writeIndex_ = 0;
    std::uint32_t readIndex_ = 0;
};

} // namespace Projects
