// What the disc-at-once tests share: a CUE sheet made into the drive's cue sheet and burn items
// the way the CUE project lays them out (BINARY files, a generated two-second pregap before
// track 1), the emulated recorder's command log, and a run of a task against the recorder.
#pragma once

#include "../drives/EmulatedSystem.h"
#include "RecordingHub.h"
#include "TestSupport.h"
#include "drives/CueSheet.h"
#include "drives/CueSheetReader.h"
#include "drives/MMCCueSheet.h"
#include "drives/MMDevice.h"
#include "drives/emulated/DiscDump.h"
#include "foundation/KLogger.h"
#include "jobs/BurnItem.h"
#include "jobs/DaoJobFactory.h"
#include "jobs/DataProjectCacher.h"
#include "jobs/TaskList.h"
#include "jobs/WriteTaskBase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace daotest {

namespace fs = std::filesystem;

// One FILE: zero runs and data runs of whole sectors.
class CueFileItem final : public Projects::IBurnItem {
public:
    struct Run {
        bool zeros;
        std::int64_t sectors;
    };
    CueFileItem(fs::path path, std::uint32_t sectorSize)
        : path_(std::move(path)), sectorSize_(sectorSize) {}
    void Add(bool zeros, std::int64_t sectors) {
        if (sectors == 0) {
            return;
        }
        if (!runs_.empty() && runs_.back().zeros == zeros) {
            runs_.back().sectors += sectors;
        } else {
            runs_.push_back({zeros, sectors});
        }
    }
    std::int64_t GetSectorCount() const override {
        std::int64_t n = 0;
        for (const Run& run : runs_) {
            n += run.sectors;
        }
        return n;
    }
    std::uint32_t SectorSize() const { return sectorSize_; }
    KString GetName() const override { return KString::FromUtf8(path_.filename().c_str()); }
    AutoPtr<Projects::IReader> OpenReader(std::int32_t) override {
        return AutoPtr<Projects::IReader>(new Reader(path_, sectorSize_, runs_));
    }

private:
    class Reader final : public Projects::IReader {
    public:
        Reader(const fs::path& path, std::uint32_t size, std::vector<Run> runs)
            : in_(path, std::ios::binary), size_(size), runs_(std::move(runs)) {}
        std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override {
            std::uint32_t done = 0;
            while (run_ < runs_.size() && count - done >= size_) {
                Run& run = runs_[run_];
                const auto n = static_cast<std::uint32_t>(
                    std::min<std::int64_t>(run.sectors, (count - done) / size_));
                if (run.zeros) {
                    std::memset(buffer + done, 0, std::size_t{n} * size_);
                } else {
                    in_.read(reinterpret_cast<char*>(buffer + done), std::streamsize{n} * size_);
                    std::memset(buffer + done + in_.gcount(), 0,
                                std::size_t{n} * size_ - static_cast<std::size_t>(in_.gcount()));
                    in_.clear();
                }
                done += n * size_;
                if ((run.sectors -= n) == 0) {
                    ++run_;
                }
            }
            return done;
        }
        std::uint32_t GetBlockSize() const override { return size_; }

    private:
        std::ifstream in_;
        std::uint32_t size_;
        std::vector<Run> runs_;
        std::size_t run_ = 0;
    };
    fs::path path_;
    std::uint32_t sectorSize_;
    std::vector<Run> runs_;
};

// A parsed CUE sheet as the drive's cue sheet and its items.
struct CueImage {
    DrvLib::MMCCueSheet sheet;
    std::vector<std::unique_ptr<CueFileItem>> items;
    std::uint64_t bytes = 0;
    bool ok = false;

    std::vector<Projects::IBurnItem*> Items() const {
        std::vector<Projects::IBurnItem*> list;
        for (const auto& item : items) {
            list.push_back(item.get());
        }
        return list;
    }
};

inline std::uint8_t DataFormOf(DrvLib::CueTrackMode mode) {
    switch (mode) {
        case DrvLib::CueTrackMode::Mode1_2048:
            return 0x10;
        case DrvLib::CueTrackMode::Mode1_2352:
            return 0x11;
        case DrvLib::CueTrackMode::Mode2_2336:
            return 0x30;
        case DrvLib::CueTrackMode::Mode2_2352:
            return 0x31;
        default:
            return 0x00;
    }
}

