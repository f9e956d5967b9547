// labels: tsan
// The read-ahead cache: its block ring, then the reading thread against a consumer that plays
// the write loop: the exact stream of several items, burn-file events, addresses, packets of
// each sector size, stop from another thread, throttling, failures and a large transfer.
#include "jobs/DataProjectCacher.h"

#include "RecordingHub.h"
#include "TestSupport.h"
#include "foundation/FSObject.h"
#include "foundation/KException.h"
#include "foundation/KLogger.h"
#include "jobs/BurnItems.h"
#include "jobs/CacheBlockRing.h"
#include "jobs/SectorImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Projects;
using namespace std::chrono_literals;
using testsupport::RecordingHub;
using testsupport::TempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBlock = CacheBlockRing::kBlockSize;
constexpr std::uint64_t kSmallCache = 524288; // 8 blocks, the least a project allows

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed * 2654435761u + 17;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

// A ring whose memory is refused above a limit; it records the sizes asked for.
class LimitedRing : public CacheBlockRing {
public:
    LimitedRing(std::uint32_t blocks, std::size_t limit) : CacheBlockRing(blocks), limit_(limit) {}
    std::vector<std::size_t> asked;

private:
    std::unique_ptr<std::uint8_t[]> AllocateMemory(std::size_t bytes) override {
        asked.push_back(bytes);
        return bytes <= limit_ ? CacheBlockRing::AllocateMemory(bytes) : nullptr;
    }
    std::size_t limit_;
};

TEST(CacheBlockRing, BlocksHoldOneSizeAndMoveOnWhenFullOrWhenTheSizeChanges) {
    CacheBlockRing ring(4);
    ASSERT_TRUE(ring.Allocate());
    EXPECT_EQ(ring.Capacity(), 4u * kBlock);

    CacheBlockRing::Space space = ring.GetWriteSpace(2048);
    ASSERT_NE(space.data, nullptr);
    EXPECT_EQ(space.bytes, kBlock);
    std::uint8_t* block0 = space.data;
    ring.Commit(3);
    space = ring.GetWriteSpace(2048);
    EXPECT_EQ(space.data, block0 + 3 * 2048);
    EXPECT_EQ(space.bytes, 29u * 2048);
    EXPECT_EQ(ring.BytesBuffered(), 3u * 2048);

    // Another size starts the next block, which holds 27 such sectors.
    space = ring.GetWriteSpace(2352);
    EXPECT_EQ(space.data, block0 + kBlock);
    EXPECT_EQ(space.bytes, 27u * 2352);
    ring.Commit(27);
    EXPECT_EQ(ring.BytesBuffered(), 2u * kBlock);

    CachePacket packet = ring.Peek();
    EXPECT_EQ(packet.data, block0);
    EXPECT_EQ(packet.sectors, 3u);
    EXPECT_EQ(packet.bytesPerSector, 2048u);
    ring.Consume(3);
    packet = ring.Peek();
    EXPECT_EQ(packet.sectors, 27u);
    EXPECT_EQ(packet.bytesPerSector, 2352u);

    // Blocks 2, 3 and 0 fill up; then the ring is full until block 1 is given back.
    for (int i = 0; i < 3; ++i) {
        space = ring.GetWriteSpace(2048);
        ASSERT_EQ(space.bytes, kBlock) << i;
        ring.Commit(32);
    }
    EXPECT_EQ(ring.GetWriteSpace(2048).data, nullptr);
    EXPECT_EQ(ring.BytesBuffered(), 3u * kBlock + kBlock);
    ring.Consume(27);
    EXPECT_EQ(ring.Peek().sectors, 32u);
    EXPECT_EQ(ring.GetWriteSpace(2048).data, block0 + kBlock);

    ring.Clear();
    EXPECT_EQ(ring.Capacity(), 0u);
    EXPECT_EQ(ring.Peek().sectors, 0u);
    EXPECT_EQ(ring.GetWriteSpace(2048).data, nullptr);
}

