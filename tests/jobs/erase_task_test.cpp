// labels: tsan
// The erase task against the emulated recorder: blanking CD-RW and DVD-RW, overwriting DVD+RW,
// DVD-RAM and BD-RE quickly and fully, progress while the drive works, abort, media that can't
// be erased, and the task run by a job as the Erase call runs it.
#include "../drives/EmulatedSystem.h"
#include "../drives/FakePhysicalDevice.h"
#include "TestSupport.h"
#include "drives/DiscInfoFields.h"
#include "drives/MediumFormatter.h"
#include "drives/MediumOperations.h"
#include "drives/SenseCode.h"
#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "jobs/EraseTask.h"
#include "jobs/ThreadedJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using DrvLib::MediumCode;
using DrvLib::MMDevice;
using Projects::EraseParams;
using Projects::EraseTask;
using Projects::EraseTimeEstimate;
using Bytes = std::vector<std::uint8_t>;

// Time that passes as the task asks: each pause moves the clock on by its length and lets the
// emulated drive work for a millisecond, so the drive's own operations still end.
class FastClock final : public Projects::IEraseClock {
public:
    // Called with each pause, before it passes.
    std::function<void(std::uint32_t)> onSleep;

    double Seconds() override { return now_; }
    void Sleep(std::uint32_t milliseconds) override {
        if (onSleep) {
            onSleep(milliseconds);
        }
        sleeps.push_back(milliseconds);
        now_ += milliseconds / 1000.0;
        std::this_thread::sleep_for(1ms);
    }
    std::vector<std::uint32_t> sleeps;

private:
    double now_ = 1000;
};

// The hub's events in order: "EraseDone <text>", "BurnDone <text>", "InfoText <level> <text>";
// a null text reads "(null)". Process values (percent) apart.
class Events {
public:
    Events() {
        hub_.SetEraseDoneCallback(&OnEraseDone, this);
        hub_.SetBurnDoneCallback(&OnBurnDone, this);
        hub_.SetInfoTextCallback(&OnInfoText, this);
        hub_.SetProcessCallback(&OnProcess, this);
        EXPECT_TRUE(hub_.Start());
    }
    ~Events() { hub_.Stop(); }
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    CallBacks* Hub() { return &hub_; }

    // Everything posted before the call, once delivered.
    std::vector<std::string> Drain() {
        // Progress is delivered at the next pass; a queued marker comes after it.
        std::this_thread::sleep_for(30ms);
        hub_.PostInfoText(KString(u"-- drained --"), 3);
        std::unique_lock guard(lock_);
        EXPECT_TRUE(changed_.wait_for(guard, 30s, [&] {
            return std::find(entries_.begin(), entries_.end(), kMarker) != entries_.end();
        }));
        std::vector<std::string> before(entries_.begin(),
                                        std::find(entries_.begin(), entries_.end(), kMarker));
        entries_.clear();
        return before;
    }
    std::vector<float> Progress() {
        std::lock_guard guard(lock_);
        return progress_;
    }

private:
    static constexpr const char* kMarker = "InfoText 3 -- drained --";

