// DMG, IMG (with a CCD control file, with a CUE sheet, bare), GI, PDI and B5I/B6I images from
// the test-side writers, read back through the image-file drive and devdump, cross-checked with
// ccd2iso and iat, and the same images damaged.
#include "drives/VDImageDevice.h"

#include "TestSupport.h"
#include "foundation/KException.h"
#include "writers/ImageWriters.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace tw = testwriters;
using DrvLib::ByteBuffer;
using DrvLib::VDImageDevice;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kUser = 2048;
constexpr std::size_t kRaw = 2352;

KString Path(const fs::path& path) {
    return KString(path.string());
}

int OpenCode(const fs::path& path) {
    try {
        VDImageDevice device(Path(path), false);
        return 0;
    } catch (const KException& error) {
        return error.GetCode();
    }
}

std::string Quote(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// devdump's standard output for the arguments; fails the test when it exits non-zero.
std::string Devdump(const std::string& args, const testsupport::TempDir& dir) {
    const fs::path out = dir / "devdump.out";
    const fs::path err = dir / "devdump.err";
    EXPECT_EQ(testsupport::Run(Quote(fs::path(TESSARY_BIN_DIR) / "devdump") + " " + args + " > " +
                               Quote(out) + " 2> " + Quote(err)),
              0)
        << ReadText(err);
    return ReadText(out);
}

tw::DiscDescription IsoMarked(tw::DiscDescription disc) {
    disc.volume = tw::VolumeMark::Iso9660;
    return disc;
}

tw::DiscDescription BlankPregaps(tw::DiscDescription disc) {
    disc.blankPregaps = true;
    return disc;
}

tw::DiscDescription Sessions(std::vector<tw::SessionDescription> sessions) {
    tw::DiscDescription disc;
    disc.sessions = std::move(sessions);
    return disc;
}

Bytes TrackUserData(const tw::DiscDescription& disc, int number) {
    const tw::TrackLayout t = disc.Tracks().at(static_cast<std::size_t>(number - 1));
    Bytes out;
    for (std::int32_t lba = t.index01; lba < t.end; ++lba) {
        const Bytes sector = tw::UserData(disc, lba);
        out.insert(out.end(), sector.begin(), sector.end());
    }
    return out;
}

// The first address a track presents: its pregap when the file holds it at an address the
// drive serves (B5I keeps the pregap before LBA 0, a header the drive skips).
std::int32_t FirstPresented(const tw::TrackLayout& track) {
    return track.track->pregapInFile && track.index00 >= 0 ? track.index00 : track.index01;
}

const char* ModeName(tw::TrackMode mode) {
    switch (mode) {
        case tw::TrackMode::Audio:
            return "AUDIO";
        case tw::TrackMode::Mode1:
            return "MODE1";
        default:
            return "MODE2";
    }
}

// What devdump table prints for the described disc.
std::string ExpectedTable(const tw::DiscDescription& disc) {
    const auto tracks = disc.Tracks();
    const std::int32_t leadOut = disc.Sessions().back().leadOut;
    std::string text;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const std::int32_t next = i + 1 < tracks.size() ? tracks[i + 1].index01 : leadOut;
        text += "session " + std::to_string(tracks[i].session) + " track " +
                std::to_string(tracks[i].number) + " " + ModeName(tracks[i].track->mode) +
                " start " + std::to_string(tracks[i].index01) + " length " +
                std::to_string(next - tracks[i].index01) + "\n";
    }
    return text + "leadout " + std::to_string(leadOut) + "\ncapacity " + std::to_string(leadOut) +
           "\n";
}

