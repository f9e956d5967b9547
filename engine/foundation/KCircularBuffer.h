// A byte ring between one producer thread and one consumer thread, with abort and end of data.
#pragma once

#include "foundation/KCriticalSection.h"
#include "foundation/KEvent.h"
#include "foundation/Mixins.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// One byte of the storage always stays empty, so equal positions mean an empty ring: a ring of
// n bytes holds n - 1. Each side blocks while it cannot go on and wakes when the other side, the
// end of the data or an abort lets it. The lock is held only while a chunk is copied and the
// events change, never while a side waits; a transfer allocates nothing.
//
// Exactly one producer (Write, Finish) and one consumer (Read); Abort may come from any thread.
// A ring serves one transfer: after Abort every Write answers false and every Read -1. The owner
// aborts and joins the other side before it destroys the ring.
class KCircularBuffer : NonCopyableMix, public PolymorphicMix {
public:
    KCircularBuffer();
    ~KCircularBuffer() override;

    // Replaces any old storage with size bytes, empty and not finished. False when the memory is
    // not there or size is below 2 (such a ring could hold nothing); the ring then has none.
    bool Allocate(std::size_t size);
    void Free();

    // Producer: blocks until all n bytes are in. False on abort or without storage; true at
    // once when the transfer is finished (the rest is dropped).
    bool Write(const void* source, std::size_t n);
    // Consumer: with readAll, blocks until n bytes are copied; without, returns after the first
    // bytes that are there. All data written before Finish is delivered first; then the count
    // copied in this call, or -1 when nothing was. -1 on abort or without storage.
    std::int64_t Read(void* destination, std::size_t n, bool readAll);

    // Producer, after its last Write.
    void Finish();
    // Any thread: wakes both sides for good.
    void Abort();

    // Bytes written since construction.
    std::uint64_t TotalWritten() const;

private:
    // Storage there and no abort. Checked before waiting: without storage nothing would wake a
    // reader.
    bool Usable() const;
    std::size_t FreeSpace() const;
    std::size_t UsedSpace() const;

    mutable KMutex lock_;
    std::unique_ptr<std::uint8_t[]> storage_;
    std::size_t size_ = 0;
    std::size_t read_ = 0;
    std::size_t write_ = 0;
    std::uint64_t totalWritten_ = 0;

    KEvent abort_{false, true};
    KEvent space_{true, true};
    KEvent data_{false, true};
    KEvent finished_{false, true};
    KWaitCondition waiter_{true, false};
    EventPtrVector writerEvents_{3};
    EventPtrVector readerEvents_{3};
};