    void Add(std::string entry) {
        std::lock_guard guard(lock_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }
    static std::string Text(const char16_t* text) {
        return text == nullptr ? "(null)" : Utf8::Encode(std::u16string(text));
    }
    static void OnEraseDone(const char16_t* error, void* user) {
        static_cast<Events*>(user)->Add("EraseDone " + Text(error));
    }
    static void OnBurnDone(const char16_t* error, void* user) {
        static_cast<Events*>(user)->Add("BurnDone " + Text(error));
    }
    static void OnInfoText(const char16_t* text, std::int32_t level, void* user) {
        static_cast<Events*>(user)->Add("InfoText " + std::to_string(level) + " " + Text(text));
    }
    static void OnProcess(float percent, float, float, double, double, void* user) {
        auto* self = static_cast<Events*>(user);
        std::lock_guard guard(self->lock_);
        self->progress_.push_back(percent);
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
    std::vector<float> progress_;
    CallBacks hub_;
};

// One line of the emulated drive's command log.
struct Logged {
    Bytes cdb;
    std::string answer;

    std::uint8_t Opcode() const { return cdb.at(0); }
    std::uint32_t Lba() const {
        return std::uint32_t{cdb.at(2)} << 24 | std::uint32_t{cdb.at(3)} << 16 |
               std::uint32_t{cdb.at(4)} << 8 | cdb.at(5);
    }
    std::uint32_t Count() const { return std::uint32_t{cdb.at(7)} << 8 | cdb.at(8); }
};

std::vector<Logged> ReadCommandLog(const std::filesystem::path& path) {
    std::vector<Logged> commands;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t bar = line.find('|');
        std::istringstream bytes(line.substr(3, bar - 3));
        Logged entry;
        std::string hex;
        while (bytes >> hex) {
            entry.cdb.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
        }
        entry.answer = line.substr(line.rfind('|') + 2);
        commands.push_back(entry);
    }
    return commands;
}

std::vector<Logged> With(const std::vector<Logged>& commands, std::uint8_t opcode) {
    std::vector<Logged> found;
    std::copy_if(commands.begin(), commands.end(), std::back_inserter(found),
                 [opcode](const Logged& c) { return c.Opcode() == opcode; });
    return found;
}

using WriteList = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// {LBA, count} of each WRITE.
WriteList Writes(const std::vector<Logged>& commands) {
    WriteList writes;
    for (const Logged& c : With(commands, 0x2A)) {
        writes.emplace_back(c.Lba(), c.Count());
    }
    return writes;
}

constexpr std::uint8_t kBlank = 0xA1;
constexpr std::uint8_t kFormatUnit = 0x04;
constexpr std::uint8_t kModeSelect = 0x55;
constexpr std::uint8_t kRezero = 0x01;
constexpr std::uint8_t kClose = 0x5B;

// An emulated recorder with a small disc of the medium, a command log and a write speed.
class Recorder {
public:
    Recorder(const std::string& medium, std::uint32_t speed, std::int32_t capacity = 20000,
             const std::string& keys = "")
        : system_(medium, "capacity = " + std::to_string(capacity) +
                              "\nlog = cmd.log\nspeed = " + std::to_string(speed) + "\n" + keys),
          device_(system_.Device()) {
        EXPECT_NE(device_, nullptr);
    }

    MMDevice& Device() { return *device_; }
    AutoPtr<MMDevice> TakeDevice() { return std::move(device_); }
    AutoPtr<MMDevice> NewDevice() { return system_.Device(); }
    // The commands since the last Mark.
    std::vector<Logged> Commands() const {
        std::vector<Logged> all = ReadCommandLog(system_.Folder() / "cmd.log");
        all.erase(all.begin(),
                  all.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, all.size())));
        return all;
    }
    void Mark() { mark_ = ReadCommandLog(system_.Folder() / "cmd.log").size(); }

private:
    emulated::EmulatedSystem system_;
    AutoPtr<MMDevice> device_;
    std::size_t mark_ = 0;
};

bool DiscHoldsData(MMDevice& device) {
    bool notEmpty = false;
    EXPECT_EQ(DrvLib::QueryDiscNotEmpty(device, &notEmpty), 0);
    return notEmpty;
}

// One closed data track on a CD-RW, or a session on a sequential DVD-RW.
void RecordSomething(MMDevice& device, MediumCode medium) {
    const bool cd = medium == MediumCode::CdRw;
    ASSERT_TRUE(
        DrvLib::ApplyWriteParameters(device, false, false, false, medium, 8, KString(), KString()));
    Bytes data(32 * 2048, 0x5A);
    if (!cd) {
        ASSERT_TRUE(device.ReserveTrack(32, false));
    }
    ASSERT_TRUE(device.Write10(0, 32, DrvLib::ByteBuffer(data.data(), 32 * 2048)));
    ASSERT_TRUE(device.FlushCache(120000, false));
    if (cd) {
        ASSERT_TRUE(device.CloseTrackSession(false));
        ASSERT_TRUE(device.WaitForReady(30000, 10));
        ASSERT_TRUE(device.CloseTrackSession(true));
    }
    ASSERT_TRUE(device.WaitForReady(30000, 10));
    ASSERT_TRUE(DiscHoldsData(device));
}

void WriteBlocks(MMDevice& device, std::uint32_t lba, std::uint32_t blocks) {
    Bytes data(blocks * 2048, 0xC3);
    for (std::uint32_t done = 0; done < blocks; done += 16) {
        ASSERT_TRUE(device.Write10(static_cast<std::int32_t>(lba + done), 16,
                                   DrvLib::ByteBuffer(data.data() + done * 2048, 16 * 2048)));
    }
    ASSERT_TRUE(device.FlushCache(120000, false));
}

