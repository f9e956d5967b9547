// labels: tsan
// Track-at-once recording against the emulated recorder: an ISO image that genisoimage made is
// burnt through the read-ahead cache to every recordable medium and dumped back for cmp; test
// writes, write errors and retries, abort, closing per medium, the DVD-RW fill-up, failures
// that end the run, and the factory's choice of task.
#include "jobs/RecordingTaskFactory.h"

#include "../drives/EmulatedSystem.h"
#include "RecordingHub.h"
#include "TestSupport.h"
#include "drives/MMDevice.h"
#include "drives/emulated/DiscDump.h"
#include "foundation/EErrorCode.h"
#include "foundation/KLogger.h"
#include "jobs/DataProjectCacher.h"
#include "jobs/TaskList.h"
#include "jobs/ThreadedJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Projects;
using DrvLib::MediumCode;
using DrvLib::MediumType;
using emulated::EmulatedSystem;
using testsupport::TempDir;
namespace fs = std::filesystem;

constexpr std::uint64_t kCacheSize = 8u << 20;
constexpr std::uint32_t kSector = 2048;

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed * 2654435761u + 17;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

// An image that genisoimage makes of a few patterned files; its sector count is not a multiple
// of 32, so the last packet is short.
class IsoImage {
public:
    IsoImage() {
        const fs::path tree = dir_ / "tree";
        fs::create_directories(tree / "sub");
        testsupport::WriteAll(tree / "big.bin", Pattern(1500000, 1));
        testsupport::WriteAll(tree / "sub" / "small.bin", Pattern(70001, 2));
        std::ofstream(tree / "sub" / "note.txt") << "burnt by the track-at-once task\n";
        path_ = dir_ / "in.iso";
        ok_ = testsupport::Run("genisoimage -quiet -R -J -V BURNT -o '" + path_.string() + "' '" +
                               tree.string() + "'") == 0;
        if (ok_) {
            bytes_ = testsupport::ReadAll(path_);
        }
    }
    bool Ok() const { return ok_ && !bytes_.empty(); }
    const fs::path& Path() const { return path_; }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    std::uint64_t Size() const { return bytes_.size(); }

private:
    TempDir dir_;
    fs::path path_;
    std::vector<std::uint8_t> bytes_;
    bool ok_ = false;
};

// A host file as one burn item.
class HostFileItem final : public IBurnItem {
public:
    explicit HostFileItem(fs::path path) : path_(std::move(path)) {}
    AutoPtr<IReader> OpenReader(std::int32_t) override {
        return AutoPtr<IReader>(new Reader(path_));
    }
    std::int64_t GetSectorCount() const override {
        return static_cast<std::int64_t>((fs::file_size(path_) + kSector - 1) / kSector);
    }
    KString GetName() const override { return KString(u"in.iso"); }

private:
    class Reader final : public IReader {
    public:
        explicit Reader(const fs::path& path) : in_(path, std::ios::binary) {}
        std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override {
            in_.read(reinterpret_cast<char*>(buffer), count);
            return static_cast<std::uint32_t>(in_.gcount());
        }
        std::uint32_t GetBlockSize() const override { return kSector; }

    private:
        std::ifstream in_;
    };
    fs::path path_;
};

// Sectors from memory in packets of at most 32, as the cache hands them out; hooks see every
// released packet.
class MemoryCacher final : public ICacher {
public:
    // What the test looks at after the task (and the cacher with it) has gone.
    struct Record {
        std::vector<std::uint32_t> released;
        bool stopped = false;
    };

    explicit MemoryCacher(std::vector<std::uint8_t> data, std::int32_t result = 0)
        : data_(std::move(data)), result_(result) {}
    std::function<void(std::uint32_t sectors)> onRelease;
    std::function<void()> onStart;
    std::shared_ptr<Record> record = std::make_shared<Record>();
    // GetPacket answers empty this many times first, and reading has not finished till then.
    std::atomic<int> holdBack{0};
    // A pause before each packet, as a slow source gives.
    unsigned delayMs = 0;