TEST(CacheBlockRing, ABlockEmptiedWhileItIsFilledKeepsEveryByte) {
    CacheBlockRing ring(2);
    ASSERT_TRUE(ring.Allocate());
    const std::vector<std::uint8_t> first = Pattern(5 * 2352, 1);
    const std::vector<std::uint8_t> second = Pattern(3 * 2352, 2);

    CacheBlockRing::Space space = ring.GetWriteSpace(2352);
    std::memcpy(space.data, first.data(), first.size());
    ring.Commit(5);
    // The filler has its next space; meanwhile the emptier writes and gives back all five.
    space = ring.GetWriteSpace(2352);
    ASSERT_EQ(space.bytes, 22u * 2352);
    CachePacket packet = ring.Peek();
    ASSERT_EQ(packet.sectors, 5u);
    EXPECT_EQ(std::memcmp(packet.data, first.data(), first.size()), 0);
    ring.Consume(2);
    packet = ring.Peek();
    ASSERT_EQ(packet.sectors, 3u);
    EXPECT_EQ(std::memcmp(packet.data, first.data() + 2 * 2352, 3 * 2352), 0);
    ring.Consume(3);
    EXPECT_EQ(ring.Peek().sectors, 0u);

    std::memcpy(space.data, second.data(), second.size());
    ring.Commit(3);
    packet = ring.Peek();
    ASSERT_EQ(packet.sectors, 3u);
    EXPECT_EQ(std::memcmp(packet.data, second.data(), second.size()), 0);
    ring.Consume(3);
    // Emptied whole and nothing outstanding: the block is reused from its start.
    space = ring.GetWriteSpace(2352);
    EXPECT_EQ(space.bytes, 27u * 2352);
    // Giving back more than a packet holds gives back only what it holds.
    ring.Commit(1);
    ring.Consume(5);
    EXPECT_EQ(ring.Peek().sectors, 0u);
}

TEST(CacheBlockRing, AllocationHalvesTheBlockCountUntilItFits) {
    LimitedRing fits(8, 2 * kBlock);
    ASSERT_TRUE(fits.Allocate());
    EXPECT_EQ(fits.asked, (std::vector<std::size_t>{8 * kBlock, 4 * kBlock, 2 * kBlock}));
    EXPECT_EQ(fits.BlockCount(), 2u);

    LimitedRing never(8, kBlock);
    EXPECT_FALSE(never.Allocate());
    EXPECT_EQ(never.asked.size(), 3u);
    EXPECT_EQ(never.Capacity(), 0u);
    EXPECT_EQ(never.GetWriteSpace(2048).data, nullptr);

    LimitedRing one(1, 1u << 30);
    EXPECT_FALSE(one.Allocate());
    EXPECT_TRUE(one.asked.empty());
}

// A gate a reader stops at until the test opens it.
class Gate {
public:
    void Arrive() {
        std::unique_lock guard(lock_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return open_; });
    }
    bool WaitArrived() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 30s, [&] { return arrived_; });
    }
    void Open() {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool open_ = false;
};

// What a scripted item's reader does.
struct Script {
    explicit Script(std::u16string name_, std::vector<std::uint8_t> bytes_ = {},
                    std::uint32_t unit_ = 2048)
        : name(std::move(name_)), bytes(std::move(bytes_)), unit(unit_) {}

    std::u16string name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t unit = 2048;
    bool noReader = false;
    bool overAnswer = false; // answers more than it was asked for once it can
    Gate* gate = nullptr;    // stopped at before the first read that delivers past gateAt
    std::size_t gateAt = 0;
    bool throwOnOpen = false; // a KException with the text "scripted failure"
    bool throwStd = false;    // a standard exception from Read
};

class ScriptReader final : public IReader {
public:
    ScriptReader(const Script& script, std::vector<Clock::time_point>* reads)
        : script_(script), reads_(reads) {}