bool BlocksAreZero(MMDevice& device, std::uint32_t lba, std::uint32_t blocks) {
    Bytes data(blocks * 2048, 0xEE);
    EXPECT_TRUE(device.Read10(static_cast<std::int32_t>(lba), blocks,
                              DrvLib::ByteBuffer(data.data(), blocks * 2048)));
    return std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0; });
}

std::uint32_t LastLba(MMDevice& device) {
    std::uint32_t last = 0;
    EXPECT_TRUE(device.ReadCapacity(&last, nullptr));
    return last;
}

std::uint32_t TrackOneSize(MMDevice& device) {
    DrvLib::TrackInformationBlock info{};
    EXPECT_TRUE(device.ReadTrackInformation(1, info, 1));
    return DrvLib::TrackInfoFields(info).TrackSize();
}

// Runs a task of the parameters on the device with a fast clock; its result.
struct Outcome {
    std::int32_t code = -1;
    std::vector<std::string> events;
    std::vector<float> progress;
    std::vector<std::uint32_t> sleeps;
};

Outcome RunErase(MMDevice& device, bool quick, std::int32_t speed,
                 const std::function<void(EraseTask&, FastClock&)>& setUp = {}) {
    Events events;
    FastClock clock;
    EraseTask task(EraseParams{quick ? 1 : 0, speed, 1}, events.Hub());
    task.SetClock(&clock);
    if (setUp) {
        setUp(task, clock);
    }
    Outcome outcome;
    outcome.code = task.Run(device);
    outcome.events = events.Drain();
    outcome.progress = events.Progress();
    outcome.sleeps = clock.sleeps;
    return outcome;
}

const std::vector<std::string> kErased = {"InfoText 0 Erasing CD/DVD ...", "EraseDone (null)"};

// An erase that is expected to succeed; the drive's commands during it.
std::vector<Logged> EraseOk(Recorder& recorder, bool quick, std::int32_t speed,
                            Outcome* result = nullptr) {
    recorder.Mark();
    const Outcome outcome = RunErase(recorder.Device(), quick, speed);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.events, kErased);
    if (result != nullptr) {
        *result = outcome;
    }
    return recorder.Commands();
}

// 32-sector packets over the first sectors.
WriteList Packets(std::uint32_t sectors) {
    WriteList writes;
    for (std::uint32_t lba = 0; lba + 32 <= sectors; lba += 32) {
        writes.emplace_back(lba, 32);
    }
    return writes;
}

bool LogHas(const std::string& line) {
    const std::vector<std::string> lines = fake::LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// --- The time a blank is expected to take ------------------------------------------------------

TEST(EraseTimeEstimate, ExpectedSecondsByMediumAndSpeed) {
    struct Case {
        MediumCode medium;
        bool quick;
        std::int32_t speed;
        std::int32_t seconds;
    };
    const Case cases[] = {
        {MediumCode::DvdRwSequential, false, 2770, 2790}, // 3720 / 2 * 1.5
        {MediumCode::DvdRwRestrictedOverwrite, true, 1385, 225},
        {MediumCode::CdRw, false, 1764, 808}, // 5400 / 10.0000003 truncates to 539
        {MediumCode::CdRw, true, 1764, 58},
        {MediumCode::CdR, false, 176, 8118},
        {MediumCode::DvdPlusRw, false, 2770, 0},
        {MediumCode::BdRe, true, 8991, 0},
        {MediumCode::CdRw, false, 0, 0}, // speed not known
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.medium));
        EXPECT_EQ(EraseTimeEstimate(c.medium, c.quick, c.speed).ExpectedSeconds(), c.seconds);
    }
}

TEST(EraseTimeEstimate, ProgressGrowsWithTimeAndTheExpectationWhenPassed) {
    EraseTimeEstimate estimate(MediumCode::DvdRwSequential, false, 2770);
    EXPECT_FLOAT_EQ(estimate.Advance(0), 0);
    EXPECT_FLOAT_EQ(estimate.Advance(1395), 0.5f);
    EXPECT_FLOAT_EQ(estimate.Advance(2790), 1);
    EXPECT_EQ(estimate.ExpectedSeconds(), 2790);
    EXPECT_FLOAT_EQ(estimate.Advance(2791), 1);
    EXPECT_EQ(estimate.ExpectedSeconds(), 3720) << "grown by a third";
    EXPECT_FLOAT_EQ(estimate.Advance(3000), 3000.0f / 3720);
    EXPECT_FLOAT_EQ(estimate.Advance(3721), 1);
    EXPECT_EQ(estimate.ExpectedSeconds(), 4960);
    EraseTimeEstimate none(MediumCode::DvdRam, false, 2770);
    EXPECT_FLOAT_EQ(none.Advance(100), 0);
}

