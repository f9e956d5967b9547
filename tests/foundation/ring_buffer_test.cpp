// labels: tsan
#include "foundation/KCircularBuffer.h"
#include "foundation/KThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace {

class Worker : public KThread {
public:
    explicit Worker(std::function<void()> body) : body_(std::move(body)) {}
    void Run() override { body_(); }

private:
    std::function<void()> body_;
};

// Gives a thread that is about to block time to do so. Results never depend on it: a fault can
// only go unseen when the machine is slow, never show when there is none.
void LetItBlock() {
    SleepMs(50);
}

void SpinUntil(const std::atomic<bool>& flag) {
    while (!flag.load())
        KThread::Yield();
}

std::vector<std::uint8_t> Counting(std::size_t n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST(RingBuffer, EightBytesHoldSevenAndTheWriterWaitsForTheRest) {
    KCircularBuffer ring;
    ASSERT_TRUE(ring.Allocate(8));
    const auto in = Counting(10);
    std::atomic<bool> written{false};
    Worker producer([&] {
        EXPECT_TRUE(ring.Write(in.data(), in.size()));
        written = true;
    });
    ASSERT_TRUE(producer.Start());
    LetItBlock();
    EXPECT_FALSE(written);
    EXPECT_LE(ring.TotalWritten(), 7u);

    std::vector<std::uint8_t> out(16);
    EXPECT_EQ(ring.Read(out.data(), out.size(), false), 7);
    EXPECT_EQ(ring.Read(out.data() + 7, out.size() - 7, false), 3);
    EXPECT_TRUE(producer.Join());
    EXPECT_TRUE(written);
    out.resize(10);
    EXPECT_EQ(out, in);
    EXPECT_EQ(ring.TotalWritten(), 10u);
}

TEST(RingBuffer, ReadTakesWhatIsThereAndFinishEndsAfterTheData) {
    KCircularBuffer ring;
    ASSERT_TRUE(ring.Allocate(8192));
    const auto first = Counting(1000);
    const auto second = Counting(1000, 77);
    std::vector<std::uint8_t> out(4096);

    ASSERT_TRUE(ring.Write(first.data(), first.size()));
    // Without read-all a read does not wait for more than is there.
    ASSERT_EQ(ring.Read(out.data(), out.size(), false), 1000);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin()));

    ASSERT_TRUE(ring.Write(second.data(), second.size()));
    ring.Finish();
    ASSERT_EQ(ring.Read(out.data(), out.size(), true), 1000);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin()));
    EXPECT_EQ(ring.Read(out.data(), out.size(), true), -1);
    EXPECT_EQ(ring.Read(out.data(), out.size(), false), -1);
}

TEST(RingBuffer, WriterThatMeetsFinishedDropsTheRest) {
    KCircularBuffer ring;
    ASSERT_TRUE(ring.Allocate(8));
    ring.Finish();
    const auto in = Counting(10);
    EXPECT_TRUE(ring.Write(in.data(), in.size()));
    EXPECT_EQ(ring.TotalWritten(), 7u);
    std::vector<std::uint8_t> out(10);
    EXPECT_EQ(ring.Read(out.data(), out.size(), true), 7);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 7, in.begin()));
}

TEST(RingBuffer, ChunksThatPassTheEndWrapAround) {
    KCircularBuffer ring;
    ASSERT_TRUE(ring.Allocate(16));
    std::vector<std::uint8_t> out(16);
    // Each step moves both positions by 10 (of 16), so writes and reads start everywhere and
    // most of them wrap.
    for (int step = 0; step < 16; ++step) {
        SCOPED_TRACE(step);
        const auto in = Counting(10, static_cast<std::uint8_t>(step * 10));
        ASSERT_TRUE(ring.Write(in.data(), 4));
        ASSERT_TRUE(ring.Write(in.data() + 4, 6));
        ASSERT_EQ(ring.Read(out.data(), 3, true), 3);
        ASSERT_EQ(ring.Read(out.data() + 3, 16, false), 7);
        EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
    }
}

TEST(RingBuffer, AbortWakesTheWaitingSideAndStays) {
    for (const bool writerWaits : {true, false}) {
        SCOPED_TRACE(writerWaits ? "writer on a full ring" : "reader on an empty ring");
        KCircularBuffer ring;
        ASSERT_TRUE(ring.Allocate(8));
        std::uint8_t bytes[8] = {};
        if (writerWaits) {
            ASSERT_TRUE(ring.Write(bytes, 7));
        }

        std::atomic<bool> waiting{false};
        std::atomic<bool> woke{false};
        std::int64_t result = 0;
        Worker side([&] {
            waiting = true;
            result = writerWaits ? ring.Write(bytes, 1) : ring.Read(bytes, 1, true);
            woke = true;
        });
        ASSERT_TRUE(side.Start());
        SpinUntil(waiting);
        LetItBlock();
        EXPECT_FALSE(woke);

        Worker aborter([&] { ring.Abort(); });
        ASSERT_TRUE(aborter.Start());
        EXPECT_TRUE(aborter.Join());
        EXPECT_TRUE(side.Join());
        EXPECT_EQ(result, writerWaits ? 0 : -1);

        // A ring serves one transfer: no later call goes through, not even after Allocate.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_FALSE(ring.Write(bytes, 1));
            EXPECT_EQ(ring.Read(bytes, 1, false), -1);
            EXPECT_EQ(ring.Read(bytes, 1, true), -1);
            ASSERT_TRUE(ring.Allocate(8));
        }
    }
}

