#include "jobs/CacheBlockRing.h"

#include <algorithm>
#include <new>
#include <utility>

namespace Projects {

CacheBlockRing::CacheBlockRing(std::uint32_t blockCount) : requested_(blockCount) {}

std::unique_ptr<std::uint8_t[]> CacheBlockRing::AllocateMemory(std::size_t bytes) {
    try {
        return std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool CacheBlockRing::Allocate() {
    KScopedLock guard(lock_);
    Free();
    for (std::uint32_t count = requested_; count > 1; count /= 2) {
        std::unique_ptr<std::uint8_t[]> memory = AllocateMemory(std::size_t{count} * kBlockSize);
        if (!memory) {
            continue;
        }
        try {
            blocks_.assign(count, Block{});
        } catch (const std::bad_alloc&) {
            continue;
        }
        memory_ = std::move(memory);
        count_ = count;
        return true;
    }
    return false;
}

CacheBlockRing::Space CacheBlockRing::GetWriteSpace(std::uint32_t bytesPerSector) {
    KScopedLock guard(lock_);
    if (count_ == 0 || bytesPerSector == 0 || bytesPerSector > kBlockSize) {
        return {};
    }
    for (;;) {
        Block& block = blocks_[writeIndex_];
        if (writeIndex_ == readIndex_ && block.begin == block.end) {
            // Consumed whole while it was being filled: it starts again from its beginning.
            block = Block{};
        }
        if (block.end == 0) {
            block.unit = bytesPerSector;
            return {BlockData(writeIndex_), bytesPerSector * (kBlockSize / bytesPerSector)};
        }
        const std::uint32_t room = kBlockSize - block.end;
        if (block.unit == bytesPerSector && room >= bytesPerSector) {
            return {BlockData(writeIndex_) + block.end, bytesPerSector * (room / bytesPerSector)};
        }
        if (Next(writeIndex_) == readIndex_) {
            return {};
        }
        writeIndex_ = Next(writeIndex_);
    }
}

void CacheBlockRing::Commit(std::uint32_t sectors) {
    KScopedLock guard(lock_);
    if (count_ == 0) {
        return;
    }
    Block& block = blocks_[writeIndex_];
    if (block.unit == 0) {
        return;
    }
    sectors = std::min(sectors, (kBlockSize - block.end) / block.unit);
    block.end += sectors * block.unit;
    if (kBlockSize - block.end < block.unit && Next(writeIndex_) != readIndex_) {
        writeIndex_ = Next(writeIndex_);
    }
}

CachePacket CacheBlockRing::Peek() const {
    KScopedLock guard(lock_);
    if (count_ == 0) {
        return {};
    }
    const Block& block = blocks_[readIndex_];
    if (block.begin == block.end) {
        return {};
    }
    return {BlockData(readIndex_) + block.begin, (block.end - block.begin) / block.unit,
            block.unit};
}

void CacheBlockRing::Consume(std::uint32_t sectors) {
    KScopedLock guard(lock_);
    if (count_ == 0) {
        return;
    }
    Block& block = blocks_[readIndex_];
    if (block.begin == block.end) {
        return;
    }
    sectors = std::min(sectors, (block.end - block.begin) / block.unit);
    block.begin += sectors * block.unit;
    SkipConsumed();
}

void CacheBlockRing::SkipConsumed() {
    while (readIndex_ != writeIndex_ && blocks_[readIndex_].begin == blocks_[readIndex_].end) {
        blocks_[readIndex_] = Block{};
        readIndex_ = Next(readIndex_);
    }
}

void CacheBlockRing::Clear() {
    KScopedLock guard(lock_);
    Free();
}

void CacheBlockRing::Free() {
    memory_.reset();
    std::vector<Block>().swap(blocks_);
    count_ = 0;
    writeIndex_ = 0;
    readIndex_ = 0;
}

std::uint64_t CacheBlockRing::BytesBuffered() const {
    KScopedLock guard(lock_);
    if (count_ == 0) {
        return 0;
    }
    const std::uint32_t whole =
        writeIndex_ >= readIndex_ ? writeIndex_ - readIndex_ : count_ - (readIndex_ - writeIndex_);
    const Block& filling = blocks_[writeIndex_];
    const std::uint32_t consumed = writeIndex_ == readIndex_ ? filling.begin : 0;
    return std::uint64_t{whole} * kBlockSize + (filling.end - consumed);
}

std::uint64_t CacheBlockRing::Capacity() const {
    KScopedLock guard(lock_);
    return std::uint64_t{count_} * kBlockSize;
}

std::uint32_t CacheBlockRing::BlockCount() const {
    KScopedLock guard(lock_);
    return count_;
}

} // namespace Projects