    void Start(std::int32_t) override {
        if (onStart) {
            onStart();
        }
    }
    void Stop() override { record->stopped = true; }
    std::uint64_t GetTotalSize() const override { return data_.size(); }
    float GetFillRatio() const override { return 1.0f; }
    CachePacket GetPacket() override {
        if (delayMs != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        }
        if (holdBack.load() > 0) {
            --holdBack;
            return {};
        }
        const std::size_t left = (data_.size() - offset_) / kSector;
        return {data_.data() + offset_, static_cast<std::uint32_t>(std::min<std::size_t>(left, 32)),
                kSector};
    }
    void ReleasePacket(const CachePacket& packet) override {
        offset_ += std::size_t{packet.sectors} * kSector;
        record->released.push_back(packet.sectors);
        if (onRelease) {
            onRelease(packet.sectors);
        }
    }
    void SetThrottle(std::uint32_t) override {}
    bool IsFinished() const override { return holdBack.load() == 0; }
    std::int32_t GetResult() const override { return result_; }

private:
    std::vector<std::uint8_t> data_;
    std::size_t offset_ = 0;
    std::int32_t result_;
};

std::u16string Log() {
    return KLogger::Instance()->Text();
}
bool Logged(const std::u16string& log, const std::u16string& text) {
    return log.find(text) != std::u16string::npos;
}
std::size_t CountOf(const std::u16string& log, const std::u16string& text) {
    std::size_t count = 0;
    for (std::size_t at = log.find(text); at != std::u16string::npos;
         at = log.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

// The command blocks of an operation code in the drive's command log, with their answers.
struct LoggedCommand {
    std::vector<std::uint8_t> cdb;
    bool good = false;
};
std::vector<LoggedCommand> Commands(const EmulatedSystem& system, std::uint8_t opcode) {
    std::ifstream in(system.Folder() / "cmd.log");
    std::vector<LoggedCommand> commands;
    for (std::string line; std::getline(in, line);) {
        const std::size_t bar = line.find(" | ");
        if (line.rfind("E: ", 0) != 0 || bar == std::string::npos) {
            continue;
        }
        LoggedCommand command;
        for (std::size_t at = 3; at + 2 <= bar; at += 3) {
            command.cdb.push_back(
                static_cast<std::uint8_t>(std::stoul(line.substr(at, 2), nullptr, 16)));
        }
        command.good = line.find("| GOOD") != std::string::npos;
        if (!command.cdb.empty() && command.cdb[0] == opcode) {
            commands.push_back(std::move(command));
        }
    }
    return commands;
}

std::size_t WritesSent(const EmulatedSystem& system) {
    return Commands(system, 0x2A).size();
}

// CLOSE TRACK/SESSION as {function, track number}.
std::vector<std::pair<int, int>> Closes(const EmulatedSystem& system) {
    std::vector<std::pair<int, int>> closes;
    for (const LoggedCommand& command : Commands(system, 0x5B)) {
        closes.emplace_back(command.cdb[2] & 0x07, command.cdb[4] << 8 | command.cdb[5]);
    }
    return closes;
}

// Disc status of READ DISC INFORMATION: 0 empty, 1 appendable, 2 complete, 3 random writable.
int DiscStatus(EmulatedSystem& system) {
    AutoPtr<DrvLib::MMDevice> device = system.Device();
    DrvLib::DiscInformationBlock info{};
    if (!device || !device->ReadDiscInformation(info)) {
        return -1;
    }
    return info[2] & 0x03;
}

struct Outcome {
    std::int32_t code = -1;
    std::int32_t startLba = 0;
    std::int32_t endLba = 0;
    bool sendData = true;
    bool changed = false;
    std::u16string log;
};

Outcome RunTask(EmulatedSystem& system, AutoPtr<ICacher> cacher, WriteOptions options,
                CallBacks* hub = nullptr, const std::function<void(WriteTaskBase&)>& ready = {}) {
    Outcome outcome;
    // The log comes through a hub: every run has one.
    testsupport::RecordingHub ownHub;
    if (!hub) {
        hub = ownHub.Hub();
    }
    AutoPtr<DrvLib::MMDevice> device = system.Device();
    EXPECT_NE(device, nullptr);
    if (!device) {
        return outcome;
    }
    KLogger::Instance()->Clear();
    AutoPtr<WriteTaskBase> task =
        CreateRecordingTask(device->GetMediumType(), std::move(cacher), &options, hub);
    EXPECT_NE(task, nullptr);
    if (!task) {
        return outcome;
    }
    WriteTaskBase* raw = task.Get();
    TaskList list(false, false, hub);
    list.PushBack(std::move(task));
    if (ready) {
        ready(*raw);
    }
    outcome.code = raw->Run(*device);
    outcome.startLba = raw->GetStartLba();
    outcome.endLba = raw->GetCurrentLba();
    outcome.sendData = raw->GetSendData();
    outcome.changed = raw->ChangesMedium();
    outcome.log = Log();
    return outcome;
}

Outcome BurnIso(EmulatedSystem& system, const IsoImage& iso, WriteOptions options,
                CallBacks* hub = nullptr) {
    HostFileItem item(iso.Path());
    return RunTask(system, CreateDataProjectCacher(kCacheSize, iso.Size(), {&item}, hub), options,
                   hub);
}

// The disc's data as an ISO image, through the emulator's own dump.
fs::path Dump(EmulatedSystem& system) {
    const fs::path out = system.Folder() / "dump.iso";
    std::string error;
    EXPECT_TRUE(DrvLib::Emulated::DumpDiscAsIso(system.Folder() / "disc.state", out, error))
        << error;
    return out;
}

// The image's bytes at the sector address, compared by cmp; what follows to the dump's end
// (padding of the last packet or block) is zeros.
void ExpectImageAt(EmulatedSystem& system, const IsoImage& iso, std::int32_t lba) {
    const fs::path dump = Dump(system);
    const std::uint64_t offset = std::uint64_t(lba) * kSector;
    ASSERT_GE(fs::file_size(dump), offset + iso.Size());
    EXPECT_EQ(testsupport::Run("cmp -n " + std::to_string(iso.Size()) + " '" + iso.Path().string() +
                               "' '" + dump.string() + "' 0 " + std::to_string(offset)),
              0);
    const std::vector<std::uint8_t> bytes = testsupport::ReadAll(dump);
    EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(offset + iso.Size()),
                            bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

WriteOptions Options(bool finalize, bool testWrite = false) {
    WriteOptions options;
    options.Finalize = finalize;
    options.TestWrite = testWrite;
    options.UnderrunProtection = true;
    return options;
}

std::string Keys(const std::string& extra = "") {
    return "time-scale = 0\ncapacity = 20000\nlog = cmd.log\n" + extra;
}

#define NEED_GENISOIMAGE()                                                                         \
    if (!testsupport::HaveTool("genisoimage") || !testsupport::HaveTool("cmp")) {                  \
        GTEST_SKIP() << "needs genisoimage and cmp";                                               \
    }

using CloseList = std::vector<std::pair<int, int>>;

struct MediumCase {
    const char* medium;
    bool finalize;
    int discStatus;                  // afterwards
    CloseList closes;                // CLOSE TRACK/SESSION sent: function, track
    std::vector<std::u16string> log; // lines the run writes
    std::vector<std::u16string> notLogged;
};

class RecordingPerMedium : public testing::TestWithParam<MediumCase> {};

TEST_P(RecordingPerMedium, BurnsTheImageAndClosesAsTheMediumWants) {
    NEED_GENISOIMAGE();
    const MediumCase& c = GetParam();
    IsoImage iso;
    ASSERT_TRUE(iso.Ok());
    ASSERT_NE((iso.Size() / kSector) % 32, 0u);
    testsupport::RecordingHub events;
    ASSERT_TRUE(events.Started());
    EmulatedSystem system(c.medium, Keys());

    const Outcome outcome = BurnIso(system, iso, Options(c.finalize), events.Hub());
    EXPECT_EQ(outcome.code, 0) << KString(outcome.log).Utf8String();
    EXPECT_TRUE(outcome.changed);
    EXPECT_EQ(outcome.startLba, 0);
    for (const std::u16string& line : c.log) {
        EXPECT_TRUE(Logged(outcome.log, line)) << KString(line).Utf8String();
    }
    for (const std::u16string& line : c.notLogged) {
        EXPECT_FALSE(Logged(outcome.log, line)) << KString(line).Utf8String();
    }
    for (const char16_t* line :
         {u"TAO job: preparing for burn", u"Start address is LBA 0", u"Selected write speed: ",
          u"TAO job: preparing for burn completed", u"WriteTaskBase::Burn(ICacher)",
          u"WritePacket (nSize=32)", u"TAO job finished", u"Device: E: TESSARY"}) {
        EXPECT_TRUE(Logged(outcome.log, line)) << KString(line).Utf8String();
    }
    EXPECT_EQ(Closes(system), c.closes);
    EXPECT_EQ(DiscStatus(system), c.discStatus);
    ExpectImageAt(system, iso, 0);

    const std::vector<std::u16string> posted = events.Drain();
    EXPECT_NE(std::find(posted.begin(), posted.end(), u"InfoText 0 Burning CD/DVD ..."),
              posted.end());
    EXPECT_NE(std::find(posted.begin(), posted.end(), u"BurnFile in.iso"), posted.end());
}

INSTANTIATE_TEST_SUITE_P(
    Media, RecordingPerMedium,
    testing::Values(
        MediumCase{"CD-R", false, 1, {{2, 0}}, {u"Closing last session on CD medium."}, {}},
        MediumCase{"CD-R", true, 2, {{2, 0}}, {u"Closing last session on CD medium."}, {}},
        MediumCase{"CD-RW", true, 2, {{2, 0}}, {u"Closing last session on CD medium."}, {}},
        // A blank DVD-R finalised at once: one reserved track written at once, closed by the
        // flush.
        MediumCase{"DVD-R",
                   true,
                   2,
                   {},
                   {u"Reserving track of "},
                   {u"Closing last track on DVD-R disc.", u"Closing last session on DVD-R disc."}},
        MediumCase{"DVD-R",
                   false,
                   1,
                   {{1, 1}, {2, 0}},
                   {u"Closing last track on DVD-R disc.", u"Closing last session on DVD-R disc."},
                   {u"Reserving track of "}},
        MediumCase{"DVD+R",
                   false,
                   1,
                   {{1, 1}, {2, 0}},
                   {u"Closing last track on DVD+R disc.", u"Closing last session on DVD+R disc."},
                   {}},
        MediumCase{"DVD+R", true, 2, {{1, 1}, {5, 0}}, {u"Finalizing DVD+R disc."}, {}},
        MediumCase{"DVD+RW",
                   false,
                   3,
                   {{0, 0}},
                   {u"The disc has never been formatted.",
                    u"Stopping background formatting of DVD+RW disc."},
                   {}},
        MediumCase{"DVD+RW", true, 3, {{2, 0}}, {u"Closing last session on DVD+RW disc."}, {}},
        // Restricted overwrite: formatted (grown) first, the short last packet filled up to 32.
        MediumCase{"DVD-RW-RO",
                   true,
                   3,
                   {{2, 0}},
                   {u"This medium requres formatting prior writting.",
                    u"Closing last session on DVD-RW disc."},
                   {}},
        // Sequential without finalising: formatted to restricted overwrite, then written so.
        MediumCase{"DVD-RW",
                   false,
                   3,
                   {{2, 0}},
                   {u"This medium requres formatting prior writting.",
                    u"Closing last session on DVD-RW disc."},
                   {}},
        // Sequential, finalised: no format, a reserved track, nothing sent to close.
        MediumCase{"DVD-RW",
                   true,
                   2,
                   {},
                   {u"Reserving track of size "},
                   {u"This medium requres formatting prior writting.",
                    u"Closing last session on DVD-RW disc."}},
        MediumCase{"BD-R",
                   false,
                   1,
                   {{2, 0}},
                   {u"Retreiving disc information.", u"BD disc information", u"Disc type : BDR",
                    u"BD-R disc is not formatted.",
                    u"Closing BD-R disc's last session. Disc will be appendable."},
                   {}},
        MediumCase{"BD-R",
                   true,
                   2,
                   {{6, 0}},
                   {u"BD-R disc is not formatted.",
                    u"Finalizing BD-R disc. No more writing to disc will be allowed."},
                   {}},
        MediumCase{"BD-RE", true, 3, {}, {u"BD-RE disc is not formatted."}, {}},
        MediumCase{"DVD-RAM", true, 3, {}, {}, {}}));

TEST(Recording, ADvdRSessionAppendsAsTrackTwoAfterTheFirst) {
    NEED_GENISOIMAGE();
    IsoImage iso;
    ASSERT_TRUE(iso.Ok());
    EmulatedSystem system("DVD-R", Keys());
    ASSERT_EQ(BurnIso(system, iso, Options(false)).code, 0);
    const Outcome second = BurnIso(system, iso, Options(false));
    EXPECT_EQ(second.code, 0);
    EXPECT_GT(second.startLba, static_cast<std::int32_t>(iso.Size() / kSector));
    EXPECT_TRUE(Logged(second.log, u"Closing last track on DVD-R disc."));
    // Track 2 closed, then the session, after the first run's two closes.
    EXPECT_EQ(Closes(system), (CloseList{{1, 1}, {2, 0}, {1, 2}, {2, 0}}));
    EXPECT_EQ(DiscStatus(system), 1);
    ExpectImageAt(system, iso, second.startLba);
}

// What the hub delivered of a job's progress.
struct ProgressSeen {
    std::atomic<int> finalizes{0};
    std::atomic<int> reports{0};
    std::atomic<float> lastPercent{0};
    std::atomic<double> lastBytes{0};
    std::atomic<double> size{0};

    static void OnFinalize(void* user) { ++static_cast<ProgressSeen*>(user)->finalizes; }
    static void OnProcess(float percent, float, float, double bytes, double size, void* user) {
        auto* seen = static_cast<ProgressSeen*>(user);
        ++seen->reports;
        seen->lastPercent = percent;
        seen->lastBytes = bytes;
        seen->size = size;
    }
};

TEST(Recording, ProgressGoesThroughTheTaskListAndFinalizeIsPostedOnce) {
    NEED_GENISOIMAGE();
    IsoImage iso;
    ASSERT_TRUE(iso.Ok());
    testsupport::RecordingHub events;
    ProgressSeen seen;
    events.Hub()->SetFinalizeCallback(&ProgressSeen::OnFinalize, &seen);
    events.Hub()->SetProcessCallback(&ProgressSeen::OnProcess, &seen);
    EmulatedSystem system("CD-R", Keys("faults = busy 5 on 2A after 3\n"));
    const Outcome outcome = BurnIso(system, iso, Options(true), events.Hub());
    EXPECT_EQ(outcome.code, 0);
    events.Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    events.Hub()->SetFinalizeCallback(nullptr, nullptr);
    events.Hub()->SetProcessCallback(nullptr, nullptr);
    EXPECT_EQ(seen.finalizes.load(), 1);
    EXPECT_GT(seen.reports.load(), 0);
    EXPECT_FLOAT_EQ(seen.lastPercent.load(), 100.0f);
    EXPECT_EQ(seen.lastBytes.load(), static_cast<double>(iso.Size()));
    EXPECT_EQ(seen.size.load(), static_cast<double>(iso.Size()));
    // The busy answers were waited out: every WRITE after them went through.
    const std::vector<LoggedCommand> writes = Commands(system, 0x2A);
    EXPECT_EQ(
        std::count_if(writes.begin(), writes.end(), [](const LoggedCommand& c) { return !c.good; }),
        5);
    ExpectImageAt(system, iso, 0);
}

TEST(Recording, TestWritesLeaveTheDiscAsItWas) {
    NEED_GENISOIMAGE();
    IsoImage iso;
    ASSERT_TRUE(iso.Ok());
    struct Case {
        const char* medium;
        const char* faults;
        bool dataSent;
    };
    // A drive that keeps the Test Write bit gets the data; one that drops it (and DVD+R, whose
    // page never carries it) gets no WRITE at all, and no close.
    // A page that cannot be set at all leaves the test run unconfirmed: nothing is sent either.
    for (const Case& c : {Case{"CD-R", "", true}, Case{"CD-R", "faults = no-test-write\n", false},
                          Case{"CD-R", "faults = busy 1000 on 55\n", false},
                          Case{"DVD-R", "", true}, Case{"DVD+R", "", false}}) {
        SCOPED_TRACE(std::string(c.medium) + " " + c.faults);
        EmulatedSystem system(c.medium, Keys(c.faults));
        const Outcome outcome = BurnIso(system, iso, Options(false, true));
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.sendData, c.dataSent);
        EXPECT_TRUE(Logged(outcome.log, u"Test write"));
        EXPECT_TRUE(Logged(outcome.log, u"TestWrite = 1"));
        EXPECT_EQ(outcome.endLba - outcome.startLba,
                  static_cast<std::int32_t>((iso.Size() + kSector - 1) / kSector));
        EXPECT_EQ(WritesSent(system) != 0, c.dataSent);
        if (!c.dataSent) {
            EXPECT_FALSE(Logged(outcome.log, u"Closing last"));
        }
        EXPECT_EQ(DiscStatus(system), 0);
    }
}

TEST(Recording, FailedWritesAreRetriedAndGiveUpAfterAHundred) {
    NEED_GENISOIMAGE();
    IsoImage iso;
    ASSERT_TRUE(iso.Ok());
    {
        // Busy answers and a few write errors are written through.
        EmulatedSystem system("CD-R",
                              Keys("faults = busy 5 on 2A after 3; write-error 3 at 100\n"));
        const Outcome outcome = BurnIso(system, iso, Options(true));
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(CountOf(outcome.log, u"Write error occured: 03/0C/00"), 3u);
        ExpectImageAt(system, iso, 0);
    }
    {
        // A write that keeps failing ends the run with 142; the disc is still closed.
        EmulatedSystem system("CD-R", Keys("faults = write-error 1000 at 100\n"));
        const Outcome outcome = BurnIso(system, iso, Options(true));
        EXPECT_EQ(outcome.code, ERR_SCSI_ERROR_WRITE_12);
        EXPECT_EQ(CountOf(outcome.log, u"Write error occured: 03/0C/00"), 100u);
        EXPECT_EQ(outcome.endLba, 96);
        EXPECT_TRUE(Logged(outcome.log, u"WriteTaskBase::Burn() completed"));
        EXPECT_TRUE(Logged(outcome.log, u"Closing last session on CD medium."));
    }
}

TEST(Recording, ADvdPlusRwWhoseFormatCannotBeWrittenIsFormattedFirst) {
    NEED_GENISOIMAGE();
    IsoImage iso;
    ASSERT_TRUE(iso.Ok());
    {
        EmulatedSystem system("DVD+RW", Keys("faults = incompatible-format\n"));
        const Outcome outcome = BurnIso(system, iso, Options(true));
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(CountOf(outcome.log, u"Write error occured"), 0u);
        // The never-formatted disc in Prepare, then again after the refused WRITE (each format
        // logs its end twice: the debug message and its line).
        EXPECT_EQ(CountOf(outcome.log, u"Formating is done, burn resume"), 4u);
        ExpectImageAt(system, iso, 0);
    }
    {
        // A disc that stays unwritable after formatting is formatted once, then fails.
        EmulatedSystem system("DVD+RW",
                              Keys("faults = incompatible-format; incompatible-format after 1\n"));
        const Outcome outcome = BurnIso(system, iso, Options(true));
        EXPECT_EQ(outcome.code, ERR_SCSI_ERROR_WRITE_12);
        EXPECT_EQ(CountOf(outcome.log, u"Formating is done, burn resume"), 4u);
        EXPECT_EQ(outcome.endLba, 0);
    }
    {
        // Formatting in the middle would blank what was written: a write error instead.
        EmulatedSystem system("DVD+RW", Keys("faults = incompatible-format after 4\n"));
        const Outcome outcome = BurnIso(system, iso, Options(true));
        EXPECT_EQ(outcome.code, ERR_SCSI_ERROR_WRITE_12);
        EXPECT_EQ(CountOf(outcome.log, u"Write error occured: 05/30/05"), 100u);
        EXPECT_EQ(outcome.endLba, 128);
    }
}

TEST(Recording, AbortEndsTheLoopWith138AndStillClosesTheDisc) {
    EmulatedSystem system("CD-R", Keys());
    auto cacher = std::make_unique<MemoryCacher>(Pattern(200 * kSector, 3));
    const std::shared_ptr<MemoryCacher::Record> record = cacher->record;
    WriteTaskBase* task = nullptr;
    cacher->onRelease = [&](std::uint32_t) {
        if (record->released.size() == 2) {
            task->Abort();
        }
    };
    const Outcome outcome = RunTask(system, AutoPtr<ICacher>(std::move(cacher)), Options(false),
                                    nullptr, [&](WriteTaskBase& t) { task = &t; });
    EXPECT_EQ(outcome.code, ERR_SDK_ERROR_ABORTED);
    EXPECT_EQ(outcome.endLba, 64);
    EXPECT_EQ(WritesSent(system), 2u);
    EXPECT_TRUE(record->stopped);
    EXPECT_TRUE(Logged(outcome.log, u"Closing last session on CD medium."));
    EXPECT_EQ(DiscStatus(system), 1);
}

// The engine's side of a job: told when it starts and ends; a client thread may abort it.
class JobWatch final : public IThreadedJobCallback {
public:
    void OnJobStarted(IThreadedJob* job) override {
        std::lock_guard guard(lock_);
        job_ = job;
    }
    void OnJobFinished(IThreadedJob*) override {
        std::lock_guard guard(lock_);
        job_ = nullptr;
        finished_ = true;
        changed_.notify_all();
    }
    void Abort() {
        std::lock_guard guard(lock_);
        if (job_) {
            job_->Abort();
            aborted_ = true;
        }
    }
    bool WaitFinished() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return finished_; });
    }
    bool Aborted() {
        std::lock_guard guard(lock_);
        return aborted_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    IThreadedJob* job_ = nullptr;
    bool finished_ = false;
    bool aborted_ = false;
};