TEST(RingBuffer, RingWithoutStorageRefusesAtOnce) {
    KCircularBuffer ring;
    std::uint8_t bytes[4] = {};
    EXPECT_FALSE(ring.Write(bytes, 4));
    EXPECT_EQ(ring.Read(bytes, 4, true), -1);
    // One byte always stays empty, so smaller rings could hold nothing.
    EXPECT_FALSE(ring.Allocate(0));
    EXPECT_FALSE(ring.Allocate(1));
    EXPECT_FALSE(ring.Write(bytes, 4));
    ASSERT_TRUE(ring.Allocate(2));
    EXPECT_TRUE(ring.Write(bytes, 1));
    ring.Free();
    EXPECT_FALSE(ring.Write(bytes, 1));
    EXPECT_EQ(ring.Read(bytes, 1, false), -1);
}

std::uint64_t Fnv1a(std::uint64_t hash, const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
    return hash;
}

// The thread sanitizer slows every access to the ring several times over: a smaller transfer
// still wraps the ring dozens of times.
#if defined(__SANITIZE_THREAD__)
#define TESSARY_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSARY_THREAD_SANITIZER 1
#endif
#endif

#ifdef TESSARY_THREAD_SANITIZER
constexpr std::uint64_t kTransferBytes = std::uint64_t{64} << 20;
#else
constexpr std::uint64_t kTransferBytes = std::uint64_t{256} << 20;
#endif

TEST(RingBuffer, LargeTransferInRandomChunksArrivesWhole) {
    constexpr std::size_t kRing = (std::size_t{1} << 20) + 7; // odd size: wraps land anywhere
    constexpr std::size_t kLargestChunk = 256 * 1024;
    constexpr std::uint64_t kSeed = 0xcbf29ce484222325ULL;
    KCircularBuffer ring;
    ASSERT_TRUE(ring.Allocate(kRing));

    std::uint64_t sentHash = kSeed;
    bool allWritten = true;
    Worker producer([&] {
        std::mt19937_64 random(1);
        std::uniform_int_distribution<std::size_t> size(1, kLargestChunk);
        std::vector<std::uint8_t> chunk(kLargestChunk + sizeof(std::uint64_t));
        for (std::uint64_t sent = 0; sent < kTransferBytes;) {
            const std::size_t n = std::min<std::uint64_t>(size(random), kTransferBytes - sent);
            for (std::size_t i = 0; i < n; i += sizeof(std::uint64_t)) {
                const std::uint64_t word = random();
                std::memcpy(chunk.data() + i, &word, sizeof word);
            }
            sentHash = Fnv1a(sentHash, chunk.data(), n);
            allWritten = allWritten && ring.Write(chunk.data(), n);
            sent += n;
        }
        ring.Finish();
    });
    ASSERT_TRUE(producer.Start());

    std::mt19937_64 random(2);
    std::uniform_int_distribution<std::size_t> size(1, kLargestChunk);
    std::vector<std::uint8_t> chunk(kLargestChunk);
    std::uint64_t receivedHash = kSeed;
    std::uint64_t received = 0;
    bool shortReadBeforeEnd = false;
    for (;;) {
        const std::size_t wanted = size(random);
        const bool readAll = (random() & 1) != 0;
        const std::int64_t n = ring.Read(chunk.data(), wanted, readAll);
        if (n < 0)
            break;
        ASSERT_GT(n, 0);
        ASSERT_LE(static_cast<std::size_t>(n), wanted);
        // Only the last read-all may come back short, at the end of the data.
        shortReadBeforeEnd =
            shortReadBeforeEnd || (readAll && static_cast<std::size_t>(n) < wanted &&
                                   received + static_cast<std::uint64_t>(n) != kTransferBytes);
        receivedHash = Fnv1a(receivedHash, chunk.data(), static_cast<std::size_t>(n));
        received += static_cast<std::uint64_t>(n);
    }
    EXPECT_TRUE(producer.Join());
    EXPECT_TRUE(allWritten);
    EXPECT_FALSE(shortReadBeforeEnd);
    EXPECT_EQ(received, kTransferBytes);
    EXPECT_EQ(ring.TotalWritten(), kTransferBytes);
    EXPECT_EQ(receivedHash, sentHash);
}

} // namespace