    std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override {
        if (reads_ != nullptr) {
            reads_->push_back(Clock::now());
        }
        if (script_.throwStd) {
            throw std::runtime_error("scripted");
        }
        if (script_.gate != nullptr && !gated_ && done_ + count > script_.gateAt) {
            gated_ = true;
            script_.gate->Arrive();
        }
        const std::size_t left = script_.bytes.size() - done_;
        const std::size_t n = std::min<std::size_t>(count, left);
        if (n > 0) {
            std::memcpy(buffer, script_.bytes.data() + done_, n);
        }
        done_ += n;
        if (script_.overAnswer && n == count) {
            return count + 100;
        }
        return static_cast<std::uint32_t>(n);
    }
    std::uint32_t GetBlockSize() const override { return script_.unit; }

private:
    const Script& script_;
    std::vector<Clock::time_point>* reads_;
    std::size_t done_ = 0;
    bool gated_ = false;
};

class ScriptItem final : public IBurnItem {
public:
    explicit ScriptItem(Script script) : script_(std::move(script)) {}

    AutoPtr<IReader> OpenReader(std::int32_t startLba) override {
        openedAt.push_back(startLba);
        if (script_.throwOnOpen) {
            throw KException(4, KString(u"scripted failure"));
        }
        if (script_.noReader) {
            return nullptr;
        }
        return std::make_unique<ScriptReader>(script_, &reads);
    }
    std::int64_t GetSectorCount() const override { return -1; }
    KString GetName() const override { return KString(script_.name); }

    // Written on the cache's thread, read once it has finished.
    std::vector<std::int32_t> openedAt;
    std::vector<Clock::time_point> reads;

private:
    Script script_;
};

// What the consumer took out, as the write loop would.
struct Drained {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> packets; // sector counts as handed out
    std::vector<std::uint32_t> units;
};

// Takes packets until reading has finished and the cache is empty, or abort is set. Each packet
// is given back releaseAtMost sectors at a time; throttles, when given, are set in turn after
// each packet, as the write loop does.
Drained DrainAll(ICacher& cache, std::uint32_t releaseAtMost = ~0u,
                 const std::atomic<bool>* abort = nullptr,
                 const std::vector<std::uint32_t>& throttles = {}) {
    Drained out;
    std::size_t turn = 0;
    const auto deadline = Clock::now() + 120s;
    while (Clock::now() < deadline) {
        if (abort != nullptr && abort->load()) {
            break;
        }
        // Finished first: a packet taken after it is the last of its block.
        const bool finished = cache.IsFinished();
        const CachePacket packet = cache.GetPacket();
        if (packet.sectors == 0) {
            if (finished) {
                break;
            }
            std::this_thread::sleep_for(1ms);
            continue;
        }
        const std::uint32_t n = std::min(packet.sectors, releaseAtMost);
        out.packets.push_back(packet.sectors);
        out.units.push_back(packet.bytesPerSector);
        out.bytes.insert(out.bytes.end(), packet.data,
                         packet.data + std::size_t{n} * packet.bytesPerSector);
        cache.ReleasePacket({packet.data, n, packet.bytesPerSector});
        if (!throttles.empty()) {
            cache.SetThrottle(throttles[turn++ % throttles.size()]);
        }
    }
    return out;
}