struct AbortOnProgress {
    JobWatch* watch;
    static void OnProcess(float, float, float, double bytes, double, void* user) {
        if (bytes > 0) {
            static_cast<AbortOnProgress*>(user)->watch->Abort();
        }
    }
};

TEST(Recording, AJobAbortedFromAClientCallbackEndsWith138) {
    EmulatedSystem system("CD-R", Keys());
    testsupport::RecordingHub events;
    JobWatch watch;
    AbortOnProgress abort{&watch};
    events.Hub()->SetProcessCallback(&AbortOnProgress::OnProcess, &abort);
    static std::u16string burnDone;
    static std::atomic<int> burnDoneCalls{0};
    burnDoneCalls = 0;
    events.Hub()->SetBurnDoneCallback(
        [](const char16_t* error, void*) {
            burnDone = error ? error : u"";
            ++burnDoneCalls;
        },
        nullptr);

    constexpr std::uint32_t kPackets = 200;
    auto cacher = std::make_unique<MemoryCacher>(Pattern(kPackets * 32 * kSector, 11));
    cacher->delayMs = 5;
    WriteOptions options = Options(false);
    AutoPtr<DrvLib::MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    auto list = std::make_unique<TaskList>(false, false, events.Hub());
    list->PushBack(CreateRecordingTask(device->GetMediumType(), AutoPtr<ICacher>(std::move(cacher)),
                                       &options, events.Hub()));
    AutoPtr<IThreadedJob> job = CreateThreadedJob(&watch, std::move(device),
                                                  AutoPtr<TaskList>(std::move(list)), events.Hub());
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(job->Start(), 0);
    (void)job.Release();
    ASSERT_TRUE(watch.WaitFinished());
    events.Drain();
    events.Hub()->SetProcessCallback(nullptr, nullptr);
    events.Hub()->SetBurnDoneCallback(nullptr, nullptr);

    EXPECT_TRUE(watch.Aborted());
    EXPECT_EQ(burnDoneCalls.load(), 1);
    EXPECT_EQ(burnDone, u"Operation aborted by user");
    const std::size_t writes = WritesSent(system);
    EXPECT_GT(writes, 0u);
    EXPECT_LT(writes, kPackets);
    // The part written was closed as a session of its own.
    EXPECT_EQ(DiscStatus(system), 1);
}