// --- Blanking -------------------------------------------------------------------------------

TEST(EraseTask, BlanksCdRwAndDvdRwMinimallyOrWhole) {
    struct Case {
        const char* medium;
        MediumCode code;
        std::uint32_t speed;
        const char* line;
    };
    const Case cases[] = {
        {"CD-RW", MediumCode::CdRw, 1764, "Msg=Starting erase process on CD-RW at 10.000000X"},
        {"DVD-RW", MediumCode::DvdRwSequential, 2770,
         "Msg=Starting erase process on DVD-RW Sequential Recording at 2.000000X"},
        {"DVD-RW-RO", MediumCode::DvdRwRestrictedOverwrite, 2770,
         "Msg=Starting erase process on DVD-RW Restricted Overwrite at 2.000000X"},
    };
    for (const Case& c : cases) {
        for (const bool quick : {true, false}) {
            SCOPED_TRACE(std::string(c.medium) + (quick ? " quick" : " full"));
            Recorder recorder(c.medium, c.speed);
            MMDevice& device = recorder.Device();
            if (c.code != MediumCode::DvdRwRestrictedOverwrite) {
                RecordSomething(device, c.code);
            }
            recorder.Mark();
            fake::ClearLog();
            const Outcome outcome = RunErase(device, quick, static_cast<std::int32_t>(c.speed));
            EXPECT_EQ(outcome.code, 0);
            EXPECT_EQ(outcome.events, kErased);
            ASSERT_FALSE(outcome.progress.empty());
            EXPECT_FLOAT_EQ(outcome.progress.back(), 100);
            EXPECT_TRUE(LogHas(c.line));
            EXPECT_TRUE(LogHas("Type=1"));

            const std::vector<Logged> commands = recorder.Commands();
            const std::vector<Logged> blanks = With(commands, kBlank);
            ASSERT_EQ(blanks.size(), 1u);
            EXPECT_EQ(blanks[0].cdb[1], quick ? 0x11 : 0x10) << "immediate, type 1 or 0";
            EXPECT_TRUE(Writes(commands).empty());
            EXPECT_FALSE(DiscHoldsData(device));
            EXPECT_EQ(device.GetMediumType(),
                      c.code == MediumCode::CdRw ? MediumCode::CdRw : MediumCode::DvdRwSequential);
            // The write parameters are set for the medium, then for a CD data track again.
            EXPECT_EQ(With(commands, kModeSelect).size(),
                      c.code == MediumCode::DvdRwRestrictedOverwrite ? 1u : 2u);
            EXPECT_EQ(With(commands, kRezero).size(), 1u);
            EXPECT_EQ(outcome.sleeps.back(), 10000u) << "the drive settles last";
        }
    }
}

// The drive blanks in the background: the task polls until it is ready, with progress from the
// elapsed time, and ends only once the drive answers again.
TEST(EraseTask, WaitsForTheDriveWhileItBlanks) {
    Recorder recorder("CD-RW", 1764, 100000, "time-scale = 0.01\n");
    MMDevice& device = recorder.Device();
    recorder.Mark();
    const Outcome outcome = RunErase(device, false, 1764);
    EXPECT_EQ(outcome.code, 0);
    const std::vector<Logged> commands = recorder.Commands();
    const auto blank = std::find_if(commands.begin(), commands.end(),
                                    [](const Logged& c) { return c.Opcode() == kBlank; });
    ASSERT_NE(blank, commands.end());
    std::size_t inProgress = 0;
    for (auto c = blank + 1; c != commands.end() && c->Opcode() == 0x00; ++c) {
        EXPECT_TRUE(c->answer == "GOOD" || c->answer == "CHECK 02/04/07") << c->answer;
        inProgress += c->answer != "GOOD";
    }
    EXPECT_GT(inProgress, 2u);
    EXPECT_EQ(std::count(outcome.sleeps.begin(), outcome.sleeps.end(), 200u),
              static_cast<std::ptrdiff_t>(inProgress + 1));
    ASSERT_GT(outcome.progress.size(), 1u);
    EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
    EXPECT_LT(outcome.progress.front(), 100);
    EXPECT_FLOAT_EQ(outcome.progress.back(), 100);
    EXPECT_TRUE(device.TestUnitReady(100));
}

