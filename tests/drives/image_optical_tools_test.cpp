// devdump on NRG, MDF/MDS and CDI images next to independent readers: cd-info and cd-read on a
// real NRG image, and the data tracks as nrg2iso, mdf2iso and iat convert them.
#include "TestSupport.h"
#include "writers/OpticalImageWriters.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace opticalwriters;

constexpr std::size_t kUser = 2048;
constexpr std::size_t kRaw = 2352;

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

int RunDevdump(const std::string& args, const fs::path& out) {
    return testsupport::Run(Quote(Devdump()) + " " + args + " > " + Quote(out) + " 2>&1");
}

// Track starts and the lead-out from lines "  1: 00:04:00  000150 audio ..." (cd-info) or
// "session 1 track 1 AUDIO start 150 length 150" and "leadout 302" (devdump).
struct Starts {
    std::vector<long> tracks;
    long leadOut = -1;
    bool operator==(const Starts&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Starts& s) {
        for (const long t : s.tracks) {
            os << t << ' ';
        }
        return os << "lead-out " << s.leadOut;
    }
};

Starts CdInfoStarts(const std::string& text) {
    Starts starts;
    const std::regex line(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+)\s)");
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        if (std::regex_search(l, m, line)) {
            (std::stoi(m[1]) == 170 ? starts.leadOut : starts.tracks.emplace_back()) =
                std::stol(m[2]);
        }
    }
    return starts;
}

Starts DevdumpStarts(const std::string& text) {
    Starts starts;
    const std::regex track(R"(^session \d+ track \d+ \w+ start (-?\d+) length \d+$)");
    const std::regex leadOut(R"(^leadout (\d+)$)");
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        if (std::regex_match(l, m, track)) {
            starts.tracks.push_back(std::stol(m[1]));
        } else if (std::regex_match(l, m, leadOut)) {
            starts.leadOut = std::stol(m[1]);
        }
    }
    return starts;
}

class OpticalImageTools : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(Devdump())) {
            GTEST_SKIP() << "devdump is not built";
        }
    }
    fs::path RealNrg() const { return testsupport::SharedFixtures() / "external" / "p1.nrg"; }
    testsupport::TempDir dir_;
};

TEST_F(OpticalImageTools, RealNrgTableAgreesWithCdInfo) {
    if (!fs::exists(RealNrg()) || !testsupport::HaveTool("cd-info")) {
        GTEST_SKIP() << "no p1.nrg or no cd-info";
    }
    ASSERT_EQ(RunDevdump("table " + Quote(RealNrg()), dir_ / "ours.txt"), 0)
        << ReadText(dir_ / "ours.txt");
    testsupport::Run("cd-info --no-device-info --no-header -i " + Quote(RealNrg()) + " > " +
                     Quote(dir_ / "theirs.txt") + " 2>&1");
    const Starts theirs = CdInfoStarts(ReadText(dir_ / "theirs.txt"));
    EXPECT_EQ(theirs, (Starts{{150, 300}, 302}));
    EXPECT_EQ(DevdumpStarts(ReadText(dir_ / "ours.txt")), theirs);
}

// Sectors 0 to 149 lie in track 1's pregap, 225 to 299 in track 2's: the file stores both.
TEST_F(OpticalImageTools, RealNrgSectorsEqualCdReads) {
    if (!fs::exists(RealNrg()) || !testsupport::HaveTool("cd-read")) {
        GTEST_SKIP() << "no p1.nrg or no cd-read";
    }
    ASSERT_EQ(RunDevdump("read " + Quote(RealNrg()) + " 0 302 --user", dir_ / "ours.raw"), 0);
    ASSERT_EQ(testsupport::Run("cd-read -i " + Quote(RealNrg()) +
                               " --mode=audio -s 0 -n 302 --no-header --no-hexdump -o " +
                               Quote(dir_ / "theirs.raw") + " > /dev/null 2>&1"),
              0);
    const auto ours = testsupport::ReadAll(dir_ / "ours.raw");
    EXPECT_EQ(ours.size(), 302 * kRaw);
    EXPECT_EQ(ours, testsupport::ReadAll(dir_ / "theirs.raw"));
    // A raw read of the same sectors is the same audio.
    ASSERT_EQ(RunDevdump("read " + Quote(RealNrg()) + " 0 302 --raw", dir_ / "raw.raw"), 0);
    EXPECT_EQ(testsupport::ReadAll(dir_ / "raw.raw"), ours);
}