// Every sector the disc presents, raw and as user data, against the description; addresses
// between sessions are refused.
void ExpectSectors(VDImageDevice& device, const tw::DiscDescription& disc) {
    const auto& table = device.GetTrackTable();
    Bytes raw(kRaw);
    Bytes user(kRaw);
    for (std::int32_t lba = 0; lba < table.LeadOut(); ++lba) {
        SCOPED_TRACE(lba);
        tw::TrackLayout track;
        try {
            track = disc.TrackAt(lba);
        } catch (const std::out_of_range&) {
            EXPECT_FALSE(device.ReadCD(lba, 1, 0xF8, 0, ByteBuffer(raw.data(), kRaw)));
            continue;
        }
        if (lba < FirstPresented(track)) {
            continue; // a pregap that no file holds
        }
        ASSERT_TRUE(device.ReadCD(lba, 1, 0xF8, 0, ByteBuffer(raw.data(), kRaw)));
        const tw::RawSector expected = tw::BuildRawSector(disc, track, lba);
        ASSERT_EQ(std::memcmp(raw.data(), expected.data(), kRaw), 0);
        const Bytes data = tw::UserData(disc, lba);
        ASSERT_TRUE(device.ReadCD(lba, 1, 0x10, 0, ByteBuffer(user.data(), kRaw)));
        ASSERT_EQ(std::memcmp(user.data(), data.data(), data.size()), 0);
        if (track.track->mode != tw::TrackMode::Audio) {
            ASSERT_TRUE(device.Read10(lba, 1, ByteBuffer(user.data(), kUser)));
            ASSERT_EQ(std::memcmp(user.data(), data.data(), kUser), 0);
        }
    }
}

using Writer = std::function<tw::WrittenImage(const tw::DiscDescription&, const fs::path&)>;

struct FormatCase {
    const char* name;
    tw::DiscDescription disc;
    const char* file;
    Writer write;
};

const Writer kPlain = [](const auto& d, const auto& p) { return tw::WritePlainImage(d, p); };
const Writer kCcd = [](const auto& d, const auto& p) { return tw::WriteCcdImage(d, p); };
const Writer kCcdPerSession = [](const auto& d, const auto& p) {
    return tw::WriteCcdImage(d, p, {tw::CcdIndexValues::FromSessionStart, false});
};
const Writer kCue = [](const auto& d, const auto& p) { return tw::WriteCueImage(d, p); };
const Writer kGi = [](const auto& d, const auto& p) { return tw::WriteGiImage(d, p); };
const Writer kPdi = [](const auto& d, const auto& p) { return tw::WritePdiImage(d, p); };
const Writer kPdiScrambled = [](const auto& d, const auto& p) {
    return tw::WritePdiImage(d, p, {true});
};
const Writer kB5i = [](const auto& d, const auto& p) { return tw::WriteB5iImage(d, p); };

std::vector<FormatCase> FormatCases() {
    using tw::AudioTrack;
    using tw::Mode1Track;
    using tw::Mode2Form1Track;
    using tw::SingleSession;
    std::vector<tw::TrackDescription> twelve = {Mode1Track(30)};
    twelve.resize(12, AudioTrack(20));
    tw::DiscDescription pregapInFile = Sessions({{{Mode1Track(40).WithPregap(150), AudioTrack(30)}},
                                                 {{Mode2Form1Track(30).WithPregap(150, false)}},
                                                 {{Mode1Track(20).WithPregap(150)}}});
    pregapInFile.firstTrackStart = 150;
    return {
        {"dmg raw", SingleSession({Mode1Track(40)}), "a.dmg", kPlain},
        {"dmg user data", SingleSession({Mode1Track(40, 2048)}), "a.DMG", kPlain},
        {"bare img raw form 1", SingleSession({Mode2Form1Track(40)}), "a.img", kPlain},
        {"bare img user data", SingleSession({Mode1Track(40, 2048)}), "a.img", kPlain},
        {"ccd data and audio",
         SingleSession({Mode1Track(300), AudioTrack(200).WithPregap(150), AudioTrack(100)}),
         "c.img", kCcd},
        {"ccd form 1 and audio",
         SingleSession({Mode2Form1Track(50), AudioTrack(40).WithPregap(20)}), "c.img", kCcd},
        {"ccd twelve tracks", SingleSession(twelve), "c.img", kCcd},
        {"ccd two sessions",
         Sessions({{{Mode1Track(100), AudioTrack(60).WithPregap(30)}},
                   {{Mode1Track(80).WithPregap(150)}}}),
         "c.img", kCcd},
        {"ccd two sessions, indexes per session, entries last",
         Sessions({{{AudioTrack(50), Mode1Track(60).WithPregap(10)}}, {{Mode1Track(40)}}}), "c.img",
         kCcdPerSession},
        {"ccd three sessions, pregaps in and out of the file", pregapInFile, "c.img", kCcd},
        {"img with cue",
         SingleSession({Mode1Track(100), AudioTrack(50).WithPregap(20), Mode1Track(30, 2048)}),
         "u.img", kCue},
        {"gi", SingleSession({Mode1Track(40, 2048)}), "a.gi", kGi},
        {"pdi iso 9660", IsoMarked(SingleSession({Mode1Track(40, 2048)})), "a.pdi", kPdi},
        {"pdi udf",
         [] {
             tw::DiscDescription disc = SingleSession({Mode1Track(40, 2048)});
             disc.volume = tw::VolumeMark::Udf;
             return disc;
         }(),
         "a.pdi", kPdi},
        {"pdi raw", SingleSession({Mode1Track(40)}), "a.pdi", kPdi},
        {"pdi scrambled 2368", SingleSession({Mode1Track(40, 2368)}), "a.pdi", kPdiScrambled},
        {"pdi scrambled 2448", SingleSession({Mode1Track(40, 2448)}), "a.pdi", kPdiScrambled},
        {"b5i user data", IsoMarked(SingleSession({Mode1Track(40, 2048)})), "a.b5i", kB5i},
        {"b6i user data", IsoMarked(SingleSession({Mode1Track(40, 2048)})), "a.b6i", kB5i},
        {"b5i raw with blank pregap", BlankPregaps(SingleSession({Mode1Track(40).WithPregap(150)})),
         "a.b5i", kB5i},
        {"b6i raw without pregap", SingleSession({Mode1Track(40)}), "a.b6i", kB5i},
        {"b5i raw with sub-channel",
         BlankPregaps(SingleSession({Mode1Track(40, 2448).WithPregap(150)})), "a.b5i", kB5i},
    };
}

