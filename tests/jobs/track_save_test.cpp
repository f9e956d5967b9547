// labels: tsan
// Saving tracks of BIN/CUE images made by independent tools (genisoimage and sox framed into a
// mixed-mode disc, vcdimager's Video CD, sox audio with a sheet written here) as WAVE, ISO, raw
// sectors with a sheet and MPEG, checked against bchunk, sox and the tools' own sources.
#include "JobEvents.h"
#include "TestSupport.h"

#include "api/CallEnums.h"
#include "api/CallRecords.h"
#include "drives/MediumInfo.h"
#include "drives/VDImageDevice.h"
#include "foundation/WaveFileWriter.h"
#include "jobs/TrackSaveTask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Projects::SaveTrackParams;
using Projects::SaveTrackTask;
using testsupport::JobEvent;
using testsupport::JobEvents;
using testsupport::TempDir;

constexpr std::size_t kRaw = 2352;

KString Path(const fs::path& path) {
    return KString(path.string());
}

std::string Quote(const fs::path& path) {
    return "'" + path.string() + "'";
}

fs::path Generated(const std::string& name) {
    return testsupport::SharedFixtures() / "generated" / name;
}

std::string Sha256(const fs::path& path) {
    TempDir dir;
    const fs::path out = dir / "sum";
    if (testsupport::Run("sha256sum " + Quote(path) + " > " + Quote(out)) != 0) {
        return {};
    }
    const std::vector<std::uint8_t> text = testsupport::ReadAll(out);
    return std::string(text.begin(), text.begin() + std::min<std::size_t>(64, text.size()));
}

std::string Text(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = testsupport::ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
}

bool SameFiles(const fs::path& a, const fs::path& b) {
    return testsupport::Run("cmp -s " + Quote(a) + " " + Quote(b)) == 0;
}

// Runs one task on the device as the job would, with the events it posted.
struct Saved {
    std::int32_t result = -1;
    std::vector<JobEvent> events;
};

Saved Save(DrvLib::MMDevice& device, std::int32_t track, ESaveTrackFileFormat format,
           const fs::path& target, bool abortFirst = false) {
    JobEvents events;
    EXPECT_TRUE(events.Started());
    AutoPtr<Projects::ITask> task =
        Projects::CreateSaveTrackTask(SaveTrackParams{track, format, Path(target)}, events.Hub());
    if (abortFirst) {
        task->Abort();
    }
    Saved saved;
    saved.result = task->Run(device);
    saved.events = events.Drain();
    return saved;
}

class MixedModeDisc : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(Generated("bincue/fixture.bin"))) {
            GTEST_SKIP() << "shared fixtures missing: " << Generated("bincue");
        }
        device_ =
            std::make_unique<DrvLib::VDImageDevice>(Path(Generated("bincue/fixture.bin")), false);
    }
    // bchunk's tracks of the same disc, written once per test (raw, or WAVE with wave).
    fs::path Bchunk(bool wave, const std::string& name) {
        if (!testsupport::HaveTool("bchunk")) {
            return {};
        }
        const std::string base = (dir_ / (wave ? "w" : "r")).string();
        testsupport::Run(std::string("bchunk ") + (wave ? "-w " : "") +
                         Quote(Generated("bincue/fixture.bin")) + " " +
                         Quote(Generated("bincue/fixture.cue")) + " '" + base + "' >/dev/null");
        return base + name;
    }

    TempDir dir_;
    std::unique_ptr<DrvLib::VDImageDevice> device_;
};