// --- Overwriting ------------------------------------------------------------------------------

// The first 544 sectors in 32-sector packets, then a packet at the end of the capacity and one
// 256 sectors before it.
WriteList QuickAreas(std::uint32_t last, std::uint32_t packet) {
    WriteList writes = Packets(544);
    writes.emplace_back(last / packet * packet, packet);
    writes.emplace_back((last - 256) / packet * packet, packet);
    return writes;
}

TEST(EraseTask, QuickDvdPlusRwFormatsANeverFormattedDiscFirst) {
    Recorder recorder("DVD+RW", 2770);
    const std::vector<Logged> commands = EraseOk(recorder, true, 2770);
    MMDevice& device = recorder.Device();
    EXPECT_EQ(With(commands, kFormatUnit).size(), 1u);
    WriteList expected = QuickAreas(LastLba(device), 16);
    const std::uint32_t size = TrackOneSize(device);
    expected.emplace_back((size - 1) / 32 * 32, 32);
    EXPECT_EQ(Writes(commands), expected);
    const std::vector<Logged> closes = With(commands, kClose);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].cdb[2], 0) << "stops the background format";
    DrvLib::DiscInformationBlock info{};
    ASSERT_TRUE(device.ReadDiscInformation(info));
    EXPECT_NE(DrvLib::DiscInfoFields(info).BackgroundFormatStatus(), 0) << "formatted now";
    EXPECT_TRUE(LogHas("Formating DVD+RW"));
}

TEST(EraseTask, QuickDvdPlusRwOverwritesTheDescriptorsOfAFormattedDisc) {
    Recorder recorder("DVD+RW", 2770);
    MMDevice& device = recorder.Device();
    ASSERT_EQ(DrvLib::MediumFormatter(nullptr).FormatDVDPlusRW(device, 2770), 0);
    ASSERT_TRUE(device.WaitForReady(30000, 10));
    const std::uint32_t last = LastLba(device);
    WriteBlocks(device, 0, 1024);
    WriteBlocks(device, (last - 256) / 16 * 16, 32);
    const std::vector<Logged> commands = EraseOk(recorder, true, 2770);
    EXPECT_TRUE(With(commands, kFormatUnit).empty());
    EXPECT_TRUE(BlocksAreZero(device, 0, 544));
    EXPECT_FALSE(BlocksAreZero(device, 544, 16)) << "the rest is left";
    EXPECT_TRUE(BlocksAreZero(device, (last - 256) / 16 * 16, 16));
}

TEST(EraseTask, FullDvdPlusRwFormatsAndOverwritesTheWholeTrack) {
    Recorder recorder("DVD+RW", 2770, 4096);
    Outcome outcome;
    const std::vector<Logged> commands = EraseOk(recorder, false, 2770, &outcome);
    EXPECT_EQ(With(commands, kFormatUnit).size(), 1u);
    EXPECT_EQ(Writes(commands), Packets(TrackOneSize(recorder.Device())));
    EXPECT_EQ(With(commands, kClose).size(), 1u);
    EXPECT_GT(outcome.progress.size(), 1u);
}

TEST(EraseTask, DvdRamQuickAndFull) {
    for (const bool quick : {true, false}) {
        SCOPED_TRACE(quick ? "quick" : "full");
        Recorder recorder("DVD-RAM", 2770, 4096);
        MMDevice& device = recorder.Device();
        const std::uint32_t last = LastLba(device);
        const std::uint32_t size = TrackOneSize(device);
        WriteBlocks(device, 0, 1024);
        const std::vector<Logged> commands = EraseOk(recorder, quick, 2770);
        EXPECT_EQ(Writes(commands), quick ? QuickAreas(last, 16) : Packets(size));
        EXPECT_TRUE(BlocksAreZero(device, 0, quick ? 544 : 1024));
        // The write parameters are not set for the medium first, only restored at the end.
        EXPECT_EQ(With(commands, kModeSelect).size(), 1u);
    }
}