TEST(ImageFormats, EveryFormatPresentsTheWritersTracksAndSectors) {
    for (const FormatCase& c : FormatCases()) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const tw::WrittenImage image = c.write(c.disc, dir / c.file);
        VDImageDevice device(Path(image.image), false);
        EXPECT_EQ(device.GetMediumType(), DrvLib::MediumCode::CdR);

        const auto layout = c.disc.Tracks();
        const auto& table = device.GetTrackTable();
        ASSERT_EQ(table.tracks.size(), layout.size());
        ASSERT_EQ(table.sessions.size(), c.disc.sessions.size());
        for (std::size_t i = 0; i < layout.size(); ++i) {
            SCOPED_TRACE(i + 1);
            const DrvLib::ImageTrackEntry& track = table.tracks[i];
            EXPECT_EQ(track.session, layout[i].session);
            EXPECT_EQ(track.start, layout[i].index01);
            EXPECT_EQ(track.FirstLba(), FirstPresented(layout[i]));
            EXPECT_EQ(track.EndLba(), layout[i].end);
            EXPECT_EQ(track.IsAudio(), layout[i].track->mode == tw::TrackMode::Audio);
        }
        ExpectSectors(device, c.disc);
        EXPECT_EQ(Devdump("table " + Quote(image.image), dir), ExpectedTable(c.disc));
    }
}

