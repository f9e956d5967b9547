// Listing a Rock Ridge image of 120,000 files in 100 folders with devdump ls, next to isoinfo
// -l -R and xorriso -find / on the same image: wall time and the child's peak memory.
// Goal: devdump faster than isoinfo, and at most 150 MB.
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1200;

// The image, made once per run in a folder removed at exit.
class Image {
public:
    static Image& Get() {
        static Image image;
        return image;
    }
    const fs::path& Path() const { return image_; }

private:
    Image() : image_(dir_ / "files.iso") {
        const fs::path source = dir_ / "src";
        for (int folder = 0; folder < kFolders; ++folder) {
            const fs::path path = source / ("folder-" + std::to_string(folder));
            fs::create_directories(path);
            for (int file = 0; file < kFilesPerFolder; ++file) {
                std::ofstream(path / ("file-number-" + std::to_string(file) + ".txt"))
                    << file << '\n';
            }
        }
        const std::string command = "genisoimage -quiet -R -o '" + image_.string() + "' '" +
                                    source.string() + "' >/dev/null 2>&1";
        if (testsupport::Run(command) != 0) {
            throw std::runtime_error("genisoimage failed");
        }
        fs::remove_all(source);
    }

    testsupport::TempDir dir_;
    fs::path image_;
};

struct ChildRun {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
};

// Runs the program with its output thrown away; wall time and peak resident memory.
ChildRun RunChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ChildRun run;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void ListWith(benchmark::State& state, const std::vector<std::string>& args) {
    const Image& image = Image::Get();
    std::vector<std::string> command = args;
    for (std::string& arg : command) {
        if (arg == "IMG") {
            arg = image.Path().string();
        }
    }
    long peak = 0;
    for (auto _ : state) {
        const ChildRun run = RunChild(command);
        if (run.status != 0) {
            state.SkipWithError("the lister failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakKiB);
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["entries"] = kFolders * (kFilesPerFolder + 1);
}

void BM_DevdumpLs(benchmark::State& state) {
    ListWith(state, {std::string(TESSARY_BIN_DIR) + "/devdump", "ls", "IMG"});
}
void BM_IsoinfoListRockRidge(benchmark::State& state) {
    ListWith(state, {"isoinfo", "-l", "-R", "-i", "IMG"});
}
void BM_XorrisoFind(benchmark::State& state) {
    ListWith(state, {"xorriso", "-indev", "IMG", "-find", "/"});
}

// Shared machines are noisy: each lister runs seven times, and the fastest run is reported
// beside the mean and the median.
double Fastest(const std::vector<double>& runs) {
    return *std::min_element(runs.begin(), runs.end());
}

#define LISTER(name)                                                                               \
    BENCHMARK(name)                                                                                \
        ->UseManualTime()                                                                          \
        ->Iterations(1)                                                                            \
        ->Repetitions(7)                                                                           \
        ->ComputeStatistics("min", Fastest)                                                        \
        ->ReportAggregatesOnly(true)                                                               \
        ->Unit(benchmark::kMillisecond)

LISTER(BM_DevdumpLs);
LISTER(BM_IsoinfoListRockRidge);
LISTER(BM_XorrisoFind);

} // namespace

BENCHMARK_MAIN();
