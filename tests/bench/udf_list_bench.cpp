// Listing a writer-made UDF 2.50 image of 50,000 files in 100 folders with devdump ls, next to
// 7z l on the same image: wall time and the child's peak memory.
#include "TestSupport.h"
#include "writers/UdfWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 500;

// The image, made once per run in a folder removed at exit. Files of a few bytes stay in their
// entries, as small files do on real volumes.
class Image {
public:
    static Image& Get() {
        static Image image;
        return image;
    }
    const fs::path& Path() const { return image_; }

private:
    Image() : image_(dir_ / "files.iso") {
        using testwriters::UdfNode;
        std::vector<UdfNode> folders;
        for (int folder = 0; folder < kFolders; ++folder) {
            std::vector<UdfNode> files;
            for (int file = 0; file < kFilesPerFolder; ++file) {
                files.push_back(UdfNode::File("file-number-" + std::to_string(file) + ".txt",
                                              std::to_string(file) + "\n"));
            }
            folders.push_back(
                UdfNode::Folder("folder-" + std::to_string(folder), std::move(files)));
        }
        testwriters::UdfWriterOptions options;
        options.revision = 0x0250;
        testwriters::WriteUdfImageFile(image_, UdfNode::Folder("", std::move(folders)), options);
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
    ListWith(state, {std::string(TESSARY_BIN_DIR) + "/devdump", "ls", "IMG", "--fs", "udf"});
}
void BM_SevenZipList(benchmark::State& state) {
    ListWith(state, {"7z", "l", "-tudf", "IMG"});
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
LISTER(BM_SevenZipList);

} // namespace

BENCHMARK_MAIN();