TEST_F(MixedModeDisc, AudioTracksAsWaveMatchBchunkAndData) {
    struct Case {
        std::int32_t track;
        std::uint32_t sectors; // 300 and 323: neither a multiple of the 27-sector chunk
        const char* bchunkName;
        const char* sha256; // bchunk -w's file, from the fixture's notes
    };
    const Case cases[] = {
        {2, 300, "02.wav", "ae8976bd08be754c49c74396fb3aeeb4471d29fa74d4812d7c0d69b7e010eeda"},
        {3, 323, "03.wav", "fe359f4cc445a34cedbf3264f0ff496740f6219ea204a7252e70eed230d4beab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track);
        const fs::path target = dir_ / ("track" + std::to_string(c.track) + ".wav");
        const Saved saved = Save(*device_, c.track, eWave, target);
        ASSERT_EQ(saved.result, 0);
        ASSERT_EQ(fs::file_size(target), 44 + c.sectors * kRaw);
        WaveHeader header;
        const std::vector<std::uint8_t> bytes = testsupport::ReadAll(target);
        std::memcpy(&header, bytes.data(), sizeof header);
        EXPECT_EQ(header.dataSize, c.sectors * kRaw);
        EXPECT_EQ(header.riffSize, c.sectors * kRaw + 36);
        EXPECT_EQ(Sha256(target), c.sha256);
        const fs::path theirs = Bchunk(true, c.bchunkName);
        if (!theirs.empty()) {
            EXPECT_TRUE(SameFiles(target, theirs));
        }
        // Progress ends at the whole track: fraction 1, every byte of it.
        ASSERT_FALSE(saved.events.empty());
        const JobEvent& last = saved.events.back();
        EXPECT_EQ(last.kind, JobEvent::Process);
        EXPECT_FLOAT_EQ(last.percent, 100);
        EXPECT_EQ(last.done, double(c.sectors * kRaw));
        EXPECT_EQ(last.total, double(c.sectors * kRaw));
    }
}

TEST_F(MixedModeDisc, DataTrackAsIsoIsTheFileSystemImage) {
    const fs::path target = dir_ / "data.iso";
    ASSERT_EQ(Save(*device_, 1, eISO, target).result, 0);
    EXPECT_EQ(fs::file_size(target), 384u * 2048);
    // genisoimage's image before it was framed into the BIN file.
    EXPECT_EQ(Sha256(target), "732b447e2e24fd2369786d71ee2f0346f87d3776f9d27f8aab3a89ad9e6ed318");
    const fs::path theirs = Bchunk(false, "01.iso");
    if (!theirs.empty()) {
        EXPECT_TRUE(SameFiles(target, theirs));
    }
}

TEST_F(MixedModeDisc, RawTracksWithTheirSheets) {
    // The data track's raw sectors are the first 384 of the BIN file; the audio track's are
    // bchunk's .cdr, which is also the per-track BIN of the fixture.
    const fs::path data = dir_ / "data.bin";
    ASSERT_EQ(Save(*device_, 1, eBin, data).result, 0);
    EXPECT_TRUE(SameFiles(data, Generated("bincue/fixture (Track 01).bin")));
    EXPECT_EQ(Text(dir_ / "data.cue"),
              "FILE \"data.bin\" BINARY\r\n   TRACK 01 MODE1/2352\r\n   INDEX 01 00:00:00\r\n");

    const fs::path audio = dir_ / "audio.track.bin";
    ASSERT_EQ(Save(*device_, 2, eBin, audio).result, 0);
    EXPECT_TRUE(SameFiles(audio, Generated("bincue/fixture (Track 02).bin")));
    EXPECT_EQ(Text(dir_ / "audio.track.cue"),
              "FILE \"audio.track.bin\" BINARY\r\n   TRACK 01 AUDIO\r\n   INDEX 01 00:00:00\r\n");
}

TEST_F(MixedModeDisc, FormatChecksAgainstTheTrack) {
    struct Case {
        std::int32_t track;
        ESaveTrackFileFormat format;
        std::int32_t result;
    };
    const Case cases[] = {
        {1, eISO, 0},  {1, eBin, 0}, {1, eWave, 1}, {1, eMPEG, 1},
        {2, eWave, 0}, {2, eBin, 0}, {2, eISO, 1},  {2, eMPEG, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.track) + " " + std::to_string(c.format));
        AutoPtr<DrvLib::MMDevice> device(
            std::make_unique<DrvLib::VDImageDevice>(Path(Generated("bincue/fixture.bin")), false));
        EXPECT_EQ(Projects::CheckSaveTrackFormat(c.format, c.track, std::move(device)), c.result);
    }
    // A track the disc does not have: the track query's own code.
    tagTrackInformation info{};
    const std::int32_t missing = DrvLib::QueryTrackInformation(*device_, 4, info);
    EXPECT_NE(missing, 0);
    AutoPtr<DrvLib::MMDevice> device(
        std::make_unique<DrvLib::VDImageDevice>(Path(Generated("bincue/fixture.bin")), false));
    EXPECT_EQ(Projects::CheckSaveTrackFormat(eWave, 4, std::move(device)), missing);
    EXPECT_EQ(Projects::CheckSaveTrackFormat(eWave, 1, nullptr), 1);
}