TEST(Recording, AbortBeforeTheRunWritesNothing) {
    EmulatedSystem system("CD-R", Keys());
    const Outcome outcome =
        RunTask(system, AutoPtr<ICacher>(new MemoryCacher(Pattern(64 * kSector, 4))),
                Options(false), nullptr, [](WriteTaskBase& t) { t.Abort(); });
    EXPECT_EQ(outcome.code, ERR_SDK_ERROR_ABORTED);
    EXPECT_EQ(WritesSent(system), 0u);
}

TEST(Recording, ShortRestrictedOverwritePacketsAreFilledUpTo32Sectors) {
    EmulatedSystem system("DVD-RW-RO", Keys());
    auto cacher = std::make_unique<MemoryCacher>(Pattern(37 * kSector, 5));
    const std::shared_ptr<MemoryCacher::Record> record = cacher->record;
    const Outcome outcome = RunTask(system, AutoPtr<ICacher>(std::move(cacher)), Options(true));
    EXPECT_EQ(outcome.code, 0) << KString(outcome.log).Utf8String();
    EXPECT_EQ(outcome.endLba, 64);
    EXPECT_EQ(record->released, (std::vector<std::uint32_t>{32, 5}));
    EXPECT_TRUE(Logged(outcome.log, u"WritePacket (nSize=32)"));
    EXPECT_FALSE(Logged(outcome.log, u"WritePacket (nSize=5)"));
}