enum class Format : std::uint8_t { Nrg, Mds, Cdi };

struct ConverterCase {
    const char* name;
    Format format;
    DiscLayout (*disc)();
    NrgOptions nrg;
    CdiOptions cdi;
    std::vector<const char*> tools;

    friend void PrintTo(const ConverterCase& c, std::ostream* os) { *os << c.name; }
};

// A data track with a volume descriptor in its sector 16, which the converters look for.
DiscLayout Data(TrackKind kind, std::uint16_t size, std::int32_t pregap = 0) {
    return DiscLayout().Track(kind, 30).StoredAs(size).WithPregap(pregap).WithPayload(
        IsoPatternedPayload(30));
}

DiscLayout TwoSessions() {
    return DiscLayout()
        .Session()
        .Mode1(300)
        .StoredAs(2352)
        .WithPayload(IsoPatternedPayload(300))
        .Session()
        .Mode1(100)
        .StoredAs(2352);
}

// What each converter reads of the writers' images.
const ConverterCase kConverterCases[] = {
    {"nrg2_dao_mode1_2048",
     Format::Nrg,
     [] { return Data(TrackKind::Mode1, 2048, 150); },
     {},
     {},
     {"nrg2iso", "iat"}},
    {"nrg1_dao_mode1_2048",
     Format::Nrg,
     [] { return Data(TrackKind::Mode1, 2048, 150); },
     {.version = NrgVersion::V1},
     {},
     {"nrg2iso", "iat"}},
    {"nrg2_etn_mode1_2048",
     Format::Nrg,
     [] { return Data(TrackKind::Mode1, 2048, 150); },
     {.entries = NrgEntries::Etn},
     {},
     {"nrg2iso", "iat"}},
    {"nrg1_etn_mode1_2048",
     Format::Nrg,
     [] { return Data(TrackKind::Mode1, 2048, 150); },
     {.version = NrgVersion::V1, .entries = NrgEntries::Etn},
     {},
     {"nrg2iso", "iat"}},
    {"nrg2_dao_mode1_2352",
     Format::Nrg,
     [] { return Data(TrackKind::Mode1, 2352); },
     {},
     {},
     {"iat"}},
    {"nrg2_dao_form1_2352",
     Format::Nrg,
     [] { return Data(TrackKind::Mode2Form1, 2352); },
     {},
     {},
     {"iat"}},
    {"nrg2_dao_mode1_2448",
     Format::Nrg,
     [] { return Data(TrackKind::Mode1, 2448); },
     {},
     {},
     {"iat"}},
    {"nrg2_etn_form1_2336",
     Format::Nrg,
     [] { return Data(TrackKind::Mode2Form1, 2336); },
     {.entries = NrgEntries::Etn, .etn2EntrySize = 32},
     {},
     {"iat"}},
    {"nrg1_etn_form1_2336",
     Format::Nrg,
     [] { return Data(TrackKind::Mode2Form1, 2336); },
     {.version = NrgVersion::V1, .entries = NrgEntries::Etn},
     {},
     {"iat"}},
    {"nrg2_dao_two_sessions", Format::Nrg, TwoSessions, {}, {}, {"iat"}},
    {"mdf_mode1",
     Format::Mds,
     [] { return Data(TrackKind::Mode1, 2352); },
     {},
     {},
     {"mdf2iso", "iat"}},
    {"mdf_form1", Format::Mds, [] { return Data(TrackKind::Mode2Form1, 2352); }, {}, {}, {"iat"}},
    {"mdf_two_sessions", Format::Mds, TwoSessions, {}, {}, {"mdf2iso", "iat"}},
    {"cdi6_mode1_2048",
     Format::Cdi,
     [] { return Data(TrackKind::Mode1, 2048, 150); },
     {},
     {},
     {"iat"}},
    {"cdi4_mode1_2352",
     Format::Cdi,
     [] { return Data(TrackKind::Mode1, 2352, 150); },
     {},
     {.version = CdiVersion::V4},
     {"iat"}},
    {"cdi5_form1_2352",
     Format::Cdi,
     [] { return Data(TrackKind::Mode2Form1, 2352); },
     {},
     {.version = CdiVersion::V5},
     {"iat"}},
    {"cdi6_mode1_2448", Format::Cdi, [] { return Data(TrackKind::Mode1, 2448); }, {}, {}, {"iat"}},
};

