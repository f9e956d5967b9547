// Throughput of the read-ahead cache from a file item to a writer that copies each packet out,
// beside reading the same file directly in 64 KiB chunks. The file is read once before, so both
// read from the page cache.
#include "TestSupport.h"
#include "foundation/FSObject.h"
#include "foundation/KFile.h"
#include "jobs/BurnItems.h"
#include "jobs/DataProjectCacher.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kFileSize = std::size_t{256} << 20;
constexpr std::uint64_t kCacheSize = 8388608; // a project's default

// The file, made once for the whole run.
struct BenchFile {
    BenchFile() {
        std::vector<std::uint8_t> bytes(kFileSize);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
        }
        testsupport::WriteAll(path, bytes);
    }
    testsupport::TempDir dir;
    std::filesystem::path path = dir / "bench.iso";
};

const BenchFile& File() {
    static const BenchFile file;
    return file;
}

KString Host(const std::filesystem::path& path) {
    return KString(path.u16string());
}

void BM_ReadAheadCache(benchmark::State& state) {
    const auto node = FileSys::File::Create(Host(File().path), FileTimes(), 0, kFileSize);
    const AutoPtr<Projects::IBurnItem> item = Projects::CreateFileItem(*node, nullptr);
    std::vector<std::uint8_t> sink(kChunk);
    std::uint64_t delivered = 0;
    for (auto _ : state) {
        Projects::DataProjectCacher cache(kCacheSize, kFileSize, {item.get()}, nullptr);
        cache.Start(0);
        for (;;) {
            const bool finished = cache.IsFinished();
            const Projects::CachePacket packet = cache.GetPacket();
            if (packet.sectors == 0) {
                if (finished) {
                    break;
                }
                std::this_thread::yield();
                continue;
            }
            std::memcpy(sink.data(), packet.data, packet.ByteSize());
            benchmark::DoNotOptimize(sink.data());
            benchmark::ClobberMemory();
            delivered += packet.ByteSize();
            cache.ReleasePacket(packet);
        }
        cache.Stop();
        if (cache.GetResult() != 0) {
            state.SkipWithError("the cache failed");
            break;
        }
    }
    if (delivered != kFileSize * state.iterations()) {
        state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kFileSize));
}

void BM_DirectFileRead(benchmark::State& state) {
    const KString path = Host(File().path);
    std::vector<std::uint8_t> buffer(kChunk);
    for (auto _ : state) {
        KFile file(path, "rb");
        std::size_t total = 0;
        while (const std::size_t n = file.Read(buffer.data(), kChunk)) {
            benchmark::DoNotOptimize(buffer.data());
            benchmark::ClobberMemory();
            total += n;
        }
        if (total != kFileSize) {
            state.SkipWithError("short read");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kFileSize));
}

} // namespace

BENCHMARK(BM_DirectFileRead)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAheadCache)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