TEST_F(MixedModeDisc, AbortLeavesThePartialFile) {
    const fs::path target = dir_ / "aborted.wav";
    const Saved saved = Save(*device_, 3, eWave, target, true);
    EXPECT_EQ(saved.result, 138);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_LT(fs::file_size(target), 44 + 323 * kRaw);
}

TEST_F(MixedModeDisc, TargetThatCannotBeCreated) {
    EXPECT_EQ(Save(*device_, 2, eWave, dir_ / "missing" / "t.wav").result, 16);
    EXPECT_EQ(Save(*device_, 1, eISO, dir_ / "missing" / "t.iso").result, 16);
}

TEST(TrackSave, VideoCdTrackAsMpegIsTheClip) {
    const fs::path bin = Generated("vcd/vcd2.bin");
    if (!fs::exists(bin)) {
        GTEST_SKIP() << "shared fixtures missing: " << bin;
    }
    TempDir dir;
    DrvLib::VDImageDevice device(Path(Generated("vcd/vcd2.bin")), false);
    const fs::path target = dir / "clip.mpg";
    ASSERT_EQ(Save(device, 2, eMPEG, target).result, 0);
    // vcdimager's input stream, byte for byte: 597 packs of 2324 bytes.
    EXPECT_EQ(fs::file_size(target), 1387428u);
    EXPECT_EQ(Sha256(target), "951bf2853f3840c10e0d9dc5b1f43b5f81470f9d7d9ea3400f45f175bda57cd5");

    // A mode-2 track as raw sectors: the BIN file's first 300 sectors and a MODE2/2352 sheet.
    const fs::path raw = dir / "vcd-track1";
    ASSERT_EQ(Save(device, 1, eBin, raw).result, 0);
    ASSERT_EQ(fs::file_size(raw), 300 * kRaw);
    std::vector<std::uint8_t> whole = testsupport::ReadAll(bin);
    whole.resize(300 * kRaw);
    EXPECT_EQ(testsupport::ReadAll(raw), whole);
    EXPECT_EQ(Text(dir / "vcd-track1.cue"),
              "FILE \"vcd-track1\" BINARY\r\n   TRACK 01 MODE2/2352\r\n   INDEX 01 00:00:00\r\n");
}

TEST(TrackSave, SoxAudioOfAThousandSectorsRoundTripsThroughSox) {
    if (!testsupport::HaveTool("sox")) {
        GTEST_SKIP() << "sox missing";
    }
    TempDir dir;
    // 1000 sectors of CD audio: 1000 * 588 sample frames at 44100 Hz.
    const fs::path raw = dir / "tone.bin";
    ASSERT_EQ(testsupport::Run(
                  "sox -D -r 44100 -c 2 -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw " +
                  Quote(raw) + " synth 588000s sine 300 vol 0.5"),
              0);
    ASSERT_EQ(fs::file_size(raw), 1000 * kRaw);
    std::ofstream(dir / "tone.cue") << "FILE \"tone.bin\" BINARY\n  TRACK 01 AUDIO\n"
                                       "    INDEX 01 00:00:00\n";
    DrvLib::VDImageDevice device(Path(dir / "tone.bin"), false);

    const fs::path wave = dir / "tone.wav";
    ASSERT_EQ(Save(device, 1, eWave, wave).result, 0);
    EXPECT_EQ(fs::file_size(wave), 44 + 1000 * kRaw);
    // sox reads our header and gives back the samples it made.
    const fs::path back = dir / "back.raw";
    ASSERT_EQ(testsupport::Run("sox " + Quote(wave) + " -t raw " + Quote(back)), 0);
    EXPECT_TRUE(SameFiles(back, raw));
    const fs::path soxi = dir / "soxi.txt";
    ASSERT_EQ(testsupport::Run("soxi -s " + Quote(wave) + " > " + Quote(soxi)), 0);
    EXPECT_EQ(Text(soxi), "588000\n");
}

TEST(TrackSave, DvdImageRefusesRawSectors) {
    TempDir dir;
    // An image larger than a CD is a DVD; its one track is mode 1.
    const fs::path iso = dir / "big.iso";
    std::ofstream(iso).close();
    fs::resize_file(iso, 800ull * 1024 * 1024);
    auto device = [&] {
        return AutoPtr<DrvLib::MMDevice>(std::make_unique<DrvLib::VDImageDevice>(Path(iso), false));
    };
    EXPECT_EQ(Projects::CheckSaveTrackFormat(eBin, 1, device()), 1);
    EXPECT_EQ(Projects::CheckSaveTrackFormat(eISO, 1, device()), 0);
}

} // namespace