bool WaitFinished(const ICacher& cache) {
    const auto deadline = Clock::now() + 30s;
    while (!cache.IsFinished()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The bytes a reader's data turn into: whole sectors, the last completed with zeros, and one
// zero sector for no data at all.
void AppendSectors(std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& bytes,
                   std::uint32_t unit) {
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    const std::size_t sectors = std::max<std::size_t>(1, (bytes.size() + unit - 1) / unit);
    stream.resize(stream.size() + sectors * unit - bytes.size(), 0);
}

std::uint32_t SectorsOf(const std::vector<std::uint8_t>& bytes, std::uint32_t unit) {
    return static_cast<std::uint32_t>(std::max<std::size_t>(1, (bytes.size() + unit - 1) / unit));
}

TEST(ReadAheadCache, DeliversEveryItemInOrderWithItsEventAndAddress) {
    TempDir dir;
    const std::vector<std::uint8_t> fileBytes = Pattern(1234567, 9);
    testsupport::WriteAll(dir / "big.iso", fileBytes);
    auto node = FileSys::File::Create(KString((dir / "big.iso").u16string()), FileTimes(), 0,
                                      fileBytes.size());
    node->SetName(KString(u"big.iso"));

    FileSysImage image;
    auto sector = std::make_unique<ImageSector>();
    sector->fill(0x5A);
    image.WriteSector(3, std::move(sector), false);

    std::vector<Script> scripts = {
        Script(u"odd", Pattern(70001, 1)),
        Script(u"hundred bytes", Pattern(100, 2)),
        Script(u"empty"),
        Script(u"skipped", Pattern(4096, 3)),
        Script(u"raw", Pattern(100 * 2352, 4), 2352),
        Script(u"raw empty", {}, 2448),
        Script(u"greedy", Pattern(3 * kBlock + 5000, 6)),
    };
    scripts[3].noReader = true;
    scripts[6].overAnswer = true;

    for (const std::uint32_t releaseAtMost : {~0u, 5u}) {
        SCOPED_TRACE(releaseAtMost);
        KLogger::Instance()->Clear();
        RecordingHub recorder;
        ASSERT_TRUE(recorder.Started());
        std::vector<std::unique_ptr<ScriptItem>> scripted;
        for (const Script& script : scripts) {
            scripted.push_back(std::make_unique<ScriptItem>(script));
        }
        const AutoPtr<IBurnItem> file = CreateFileItem(*node, recorder.Hub());
        const AutoPtr<IBurnItem> pregap = CreatePregapItem(150, 2048);
        const AutoPtr<IBurnItem> head = CreateFileSysItem(image, false);
        const AutoPtr<IBurnItem> tail = CreateFileSysItem(image, true);
        const std::vector<IBurnItem*> items = {
            scripted[0].get(), file.get(),        scripted[1].get(), scripted[2].get(),
            tail.get(),        scripted[3].get(), scripted[4].get(), scripted[5].get(),
            pregap.get(),      head.get(),        scripted[6].get()};

        std::vector<std::uint8_t> expected;
        AppendSectors(expected, scripts[0].bytes, 2048);
        AppendSectors(expected, fileBytes, 2048);
        AppendSectors(expected, scripts[1].bytes, 2048);
        AppendSectors(expected, scripts[2].bytes, 2048);
        AppendSectors(expected, scripts[4].bytes, 2352);
        AppendSectors(expected, scripts[5].bytes, 2448);
        AppendSectors(expected, std::vector<std::uint8_t>(150 * 2048), 2048);
        std::vector<std::uint8_t> headBytes(16 * 2048, 0);
        std::fill_n(headBytes.begin() + 3 * 2048, 2048, 0x5A);
        AppendSectors(expected, headBytes, 2048);
        AppendSectors(expected, scripts[6].bytes, 2048);

        const AutoPtr<ICacher> cache =
            CreateDataProjectCacher(kSmallCache, expected.size(), items, recorder.Hub());
        ASSERT_TRUE(cache);
        EXPECT_EQ(cache->GetTotalSize(), expected.size());
        cache->Start(1000);
        const Drained got = DrainAll(*cache, releaseAtMost);
        EXPECT_EQ(cache->GetResult(), 0);
        cache->Stop();
        ASSERT_EQ(got.bytes.size(), expected.size());
        EXPECT_TRUE(got.bytes == expected);

        // Raw packets never mix with user-data ones, and stay within a block.
        for (std::size_t i = 0; i < got.packets.size(); ++i) {
            EXPECT_LE(std::uint64_t{got.packets[i]} * got.units[i], kBlock);
        }
        EXPECT_EQ(std::count(got.units.begin(), got.units.end(), 2448u), 1);

        EXPECT_EQ(recorder.Drain(),
                  (std::vector<std::u16string>{
                      u"BurnFile odd", u"BurnFile big.iso", u"BurnFile hundred bytes",
                      u"BurnFile empty", u"BurnFile raw", u"BurnFile raw empty", u"BurnFile pregap",
                      u"BurnFile file system", u"BurnFile greedy"}));
        EXPECT_NE(KLogger::Instance()->Text().find(u"Data caching started"), std::u16string::npos);

        // Each item is opened where the sectors before it end.
        std::int32_t lba = 1000 + static_cast<std::int32_t>(SectorsOf(scripts[0].bytes, 2048));
        EXPECT_EQ(scripted[0]->openedAt, std::vector<std::int32_t>{1000});
        lba += static_cast<std::int32_t>(SectorsOf(fileBytes, 2048));
        EXPECT_EQ(scripted[1]->openedAt, std::vector<std::int32_t>{lba});
        lba += 1;
        EXPECT_EQ(scripted[2]->openedAt, std::vector<std::int32_t>{lba});
        lba += 1;
        EXPECT_EQ(scripted[3]->openedAt, std::vector<std::int32_t>{lba});
        EXPECT_EQ(scripted[4]->openedAt, std::vector<std::int32_t>{lba});
        lba += 100 + 1 + 150 + 16;
        EXPECT_EQ(scripted[6]->openedAt, std::vector<std::int32_t>{lba});
    }
}

TEST(ReadAheadCache, UserDataWaitsForAWholeBlockWhileReadingGoesOn) {
    Gate gate;
    const std::vector<std::uint8_t> three = Pattern(3 * 2048, 1);
    const std::vector<std::uint8_t> two = Pattern(2 * 2048, 2);
    ScriptItem first(Script(u"three", three));
    Script gated(u"two", two);
    gated.gate = &gate;
    ScriptItem second(gated);

    DataProjectCacher cache(kSmallCache, 5 * 2048, {&first, &second}, nullptr);
    cache.Start(0);
    ASSERT_TRUE(gate.WaitArrived());
    EXPECT_EQ(cache.GetPacket().sectors, 0u);
    EXPECT_FLOAT_EQ(cache.GetFillRatio(), 3.0f * 2048 / kSmallCache);
    EXPECT_FALSE(cache.IsFinished());
    gate.Open();
    ASSERT_TRUE(WaitFinished(cache));
    const CachePacket packet = cache.GetPacket();
    ASSERT_EQ(packet.sectors, 5u);
    EXPECT_EQ(std::memcmp(packet.data, three.data(), three.size()), 0);
    EXPECT_EQ(std::memcmp(packet.data + three.size(), two.data(), two.size()), 0);
    cache.ReleasePacket(packet);
    EXPECT_EQ(cache.GetPacket().sectors, 0u);
    cache.Stop();
}

TEST(ReadAheadCache, RawSectorsLeaveAtOnceEvenFromTheBlockBeingFilled) {
    Gate gate;
    const std::vector<std::uint8_t> five = Pattern(5 * 2352, 1);
    const std::vector<std::uint8_t> rest = Pattern(95 * 2352, 2);
    ScriptItem first(Script(u"five", five, 2352));
    Script gated(u"rest", rest, 2352);
    gated.gate = &gate;
    ScriptItem second(gated);

    DataProjectCacher cache(kSmallCache, 100 * 2352, {&first, &second}, nullptr);
    cache.Start(0);
    // The second reader now holds the rest of the first block.
    ASSERT_TRUE(gate.WaitArrived());
    CachePacket packet = cache.GetPacket();
    ASSERT_EQ(packet.sectors, 5u);
    EXPECT_EQ(packet.bytesPerSector, 2352u);
    cache.ReleasePacket({packet.data, 2, 2352});
    packet = cache.GetPacket();
    ASSERT_EQ(packet.sectors, 3u);
    EXPECT_EQ(std::memcmp(packet.data, five.data() + 2 * 2352, 3 * 2352), 0);
    cache.ReleasePacket(packet);
    EXPECT_EQ(cache.GetPacket().sectors, 0u);

    gate.Open();
    ASSERT_TRUE(WaitFinished(cache));
    const Drained got = DrainAll(cache);
    EXPECT_EQ(got.packets, (std::vector<std::uint32_t>{22, 27, 27, 19}));
    EXPECT_TRUE(got.bytes == rest);
    cache.Stop();
}

// A cache over an item with no end, and a consumer that takes from it until told to stop.
TEST(ReadAheadCache, StopFromAnotherThreadEndsBothSidesPromptly) {
    for (const bool consuming : {true, false}) {
        SCOPED_TRACE(consuming ? "while the writer takes packets" : "while the cache is full");
        const AutoPtr<IBurnItem> endless = CreatePregapItem(0xFFFFFFFFu, 2048);
        DataProjectCacher cache(kSmallCache, 0, {endless.get()}, nullptr);
        cache.SetThrottle(100);
        std::atomic<bool> abort{false};
        std::atomic<std::uint64_t> taken{0};
        bool zeros = true;
        std::thread writer([&] {
            if (consuming) {
                cache.Start(0);
                const Drained got = DrainAll(cache, ~0u, &abort);
                taken = got.bytes.size();
                zeros = std::all_of(got.bytes.begin(), got.bytes.end(),
                                    [](std::uint8_t b) { return b == 0; });
            } else {
                cache.Start(0);
                while (!abort.load() && cache.GetFillRatio() < 0.99f) {
                    std::this_thread::sleep_for(1ms);
                }
                while (!abort.load()) {
                    std::this_thread::sleep_for(1ms);
                }
            }
            cache.Stop();
        });
        std::this_thread::sleep_for(50ms);
        abort = true;
        writer.join();
        EXPECT_TRUE(cache.IsFinished());
        EXPECT_EQ(cache.GetResult(), 0);
        EXPECT_EQ(cache.GetPacket().sectors, 0u);
        EXPECT_EQ(cache.GetFillRatio(), 0.0f);
        if (consuming) {
            EXPECT_GT(taken.load(), 0u);
            EXPECT_EQ(taken.load() % 2048, 0u);
            EXPECT_TRUE(zeros);
        }
    }
}

TEST(ReadAheadCache, AThrottleAbove10PausesReadsOnceTheCacheIsFilling) {
    ScriptItem item(Script(u"blocks", Pattern(12 * kBlock, 3)));
    DataProjectCacher cache(kSmallCache, 12 * kBlock, {&item}, nullptr);
    cache.SetThrottle(60);
    cache.Start(0);
    // Eight blocks fill the ring; no block is taken, so reading waits from then on.
    const auto deadline = Clock::now() + 30s;
    while (cache.GetFillRatio() < 1.0f && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(150ms);
    cache.Stop();
    ASSERT_EQ(item.reads.size(), 8u);
    // From the fifth read on, more than 40 % of the ring is full.
    for (std::size_t i = 4; i < item.reads.size(); ++i) {
        EXPECT_GE(item.reads[i] - item.reads[i - 1], 5ms) << i;
    }
}

TEST(ReadAheadCache, FailuresEndReadingWithACode) {
    const std::vector<std::uint8_t> good = Pattern(3 * 2048, 1);
    struct Case {
        const char* what;
        std::uint64_t cacheSize;
        Script failing;
        std::int32_t code;
        std::u16string line;
        bool goodDelivered;
    };
    Script throwing(u"bad");
    throwing.throwOnOpen = true;
    Script noUnit(u"no unit", Pattern(10, 2), 0);
    Script standard(u"std", Pattern(10, 2));
    standard.throwStd = true;
    const std::vector<Case> cases = {
        {"a ring of one block", 65536, Script(u"unused"), 4,
         u"Data caching failed: not enough memory", false},
        {"an item that cannot make its reader", kSmallCache, throwing, 4,
         u"Data caching failed: scripted failure", true},
        {"a reader without a sector size", kSmallCache, noUnit, 4,
         u"Data caching failed: Invalid sector size", true},
        {"a reader that throws", kSmallCache, standard, 4, u"Data caching failed: scripted", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KLogger::Instance()->Clear();
        RecordingHub recorder;
        ScriptItem first(Script(u"good", good));
        ScriptItem failing(c.failing);
        ScriptItem after(Script(u"after", good));
        DataProjectCacher cache(c.cacheSize, 9 * 2048, {&first, &failing, &after}, recorder.Hub());
        cache.Start(0);
        const Drained got = DrainAll(cache);
        EXPECT_EQ(cache.GetResult(), c.code);
        EXPECT_TRUE(got.bytes == (c.goodDelivered ? good : std::vector<std::uint8_t>{}));
        EXPECT_TRUE(after.openedAt.empty());
        EXPECT_NE(KLogger::Instance()->Text().find(c.line), std::u16string::npos);
        cache.Stop();
    }
}

TEST(ReadAheadCache, StopWithoutStartAndDestructionWhileReadingAreSafe) {
    const AutoPtr<IBurnItem> endless = CreatePregapItem(0xFFFFFFFFu, 2352);
    {
        DataProjectCacher idle(kSmallCache, 0, {endless.get()}, nullptr);
        idle.Stop();
        EXPECT_TRUE(idle.IsFinished());
        EXPECT_EQ(idle.GetPacket().sectors, 0u);
    }
    {
        DataProjectCacher running(kSmallCache, 0, {endless.get()}, nullptr);
        running.Start(0);
        std::this_thread::sleep_for(20ms);
    }
}

// FNV-1a over a byte range, continued from h.
std::uint64_t Fnv(std::uint64_t h, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        h = (h ^ data[i]) * 1099511628211ull;
    }
    return h;
}
constexpr std::uint64_t kFnvStart = 1469598103934665603ull;

TEST(ReadAheadCache, ALargeTransferArrivesWhole) {
    TempDir dir;
    const std::vector<std::uint8_t> fileBytes = Pattern((std::size_t{24} << 20) + 777, 11);
    testsupport::WriteAll(dir / "large.iso", fileBytes);
    auto node = FileSys::File::Create(KString((dir / "large.iso").u16string()), FileTimes(), 0,
                                      fileBytes.size());
    const AutoPtr<IBurnItem> file = CreateFileItem(*node, nullptr);
    ScriptItem raw(Script(u"raw", Pattern(3000 * 2352, 12), 2352));
    const AutoPtr<IBurnItem> again = CreateFileRangeItem(*node, nullptr, 4096, 9 << 20);

    std::uint64_t expected = kFnvStart;
    const std::vector<std::uint8_t> zeros(2048, 0);
    expected = Fnv(expected, fileBytes.data(), fileBytes.size());
    expected = Fnv(expected, zeros.data(), (2048 - fileBytes.size() % 2048) % 2048);
    const std::vector<std::uint8_t> rawBytes = Pattern(3000 * 2352, 12);
    expected = Fnv(expected, rawBytes.data(), rawBytes.size());
    expected = Fnv(expected, fileBytes.data() + 4096, 9 << 20);

    DataProjectCacher cache(kSmallCache * 2, 0, {file.get(), &raw, again.get()}, nullptr);
    cache.Start(0);
    // The write loop's way: take what is ready, give back part of it, set the throttle.
    std::uint64_t h = kFnvStart;
    std::uint64_t total = 0;
    std::uint32_t turn = 0;
    const auto deadline = Clock::now() + 300s;
    while (Clock::now() < deadline) {
        const bool finished = cache.IsFinished();
        const CachePacket packet = cache.GetPacket();
        if (packet.sectors == 0) {
            if (finished) {
                break;
            }
            std::this_thread::sleep_for(1ms);
            continue;
        }
        const std::uint32_t n = std::min<std::uint32_t>(packet.sectors, 1 + turn % 32);
        h = Fnv(h, packet.data, std::size_t{n} * packet.bytesPerSector);
        total += std::uint64_t{n} * packet.bytesPerSector;
        cache.ReleasePacket({packet.data, n, packet.bytesPerSector});
        cache.SetThrottle(turn % 3 == 0 ? 25 : 10);
        ++turn;
    }
    cache.Stop();
    EXPECT_EQ(cache.GetResult(), 0);
    EXPECT_EQ(total, (fileBytes.size() + 2047) / 2048 * 2048 + rawBytes.size() + (9 << 20));
    EXPECT_EQ(h, expected);
}

} // namespace
