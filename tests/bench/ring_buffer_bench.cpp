// Throughput of the ring buffer between a producer thread and a consumer, in 64 KiB chunks,
// beside a plain memcpy of the same bytes in the same chunks.
#include "foundation/KCircularBuffer.h"
#include "foundation/KThread.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kTransfer = std::size_t{64} << 20;
constexpr std::size_t kRing = std::size_t{8} << 20; // the image-creation task's ring

std::vector<std::uint8_t> Source() {
    std::vector<std::uint8_t> bytes(kTransfer);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
    return bytes;
}

class Producer : public KThread {
public:
    Producer(KCircularBuffer& ring, const std::vector<std::uint8_t>& source)
        : ring_(ring), source_(source) {}
    void Run() override {
        for (std::size_t offset = 0; offset < source_.size(); offset += kChunk)
            ring_.Write(source_.data() + offset, kChunk);
    }

private:
    KCircularBuffer& ring_;
    const std::vector<std::uint8_t>& source_;
};

void BM_RingBuffer(benchmark::State& state) {
    const auto source = Source();
    std::vector<std::uint8_t> sink(kChunk);
    KCircularBuffer ring;
    if (!ring.Allocate(kRing)) {
        state.SkipWithError("no memory for the ring");
        return;
    }
    for (auto _ : state) {
        Producer producer(ring, source);
        if (!producer.Start()) {
            state.SkipWithError("no producer thread");
            return;
        }
        // Exactly the bytes the producer sends, so the ring is empty again for the next round.
        for (std::size_t received = 0; received < kTransfer; received += kChunk) {
            if (ring.Read(sink.data(), kChunk, true) != static_cast<std::int64_t>(kChunk)) {
                state.SkipWithError("short read");
                break;
            }
            benchmark::DoNotOptimize(sink.data());
        }
        producer.Join();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kTransfer));
}

void BM_Memcpy(benchmark::State& state) {
    const auto source = Source();
    std::vector<std::uint8_t> sink(kChunk);
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < kTransfer; offset += kChunk) {
            std::memcpy(sink.data(), source.data() + offset, kChunk);
            benchmark::DoNotOptimize(sink.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kTransfer));
}

} // namespace

BENCHMARK(BM_RingBuffer)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