class ConverterCrossCheck : public ::testing::TestWithParam<ConverterCase> {
protected:
    void SetUp() override {
        if (!fs::exists(Devdump())) {
            GTEST_SKIP() << "devdump is not built";
        }
    }
};

// The converters write the 2048-byte user data of the data tracks in order; devdump reads the
// same bytes from each data track.
TEST_P(ConverterCrossCheck, DataTracksReadAsTheConvertersWriteThem) {
    const ConverterCase& c = GetParam();
    testsupport::TempDir dir;
    const DiscLayout disc = c.disc();
    WrittenImage image;
    switch (c.format) {
        case Format::Nrg:
            image = WriteNrg(dir / "x.nrg", disc, c.nrg);
            break;
        case Format::Mds:
            image = WriteMds(dir / "x.mdf", disc);
            break;
        case Format::Cdi:
            image = WriteCdi(dir / "x.cdi", disc, c.cdi);
            break;
    }
    std::vector<std::uint8_t> ours;
    for (const PlacedTrack& t : disc.Place()) {
        if (!IsData(t.track->kind)) {
            continue;
        }
        const fs::path out = dir / "track.iso";
        ASSERT_EQ(RunDevdump("read " + Quote(image.image) + " " + std::to_string(t.start) + " " +
                                 std::to_string(t.track->sectors) + " --user",
                             out),
                  0)
            << ReadText(out);
        // A Mode 2 track without a fixed form gives its sectors' 2328 bytes after the
        // subheader; the first 2048 are Form 1 user data.
        const auto bytes = testsupport::ReadAll(out);
        const auto sectors = static_cast<std::size_t>(t.track->sectors);
        const std::size_t slot = bytes.size() / sectors;
        ASSERT_EQ(bytes.size(), sectors * slot);
        ASSERT_GE(slot, kUser);
        for (std::size_t s = 0; s < sectors; ++s) {
            const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(s * slot);
            ours.insert(ours.end(), from, from + kUser);
        }
    }
    int ran = 0;
    for (const std::string tool : c.tools) {
        if (!testsupport::HaveTool(tool)) {
            continue;
        }
        ++ran;
        SCOPED_TRACE(tool);
        const fs::path out = dir / (tool + ".iso");
        testsupport::Run(tool + " " + Quote(image.image) + " " + Quote(out) +
                         " > /dev/null 2>&1 < /dev/null");
        ASSERT_TRUE(fs::exists(out));
        auto theirs = testsupport::ReadAll(out);
        ASSERT_GE(theirs.size(), ours.size());
        theirs.resize(ours.size());
        const auto at = std::mismatch(ours.begin(), ours.end(), theirs.begin()).first;
        EXPECT_EQ(at - ours.begin(), static_cast<std::ptrdiff_t>(ours.size()))
            << "first difference in sector " << (at - ours.begin()) / kUser;
    }
    if (ran == 0) {
        GTEST_SKIP() << "none of the converters is installed";
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ConverterCrossCheck, ::testing::ValuesIn(kConverterCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