// The user data devdump reads of the first track, against ccd2iso and iat converting the same
// files.
TEST(ImageFormats, DataTrackAgreesWithIndependentConverters) {
    const bool haveCcd2iso = testsupport::HaveTool("ccd2iso");
    const bool haveIat = testsupport::HaveTool("iat");
    if (!haveCcd2iso && !haveIat) {
        GTEST_SKIP() << "neither ccd2iso nor iat is installed";
    }
    struct ToolCase {
        const char* name;
        tw::DiscDescription disc;
        const char* file;
        Writer write;
        bool ccd2iso;
    };
    using tw::Mode1Track;
    using tw::SingleSession;
    const ToolCase cases[] = {
        {"ccd mode 1", IsoMarked(SingleSession({Mode1Track(300)})), "c.img", kCcd, true},
        {"ccd form 1", IsoMarked(SingleSession({tw::Mode2Form1Track(300)})), "c.img", kCcd, true},
        {"ccd data and audio", IsoMarked(SingleSession({Mode1Track(300), tw::AudioTrack(100)})),
         "c.img", kCcd, false},
        {"img with cue",
         IsoMarked(SingleSession({Mode1Track(300), tw::AudioTrack(100).WithPregap(150)})), "u.img",
         kCue, false},
        {"bare img", IsoMarked(SingleSession({Mode1Track(300)})), "a.img", kPlain, false},
        {"dmg", IsoMarked(SingleSession({Mode1Track(300, 2048)})), "a.dmg", kPlain, false},
        {"gi", IsoMarked(SingleSession({Mode1Track(300, 2048)})), "a.gi", kGi, false},
        {"pdi 2048", IsoMarked(SingleSession({Mode1Track(300, 2048)})), "a.pdi", kPdi, false},
        {"pdi 2352", IsoMarked(SingleSession({Mode1Track(300)})), "a.pdi", kPdi, false},
        {"b6i 2048", IsoMarked(SingleSession({Mode1Track(300, 2048)})), "a.b6i", kB5i, false},
        {"b5i 2352 pregap",
         BlankPregaps(IsoMarked(SingleSession({Mode1Track(300).WithPregap(150)}))), "a.b5i", kB5i,
         false},
        {"b5i 2448 pregap",
         BlankPregaps(IsoMarked(SingleSession({Mode1Track(300, 2448).WithPregap(150)}))), "a.b5i",
         kB5i, false},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const tw::WrittenImage image = c.write(c.disc, dir / c.file);
        const tw::TrackLayout first = c.disc.Tracks().front();
        const std::string ours =
            Devdump("read " + Quote(image.image) + " " + std::to_string(first.index01) + " " +
                        std::to_string(first.end - first.index01) + " --user",
                    dir);
        const Bytes expected = TrackUserData(c.disc, 1);
        ASSERT_EQ(Bytes(ours.begin(), ours.end()), expected);
        const fs::path iso = dir / "out.iso";
        if (c.ccd2iso && haveCcd2iso) {
            ASSERT_EQ(testsupport::Run("ccd2iso " + Quote(image.image) + " " + Quote(iso) +
                                       " >/dev/null 2>&1"),
                      0);
            EXPECT_EQ(testsupport::ReadAll(iso), expected);
        }
        if (haveIat) {
            fs::remove(iso);
            ASSERT_EQ(testsupport::Run("iat " + Quote(image.image) + " " + Quote(iso) +
                                       " >/dev/null 2>&1"),
                      0);
            // iat converts every sector from the volume's track on, audio included.
            const Bytes converted = testsupport::ReadAll(iso);
            ASSERT_GE(converted.size(), expected.size());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), converted.begin()));
        }
    }
}

