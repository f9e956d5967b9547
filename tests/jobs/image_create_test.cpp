// labels: tsan
#include "jobs/ImageCreateTask.h"

#include "../drives/EmulatedSystem.h"
#include "RecordingHub.h"
#include "TestSupport.h"
#include "api/CallEnums.h"
#include "api/CallRecords.h"
#include "drives/SenseCode.h"
#include "drives/VDImageDevice.h"
#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "jobs/IThreadedJob.h"
#include "jobs/TaskList.h"
#include "jobs/ThreadedJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Projects::ImageCreateTask;
using testsupport::HaveTool;
using testsupport::ReadAll;
using testsupport::TempDir;

constexpr std::uint32_t kUser = 2048;
constexpr std::uint32_t kRaw = 2352;

tagCreateImageParams Params(const fs::path& image, std::int16_t type, const fs::path& bad = {},
                            bool correction = true, std::uint8_t retries = 0) {
    tagCreateImageParams p{};
    const std::u16string path = KString(std::string_view(image.string())).Str();
    const std::u16string badPath = KString(std::string_view(bad.string())).Str();
    std::copy(path.begin(), path.end(), p.ImagePath);
    std::copy(badPath.begin(), badPath.end(), p.BadSectorsFilePath);
    p.ImageType = type;
    p.ErrorParams = {static_cast<std::uint8_t>(correction ? 1 : 0), 0, 1, retries};
    return p;
}

std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file of count 2048-byte sectors in which every byte tells its sector and offset.
std::vector<std::uint8_t> Pattern(std::uint32_t count) {
    std::vector<std::uint8_t> bytes(std::size_t{count} * kUser);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>((i / kUser) * 7 + (i % kUser) * 13 + 1);
    }
    return bytes;
}

fs::path PatternIso(const TempDir& dir, std::uint32_t count, const std::string& name = "src.iso") {
    const fs::path path = dir / name;
    testsupport::WriteAll(path, Pattern(count));
    return path;
}

bool IsZero(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](std::uint8_t b) { return b == 0; });
}

// The image-file drive with chosen sectors that fail, a hook on every read, and a drive that
// never gets ready or knows no medium.
class FaultyImage final : public DrvLib::VDImageDevice {
public:
    explicit FaultyImage(const fs::path& path)
        : VDImageDevice(KString(std::string_view(path.string())), false) {}

    std::set<std::int32_t> failing;
    std::function<void(std::int32_t lba, std::uint32_t count)> onRead;
    bool notReady = false;
    bool unknownMedium = false;
    // READ CAPACITY answers this many sectors less after its first answer.
    std::uint32_t shrinkBy = 0;

    bool Read10(std::int32_t lba, std::uint32_t count, const DrvLib::ByteBuffer& buffer) override {
        return Fails(lba, count) ? Bad() : VDImageDevice::Read10(lba, count, buffer);
    }
    bool ReadCD(std::int32_t lba, std::uint32_t count, std::uint8_t main, std::uint8_t sub,
                const DrvLib::ByteBuffer& buffer) override {
        return Fails(lba, count) ? Bad() : VDImageDevice::ReadCD(lba, count, main, sub, buffer);
    }
    bool TestUnitReady(std::uint32_t timeout) override {
        return notReady ? Fail(DrvLib::SenseCodeConstants::NotReadyBecomingReady)
                        : VDImageDevice::TestUnitReady(timeout);
    }
    bool WaitForReady(std::int32_t total, std::int32_t poll) override {
        return notReady ? Fail(DrvLib::SenseCodeConstants::NotReadyBecomingReady)
                        : VDImageDevice::WaitForReady(total, poll);
    }
    bool ReadCapacity(std::uint32_t* lastLba, std::uint32_t* blockLength) override {
        const bool ok = VDImageDevice::ReadCapacity(lastLba, blockLength);
        if (ok && lastLba != nullptr && capacityAsked_++ > 0) {
            *lastLba -= shrinkBy;
        }
        return ok;
    }
    DrvLib::MediumType GetMediumType() override {
        if (unknownMedium) {
            Fail(DrvLib::SenseCodeConstants::MediumNotPresent);
            return DrvLib::MediumCode::Unknown;
        }
        return VDImageDevice::GetMediumType();
    }

private:
    bool Fails(std::int32_t lba, std::uint32_t count) {
        if (onRead) {
            onRead(lba, count);
        }
        const auto hit = failing.lower_bound(lba);
        return hit != failing.end() && *hit < lba + static_cast<std::int32_t>(count);
    }
    bool Bad() { return Fail(DrvLib::SenseCodeConstants::UnrecoveredReadError); }

