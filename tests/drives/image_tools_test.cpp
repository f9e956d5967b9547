// devdump's view of images, checked against independent readers: cd-info and cd-read, bchunk,
// and the answers stored beside the generated fixtures.
#include "drives/SectorFraming.h"

#include "TestSupport.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kUser = 2048;
constexpr std::size_t kRaw = 2352;

struct Track {
    int number = 0;
    std::string mode;
    long start = 0;
    bool operator==(const Track&) const = default;
};

struct Table {
    std::vector<Track> tracks;
    long leadOut = -1;
};

std::string Quote(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path Devdump() {
    return fs::path(TESSARY_BIN_DIR) / "devdump";
}

// Runs devdump with the arguments, its standard output into out; the exit status.
int RunDevdump(const std::string& args, const fs::path& out, const fs::path& err) {
    return testsupport::Run(Quote(Devdump()) + " " + args + " > " + Quote(out) + " 2> " +
                            Quote(err));
}

// devdump's table, checked for its own rules: lengths run to the next start, the capacity of a
// one-session image is its lead-out.
Table DevdumpTable(const fs::path& image, const testsupport::TempDir& dir) {
    const fs::path out = dir / "table.txt";
    EXPECT_EQ(RunDevdump("table " + Quote(image), out, dir / "table.err"), 0)
        << ReadText(dir / "table.err");
    Table table;
    std::istringstream lines(ReadText(out));
    std::string line;
    std::vector<long> lengths;
    long capacity = -1;
    const std::regex trackLine(
        R"(session (\d+) track (\d+) (AUDIO|MODE1|MODE2) start (-?\d+) length (\d+))");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, trackLine)) {
            EXPECT_EQ(m[1], "1");
            table.tracks.push_back({std::stoi(m[2]), m[3], std::stol(m[4])});
            lengths.push_back(std::stol(m[5]));
        } else if (line.rfind("leadout ", 0) == 0) {
            table.leadOut = std::stol(line.substr(8));
        } else if (line.rfind("capacity ", 0) == 0) {
            capacity = std::stol(line.substr(9));
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    for (std::size_t i = 0; i < table.tracks.size(); ++i) {
        const long next = i + 1 < table.tracks.size() ? table.tracks[i + 1].start : table.leadOut;
        EXPECT_EQ(lengths[i], next - table.tracks[i].start);
    }
    EXPECT_EQ(capacity, table.leadOut);
    return table;
}

// The track list of cd-info's answer: "  1: 00:02:00  000000 data ...", lead-out as track 170.
Table CdInfoTable(const std::string& answer) {
    Table table;
    std::istringstream lines(answer);
    std::string line;
    const std::regex trackLine(R"(\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) (\w+).*)");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, trackLine)) {
            continue;
        }
        const int number = std::stoi(m[1]);
        if (number == 170) {
            table.leadOut = std::stol(m[2]);
            continue;
        }
        const std::string type = m[3];
        const std::string mode = type == "audio" ? "AUDIO" : type == "XA" ? "MODE2" : "MODE1";
        table.tracks.push_back({number, mode, std::stol(m[2])});
    }
    return table;
}

void ExpectSameTable(const Table& ours, const Table& theirs) {
    EXPECT_FALSE(theirs.tracks.empty());
    EXPECT_EQ(ours.tracks, theirs.tracks);
    EXPECT_EQ(ours.leadOut, theirs.leadOut);
}

// The EDC of a Mode 1 sector over bytes 0-2063, computed bit by bit here rather than with the
// engine's table.
std::uint32_t SlowEdc(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t edc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        edc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            edc = (edc >> 1) ^ ((edc & 1u) != 0 ? 0xD8018001u : 0u);
        }
    }
    return edc;
}

class ImageTools : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(Devdump())) {
            GTEST_SKIP() << "devdump is not built";
        }
        external_ = testsupport::SharedFixtures() / "external";
        generated_ = testsupport::SharedFixtures() / "generated";
        if (!fs::exists(external_) || !fs::exists(generated_)) {
            GTEST_SKIP() << "no shared fixtures";
        }
    }
    fs::path external_;
    fs::path generated_;
    testsupport::TempDir dir_;
};