inline CueImage LoadCue(const fs::path& cue) {
    CueImage image;
    std::unique_ptr<DrvLib::CueSheet> sheet = DrvLib::LoadCueSheet(KString::FromUtf8(cue.c_str()));
    image.sheet.AddCatalogEntries(sheet->catalog);
    DrvLib::MMCCueEntry entry;
    entry.Set(0, 0, 0, 0x01, 0);
    image.sheet.PushBack(entry);
    std::int32_t position = 0;
    std::uint8_t number = 1;
    const auto push = [&](std::uint8_t ctl, std::uint8_t tno, std::uint8_t index,
                          std::uint8_t form) {
        DrvLib::MMCCueEntry e;
        e.Set(ctl, tno, index, form, 0);
        const MSF at = MSF::FromFrames(position, 0);
        e.SetMsfBytes(at.minute | at.second << 8 | at.frame << 16);
        image.sheet.PushBack(e);
    };
    for (const auto& file : sheet->files) {
        const fs::path path = file->fileName.Utf8String();
        const std::uint32_t size =
            static_cast<std::uint32_t>(file->tracks.front()->GetSectorSize());
        auto item = std::make_unique<CueFileItem>(path, size);
        std::vector<std::int32_t> indexes;
        for (const auto& track : file->tracks) {
            for (const auto& [n, time] : track->indexes) {
                indexes.push_back(DrvLib::CueTimeToFrames(time));
            }
        }
        indexes.push_back(static_cast<std::int32_t>((fs::file_size(path) + size - 1) / size));
        std::size_t k = 0;
        for (const auto& track : file->tracks) {
            const std::uint8_t form = DataFormOf(track->mode);
            std::uint8_t ctl = form != 0 ? 4 : 0;
            ctl |= track->dcp ? 2 : 0;
            if (!track->isrc.IsEmpty()) {
                image.sheet.AddIsrcEntries(ctl, number, track->isrc);
            }
            const std::int32_t pregap =
                (number == 1 ? 150 : 0) + DrvLib::CueTimeToFrames(track->pregap);
            item->Add(true, pregap);
            std::int32_t zero = 0;
            if (track->HasIndex(0)) {
                zero = indexes[k + 1] - indexes[k];
                ++k;
                item->Add(false, zero);
            }
            if (pregap + zero != 0) {
                push(ctl, number, 0, form);
                position += pregap + zero;
            }
            for (const auto& [n, time] : track->indexes) {
                if (n == 0) {
                    continue;
                }
                push(ctl, number, static_cast<std::uint8_t>(n), form);
                const std::int32_t length = indexes[k + 1] - indexes[k];
                ++k;
                position += length;
                item->Add(false, length);
            }
            ++number;
        }
        image.bytes += static_cast<std::uint64_t>(item->GetSectorCount()) * size;
        image.items.push_back(std::move(item));
    }
    DrvLib::MMCCueEntry leadOut;
    leadOut.Set(0, 0xAA, 1, 0x01, 0);
    const MSF end = MSF::FromFrames(position, 0);
    leadOut.SetMsfBytes(end.minute | end.second << 8 | end.frame << 16);
    image.sheet.PushBack(leadOut);
    image.ok = true;
    return image;
}

// The command blocks of one operation code in the recorder's command log, and whether each
// succeeded.
inline std::vector<std::pair<std::vector<std::uint8_t>, bool>>
LoggedCommands(const emulated::EmulatedSystem& system, std::uint8_t opcode) {
    std::vector<std::pair<std::vector<std::uint8_t>, bool>> found;
    std::ifstream in(system.Folder() / "cmd.log");
    for (std::string line; std::getline(in, line);) {
        const std::size_t bar = line.find(" | ");
        if (line.rfind("E: ", 0) != 0 || bar == std::string::npos ||
            std::stoul(line.substr(3, 2), nullptr, 16) != opcode) {
            continue;
        }
        std::vector<std::uint8_t> cdb;
        for (std::size_t at = 3; at + 2 <= bar; at += 3) {
            cdb.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(at, 2), nullptr, 16)));
        }
        found.emplace_back(std::move(cdb), line.find("| GOOD") != std::string::npos);
    }
    return found;
}