    int capacityAsked_ = 0;
};

std::int32_t RunTask(DrvLib::MMDevice& device, const tagCreateImageParams& params,
                     std::uint8_t task, CallBacks* hub = nullptr,
                     ImageCreateTask** created = nullptr) {
    ImageCreateTask image(params, hub, task);
    if (created != nullptr) {
        *created = &image;
    }
    return image.Run(device);
}

fs::path SharedFile(const std::string& relative) {
    return testsupport::SharedFixtures() / relative;
}

// A small tree as an ISO image made by an outside tool; empty when the tool is missing.
fs::path ToolIso(const TempDir& dir, const std::string& tool) {
    if (!HaveTool(tool)) {
        return {};
    }
    const fs::path tree = dir / ("tree-" + tool);
    fs::create_directories(tree / "sub");
    std::ofstream(tree / "readme.txt") << "image creation test\n";
    testsupport::WriteAll(tree / "sub" / "data.bin", Pattern(40));
    const fs::path iso = dir / (tool + ".iso");
    const std::string command = tool == "xorriso"
                                    ? "xorriso -outdev '" + iso.string() + "' -map '" +
                                          tree.string() + "' / -commit >/dev/null 2>&1"
                                    : "genisoimage -quiet -R -J -V TESSARY -o '" + iso.string() +
                                          "' '" + tree.string() + "'";
    return testsupport::Run(command) == 0 ? iso : fs::path();
}

TEST(ImageCreate, IsoOfToolMadeImagesIsTheImageItself) {
    TempDir dir;
    int checked = 0;
    for (const std::string tool : {"genisoimage", "xorriso"}) {
        SCOPED_TRACE(tool);
        const fs::path source = ToolIso(dir, tool);
        if (source.empty()) {
            continue;
        }
        FaultyImage device(source);
        const fs::path out = dir / (tool + "-copy.iso");
        ASSERT_EQ(RunTask(device, Params(out, IF_ISO), IT_CREATE_VERIFY), 0);
        EXPECT_EQ(testsupport::Run("cmp -s '" + source.string() + "' '" + out.string() + "'"), 0);
        EXPECT_EQ(Text(out.string() + ".verificate.txt"), "No errors");
        EXPECT_FALSE(fs::exists(dir / (tool + "-copy.cue")));
        ++checked;
    }
    if (checked == 0) {
        GTEST_SKIP() << "neither genisoimage nor xorriso is installed";
    }
}

TEST(ImageCreate, ReadsWholeChunksAndTheRestInOneRead) {
    TempDir dir;
    FaultyImage device(PatternIso(dir, 1000));
    std::vector<std::uint32_t> reads;
    device.onRead = [&](std::int32_t, std::uint32_t count) { reads.push_back(count); };
    ASSERT_EQ(RunTask(device, Params(dir / "out.iso", IF_ISO), IT_CREATE), 0);

    std::vector<std::uint32_t> expected(31, 32);
    expected.push_back(8);
    EXPECT_EQ(reads, expected);
    EXPECT_EQ(ReadAll(dir / "out.iso"), Pattern(1000));
    EXPECT_FALSE(fs::exists(dir / "out.iso.verificate.txt"));
}

