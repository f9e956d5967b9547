#include "jobs/DataProjectCacher.h"

#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "foundation/ILogger.h"
#include "foundation/KException.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <sched.h>
#include <utility>

namespace Projects {
namespace {

constexpr std::uint32_t kIdleThrottle = 10;
constexpr std::uint32_t kReadPause = 5;
constexpr float kPauseAbove = 0.4f;
constexpr std::uint32_t kUserSectorSize = 2048;
constexpr std::uint32_t kSectorsPerBlock = CacheBlockRing::kBlockSize / kUserSectorSize;

std::uint32_t BlocksFor(std::uint64_t cacheSize) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(cacheSize >> 16, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

DataProjectCacher::DataProjectCacher(std::uint64_t cacheSize, std::uint64_t totalSize,
                                     std::vector<IBurnItem*> items, CallBacks* hub)
    : ring_(BlocksFor(cacheSize)), items_(std::move(items)), hub_(hub), totalSize_(totalSize) {}

DataProjectCacher::~DataProjectCacher() {
    Stop();
}

void DataProjectCacher::Start(std::int32_t startLba) {
    if (started_) {
        return;
    }
    started_ = true;
    nextLba_ = startLba;
    KThreadAttributes attributes;
    attributes.SetDetachState(false);
    attributes.SetSchedPolicy(SCHED_OTHER);
    attributes.SetSchedParam(sched_get_priority_max(SCHED_OTHER));
    if (!KThread::Start(attributes)) {
        // Nothing would ever arrive: the writer must not wait for it.
        Fail(ERR_SDK_ERROR_GENERAL, KString(u"the reading thread did not start"));
        finished_.store(true);
    }
}

void DataProjectCacher::Stop() {
    stop_.store(true);
    Join();
    ring_.Clear();
    finished_.store(true);
}

float DataProjectCacher::GetFillRatio() const {
    const std::uint64_t capacity = ring_.Capacity();
    if (capacity == 0) {
        return 0.0f;
    }
    const double ratio = static_cast<double>(ring_.BytesBuffered()) / static_cast<double>(capacity);
    return static_cast<float>(std::min(ratio, 1.0));
}

CachePacket DataProjectCacher::GetPacket() {
    // Read first: once reading has ended, the block seen next is complete.
    const bool finished = finished_.load();
    const CachePacket packet = ring_.Peek();
    if (packet.sectors == 0) {
        return {};
    }
    if (finished || packet.bytesPerSector != kUserSectorSize ||
        packet.sectors == kSectorsPerBlock || ring_.BytesBuffered() >= CacheBlockRing::kBlockSize) {
        return packet;
    }
    return {};
}

void DataProjectCacher::ReleasePacket(const CachePacket& packet) {
    ring_.Consume(packet.sectors);
}

void DataProjectCacher::Fail(std::int32_t code, const KString& reason) {
    result_.store(code != 0 ? code : static_cast<std::int32_t>(ERR_SDK_ERROR_GENERAL));
    ILogger* log = hub_ != nullptr ? hub_->GetLogger() : nullptr;
    if (log != nullptr) {
        log->Format(u"Data caching failed: %ls", reason);
    }
}

void DataProjectCacher::Run() {
    // Nothing may leave the thread's body: it would end the program.
    try {
        if (!ring_.Allocate()) {
            Fail(ERR_SDK_ERROR_GENERAL, KString(u"not enough memory"));
        } else {
            if (hub_ != nullptr && hub_->GetLogger() != nullptr) {
                hub_->GetLogger()->Line(u"Data caching started");
            }
            ReadItems();
        }
    } catch (const KException& error) {
        Fail(error.GetCode(), error.GetMessage());
    } catch (const std::exception& error) {
        Fail(ERR_SDK_ERROR_GENERAL, KString(error.what()));
    } catch (...) {
        Fail(ERR_SDK_ERROR_GENERAL, KString(u"unknown exception"));
    }
    finished_.store(true);
}

void DataProjectCacher::ReadItems() {
    for (IBurnItem* item : items_) {
        if (stop_.load()) {
            return;
        }
        if (item == nullptr) {
            continue;
        }
        AutoPtr<IReader> reader = item->OpenReader(nextLba_);
        if (!reader) {
            continue;
        }
        if (hub_ != nullptr) {
            hub_->PostBurnFile(item->GetName());
        }
        Fill(*reader);
    }
}

void DataProjectCacher::Fill(IReader& reader) {
    const std::uint32_t unit = reader.GetBlockSize();
    CheckOrThrow(unit != 0 && unit <= CacheBlockRing::kBlockSize, "Invalid sector size");
    bool first = true;
    for (;;) {
        CacheBlockRing::Space space = ring_.GetWriteSpace(unit);
        while (space.data == nullptr) {
            KThread::Sleep(std::max(throttle_.load(), 1u));
            if (stop_.load()) {
                return;
            }
            space = ring_.GetWriteSpace(unit);
        }
        if (throttle_.load() > kIdleThrottle && GetFillRatio() > kPauseAbove) {
            KThread::Sleep(kReadPause);
        }
        // A reader that answers more than it was asked for gets no more than that counted.
        std::uint32_t n = std::min(reader.Read(space.data, space.bytes), space.bytes);
        if (n == 0 && first) {
            n = unit;
            std::memset(space.data, 0, unit);
        }
        if (n > 0) {
            const std::uint32_t partial = n % unit;
            if (partial != 0) {
                std::memset(space.data + n, 0, unit - partial);
                n += unit - partial;
            }
            ring_.Commit(n / unit);
            nextLba_ += static_cast<std::int32_t>(n / unit);
            first = false;
        }
        if (n < space.bytes || stop_.load()) {
            return;
        }
    }
}

AutoPtr<ICacher> CreateDataProjectCacher(std::uint64_t cacheSize, std::uint64_t totalSize,
                                         std::vector<IBurnItem*> items, CallBacks* hub) {
    return MakeOrNull<ICacher, DataProjectCacher>(cacheSize, totalSize, std::move(items), hub);
}

} // namespace Projects