// A cache that calls a hook after every packet it takes back, for tests that act mid-write.
class HookedCacher final : public Projects::ICacher {
public:
    HookedCacher(::AutoPtr<Projects::ICacher> inner, std::function<void(std::uint32_t)> hook)
        : inner_(std::move(inner)), hook_(std::move(hook)) {}
    void Start(std::int32_t lba) override { inner_->Start(lba); }
    void Stop() override { inner_->Stop(); }
    std::uint64_t GetTotalSize() const override { return inner_->GetTotalSize(); }
    float GetFillRatio() const override { return inner_->GetFillRatio(); }
    Projects::CachePacket GetPacket() override { return inner_->GetPacket(); }
    void ReleasePacket(const Projects::CachePacket& packet) override {
        inner_->ReleasePacket(packet);
        hook_(packet.sectors);
    }
    void SetThrottle(std::uint32_t ms) override { inner_->SetThrottle(ms); }
    bool IsFinished() const override { return inner_->IsFinished(); }
    std::int32_t GetResult() const override { return inner_->GetResult(); }

private:
    ::AutoPtr<Projects::ICacher> inner_;
    std::function<void(std::uint32_t)> hook_;
};

struct RunResult {
    std::int32_t code = -1;
    std::int32_t startLba = 0;
    std::u16string log;
};

// Runs the task in a task list on drive E:; before is called with the task just before it runs.
inline RunResult RunOn(emulated::EmulatedSystem& system, AutoPtr<Projects::WriteTaskBase> task,
                       CallBacks* hub,
                       const std::function<void(Projects::WriteTaskBase&)>& before = {}) {
    RunResult result;
    AutoPtr<DrvLib::MMDevice> device = system.Device();
    EXPECT_NE(device, nullptr);
    EXPECT_NE(task, nullptr);
    if (!device || !task) {
        return result;
    }
    KLogger::Instance()->Clear();
    Projects::WriteTaskBase* raw = task.get();
    Projects::TaskList list(false, false, hub);
    list.PushBack(std::move(task));
    if (before) {
        before(*raw);
    }
    result.code = raw->Run(*device);
    result.startLba = raw->GetStartLba();
    result.log = KLogger::Instance()->Text();
    return result;
}

inline bool Logged(const std::u16string& log, const std::u16string& text) {
    return log.find(text) != std::u16string::npos;
}

// Disc status of READ DISC INFORMATION: 0 empty, 1 appendable, 2 complete.
inline int DiscStatus(emulated::EmulatedSystem& system) {
    AutoPtr<DrvLib::MMDevice> device = system.Device();
    DrvLib::DiscInformationBlock info{};
    if (!device || !device->ReadDiscInformation(info)) {
        return -1;
    }
    return info[2] & 0x03;
}

// The tracks of the disc from READ TOC: {number, control, start LBA}, the lead-out last as AAh.
struct TocTrack {
    int number;
    int control;
    std::int32_t start;
    friend bool operator==(const TocTrack&, const TocTrack&) = default;
};
inline std::vector<TocTrack> ReadToc(emulated::EmulatedSystem& system) {
    std::vector<TocTrack> tracks;
    AutoPtr<DrvLib::MMDevice> device = system.Device();
    std::vector<std::uint8_t> toc(804);
    if (!device || !device->ReadTOC(0, DrvLib::ByteBuffer(toc.data(), 804), 0, false, 0)) {
        return tracks;
    }
    const std::size_t length = std::size_t{toc[0]} << 8 | toc[1];
    for (std::size_t at = 4; at + 8 <= length + 2; at += 8) {
        tracks.push_back({toc[at + 2], toc[at + 1] & 0x0F,
                          static_cast<std::int32_t>(
                              std::uint32_t{toc[at + 4]} << 24 | std::uint32_t{toc[at + 5]} << 16 |
                              std::uint32_t{toc[at + 6]} << 8 | toc[at + 7])});
    }
    return tracks;
}

inline std::string Keys(const std::string& extra = "") {
    return "time-scale = 0\nlog = cmd.log\n" + extra;
}

inline Projects::WriteOptions DaoOptions(bool finalize = true, bool testWrite = false) {
    Projects::WriteOptions options;
    options.Finalize = finalize;
    options.TestWrite = testWrite;
    options.UnderrunProtection = true;
    return options;
}