TEST(ImageCreate, BinOfMixedModeImageWithItsSheet) {
    const fs::path source = SharedFile("generated/bincue/fixture.bin");
    if (!fs::exists(source)) {
        GTEST_SKIP() << "no shared fixture " << source;
    }
    TempDir dir;
    FaultyImage device(source);
    const fs::path out = dir / "mixed.bin";
    ASSERT_EQ(RunTask(device, Params(out, IF_BIN), IT_CREATE_VERIFY), 0);

    // Every 2352-byte sector as the image holds it, the pregap of track 2 included.
    EXPECT_EQ(ReadAll(out), ReadAll(source));
    EXPECT_EQ(Text(dir / "mixed.cue"), "FILE \"mixed.bin\" BINARY\r\n"
                                       "   TRACK 01 MODE1/2352\r\n"
                                       "   INDEX 01 00:00:00\r\n"
                                       "   TRACK 02 AUDIO\r\n"
                                       "   INDEX 01 00:07:09\r\n"
                                       "   TRACK 03 AUDIO\r\n"
                                       "   INDEX 01 00:11:09\r\n");
    EXPECT_EQ(Text(dir / "mixed.bin.verificate.txt"), "No errors");

    if (HaveTool("cd-info")) {
        const fs::path listing = dir / "cd-info.txt";
        testsupport::Run("cd-info --no-device-info -i '" + (dir / "mixed.cue").string() + "' > '" +
                         listing.string() + "' 2>&1");
        const std::string text = Text(listing);
        EXPECT_NE(text.find("CD-ROM Mixed"), std::string::npos) << text;
        for (const char* start : {"  1: 00:02:00  000000 data", "  2: 00:09:09  000534 audio",
                                  "  3: 00:13:09  000834 audio", "170: 00:17:32  001157 leadout"}) {
            EXPECT_NE(text.find(start), std::string::npos) << start << "\n" << text;
        }
        EXPECT_NE(text.find("ISO 9660: 384 blocks, label `FIXTURE_BINCUE"), std::string::npos);
    }
    if (HaveTool("bchunk")) {
        // bchunk splits ours and the original sheet alike: the audio tracks come out the same.
        for (const auto& [sheet, prefix] :
             {std::pair{dir / "mixed.cue", std::string("ours")},
              std::pair{source.parent_path() / "fixture.cue", std::string("theirs")}}) {
            const fs::path bin = prefix == "ours" ? out : source;
            ASSERT_EQ(testsupport::Run("cd '" + dir.Path().string() + "' && bchunk '" +
                                       bin.string() + "' '" + sheet.string() + "' " + prefix +
                                       " >/dev/null 2>&1"),
                      0);
        }
        EXPECT_EQ(ReadAll(dir / "ours03.cdr"), ReadAll(dir / "theirs03.cdr"));
        EXPECT_FALSE(ReadAll(dir / "ours01.iso").empty());
    }
}

TEST(ImageCreate, VerifyReportsEachWrongSector) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> change;
        std::string report;
    };
    const Case cases[] = {
        {"identical", [](std::vector<std::uint8_t>&) {}, "No errors"},
        {"sector 16 differs", [](std::vector<std::uint8_t>& b) { b[16 * kUser + 100] ^= 0xFF; },
         "Wrong sector (LBA: 16)\r\n\r\n\t1 error(s) was (were) found during verification"},
        {"two sectors short",
         [](std::vector<std::uint8_t>& b) { b.resize(b.size() - 2 * kUser + 10); },
         "Wrong sector (LBA: 38)\r\nWrong sector (LBA: 39)\r\n"
         "\r\n\t2 error(s) was (were) found during verification"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FaultyImage device(PatternIso(dir, 40));
        std::vector<std::uint8_t> image = Pattern(40);
        c.change(image);
        testsupport::WriteAll(dir / "disc.iso", image);
        EXPECT_EQ(RunTask(device, Params(dir / "disc.iso", IF_ISO), IT_VERIFY), 0);
        EXPECT_EQ(Text(dir / "disc.iso.verificate.txt"), c.report);
        EXPECT_EQ(ReadAll(dir / "disc.iso"), image);
    }
}