// Damaged files give the readers' refusals; the ones still accepted read to their end.
TEST(ImageFormats, DamagedImages) {
    using tw::ImageDamage;
    using tw::Mode1Track;
    using tw::SingleSession;
    const tw::DiscDescription mixed =
        SingleSession({Mode1Track(30), tw::AudioTrack(20).WithPregap(5)});
    const tw::DiscDescription user = IsoMarked(SingleSession({Mode1Track(30, 2048)}));
    const tw::DiscDescription raw = SingleSession({Mode1Track(30)});
    const tw::DiscDescription pregap =
        BlankPregaps(SingleSession({Mode1Track(30).WithPregap(150)}));
    const tw::DiscDescription sub =
        BlankPregaps(SingleSession({Mode1Track(30, 2448).WithPregap(150)}));
    const tw::DiscDescription scrambled = SingleSession({Mode1Track(30, 2448)});
    const struct {
        const char* name;
        const tw::DiscDescription& disc;
        const char* file;
        Writer write;
        ImageDamage damage;
        int code;
        std::int32_t capacity;
    } cases[] = {
        {"ccd control cut short", mixed, "c.img", kCcd, ImageDamage::TruncatedHeader, 15, 0},
        {"ccd data cut short", mixed, "c.img", kCcd, ImageDamage::TruncatedData, 15, 0},
        {"ccd lead-out past the data", mixed, "c.img", kCcd, ImageDamage::LengthPastEnd, 15, 0},
        {"ccd version 2", mixed, "c.img", kCcd, ImageDamage::WrongSignature, 15, 0},
        // An unknown mode is probed; a first sector without a mode keeps the stored size.
        {"ccd unknown mode", mixed, "c.img", kCcd, ImageDamage::ZeroSectorSize, 0, 55},
        {"img cue cut inside a time", mixed, "u.img", kCue, ImageDamage::TruncatedHeader, 160, 0},
        {"img cue past the file", mixed, "u.img", kCue, ImageDamage::LengthPastEnd, 15, 0},
        {"img cue data cut short", mixed, "u.img", kCue, ImageDamage::TruncatedData, 0, 54},
        {"gi header cut short", user, "a.gi", kGi, ImageDamage::TruncatedHeader, 15, 0},
        {"gi wrong signature", user, "a.gi", kGi, ImageDamage::WrongSignature, 15, 0},
        {"gi data cut short", user, "a.gi", kGi, ImageDamage::TruncatedData, 0, 29},
        {"pdi header cut short", user, "a.pdi", kPdi, ImageDamage::TruncatedHeader, 15, 0},
        {"pdi wrong magic", raw, "a.pdi", kPdi, ImageDamage::WrongSignature, 15, 0},
        {"pdi data cut short", raw, "a.pdi", kPdi, ImageDamage::TruncatedData, 0, 29},
        {"pdi scrambled cut short", scrambled, "a.pdi", kPdiScrambled, ImageDamage::TruncatedData,
         0, 29},
        {"b5i plain header cut short", user, "a.b5i", kB5i, ImageDamage::TruncatedHeader, 15, 0},
        {"b5i plain wrong volume", user, "a.b5i", kB5i, ImageDamage::WrongSignature, 15, 0},
        {"b5i raw header cut short", pregap, "a.b5i", kB5i, ImageDamage::TruncatedHeader, 15, 0},
        {"b5i raw wrong sync", pregap, "a.b5i", kB5i, ImageDamage::WrongSignature, 15, 0},
        {"b5i raw data cut short", pregap, "a.b5i", kB5i, ImageDamage::TruncatedData, 0, 29},
        {"b5i sub-channel wrong p", sub, "a.b5i", kB5i, ImageDamage::WrongSignature, 15, 0},
        {"b5i sub-channel cut short", sub, "a.b5i", kB5i, ImageDamage::TruncatedData, 0, 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const tw::WrittenImage image = c.write(c.disc, dir / c.file);
        tw::ApplyDamage(image, c.damage);
        ASSERT_EQ(OpenCode(image.image), c.code);
        if (c.code != 0) {
            continue;
        }
        VDImageDevice device(Path(image.image), false);
        std::uint32_t last = 0;
        ASSERT_TRUE(device.ReadCapacity(&last, nullptr));
        ASSERT_EQ(static_cast<std::int32_t>(last) + 1, c.capacity);
        std::vector<std::uint8_t> all(static_cast<std::size_t>(c.capacity) * kRaw);
        const ByteBuffer buffer(all.data(), static_cast<std::uint32_t>(all.size()));
        EXPECT_TRUE(device.ReadCD(0, static_cast<std::uint32_t>(c.capacity), 0xF8, 0, buffer));
        EXPECT_TRUE(device.ReadCD(0, static_cast<std::uint32_t>(c.capacity), 0x10, 0, buffer));
    }
}

// Control files that cannot describe the disc they sit beside.
TEST(ImageFormats, CcdControlFilesThatDoNotDescribeADiscAreRefused) {
    const tw::DiscDescription disc =
        Sessions({{{tw::Mode1Track(30), tw::AudioTrack(20)}}, {{tw::Mode1Track(25)}}});
    const auto entry = [](tw::CcdControl& control, int point) -> tw::CcdEntry& {
        for (tw::CcdEntry& e : control.entries) {
            if (e.point == point) {
                return e;
            }
        }
        throw std::logic_error("no such point");
    };
    const struct {
        const char* name;
        std::function<void(tw::CcdControl&)> edit;
    } cases[] = {
        {"no sessions", [](tw::CcdControl& c) { c.sessions = 0; }},
        {"100 sessions", [](tw::CcdControl& c) { c.sessions = 100; }},
        {"more sessions than entries", [](tw::CcdControl& c) { c.sessions = 3; }},
        {"fewer sessions than entries", [](tw::CcdControl& c) { c.sessions = 1; }},
        {"no track sections", [](tw::CcdControl& c) { c.tracks.clear(); }},
        {"a track without an entry", [&](tw::CcdControl& c) { entry(c, 2).point = 0x12; }},
        {"a track entry in the wrong session", [&](tw::CcdControl& c) { entry(c, 2).session = 2; }},
        {"a track before the one it follows", [&](tw::CcdControl& c) { entry(c, 2).plba = -10; }},
        {"a track of no sectors", [&](tw::CcdControl& c) { entry(c, 2).plba = 0; }},
        {"a pregap after its track", [](tw::CcdControl& c) { c.tracks[1].index0 = 40; }},
        {"a lead-out before its track", [&](tw::CcdControl& c) { entry(c, 0xA2).plba = 20; }},
        {"a track past its lead-out", [&](tw::CcdControl& c) { entry(c, 3).plba = 2147483647; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        tw::CcdControl control = tw::MakeCcdControl(disc);
        c.edit(control);
        const tw::WrittenImage image = tw::WriteCcdImage(disc, dir / "c.img", control);
        EXPECT_EQ(OpenCode(image.image), 15);
    }
    // Values that are not numbers.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"INDEX 1=0", "INDEX 1=x"},
             {"Sessions=2", "Sessions=2 sessions"},
             {"PLBA=50\r\n", "PLBA=4000000000\r\n"},
             {"PLBA=50\r\n", "PLBA=12345678901\r\n"},
         }) {
        SCOPED_TRACE(to);
        testsupport::TempDir dir;
        const tw::WrittenImage image = tw::WriteCcdImage(disc, dir / "c.img");
        tw::ReplaceInFile(image.control, from, to);
        EXPECT_EQ(OpenCode(image.image), 15);
    }
}

// The companion beside an IMG decides: the control file before a sheet, found ignoring case;
// without the image the control file opens nothing.
TEST(ImageFormats, ImgCompanions) {
    const tw::DiscDescription disc = tw::SingleSession({tw::Mode1Track(30), tw::AudioTrack(20)});
    testsupport::TempDir dir;
    const tw::WrittenImage image = tw::WriteCcdImage(disc, dir / "c.img");
    std::ofstream(dir / "c.cue") << tw::CueSheetText(tw::SingleSession({tw::Mode1Track(50)}),
                                                     "c.img");
    fs::rename(image.control, dir / "C.CCD");
    {
        VDImageDevice device(Path(image.image), false);
        EXPECT_EQ(device.GetTrackTable().tracks.size(), 2u);
    }
    fs::remove(dir / "C.CCD");
    {
        VDImageDevice device(Path(image.image), false);
        EXPECT_EQ(device.GetTrackTable().tracks.size(), 1u);
    }
    fs::remove(dir / "c.cue");
    {
        VDImageDevice device(Path(image.image), false);
        ASSERT_EQ(device.GetTrackTable().tracks.size(), 1u);
        EXPECT_TRUE(device.GetTrackTable().tracks[0].probe);
        EXPECT_EQ(device.GetTrackTable().tracks[0].length, 50);
    }
    tw::WriteCcdImage(disc, dir / "d.img");
    fs::remove(dir / "d.img");
    EXPECT_EQ(OpenCode(dir / "d.img"), 16);
}

// Signatures the GI and PDI readers refuse: the other GI kinds, a plain ISO 9660 volume named
// PDI, and PDI data of no form the reader knows.
TEST(ImageFormats, OtherSignaturesAreRefused) {
    const tw::DiscDescription user = tw::SingleSession({tw::Mode1Track(40, 2048)});
    testsupport::TempDir dir;
    EXPECT_EQ(OpenCode(tw::WriteGiImage(user, dir / "a.gi", tw::GiSignature::Kind90).image), 15);
    EXPECT_EQ(OpenCode(tw::WriteGiImage(user, dir / "b.gi", tw::GiSignature::KindBA).image), 15);
    EXPECT_EQ(OpenCode(tw::WritePdiImage(user, dir / "a.pdi").image), 15);
    const tw::WrittenImage plain = tw::WritePdiImage(IsoMarked(user), dir / "b.pdi");
    ASSERT_EQ(OpenCode(plain.image), 0);
    tw::PatchFile(plain.image, 0x8000, {0x01, 'C', 'D', '0', '0', '1', 0x01, 0x00});
    EXPECT_EQ(OpenCode(plain.image), 15);
}

} // namespace