TEST_F(ImageTools, TablesAgreeWithCdInfo) {
    if (!testsupport::HaveTool("cd-info")) {
        GTEST_SKIP() << "cd-info is not installed";
    }
    for (const char* sheet : {"isofs-m1.cue", "cdda.cue", "p1.cue"}) {
        SCOPED_TRACE(sheet);
        const fs::path answer = dir_ / "cd-info.txt";
        testsupport::Run("cd-info --no-device-info --no-header -i " + Quote(external_ / sheet) +
                         " > " + Quote(answer) + " 2>&1");
        ExpectSameTable(DevdumpTable(external_ / sheet, dir_), CdInfoTable(ReadText(answer)));
    }
}

TEST_F(ImageTools, TablesAgreeWithTheGeneratedFixturesAnswers) {
    const struct {
        fs::path sheet;
        fs::path answer;
    } cases[] = {
        {generated_ / "bincue" / "fixture.cue", generated_ / "bincue" / "fixture.cd-info.txt"},
        {generated_ / "vcd" / "vcd2.cue", generated_ / "vcd" / "vcd2.cd-info.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet.string());
        ExpectSameTable(DevdumpTable(c.sheet, dir_), CdInfoTable(ReadText(c.answer)));
    }
    // The mixed-mode fixture's layout: data at 0, audio at 534 and 834, lead-out 1157.
    const Table fixture = DevdumpTable(generated_ / "bincue" / "fixture.cue", dir_);
    ASSERT_EQ(fixture.tracks.size(), 3u);
    EXPECT_EQ(fixture.tracks[1].start, 534);
    EXPECT_EQ(fixture.leadOut, 1157);
}

TEST_F(ImageTools, UserDataEqualsBchunksIso) {
    if (!testsupport::HaveTool("bchunk")) {
        GTEST_SKIP() << "bchunk is not installed";
    }
    ASSERT_EQ(RunDevdump("read " + Quote(external_ / "isofs-m1.cue") + " 0 302 --user",
                         dir_ / "ours.iso", dir_ / "err"),
              0);
    ASSERT_EQ(testsupport::Run("cd " + Quote(dir_.Path()) + " && bchunk " +
                               Quote(external_ / "isofs-m1.bin") + " " +
                               Quote(external_ / "isofs-m1.cue") + " theirs > /dev/null"),
              0);
    const auto ours = testsupport::ReadAll(dir_ / "ours.iso");
    EXPECT_EQ(ours.size(), 302 * kUser);
    EXPECT_EQ(ours, testsupport::ReadAll(dir_ / "theirs01.iso"));
}

TEST_F(ImageTools, PregapsInTheFileReadAsCdReadReadsThem) {
    if (!testsupport::HaveTool("cd-read")) {
        GTEST_SKIP() << "cd-read is not installed";
    }
    ASSERT_EQ(RunDevdump("read " + Quote(external_ / "p1.cue") + " 0 302 --user", dir_ / "ours.raw",
                         dir_ / "err"),
              0);
    ASSERT_EQ(testsupport::Run("cd-read -i " + Quote(external_ / "p1.cue") +
                               " --mode=audio -s 0 -n 302 --no-header --no-hexdump -o " +
                               Quote(dir_ / "theirs.raw") + " > /dev/null 2>&1"),
              0);
    const auto ours = testsupport::ReadAll(dir_ / "ours.raw");
    EXPECT_EQ(ours.size(), 302 * kRaw);
    EXPECT_EQ(ours, testsupport::ReadAll(dir_ / "theirs.raw"));
}

// The raw sectors of the mixed-mode fixture's data track were framed by an independent
// implementation; framing its user data again from an ISO gives them back byte for byte.
TEST_F(ImageTools, RawSectorsEqualAnIndependentFraming) {
    const fs::path bin = generated_ / "bincue" / "fixture.bin";
    ASSERT_EQ(RunDevdump("read " + Quote(generated_ / "bincue" / "fixture.cue") + " 0 384 --user",
                         dir_ / "data.iso", dir_ / "err"),
              0);
    ASSERT_EQ(RunDevdump("read " + Quote(dir_ / "data.iso") + " 0 384 --raw", dir_ / "data.raw",
                         dir_ / "err"),
              0);
    auto reference = testsupport::ReadAll(bin);
    reference.resize(384 * kRaw);
    EXPECT_EQ(testsupport::ReadAll(dir_ / "data.raw"), reference);
}

TEST_F(ImageTools, RawSectorsOfAGenisoimageIso) {
    if (!testsupport::HaveTool("genisoimage") || !testsupport::HaveTool("bchunk")) {
        GTEST_SKIP() << "genisoimage or bchunk is not installed";
    }
    fs::create_directories(dir_ / "tree");
    std::vector<std::uint8_t> content(70000);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<std::uint8_t>(i * 13 + i / 1000);
    }
    testsupport::WriteAll(dir_ / "tree" / "file.dat", content);
    const fs::path iso = dir_ / "made.iso";
    ASSERT_EQ(
        testsupport::Run("genisoimage -quiet -R -o " + Quote(iso) + " " + Quote(dir_ / "tree")), 0);
    const auto user = testsupport::ReadAll(iso);
    const std::size_t sectors = user.size() / kUser;
    ASSERT_EQ(RunDevdump("read " + Quote(iso) + " 0 " + std::to_string(sectors) + " --raw",
                         dir_ / "raw.bin", dir_ / "err"),
              0);
    const auto raw = testsupport::ReadAll(dir_ / "raw.bin");
    ASSERT_EQ(raw.size(), sectors * kRaw);

    std::vector<std::uint8_t> framed(kRaw);
    for (std::size_t s = 0; s < sectors; ++s) {
        SCOPED_TRACE(s);
        const std::uint8_t* sector = raw.data() + s * kRaw;
        const DrvLib::RawSectorSpan expected(framed.data(), kRaw);
        std::memcpy(framed.data() + 16, user.data() + s * kUser, kUser);
        DrvLib::BuildMode1Sector(expected, DrvLib::LbaToSectorAddress(static_cast<std::int32_t>(s)),
                                 true, true);
        ASSERT_EQ(std::memcmp(sector, framed.data(), kRaw), 0);
        std::uint32_t stored = 0;
        std::memcpy(&stored, sector + 2064, sizeof stored);
        ASSERT_EQ(SlowEdc(sector, 2064), stored);
    }

    // As a one-track MODE1/2352 BIN, bchunk takes the ISO back out of the raw sectors.
    std::ofstream(dir_ / "raw.cue") << "FILE \"raw.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                                       "    INDEX 01 00:00:00\n";
    ASSERT_EQ(testsupport::Run("cd " + Quote(dir_.Path()) +
                               " && bchunk raw.bin raw.cue back > /dev/null"),
              0);
    EXPECT_EQ(testsupport::ReadAll(dir_ / "back01.iso"), user);
}

TEST_F(ImageTools, ErrorsPrintTheEngineTextAndFail) {
    testsupport::WriteAll(dir_ / "x.bin", std::vector<std::uint8_t>(kRaw * 4));
    testsupport::WriteAll(dir_ / "x.unknown", std::vector<std::uint8_t>(kRaw * 4));
    std::ofstream(dir_ / "x.cue") << "FILE \"x.bin\" BINARY\n  TRACK 01 MODE7\n";
    const struct {
        std::string args;
        int code;
    } cases[] = {
        {"table " + Quote(dir_ / "x.cue"), 158},
        {"table " + Quote(dir_ / "none.iso"), 16},
        {"table " + Quote(dir_ / "x.unknown"), 15},
        {"read " + Quote(external_ / "cdda.cue") + " 300 3 --raw", 282},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(RunDevdump(c.args, dir_ / "out", dir_ / "err"), 1);
        const std::string text = ReadText(dir_ / "err");
        EXPECT_NE(text.find("(" + std::to_string(c.code) + ")"), std::string::npos) << text;
    }
}

} // namespace