// The job of the write method over a read-ahead cache of the image's items. With abortAfter,
// the job is aborted once the cache has taken back that many sectors.
inline ::AutoPtr<Projects::WriteTaskBase> DaoJob(const CueImage& image, CallBacks* hub,
                                                 const Projects::WriteOptions& options,
                                                 std::int32_t method,
                                                 std::uint32_t abortAfter = 0) {
    constexpr std::uint64_t kCacheBytes = 4u << 20;
    ::AutoPtr<Projects::ICacher> cacher =
        Projects::CreateDataProjectCacher(kCacheBytes, image.bytes, image.Items(), hub);
    auto job = std::make_shared<Projects::WriteTaskBase*>(nullptr);
    if (abortAfter != 0) {
        auto released = std::make_shared<std::uint32_t>(0);
        cacher.reset(new HookedCacher(std::move(cacher), [=](std::uint32_t sectors) {
            if ((*released += sectors) >= abortAfter) {
                (*job)->Abort();
            }
        }));
    }
    ::AutoPtr<Projects::WriteTaskBase> task =
        Projects::CreateDAOJob(image.sheet, std::move(cacher), &options, hub, method);
    *job = task.get();
    return task;
}

// The disc dumped as BIN and CUE beside the drive's files.
inline fs::path DumpBin(emulated::EmulatedSystem& system) {
    const fs::path bin = system.Folder() / "dump.bin";
    std::string error;
    EXPECT_TRUE(DrvLib::Emulated::DumpDiscAsBinCue(system.Folder() / "disc.state", bin,
                                                   system.Folder() / "dump.cue", error))
        << error;
    return bin;
}

inline std::string DumpedCue(emulated::EmulatedSystem& system) {
    std::ifstream in(system.Folder() / "dump.cue");
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The data track dumped as an ISO image compared by cmp with the image it came from.
inline void ExpectIsoDump(emulated::EmulatedSystem& system, const fs::path& source) {
    const fs::path iso = system.Folder() / "dump.iso";
    std::string error;
    ASSERT_TRUE(DrvLib::Emulated::DumpDiscAsIso(system.Folder() / "disc.state", iso, error))
        << error;
    EXPECT_EQ(testsupport::Run("cmp -n " + std::to_string(fs::file_size(source)) + " '" +
                               source.string() + "' '" + iso.string() + "'"),
              0);
}

inline bool SameFiles(const fs::path& a, const fs::path& b) {
    return testsupport::Run("cmp -s '" + a.string() + "' '" + b.string() + "'") == 0;
}

// The address of a WRITE(10) block.
inline std::int32_t WriteAddress(const std::vector<std::uint8_t>& cdb) {
    return static_cast<std::int32_t>(std::uint32_t{cdb[2]} << 24 | std::uint32_t{cdb[3]} << 16 |
                                     std::uint32_t{cdb[4]} << 8 | cdb[5]);
}

// Images that independent tools make: audio.bin (sox, 7 s) with audio.cue (catalogue, an ISRC
// per track, track 2 with INDEX 00 at 00:03:00, INDEX 01 at 00:04:00 and INDEX 02 at 00:05:00),
// and data.iso (genisoimage) with data.cue (one MODE1/2048 track).
class ToolImages : public testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveTool("sox") || !testsupport::HaveTool("genisoimage") ||
            !testsupport::HaveTool("cmp")) {
            GTEST_SKIP() << "needs sox, genisoimage and cmp";
        }
        ASSERT_EQ(testsupport::Run("sox -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw '" +
                                   (dir_ / "audio.bin").string() +
                                   "' synth 7 sine 440 >/dev/null 2>&1"),
                  0);
        std::ofstream(dir_ / "audio.cue")
            << "CATALOG 0123456789012\nFILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n"
               "    ISRC USABC1234567\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
               "    ISRC GB12Z7654321\n    INDEX 00 00:03:00\n    INDEX 01 00:04:00\n"
               "    INDEX 02 00:05:00\n";
        fs::create_directories(dir_ / "tree");
        std::vector<std::uint8_t> bytes(400003);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 2048);
        }
        testsupport::WriteAll(dir_ / "tree" / "data.bin", bytes);
        ASSERT_EQ(testsupport::Run("genisoimage -quiet -R -J -V DAO -o '" +
                                   (dir_ / "data.iso").string() + "' '" + (dir_ / "tree").string() +
                                   "'"),
                  0);
        std::ofstream(dir_ / "data.cue")
            << "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    }
    testsupport::TempDir dir_;
};

} // namespace daotest
