// Reading a whole 700 MB MODE1/2352 BIN as user data with devdump, next to bchunk converting the
// same image and cat copying it. Goal: no slower than bchunk, within 1.3x of cat.
#include "drives/SectorFraming.h"

#include "TestSupport.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSectors = 700u * 1000 * 1000 / DrvLib::kRawSectorSize;

std::string Quote(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The image, made once per run in a folder removed at exit.
class Image {
public:
    static Image& Get() {
        static Image image;
        return image;
    }
    const fs::path& Bin() const { return bin_; }
    const fs::path& Cue() const { return cue_; }
    const testsupport::TempDir& Dir() const { return dir_; }

private:
    Image() : bin_(dir_ / "image.bin"), cue_(dir_ / "image.cue") {
        std::ofstream out(bin_, std::ios::binary);
        std::vector<std::uint8_t> chunk(1024 * DrvLib::kRawSectorSize);
        for (std::size_t first = 0; first < kSectors; first += 1024) {
            const std::size_t n = std::min<std::size_t>(1024, kSectors - first);
            for (std::size_t s = 0; s < n; ++s) {
                std::uint8_t* sector = chunk.data() + s * DrvLib::kRawSectorSize;
                for (std::size_t i = 0; i < 2048; i += 4) {
                    const auto value = static_cast<std::uint32_t>((first + s) * 2048 + i);
                    std::memcpy(sector + 16 + i, &value, 4);
                }
                const auto lba = static_cast<std::int32_t>(first + s);
                DrvLib::BuildMode1Sector(DrvLib::RawSectorSpan(sector, DrvLib::kRawSectorSize),
                                         DrvLib::LbaToSectorAddress(lba), true, true);
            }
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(n * DrvLib::kRawSectorSize));
        }
        std::ofstream(cue_) << "FILE \"image.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                               "    INDEX 01 00:00:00\n";
        // Warm the page cache, so that every contender reads from memory.
        testsupport::Run("cat " + Quote(bin_) + " > /dev/null");
    }

    testsupport::TempDir dir_;
    fs::path bin_;
    fs::path cue_;
};

std::map<std::string, double>& Seconds() {
    static std::map<std::string, double> seconds;
    return seconds;
}

// Times one shell command per iteration; its output file is removed after each. The best time
// goes into the summary.
void TimeCommand(benchmark::State& state, const std::string& name, const std::string& tool,
                 const std::string& command, const fs::path& output) {
    if (!tool.empty() && !testsupport::HaveTool(tool)) {
        state.SkipWithError((tool + " is not installed").c_str());
        return;
    }
    double best = 1e30;
    for (auto _ : state) {
        // Earlier output still being written back would slow whichever command comes next.
        testsupport::Run("sync");
        const auto start = std::chrono::steady_clock::now();
        const int status = testsupport::Run(command);
        const auto stop = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(stop - start).count();
        state.SetIterationTime(seconds);
        std::error_code ec;
        fs::remove(output, ec);
        if (status != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
        best = std::min(best, seconds);
    }
    Seconds()[name] = best;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kSectors * DrvLib::kRawSectorSize));
}

void BM_DevdumpReadUser(benchmark::State& state) {
    const Image& image = Image::Get();
    const fs::path out = image.Dir() / "devdump.iso";
    const fs::path devdump = fs::path(TESSARY_BIN_DIR) / "devdump";
    TimeCommand(state, "devdump", "",
                Quote(devdump) + " read " + Quote(image.Cue()) + " 0 " + std::to_string(kSectors) +
                    " --user > " + Quote(out),
                out);
}
BENCHMARK(BM_DevdumpReadUser)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BchunkConvert(benchmark::State& state) {
    const Image& image = Image::Get();
    TimeCommand(state, "bchunk", "bchunk",
                "cd " + Quote(image.Dir().Path()) +
                    " && bchunk image.bin image.cue out > /dev/null",
                image.Dir() / "out01.iso");
}
BENCHMARK(BM_BchunkConvert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CatCopy(benchmark::State& state) {
    const Image& image = Image::Get();
    const fs::path out = image.Dir() / "copy.bin";
    TimeCommand(state, "cat", "", "cat " + Quote(image.Bin()) + " > " + Quote(out), out);
}
BENCHMARK(BM_CatCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& seconds = Seconds();
    if (seconds.count("devdump") != 0 && seconds.count("cat") != 0) {
        const double devdump = seconds.at("devdump");
        std::printf("devdump / cat: %.2f (goal 1.30 or less)\n", devdump / seconds.at("cat"));
        if (seconds.count("bchunk") != 0) {
            std::printf("devdump / bchunk: %.2f (goal 1.00 or less)\n",
                        devdump / seconds.at("bchunk"));
        }
    }
    return 0;
}