TEST(ImageCreate, UnreadableSectorsGoToTheReadErrorList) {
    struct Case {
        const char* name;
        const char* source; // empty: a pattern ISO
        std::uint32_t sectorSize;
        bool correction;
        std::set<std::int32_t> failing;
        std::string list;                    // after "old\r\n"
        std::vector<std::uint32_t> zeroedAt; // first sector, count, ...
    };
    const Case cases[] = {
        {"corrected, sector by sector", "", kUser, true, {100, 101}, "100\r\n101\r\n", {100, 2}},
        {"uncorrected, the whole chunk", "", kUser, false, {100}, "96 - 32\r\n", {96, 32}},
        {"uncorrected raw sectors",
         "external/isofs-m1.bin",
         kRaw,
         false,
         {30},
         "27 - 27\r\n",
         {27, 27}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path source = *c.source != '\0' ? SharedFile(c.source) : PatternIso(dir, 300);
        if (!fs::exists(source)) {
            continue;
        }
        FaultyImage device(source);
        device.failing = c.failing;
        std::ofstream(dir / "bad.txt", std::ios::binary) << "old\r\n";
        const fs::path out = dir / "out.img";
        const std::int16_t type = c.sectorSize == kRaw ? IF_BIN : IF_ISO;
        ASSERT_EQ(RunTask(device, Params(out, type, dir / "bad.txt", c.correction, 1), IT_CREATE),
                  0);
        EXPECT_EQ(Text(dir / "bad.txt"), "old\r\n" + c.list);

        const std::vector<std::uint8_t> copy = ReadAll(out);
        std::vector<std::uint8_t> original = ReadAll(source);
        ASSERT_EQ(copy.size(), original.size());
        for (std::size_t i = 0; i < c.zeroedAt.size(); i += 2) {
            const std::size_t from = std::size_t{c.zeroedAt[i]} * c.sectorSize;
            const std::size_t bytes = std::size_t{c.zeroedAt[i + 1]} * c.sectorSize;
            EXPECT_TRUE(IsZero(copy, from, bytes));
            std::fill_n(original.begin() + static_cast<std::ptrdiff_t>(from), bytes, 0);
        }
        EXPECT_EQ(copy, original) << "every other sector at its own place";
    }

    // Without a list path nothing is written beside the image.
    TempDir dir;
    FaultyImage device(PatternIso(dir, 64));
    device.failing = {3};
    ASSERT_EQ(RunTask(device, Params(dir / "out.iso", IF_ISO), IT_CREATE), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

TEST(ImageCreate, AbortLeavesNoImageSheetOrReport) {
    {
        SCOPED_TRACE("during creation, over an older image");
        TempDir dir;
        FaultyImage device(PatternIso(dir, 4000));
        std::ofstream(dir / "old.iso") << "an older image";
        ImageCreateTask task(Params(dir / "old.iso", IF_ISO), nullptr, IT_CREATE_VERIFY);
        device.onRead = [&](std::int32_t lba, std::uint32_t) {
            if (lba >= 640) {
                task.Abort();
            }
        };
        EXPECT_EQ(task.Run(device), ERR_SDK_ERROR_ABORTED);
        EXPECT_FALSE(fs::exists(dir / "old.iso"));
        EXPECT_FALSE(fs::exists(dir / "old.iso.verificate.txt"));
    }
    {
        SCOPED_TRACE("during the verification of a BIN image named without a dot");
        const fs::path source = SharedFile("external/isofs-m1.bin");
        if (!fs::exists(source)) {
            GTEST_SKIP() << "no shared fixture " << source;
        }
        TempDir dir;
        FaultyImage device(source);
        ImageCreateTask task(Params(dir / "backup", IF_BIN), nullptr, IT_CREATE_VERIFY);
        int singleReads = 0;
        bool sawFiles = false;
        device.onRead = [&](std::int32_t, std::uint32_t count) {
            if (count == 1 && ++singleReads == 5) {
                sawFiles = fs::exists(dir / "backup") && fs::exists(dir / "backup.cue") &&
                           fs::exists(dir / "backup.verificate.txt");
                task.Abort();
            }
        };
        EXPECT_EQ(task.Run(device), ERR_SDK_ERROR_ABORTED);
        EXPECT_TRUE(sawFiles);
        EXPECT_TRUE(fs::is_empty(dir.Path()));
    }
}

TEST(ImageCreate, LateAbortKeepsTheFinishedImage) {
    TempDir dir;
    FaultyImage device(PatternIso(dir, 10));
    ImageCreateTask task(Params(dir / "out.iso", IF_ISO), nullptr, IT_CREATE);
    EXPECT_EQ(task.Run(device), 0);
    task.Abort();
    EXPECT_EQ(ReadAll(dir / "out.iso"), Pattern(10));
}

TEST(ImageCreate, OutputsAreNotOpenedThroughSymlinksNorOverTheSource) {
    const fs::path isofs = SharedFile("external/isofs-m1.bin");
    struct Case {
        const char* name;
        std::int16_t type;
        std::uint8_t task;
        const char* link; // made a symlink to victim.txt
        std::int32_t result;
    };
    const Case cases[] = {
        {"image", IF_ISO, IT_CREATE, "out.iso", ERR_SDK_ERROR_GENERAL},
        {"sheet", IF_BIN, IT_CREATE, "out.cue", 1},
        {"report", IF_ISO, IT_CREATE_VERIFY, "out.iso.verificate.txt", ERR_SDK_ERROR_GENERAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.type == IF_BIN && !fs::exists(isofs)) {
            continue;
        }
        TempDir dir;
        FaultyImage device(c.type == IF_BIN ? isofs : PatternIso(dir, 20));
        std::ofstream(dir / "victim.txt") << "keep me";
        fs::create_symlink(dir / "victim.txt", dir / c.link);
        const fs::path out = dir / (c.type == IF_BIN ? "out.bin" : "out.iso");
        EXPECT_EQ(RunTask(device, Params(out, c.type), c.task), c.result);
        EXPECT_EQ(Text(dir / "victim.txt"), "keep me");
        EXPECT_TRUE(fs::is_symlink(dir / c.link));
    }

    // A FIFO is no image file: refused at once, without waiting for a reader.
    {
        TempDir dir;
        FaultyImage device(PatternIso(dir, 20));
        ASSERT_EQ(::mkfifo((dir / "out.iso").c_str(), 0600), 0);
        EXPECT_EQ(RunTask(device, Params(dir / "out.iso", IF_ISO), IT_CREATE),
                  ERR_SDK_ERROR_GENERAL);
    }

    // The image being read is never the one written, whatever path names it.
    TempDir dir;
    const fs::path source = PatternIso(dir, 20);
    fs::create_symlink(source, dir / "alias.iso");
    FaultyImage device(dir / "alias.iso");
    EXPECT_EQ(RunTask(device, Params(source, IF_ISO), IT_CREATE), ERR_SDK_ERROR_INVALID_DEST_PATH);
    EXPECT_EQ(ReadAll(source), Pattern(20));
}

TEST(ImageCreate, DeviceFailuresEndTheTaskWithTheirCodes) {
    TempDir dir;
    const fs::path source = PatternIso(dir, 20);
    {
        FaultyImage device(source);
        device.notReady = true;
        EXPECT_EQ(RunTask(device, Params(dir / "a.iso", IF_ISO), IT_CREATE),
                  ERR_SDK_ERROR_NOTREADY);
    }
    {
        FaultyImage device(source);
        device.unknownMedium = true;
        EXPECT_EQ(RunTask(device, Params(dir / "b.iso", IF_ISO), IT_CREATE),
                  DrvLib::SenseToErrorCode(DrvLib::SenseCodeConstants::MediumNotPresent));
    }
    {
        // A disc that no longer holds what was asked for gives no image that looks whole.
        FaultyImage device(source);
        device.shrinkBy = 5;
        EXPECT_EQ(RunTask(device, Params(dir / "short.iso", IF_ISO), IT_CREATE),
                  ERR_SDK_ERROR_GENERAL);
    }
    {
        FaultyImage device(source);
        EXPECT_EQ(RunTask(device, Params(dir / "missing" / "c.iso", IF_ISO), IT_CREATE),
                  ERR_SDK_ERROR_GENERAL);
        EXPECT_EQ(RunTask(device, Params(dir / "none.iso", IF_ISO), IT_VERIFY),
                  ERR_SDK_ERROR_GENERAL);
    }
    EXPECT_FALSE(fs::exists(dir / "a.iso"));
    EXPECT_FALSE(fs::exists(dir / "b.iso"));
    EXPECT_FALSE(fs::exists(dir / "none.iso.verificate.txt"));
}

TEST(ImageCreate, DetectImageFormats) {
    TempDir dir;
    struct Case {
        fs::path image;
        std::uint16_t formats;
    };
    const Case cases[] = {
        {PatternIso(dir, 20), IF_ISO | IF_BIN},
        {SharedFile("external/isofs-m1.bin"), IF_ISO | IF_BIN},
        {SharedFile("generated/bincue/fixture.bin"), IF_BIN},
        {SharedFile("external/cdda.bin"), IF_BIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.string());
        if (!fs::exists(c.image)) {
            continue;
        }
        FaultyImage device(c.image);
        std::uint16_t formats = 0xFFFF;
        EXPECT_EQ(Projects::DetectImageFormats(device, formats), 0);
        EXPECT_EQ(formats, c.formats);
    }
}

// The image job as the engine starts it, on an emulated drive whose disc was pressed from an
// ISO image made by genisoimage.
class JobEnd final : public Projects::IThreadedJobCallback {
public:
    void OnJobStarted(Projects::IThreadedJob*) override {}
    void OnJobFinished(Projects::IThreadedJob*) override {
        std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    bool Wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

// What the hub delivered last; written on its thread before the drain marker.
std::u16string g_burnDone;
std::vector<double> g_process;
void OnBurnDone(const char16_t* error, void*) {
    g_burnDone = error != nullptr ? error : u"";
}
void OnProcess(float percent, float buffer, float cache, double done, double size, void*) {
    g_process = {percent, buffer, cache, done, size};
}

std::int32_t RunJob(emulated::EmulatedSystem& system, const tagCreateImageParams& params,
                    std::uint8_t task) {
    testsupport::RecordingHub recording;
    recording.Hub()->SetBurnDoneCallback(&OnBurnDone, nullptr);
    recording.Hub()->SetProcessCallback(&OnProcess, nullptr);
    g_burnDone = u"unset";
    g_process.clear();
    CallBacks* hub = recording.Hub();
    auto list = std::make_unique<Projects::TaskList>(true, true, hub);
    list->PushBack(Projects::CreateImageCreateTask(params, hub, task));
    JobEnd end;
    AutoPtr<Projects::IThreadedJob> job =
        Projects::CreateThreadedJob(&end, system.Device(), std::move(list), hub);
    if (!job || job->Start() != 0) {
        return -1;
    }
    (void)job.Release();
    if (!end.Wait()) {
        return -2;
    }
    recording.Drain();
    return g_burnDone.empty() ? 0 : 1;
}

TEST(ImageCreate, JobOnAnEmulatedDrive) {
    TempDir dir;
    const fs::path source = ToolIso(dir, "genisoimage");
    if (source.empty()) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    for (const std::string medium : {"CD-ROM", "DVD-ROM"}) {
        SCOPED_TRACE(medium);
        emulated::EmulatedSystem system(medium, "content = " + source.string() + "\n");
        const fs::path iso = dir / (medium + ".iso");
        ASSERT_EQ(RunJob(system, Params(iso, IF_ISO), IT_CREATE_VERIFY), 0);
        EXPECT_EQ(ReadAll(iso), ReadAll(source));
        // The last progress: all sectors done, no errors in the verification.
        const double sectors = static_cast<double>(fs::file_size(source) / kUser);
        EXPECT_EQ(g_process, (std::vector<double>{100, 0, 0, sectors, sectors}));
        EXPECT_EQ(Text(iso.string() + ".verificate.txt"), "No errors");

        // The program makes the image and verifies it in a second job.
        const fs::path bin = dir / (medium + ".bin");
        ASSERT_EQ(RunJob(system, Params(bin, IF_BIN), IT_CREATE), 0);
        ASSERT_EQ(RunJob(system, Params(bin, IF_BIN), IT_VERIFY), 0);
        EXPECT_EQ(Text(bin.string() + ".verificate.txt"), "No errors");
        const std::string mode = medium == "CD-ROM" ? "MODE1/2352" : "MODE1/2048";
        EXPECT_EQ(Text(dir / (medium + ".cue")), "FILE \"" + medium +
                                                     ".bin\" BINARY\r\n   TRACK 01 " + mode +
                                                     "\r\n   INDEX 01 00:00:00\r\n");
        if (medium == "CD-ROM" && HaveTool("bchunk")) {
            // Whole sectors with their headers: bchunk takes the user data back out.
            ASSERT_EQ(testsupport::Run("cd '" + dir.Path().string() + "' && bchunk '" +
                                       bin.string() + "' '" + (dir / "CD-ROM.cue").string() +
                                       "' split >/dev/null 2>&1"),
                      0);
            EXPECT_EQ(ReadAll(dir / "split01.iso"), ReadAll(source));
        }
        if (medium == "DVD-ROM") {
            EXPECT_EQ(ReadAll(bin), ReadAll(source));
        }
    }
}

} // namespace