TEST(EraseTask, BdReQuickAndFull) {
    for (const bool quick : {true, false}) {
        SCOPED_TRACE(quick ? "quick" : "full");
        Recorder recorder("BD-RE", 8991, 8192);
        MMDevice& device = recorder.Device();
        ASSERT_EQ(DrvLib::MediumFormatter(nullptr).FormatBDRE(device, 8991), 0);
        const std::uint32_t last = LastLba(device);
        WriteBlocks(device, 0, 1024);
        const std::vector<Logged> commands = EraseOk(recorder, quick, 8991);
        EXPECT_EQ(Writes(commands), quick ? QuickAreas(last, 32) : Packets(last + 1));
        EXPECT_TRUE(BlocksAreZero(device, 0, quick ? 544 : 1024));
    }
}

TEST(EraseTask, QuickEraseOfAnEmptyBdReWritesNothing) {
    Recorder recorder("BD-RE", 8991, 8192);
    Outcome outcome;
    EXPECT_TRUE(Writes(EraseOk(recorder, true, 8991, &outcome)).empty());
    EXPECT_FLOAT_EQ(outcome.progress.back(), 100);
}

// --- Failures ------------------------------------------------------------------------------

TEST(EraseTask, MediaThatCannotBeErasedGiveTheDrivesError) {
    const std::int32_t incompatible = DrvLib::SenseToErrorCode({0x05, 0x30, 0x00});
    for (const char* medium : {"CD-R", "DVD-R", "DVD+R", "BD-R"}) {
        SCOPED_TRACE(medium);
        Recorder recorder(medium, 0);
        recorder.Mark();
        fake::ClearLog();
        Events texts;
        const std::string text = Utf8::Encode(texts.Hub()->GetTextString(incompatible).View());
        ASSERT_FALSE(text.empty());
        const Outcome outcome = RunErase(recorder.Device(), true, 0);
        EXPECT_EQ(outcome.code, incompatible);
        EXPECT_EQ(outcome.events,
                  (std::vector<std::string>{"InfoText 0 Erasing CD/DVD ...", "EraseDone " + text}));
        const std::vector<Logged> commands = recorder.Commands();
        EXPECT_EQ(With(commands, kBlank).size(), 1u);
        EXPECT_TRUE(With(commands, kRezero).empty()) << "the closing steps are skipped";
        EXPECT_TRUE(LogHas("\tDeletion error : " + text));
    }
}

TEST(EraseTask, NoDiscGivesAnError) {
    Recorder recorder("none", 0);
    recorder.Mark();
    const Outcome outcome = RunErase(recorder.Device(), true, 0);
    EXPECT_NE(outcome.code, 0);
    ASSERT_EQ(outcome.events.size(), 2u);
    EXPECT_NE(outcome.events[1], "EraseDone (null)");
    EXPECT_TRUE(With(recorder.Commands(), kBlank).empty());
}

TEST(EraseTask, ADriveThatStaysNotReadyGives122) {
    fake::Device device;
    device.handler = [](const fake::Command& c) {
        switch (c.Opcode()) {
            case 0x46: { // GET CONFIGURATION: the profile list, CD-RW current
                Bytes answer(16, 0);
                fake::Put32(answer, 0, 12);
                fake::Put16(answer, 6, 0x000A);
                answer[11] = 4;
                fake::Put16(answer, 12, 0x000A);
                answer[14] = 1;
                return fake::Reply::Good(answer);
            }
            case 0x00:
            case 0x51:
                return fake::Reply::Fail(fake::kNotReady);
            default:
                return fake::Reply::Good();
        }
    };
    const Outcome outcome = RunErase(device, true, 1764);
    EXPECT_EQ(outcome.code, ERR_SDK_ERROR_NOTREADY);
    EXPECT_EQ(outcome.events,
              (std::vector<std::string>{"InfoText 0 Erasing CD/DVD ...", "EraseDone Not ready"}));
    EXPECT_TRUE(device.With(kBlank).empty());
}

// --- Abort ----------------------------------------------------------------------------------

