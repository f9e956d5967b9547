// Emulated WRITE throughput at unlimited speed, in user bytes per second, next to writing the
// same bytes to a plain file.
#include "TestSupport.h"
#include "drives/emulated/EmulatedTransport.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint16_t kPacketBlocks = 32;
constexpr std::size_t kPacketBytes = kPacketBlocks * 2048;
// Well inside an 80-minute disc, so the bench rewinds before the disc is full.
constexpr std::int32_t kRewindAt = 300000;

std::vector<std::uint8_t> PacketData() {
    std::vector<std::uint8_t> data(kPacketBytes);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return data;
}

std::vector<std::uint8_t> Write10(std::int32_t lba) {
    return {0x2A,
            0,
            static_cast<std::uint8_t>(lba >> 24),
            static_cast<std::uint8_t>(lba >> 16),
            static_cast<std::uint8_t>(lba >> 8),
            static_cast<std::uint8_t>(lba),
            0,
            0,
            kPacketBlocks,
            0};
}

void BM_EmulatedWrite(benchmark::State& state) {
    testsupport::TempDir dir;
    std::ofstream(dir / "drives.ini")
        << "[E]\nmedium = CD-RW\nstate = disc.state\nspeed = 0\ntime-scale = 0\n";
    auto transport = DrvLib::CreateEmulatedTransport(dir / "drives.ini");
    auto drive = transport->Open(transport->ListDrives().at(0));
    std::vector<std::uint8_t> data = PacketData();
    std::vector<std::uint8_t> none;
    const std::vector<std::uint8_t> blank = {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::int32_t lba = 0;
    for (auto _ : state) {
        if (lba >= kRewindAt) {
            state.PauseTiming();
            drive->Execute(blank, none, DrvLib::DataDirection::None, {});
            lba = 0;
            state.ResumeTiming();
        }
        const auto result = drive->Execute(Write10(lba), data, DrvLib::DataDirection::ToDrive, {});
        if (!result.Succeeded()) {
            state.SkipWithError("WRITE failed");
            break;
        }
        lba += kPacketBlocks;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPacketBytes);
}
BENCHMARK(BM_EmulatedWrite);

void BM_FileWrite(benchmark::State& state) {
    testsupport::TempDir dir;
    const int fd = ::open((dir / "plain.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::vector<std::uint8_t> data = PacketData();
    std::int32_t lba = 0;
    for (auto _ : state) {
        if (lba >= kRewindAt) {
            state.PauseTiming();
            (void)::ftruncate(fd, 0);
            lba = 0;
            state.ResumeTiming();
        }
        const off_t offset = static_cast<off_t>(lba) * 2048;
        if (::pwrite(fd, data.data(), data.size(), offset) != static_cast<ssize_t>(data.size())) {
            state.SkipWithError("pwrite failed");
            break;
        }
        lba += kPacketBlocks;
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPacketBytes);
}
BENCHMARK(BM_FileWrite);

} // namespace

BENCHMARK_MAIN();
