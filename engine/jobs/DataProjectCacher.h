// The read-ahead cache of the image and CUE burns: a thread that reads the burn items in order
// into a ring of 64 KiB blocks ahead of the recording task.
#pragma once

#include "foundation/AutoPtr.h"
#include "foundation/KThread.h"
#include "jobs/BurnItem.h"
#include "jobs/CacheBlockRing.h"
#include "jobs/ICacher.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CallBacks;

namespace Projects {

// The reading thread, at the highest priority of the time-sharing policy, opens each item's
// reader in turn at the address where the item lands, posts a burn-file event with the item's
// name and copies what the reader delivers into the ring, completing a short last sector with
// zeros; an item whose reader delivers nothing still gives one zero sector, and an item without
// a reader is skipped. When the ring is full it sleeps the throttle's milliseconds and tries
// again; with a throttle above 10 it also pauses 5 ms before each read while the ring is more
// than 40 % full. Stop is seen between reads.
//
// Packets of 2048-byte sectors leave the cache as whole 64 KiB blocks (32 sectors) while
// reading goes on, or once more than a block's worth is buffered; other sizes leave as soon as
// a block holds any. When reading ends, whatever is left is handed out as it is.
//
// A reader that cannot be made or read (a KException or any other exception), a ring that gets
// less than two blocks, or a thread that cannot start ends reading: the cache is finished,
// delivers what it had, and GetResult tells the code, with one line in the engine log.
class DataProjectCacher final : public ICacher, private KThread {
public:
    // The items are not owned (the project's sector image keeps them); the hub may be null.
    DataProjectCacher(std::uint64_t cacheSize, std::uint64_t totalSize,
                      std::vector<IBurnItem*> items, CallBacks* hub);
    // Stops the thread when it still runs.
    ~DataProjectCacher() override;

    void Start(std::int32_t startLba) override;
    void Stop() override;
    std::uint64_t GetTotalSize() const override { return totalSize_; }
    float GetFillRatio() const override;
    CachePacket GetPacket() override;
    void ReleasePacket(const CachePacket& packet) override;
    void SetThrottle(std::uint32_t milliseconds) override { throttle_.store(milliseconds); }
    bool IsFinished() const override { return finished_.load(); }
    std::int32_t GetResult() const override { return result_.load(); }

private:
    void Run() override;
    void ReadItems();
    // Copies one reader's data into the ring until it ends or stop is set.
    void Fill(IReader& reader);
    void Fail(std::int32_t code, const KString& reason);

    CacheBlockRing ring_;
    std::vector<IBurnItem*> items_;
    CallBacks* hub_;
    const std::uint64_t totalSize_;
    // The reading thread's own once it runs.
    std::int32_t nextLba_ = 0;
    bool started_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<std::uint32_t> throttle_{10};
    std::atomic<std::int32_t> result_{0};
};

// cacheSize bytes of blocks (cacheSize >> 16 of them). Null when memory runs out.
AutoPtr<ICacher> CreateDataProjectCacher(std::uint64_t cacheSize, std::uint64_t totalSize,
                                         std::vector<IBurnItem*> items, CallBacks* hub);

} // namespace Projects