TEST(Recording, RunEndsAndReportsWhatWentWrong) {
    {
        // No medium: the device's error, and nothing else happens.
        EmulatedSystem system("none", Keys());
        AutoPtr<DrvLib::MMDevice> device = system.Device();
        ASSERT_NE(device, nullptr);
        WriteOptions options;
        CDTAOTask task(AutoPtr<ICacher>(new MemoryCacher({})), &options, nullptr);
        EXPECT_NE(task.Run(*device), 0);
        EXPECT_FALSE(task.ChangesMedium());
    }
    {
        // A cache that holds its first block back is waited for.
        EmulatedSystem system("CD-R", Keys());
        auto cacher = std::make_unique<MemoryCacher>(Pattern(40 * kSector, 9));
        cacher->holdBack = 5;
        const Outcome outcome = RunTask(system, AutoPtr<ICacher>(std::move(cacher)), Options(true));
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.endLba, 40);
    }
    {
        // A cache that finishes right after answering empty still delivers its last sectors.
        EmulatedSystem system("CD-R", Keys());
        auto cacher = std::make_unique<MemoryCacher>(Pattern(40 * kSector, 10));
        MemoryCacher* memory = cacher.get();
        cacher->onRelease = [memory](std::uint32_t) {
            if (memory->record->released.size() == 1) {
                memory->holdBack = 1;
            }
        };
        const Outcome outcome = RunTask(system, AutoPtr<ICacher>(std::move(cacher)), Options(true));
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.endLba, 40);
    }
    {
        // A cacher that delivers nothing: the run ends at once and succeeds.
        EmulatedSystem system("CD-R", Keys());
        const Outcome outcome =
            RunTask(system, AutoPtr<ICacher>(new MemoryCacher({})), Options(true));
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(WritesSent(system), 0u);
        EXPECT_TRUE(Logged(outcome.log, u"TAO job finished"));
    }
    {
        // A cache whose reading failed: what it delivered is written, the run gives its code.
        EmulatedSystem system("CD-R", Keys());
        const Outcome outcome = RunTask(
            system,
            AutoPtr<ICacher>(new MemoryCacher(Pattern(40 * kSector, 6), ERR_SDK_ERROR_FILEINUSE)),
            Options(true));
        EXPECT_EQ(outcome.code, ERR_SDK_ERROR_FILEINUSE);
        EXPECT_EQ(outcome.endLba, 40);
    }
    {
        // A standard exception is logged and gives 4; the medium counts as unchanged.
        EmulatedSystem system("CD-R", Keys());
        auto cacher = std::make_unique<MemoryCacher>(Pattern(kSector, 7));
        cacher->onStart = [] { throw std::runtime_error("cache broke"); };
        const Outcome outcome = RunTask(system, AutoPtr<ICacher>(std::move(cacher)), Options(true));
        EXPECT_EQ(outcome.code, ERR_SDK_ERROR_GENERAL);
        EXPECT_TRUE(Logged(outcome.log, u"Exception occured while burning: cache broke"));
        EXPECT_FALSE(outcome.changed);
    }
    {
        // An end address stops the loop there without an error.
        EmulatedSystem system("CD-R", Keys());
        WriteOptions options = Options(true);
        options.EndLba = 32;
        const Outcome outcome =
            RunTask(system, AutoPtr<ICacher>(new MemoryCacher(Pattern(64 * kSector, 8))), options);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.endLba, 32);
    }
}

