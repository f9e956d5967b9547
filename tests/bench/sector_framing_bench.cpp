// Raw sector framing speed, in bytes of user data per second, next to copying the same bytes.
#include "drives/SectorFraming.h"
#include "drives/SectorScrambler.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kMode1UserData = 2048;

std::array<std::uint8_t, DrvLib::kRawSectorSize> PatternedSector() {
    std::array<std::uint8_t, DrvLib::kRawSectorSize> sector{};
    for (std::size_t i = 0; i < sector.size(); ++i) {
        sector[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    return sector;
}

void BM_Mode1Framing(benchmark::State& state) {
    auto sector = PatternedSector();
    std::int32_t lba = 0;
    for (auto _ : state) {
        DrvLib::BuildMode1Sector(sector, DrvLib::LbaToSectorAddress(lba++), true, true);
        benchmark::DoNotOptimize(sector.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMode1UserData);
}
BENCHMARK(BM_Mode1Framing);

void BM_Mode1UserDataMemcpy(benchmark::State& state) {
    const auto source = PatternedSector();
    auto sector = PatternedSector();
    for (auto _ : state) {
        std::memcpy(sector.data() + 16, source.data(), kMode1UserData);
        benchmark::DoNotOptimize(sector.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMode1UserData);
}
BENCHMARK(BM_Mode1UserDataMemcpy);

void BM_ScrambleSector(benchmark::State& state) {
    auto sector = PatternedSector();
    for (auto _ : state) {
        DrvLib::ScrambleSector(sector);
        benchmark::DoNotOptimize(sector.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(DrvLib::kRawSectorSize));
}
BENCHMARK(BM_ScrambleSector);

} // namespace

BENCHMARK_MAIN();
