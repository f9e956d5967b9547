// A growable file held in memory (the engine log's buffer).
#pragma once

#include "foundation/Mixins.h"

#include <cstddef>
#include <cstdint>

// Sizes and positions are size_t. The data comes from malloc/realloc and goes with free, so a
// detached buffer is released with free. Invariant: position <= capacity and length <= capacity.
//
// Growth goes in steps of growBy bytes (0: the capacity is fixed). When the capacity cannot be
// raised (a fixed buffer, no memory, a size beyond size_t) nothing changes: data, capacity,
// length and position stay as they were, Write writes nothing and answers 0, Seek answers -1 and
// SetLength false. Bytes between the old length and a new one that were not written (after a
// Seek past the end, or from SetLength) read as zeros. A caller's buffer is never reallocated:
// growing one moves the data into memory of the file's own, and the caller's buffer stays the
// caller's.
//
// Not for concurrent use; one thread at a time.
class KMemFile : public PolymorphicMix, NonCopyableMix {
public:
    explicit KMemFile(std::size_t growBy);
    // A caller's buffer, not owned: with growBy 0 a fixed buffer to read (length = size), else a
    // buffer to write into (length 0).
    KMemFile(void* buffer, std::size_t size, std::size_t growBy);
    ~KMemFile() override;

    // Frees what the file held, then as the constructor above.
    void Attach(void* buffer, std::size_t size, std::size_t growBy);
    // Hands the data to the caller (who frees it with free) and forgets it; growBy is kept.
    std::uint8_t* Detach();
    std::uint8_t* GetData() const { return data_; }
    std::size_t GetCapacity() const { return capacity_; }

    virtual std::size_t GetPosition() const { return position_; }
    // whence 0 from the start, 1 from the position, 2 from the end (offset 0 only: any other
    // answers -1). A target beyond the length grows the capacity to it, the length stays. 0 on
    // success; -1 for a target before the start or one the capacity cannot reach, without
    // moving. Any other whence answers 0 without moving.
    virtual int Seek(std::int64_t offset, int whence);
    virtual std::size_t GetLength() const { return length_; }
    // Grows the capacity to n when needed; a position beyond n comes back to n.
    virtual bool SetLength(std::size_t n);
    // Copies min(n, length - position) bytes from the position; 0 for a null buffer, n = 0 or a
    // position at or beyond the length.
    virtual std::size_t Read(void* buffer, std::size_t n);
    // n bytes at the position, growing to n + 2 x position when the capacity is short (so
    // growth is geometric); raises the length to the new position. n on success, 0 otherwise.
    virtual std::size_t Write(const void* buffer, std::size_t n);
    virtual void Close() { Free(); }
    virtual void Flush() {}
    // Everything to 0 (growBy too); owned data freed.
    virtual void Free();

private:
    bool GrowTo(std::size_t n);
    void ZeroGap(std::size_t end);

    std::size_t growBy_ = 0;
    std::size_t position_ = 0;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
    std::uint8_t* data_ = nullptr;
    bool owned_ = false;
};