TEST(Recording, OnlyMediaWithAClassGetATask) {
    for (std::uint8_t code = 0; code < DrvLib::kMediumCodeCount; ++code) {
        const MediumType medium(code);
        WriteOptions options;
        AutoPtr<WriteTaskBase> task =
            CreateRecordingTask(medium, AutoPtr<ICacher>(new MemoryCacher({})), &options, nullptr);
        const bool expected = code == 2 || code == 3 || (code >= 5 && code <= 7) || code == 9 ||
                              code == 10 || code == 11 || code == 15 || code == 16 || code == 18 ||
                              code == 19;
        EXPECT_EQ(task != nullptr, expected) << int(code);
    }
    WriteOptions options;
    auto make = [&](MediumCode code) {
        return CreateRecordingTask(code, AutoPtr<ICacher>(new MemoryCacher({})), &options, nullptr);
    };
    EXPECT_NE(dynamic_cast<CDTAOTask*>(make(MediumCode::CdRw).Get()), nullptr);
    EXPECT_NE(dynamic_cast<DVDRPlusTask*>(make(MediumCode::DvdPlusRDl).Get()), nullptr);
    EXPECT_NE(dynamic_cast<DVDRWPlusTask*>(make(MediumCode::DvdPlusRwDl).Get()), nullptr);
    EXPECT_NE(dynamic_cast<DVDRWMinusTask*>(make(MediumCode::DvdRwRestrictedOverwrite).Get()),
              nullptr);
    EXPECT_NE(dynamic_cast<BDRETask*>(make(MediumCode::BdRe).Get()), nullptr);
    EXPECT_EQ(make(MediumCode::CdR)->GetSize(), 0u);
}

TEST(Recording, DvdBufferPollIntervalFollowsTheSpeed) {
    const std::pair<std::int32_t, std::int32_t> table[] = {
        {1385, 5},  {1198, 5},  {1600, 40}, {2770, 14}, {2900, 40},  {3324, 14},
        {4155, 27}, {5540, 27}, {6500, 40}, {8310, 40}, {11080, 40}, {0, 40},
    };
    for (const auto& [speed, packets] : table) {
        EXPECT_EQ(DVDTAOTask::DvdPollInterval(speed), packets) << speed;
    }
}

} // namespace