// An abort stops the zero writes after the current packet; the task still restores the drive
// and reports the result of what it wrote.
TEST(EraseTask, AbortStopsAFullDvdRamEraseAfterThePacket) {
    Recorder recorder("DVD-RAM", 2770, 4096);
    recorder.Mark();
    const Outcome outcome =
        RunErase(recorder.Device(), false, 2770, [](EraseTask& task, FastClock& clock) {
            clock.onSleep = [&task, packets = 0](std::uint32_t ms) mutable {
                if (ms == 10 && ++packets == 3) {
                    task.Abort();
                }
            };
        });
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.events, kErased);
    const std::vector<Logged> commands = recorder.Commands();
    EXPECT_EQ(Writes(commands).size(), 3u);
    const auto lastWrite = std::find_if(commands.rbegin(), commands.rend(),
                                        [](const Logged& c) { return c.Opcode() == 0x2A; });
    const auto select = std::find_if(commands.rbegin(), commands.rend(),
                                     [](const Logged& c) { return c.Opcode() == kModeSelect; });
    EXPECT_LT(select, lastWrite) << "the write parameters are rewritten after the writes";
    EXPECT_EQ(With(commands, kRezero).size(), 1u);
}

// An abort while the drive blanks ends the wait without the final report; the blank itself
// runs on in the drive, and the task still restores the drive.
TEST(EraseTask, AbortEndsTheWaitForABlank) {
    Recorder recorder("CD-RW", 1764, 100000, "time-scale = 0.01\n");
    recorder.Mark();
    const Outcome outcome =
        RunErase(recorder.Device(), false, 1764, [](EraseTask& task, FastClock& clock) {
            clock.onSleep = [&task, polls = 0](std::uint32_t ms) mutable {
                if (ms == 200 && ++polls == 3) {
                    task.Abort();
                }
            };
        });
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.events, kErased);
    EXPECT_EQ(std::count(outcome.sleeps.begin(), outcome.sleeps.end(), 200u), 3);
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_LT(outcome.progress.back(), 100);
    EXPECT_EQ(With(recorder.Commands(), kRezero).size(), 1u);
}

// --- In a job, as the Erase call runs it ----------------------------------------------------

class JobEnd final : public Projects::IThreadedJobCallback {
public:
    void OnJobStarted(Projects::IThreadedJob*) override {}
    void OnJobFinished(Projects::IThreadedJob*) override {
        std::lock_guard guard(lock_);
        finished_ = true;
        changed_.notify_all();
    }
    bool Wait() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 60s, [&] { return finished_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool finished_ = false;
};

TEST(EraseTask, RunsInAJobThatAbortsItAndEjects) {
    Recorder recorder("DVD-RAM", 2770, 4096);
    recorder.Mark();
    Events events;
    FastClock clock;
    // At the second packet the job's thread waits until the test has aborted the job.
    std::atomic<bool> reached{false};
    std::atomic<bool> aborted{false};
    clock.onSleep = [&, packets = 0](std::uint32_t ms) mutable {
        if (ms == 10 && ++packets == 2) {
            reached.store(true);
            const auto until = std::chrono::steady_clock::now() + 30s;
            while (!aborted.load() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(1ms);
            }
        }
    };
    AutoPtr<Projects::ITask> task =
        Projects::CreateEraseTask(EraseParams{0, 2770, 1}, events.Hub());
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(task->ChangesMedium());
    EXPECT_EQ(task->GetSize(), 0u);
    static_cast<EraseTask&>(*task).SetClock(&clock);
    auto list = std::make_unique<Projects::TaskList>(true, true, events.Hub());
    list->PushBack(std::move(task));
    JobEnd end;
    AutoPtr<Projects::IThreadedJob> job = Projects::CreateThreadedJob(
        &end, recorder.TakeDevice(), AutoPtr<Projects::TaskList>(std::move(list)), events.Hub());
    ASSERT_NE(job, nullptr);
    Projects::IThreadedJob* running = job.Get();
    ASSERT_EQ(job->Start(), 0);
    (void)job.Release();

    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!reached.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(reached.load());
    EXPECT_FALSE(running->Abort());
    aborted.store(true);
    ASSERT_TRUE(end.Wait());

    EXPECT_EQ(events.Drain(), (std::vector<std::string>{"InfoText 0 Erasing CD/DVD ...",
                                                        "EraseDone (null)", "BurnDone (null)"}));
    const std::vector<Logged> commands = recorder.Commands();
    EXPECT_EQ(Writes(commands).size(), 2u);
    const std::vector<Logged> loads = With(commands, 0x1B);
    ASSERT_FALSE(loads.empty());
    EXPECT_EQ(loads.back().cdb[4], 0x02) << "the job ejects after the erase";
}

} // namespace
