// Medium operations and medium information from crafted drive answers: counts, capacities
// per medium, overwritable media with and without a file system, the next writable address,
// write parameters per medium, formatting, odd answer lengths, Q sub-channel scans and failures.
#include "FakePhysicalDevice.h"
#include "api/CallEnums.h"
#include "api/CallRecordText.h"
#include "api/CallRecords.h"
#include "drives/FileSystemDetection.h"
#include "drives/MediumFormatter.h"
#include "drives/MediumInfo.h"
#include "drives/MediumOperations.h"
#include "drives/TrackIndexScan.h"
#include "foundation/EErrorCode.h"
#include "foundation/KException.h"
#include "foundation/KLogger.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace DrvLib;
using fake::Bytes;
using fake::Command;
using fake::Device;
using fake::Put16;
using fake::Put32;
using fake::Reply;

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// READ DISC INFORMATION as a drive sends it; length counts the bytes after the field.
Bytes DiscInfo(std::uint8_t status, std::uint8_t lastState, std::uint16_t sessions,
               std::uint16_t lastTrack, bool erasable = false, std::uint32_t leadIn = kNone,
               std::uint32_t leadOut = kNone, std::uint16_t length = 32) {
    Bytes b(34, 0);
    Put16(b, 0, length);
    b[2] = static_cast<std::uint8_t>((erasable ? 0x10 : 0) | lastState << 2 | status);
    b[3] = 1;
    b[4] = static_cast<std::uint8_t>(sessions);
    b[9] = static_cast<std::uint8_t>(sessions >> 8);
    b[5] = b[10] = 0;
    b[6] = static_cast<std::uint8_t>(lastTrack);
    b[11] = static_cast<std::uint8_t>(lastTrack >> 8);
    Put32(b, 16, leadIn);
    Put32(b, 20, leadOut);
    return b;
}

struct TrackFields {
    std::uint16_t number = 1;
    std::uint16_t session = 1;
    std::uint8_t mode = 4;
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    std::optional<std::uint32_t> nwa = std::nullopt;
    std::uint32_t free = 0;
    std::optional<std::uint32_t> lra = std::nullopt;
};

Bytes TrackInfo(const TrackFields& t, std::uint16_t length = 46) {
    Bytes b(48, 0);
    Put16(b, 0, length);
    b[2] = static_cast<std::uint8_t>(t.number);
    b[32] = static_cast<std::uint8_t>(t.number >> 8);
    b[3] = static_cast<std::uint8_t>(t.session);
    b[33] = static_cast<std::uint8_t>(t.session >> 8);
    b[5] = t.mode;
    b[7] = static_cast<std::uint8_t>((t.nwa ? 1 : 0) | (t.lra ? 2 : 0));
    Put32(b, 8, t.start);
    Put32(b, 12, t.nwa.value_or(0));
    Put32(b, 16, t.free);
    Put32(b, 24, t.size);
    Put32(b, 28, t.lra.value_or(0));
    return b;
}

// A TOC of format 0 from (control, track, address) entries, the lead-out among them.
Bytes Toc(std::vector<std::tuple<std::uint8_t, std::uint8_t, std::uint32_t>> entries) {
    Bytes b(4, 0);
    for (const auto& [control, track, lba] : entries) {
        Bytes e(8, 0);
        e[1] = static_cast<std::uint8_t>(0x10 | control);
        e[2] = track;
        Put32(e, 4, lba);
        b.insert(b.end(), e.begin(), e.end());
    }
    Put16(b, 0, static_cast<std::uint32_t>(b.size() - 2));
    b[2] = 1;
    b[3] = static_cast<std::uint8_t>(entries.size() - 1);
    return b;
}

Bytes Atip(std::uint8_t m, std::uint8_t s, std::uint8_t f) {
    Bytes b(28, 0);
    Put16(b, 0, 26);
    b[12] = m;
    b[13] = s;
    b[14] = f;
    return b;
}

Bytes FormatCapacity(std::uint32_t blocks) {
    Bytes b(12, 0);
    b[3] = 8;
    Put32(b, 4, blocks);
    b[8] = 0x02;  // formatted
    b[10] = 0x08; // 2048-byte blocks
    return b;
}

// A drive answering from its fields; a field left empty is refused with an invalid field.
struct CraftedDrive {
    std::uint16_t profile = 0x0009;
    Bytes discInfo;
    std::map<std::uint32_t, Bytes> tracks;   // READ TRACK INFORMATION by track number
    std::map<std::uint32_t, Bytes> sessions; // by session number
    Bytes toc, sessionToc, atip, subChannel, formatCapacity;
    std::optional<std::uint32_t> lastLba;
    std::map<std::uint32_t, Bytes> sectors; // READ (10); others read as zeros
    std::optional<SenseCode> readFailure;   // every READ (10) fails so
    int notReadyDiscInfo = 0; // READ DISC INFORMATION answers not ready this often first
    bool ready = true;
    bool formatFails = false;
    Bytes writePage = DefaultWritePage();
    std::vector<Bytes> selected; // MODE SELECT parameter lists
    // The formatted Q of a sector; none: logical block address out of range.
    std::function<std::optional<Bytes>(std::int32_t)> q;

    static Bytes DefaultWritePage() {
        Bytes b(8 + 56, 0);
        Put16(b, 0, static_cast<std::uint32_t>(b.size() - 2));
        b[8] = 0x05;
        b[9] = 54;
        return b;
    }

    static Reply Answer(const Bytes& data) {
        return data.empty() ? Reply::Fail(fake::kInvalidField) : Reply::Good(data);
    }

    Reply Handle(const Command& c) {
        switch (c.Opcode()) {
            case 0x00:
                return ready ? Reply::Good() : Reply::Fail(fake::kNotReady);
            case 0x46: {
                Bytes b(12, 0);
                Put32(b, 0, 8);
                Put16(b, 6, profile);
                return Reply::Good(b);
            }
            case 0x51:
                if (notReadyDiscInfo > 0) {
                    --notReadyDiscInfo;
                    return Reply::Fail({0x02, 0x04, 0x04});
                }
                return Answer(discInfo);
            case 0x52: {
                const std::uint32_t value = static_cast<std::uint32_t>(c.cdb[2]) << 24 |
                                            c.cdb[3] << 16 | c.cdb[4] << 8 | c.cdb[5];
                const auto& map = (c.cdb[1] & 3) == 2 ? sessions : tracks;
                const auto found = map.find(value);
                return found == map.end() ? Reply::Fail(fake::kInvalidField)
                                          : Reply::Good(found->second);
            }
            case 0x43: {
                const std::uint8_t format = c.cdb[2] & 0x0F;
                return Answer(format == 0   ? toc
                              : format == 1 ? sessionToc
                              : format == 4 ? atip
                                            : Bytes());
            }
            case 0x42:
                return Answer(subChannel);
            case 0x23:
                return Answer(formatCapacity);
            case 0x25: {
                if (!lastLba) {
                    return Reply::Fail(fake::kInvalidField);
                }
                Bytes b(8, 0);
                Put32(b, 0, *lastLba);
                Put32(b, 4, 2048);
                return Reply::Good(b);
            }
            case 0x28: {
                if (readFailure) {
                    return Reply::Fail(*readFailure);
                }
                const std::uint32_t lba = static_cast<std::uint32_t>(c.cdb[2]) << 24 |
                                          c.cdb[3] << 16 | c.cdb[4] << 8 | c.cdb[5];
                const auto found = sectors.find(lba);
                return Reply::Good(found == sectors.end() ? Bytes(2048, 0) : found->second);
            }
            case 0xBE: {
                EXPECT_EQ(c.cdb[9], 0) << "no main channel with the Q";
                EXPECT_EQ(c.cdb[10], 2) << "formatted Q";
                const auto lba =
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(c.cdb[2]) << 24 |
                                              c.cdb[3] << 16 | c.cdb[4] << 8 | c.cdb[5]);
                const std::optional<Bytes> found = q ? q(lba) : std::nullopt;
                if (!q) {
                    return Reply::Fail(fake::kInvalidField);
                }
                return found ? Reply::Good(*found) : Reply::Fail({0x05, 0x21, 0x00});
            }
            case 0x5A:
                return (c.cdb[2] & 0x3F) == 0x05 ? Reply::Good(writePage)
                                                 : Reply::Fail(fake::kInvalidField);
            case 0x55:
                selected.push_back(c.sent);
                return Reply::Good();
            case 0x04:
                return formatFails ? Reply::Fail({0x03, 0x31, 0x00}) : Reply::Good();
            default:
                return Reply::Good();
        }
    }
};

struct Rig {
    CraftedDrive drive;
    Device device;

    Rig() {
        device.handler = [this](const Command& c) { return drive.Handle(c); };
    }
};

// --- Counts and track reads ----------------------------------------------------------------

TEST(MediumOperations, SessionAndTrackCounts) {
    struct Case {
        const char* name;
        Bytes discInfo;
        std::uint16_t sessions, tracks;
    } const cases[] = {
        {"blank", DiscInfo(0, 0, 1, 1), 0, 0},
        {"complete", DiscInfo(2, 3, 2, 3), 2, 3},
        {"appendable, last session empty", DiscInfo(1, 0, 2, 4), 1, 3},
        {"appendable, last session incomplete", DiscInfo(1, 1, 1, 2), 1, 2},
        {"the length ends before the counts", DiscInfo(2, 3, 2, 3, false, kNone, kNone, 2), 0, 0},
        {"refused", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.drive.discInfo = c.discInfo;
        EXPECT_EQ(CountSessions(rig.device), c.sessions);
        EXPECT_EQ(CountTracks(rig.device), c.tracks);
    }
}

TEST(MediumOperations, ADriveWithoutTrackInformationAnswersFromTheToc) {
    Rig rig;
    rig.drive.discInfo = DiscInfo(2, 3, 1, 3);
    rig.drive.toc = Toc({{4, 1, 0}, {0, 2, 1000}, {0, 3, 1500}, {0, 0xAA, 2200}});
    tagTrackInformation track{};
    SetDefaultTrackInformation(track);
    ASSERT_EQ(QueryTrackInformation(rig.device, 2, track, kTrackBasics), 0);
    EXPECT_EQ(+track.TrackNumber, 2);
    EXPECT_EQ(+track.SessionNumber, 2) << "the TOC tells no sessions";
    EXPECT_EQ(+track.StartLBA, 1000);
    EXPECT_EQ(+track.Size, 500);
    EXPECT_EQ(+track.TrackFormat, 255);
    ASSERT_EQ(QueryTrackInformation(rig.device, 3, track, kTrackBasics), 0);
    EXPECT_EQ(+track.Size, 700);

    // A TOC whose length leaves out the lead-out gives no end for the last track.
    Bytes cut = rig.drive.toc;
    Put16(cut, 0, 2 + 3 * 8);
    rig.drive.toc = cut;
    TrackInformationBlock info{};
    EXPECT_TRUE(TrackInfoFromTOC(rig.device, 2, info));
    EXPECT_FALSE(TrackInfoFromTOC(rig.device, 3, info));
    EXPECT_NE(QueryTrackInformation(rig.device, 3, track), 0);
    EXPECT_EQ(QueryTrackInformation(rig.device, 5, track), 2);
    EXPECT_EQ(QueryTrackInformation(rig.device, 0, track), 2);
}

TEST(MediumOperations, SessionInformationSumsTheTracksOfTheSession) {
    Rig rig;
    rig.drive.discInfo = DiscInfo(2, 3, 2, 4);
    rig.drive.tracks[1] = TrackInfo({.number = 1, .session = 1, .start = 0, .size = 1000});
    rig.drive.tracks[2] = TrackInfo({.number = 2, .session = 1, .start = 1000, .size = 300});
    rig.drive.tracks[3] = TrackInfo({.number = 3, .session = 2, .start = 12700, .size = 400});
    rig.drive.tracks[4] = TrackInfo({.number = 4, .session = 2, .start = 13100, .size = 50});
    tagSessionInformation session{};
    SetDefaultSessionInformation(session);
    ASSERT_EQ(QuerySessionInformation(rig.device, 2, session), 0);
    EXPECT_EQ(+session.StartLBA, 12700);
    EXPECT_EQ(+session.SessionSize, 450);
    EXPECT_EQ(+session.FirstTrack, 3);
    EXPECT_EQ(+session.LastTrack, 4);
    EXPECT_EQ(+session.LastSession, 1);
    ASSERT_EQ(QuerySessionInformation(rig.device, 1, session), 0);
    EXPECT_EQ(+session.SessionSize, 1300);
    EXPECT_EQ(+session.LastTrack, 2);

    SetDefaultSessionInformation(session);
    EXPECT_EQ(QuerySessionInformation(rig.device, 3, session), 4);
    EXPECT_EQ(+session.LastSession, 0);
    EXPECT_EQ(+session.SessionSize, 0);
    EXPECT_EQ(+session.FirstTrack, -1) << "not set without a track";
    EXPECT_EQ(QuerySessionInformation(rig.device, 0, session), 2);
    EXPECT_EQ(QuerySessionInformation(rig.device, 4, session), 2);
}

TEST(MediumOperations, BusyAndDiscNotEmpty) {
    Rig rig;
    rig.device.handler = [](const Command&) { return Reply::Fail(fake::kNotReady, 0x02); };
    rig.device.TestUnitReady(5000);
    EXPECT_FALSE(IsDeviceBusy(rig.device)) << "CHECK CONDITION";
    rig.device.handler = [](const Command&) { return Reply::Fail({}, 0x08); };
    rig.device.TestUnitReady(5000);
    EXPECT_TRUE(IsDeviceBusy(rig.device));

    Rig disc;
    bool notEmpty = false;
    EXPECT_EQ(QueryDiscNotEmpty(disc.device, nullptr), 4);
    EXPECT_EQ(QueryDiscNotEmpty(disc.device, &notEmpty), SenseToErrorCode(fake::kInvalidField));
    disc.drive.discInfo = DiscInfo(1, 0, 2, 2);
    EXPECT_EQ(QueryDiscNotEmpty(disc.device, &notEmpty), 0);
    EXPECT_TRUE(notEmpty);
}

// --- Capacity, used and free blocks --------------------------------------------------------

TEST(MediumOperations, CapacityPerMedium) {
    struct Case {
        const char* name;
        std::function<void(CraftedDrive&)> setUp;
        std::uint32_t capacity;
    } const cases[] = {
        {"CD-R: the ATIP's last possible lead-out",
         [](CraftedDrive& d) { d.atip = Atip(79, 59, 74); }, 79 * 4500 + 59 * 75 + 74 - 150},
        {"CD-R: a small ATIP, READ CAPACITY larger",
         [](CraftedDrive& d) {
             d.atip = Atip(0, 10, 0);
             d.lastLba = 999;
         },
         1000},
        {"CD-R: a small ATIP, then the last track's information",
         [](CraftedDrive& d) {
             d.atip = Atip(0, 10, 0);
             d.lastLba = 999;
             d.discInfo = DiscInfo(1, 1, 1, 2);
             d.tracks[2] =
                 TrackInfo({.number = 2, .start = 1200, .size = 500, .nwa = 1300, .free = 400});
         },
         1700},
        {"CD without ATIP: the session after the last one",
         [](CraftedDrive& d) {
             d.discInfo = DiscInfo(1, 0, 2, 2);
             d.formatCapacity = FormatCapacity(0xFFFD0001u);
             d.sessions[2] = TrackInfo({.number = 2, .session = 2, .start = 11400, .free = 300000});
         },
         311400},
        {"CD without ATIP and format capacities: the last session",
         [](CraftedDrive& d) {
             d.discInfo = DiscInfo(1, 0, 2, 2);
             d.sessions[1] = TrackInfo({.start = 0, .free = 5000});
         },
         5000},
        {"DVD+R appendable: free blocks after the next writable address",
         [](CraftedDrive& d) {
             d.profile = 0x001B;
             d.discInfo = DiscInfo(1, 1, 1, 1);
             d.tracks[1] = TrackInfo({.start = 0, .size = 2295104, .nwa = 1000, .free = 2294104});
         },
         2295104},
        {"DVD-ROM: the last recorded address",
         [](CraftedDrive& d) {
             d.profile = 0x0010;
             d.discInfo = DiscInfo(2, 3, 1, 1);
             d.tracks[1] = TrackInfo({.start = 0, .size = 5000, .lra = 4000});
         },
         4001},
        {"DVD-ROM: start and size",
         [](CraftedDrive& d) {
             d.profile = 0x0010;
             d.discInfo = DiscInfo(2, 3, 1, 1);
             d.tracks[1] = TrackInfo({.start = 100, .size = 5000});
         },
         5100},
        {"DVD+RW: the formatted capacity",
         [](CraftedDrive& d) {
             d.profile = 0x001A;
             d.discInfo = DiscInfo(2, 3, 1, 1);
             d.tracks[1] = TrackInfo({.start = 0, .size = 2000000});
             d.formatCapacity = FormatCapacity(2295104);
         },
         2295104},
        {"BD-RE: the track size",
         [](CraftedDrive& d) {
             d.profile = 0x0043;
             d.discInfo = DiscInfo(2, 3, 1, 1);
             d.tracks[1] = TrackInfo({.start = 0, .size = 11826176});
             d.formatCapacity = FormatCapacity(12219392);
         },
         11826176},
        {"sums a drive reports stay in range",
         [](CraftedDrive& d) {
             d.profile = 0x001B;
             d.discInfo = DiscInfo(1, 1, 1, 1);
             d.tracks[1] = TrackInfo({.nwa = 0xFFFFFF00u, .free = 0xFFFFFF00u});
         },
         0xFFFFFFFFu},
        {"nothing answers", [](CraftedDrive&) {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.setUp(rig.drive);
        EXPECT_EQ(GetMediumCapacity(rig.device), c.capacity);
    }
}

// A formatted DVD+RW of 2295104 blocks, with or without a file system on it.
void FormattedDvdPlusRw(CraftedDrive& drive) {
    drive.profile = 0x001A;
    drive.discInfo = DiscInfo(2, 3, 1, 1);
    drive.tracks[1] = TrackInfo({.start = 0, .size = 2295104});
    drive.sessions[1] = drive.tracks[1];
    drive.formatCapacity = FormatCapacity(2295104);
}

Bytes IsoDescriptor(std::uint8_t type, std::uint32_t volumeBlocks) {
    Bytes s(2048, 0);
    s[0] = type;
    std::memcpy(s.data() + 1, "CD001", 5);
    s[6] = 1;
    for (int i = 0; i < 4; ++i) {
        s[80 + i] = static_cast<std::uint8_t>(volumeBlocks >> (8 * i));
    }
    return s;
}

Bytes UdfTag(std::uint16_t id) {
    Bytes s(2048, 0);
    s[0] = static_cast<std::uint8_t>(id);
    s[1] = static_cast<std::uint8_t>(id >> 8);
    return s;
}

void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// An anchor at 256 naming a main sequence at 32, and a partition descriptor in it.
void AddUdf(CraftedDrive& drive, std::uint32_t descriptorAt, std::uint32_t start,
            std::uint32_t length) {
    Bytes anchor = UdfTag(2);
    PutLe32(anchor, 16, 16 * 2048);
    PutLe32(anchor, 20, 32);
    drive.sectors[256] = anchor;
    for (std::uint32_t i = 0; i < descriptorAt; ++i) {
        drive.sectors[32 + i] = UdfTag(static_cast<std::uint16_t>(i == 0 ? 1 : 4));
    }
    Bytes partition = UdfTag(5);
    PutLe32(partition, 188, start);
    PutLe32(partition, 192, length);
    drive.sectors[32 + descriptorAt] = partition;
    drive.sectors[33 + descriptorAt] = UdfTag(8);
}

TEST(MediumOperations, OverwritableMediaCountWhatTheirFileSystemHolds) {
    struct Case {
        const char* name;
        std::function<void(CraftedDrive&)> setUp;
        std::uint32_t end;
    } const cases[] = {
        {"no file system", [](CraftedDrive&) {}, 0},
        {"ISO 9660 of 1000 blocks", [](CraftedDrive& d) { d.sectors[16] = IsoDescriptor(1, 1000); },
         1000},
        {"a supplementary descriptor first",
         [](CraftedDrive& d) { d.sectors[17] = IsoDescriptor(2, 1200); }, 1200},
        {"UDF, partition descriptor third", [](CraftedDrive& d) { AddUdf(d, 2, 288, 5000); }, 5288},
        {"UDF, partition descriptor further on", [](CraftedDrive& d) { AddUdf(d, 5, 288, 7000); },
         7288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        FormattedDvdPlusRw(rig.drive);
        c.setUp(rig.drive);
        std::uint32_t end = 99;
        EXPECT_EQ(GetFileSystemEnd(rig.device, end), 0);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(GetMediumUsedBlocks(rig.device), c.end);
        EXPECT_EQ(GetMediumFreeBlocks(rig.device), 2295104 - c.end);
        EXPECT_EQ(IsMediumBlank(rig.device), c.end == 0);
        std::int32_t nwa = -1;
        EXPECT_EQ(GetNextWritableAddress(rig.device, nwa, nullptr), 0);
        EXPECT_EQ(nwa, static_cast<std::int32_t>(c.end));
    }

    // A file system larger than the track frees nothing, and reads that fail are errors.
    Rig large;
    FormattedDvdPlusRw(large.drive);
    large.drive.sectors[16] = IsoDescriptor(1, 3000000);
    EXPECT_EQ(GetMediumFreeBlocks(large.device), 0u);
    large.drive.readFailure = SenseCode{0x03, 0x11, 0x00};
    std::uint32_t end = 99;
    EXPECT_EQ(GetFileSystemEnd(large.device, end), SenseToErrorCode({0x03, 0x11, 0x00}));
    EXPECT_EQ(end, 0u);
    try {
        IsMediumBlank(large.device);
        ADD_FAILURE() << "no exception";
    } catch (const KException& error) {
        EXPECT_EQ(error.GetCode(), SenseToErrorCode({0x03, 0x11, 0x00}));
    }
}

TEST(MediumOperations, FreeBlocksOfOtherMedia) {
    Rig rig;
    rig.drive.profile = 0x0011; // DVD-R
    rig.drive.discInfo = DiscInfo(1, 1, 1, 1);
    rig.drive.tracks[1] = TrackInfo({.size = 2000, .nwa = 0, .free = 2298496});
    EXPECT_EQ(GetMediumFreeBlocks(rig.device), 2298496u) << "the greater of free and size";
    rig.drive.tracks[1] = TrackInfo({.size = kNone});
    EXPECT_EQ(GetMediumFreeBlocks(rig.device), 0u);

    Rig restricted;
    restricted.drive.profile = 0x0013;
    restricted.drive.discInfo = DiscInfo(2, 3, 1, 1);
    restricted.drive.tracks[1] = TrackInfo({.size = 2295104});
    restricted.drive.formatCapacity = FormatCapacity(2295104);
    EXPECT_EQ(GetMediumFreeBlocks(restricted.device), 0u);
    restricted.drive.tracks[1] = TrackInfo({.size = 3000000});
    EXPECT_EQ(GetMediumFreeBlocks(restricted.device), 0u) << "never below zero";
    std::int32_t nwa = -1;
    EXPECT_EQ(GetNextWritableAddress(restricted.device, nwa, nullptr), 0);
    EXPECT_EQ(nwa, 3000000) << "a restricted-overwrite disc continues after its track";
}

// --- Next writable address ----------------------------------------------------------------

TEST(MediumOperations, NextWritableAddressFailuresAreLogged) {
    Rig rig;
    rig.drive.profile = 0x0011;
    rig.drive.discInfo = DiscInfo(1, 1, 1, 1);
    rig.drive.tracks[2] = TrackInfo({.number = 2, .start = 5000, .free = 100});
    KLogger log;
    std::int32_t nwa = -1;
    EXPECT_EQ(GetNextWritableAddress(rig.device, nwa, &log), 144);
    std::string text = KString(std::u16string_view(log.Text())).Utf8String();
    EXPECT_NE(text.find("Unable to get next writable address: NWA_V flag is not set in TDB for "
                        "last track."),
              std::string::npos)
        << text;

    rig.drive.tracks.clear();
    log.Clear();
    EXPECT_EQ(GetNextWritableAddress(rig.device, nwa, &log), 144);
    EXPECT_EQ(nwa, 0);
    text = KString(std::u16string_view(log.Text())).Utf8String();
    EXPECT_NE(text.find("Unable to read last track information. Device reported error: 05/24/00"),
              std::string::npos)
        << text;

    rig.drive.tracks[2] = TrackInfo({.number = 2, .nwa = 0x80000000u});
    EXPECT_EQ(GetNextWritableAddress(rig.device, nwa, nullptr), 144) << "beyond any address";
    rig.drive.tracks[2] = TrackInfo({.number = 2, .nwa = 5152});
    EXPECT_EQ(GetNextWritableAddress(rig.device, nwa, nullptr), 0);
    EXPECT_EQ(nwa, 5152);
}

TEST(MediumOperations, LeadInAndLastPossibleLeadOut) {
    Rig rig;
    rig.drive.discInfo = DiscInfo(1, 0, 2, 2, false, 0x00023A10, 0x004F3B4A);
    MSF msf;
    ASSERT_TRUE(GetLeadInLocation(rig.device, msf));
    EXPECT_EQ(msf, MSF(2, 58, 16));
    ASSERT_TRUE(GetLastPossibleLeadOut(rig.device, msf));
    EXPECT_EQ(msf, MSF(79, 59, 74));
    // Addresses past the declared length are not the drive's.
    rig.drive.discInfo = DiscInfo(1, 0, 2, 2, false, 0x00023A10, 0x004F3B4A, 20);
    ASSERT_TRUE(GetLastPossibleLeadOut(rig.device, msf));
    EXPECT_EQ(msf, MSF(0, 0, 0));
    rig.drive.discInfo.clear();
    EXPECT_FALSE(GetLeadInLocation(rig.device, msf));
}

// --- Write parameters ---------------------------------------------------------------------

TEST(MediumOperations, WriteParametersPerMedium) {
    struct Expected {
        std::uint8_t writeType, multiSession, trackMode, linkSize;
        bool fixedPacket, linkSizeValid, underrunProtection, testWrite;
    };
    struct Case {
        const char* name;
        MediumCode medium;
        bool leaveOpen, testWrite;
        std::uint16_t sessions; // on the disc
        Expected page;
    } const cases[] = {
        {"DVD-R, a new disc closed",
         MediumCode::DvdR,
         false,
         false,
         0,
         {2, 0, 5, 16, false, false, true, false}},
        {"DVD-R, appended and closed",
         MediumCode::DvdR,
         false,
         false,
         1,
         {0, 0, 5, 16, true, false, true, false}},
        {"DVD-R left open, test write",
         MediumCode::DvdR,
         true,
         true,
         0,
         {0, 3, 5, 16, true, false, true, true}},
        {"DVD-RW sequential closed",
         MediumCode::DvdRwSequential,
         false,
         true,
         0,
         {2, 0, 5, 16, false, false, true, true}},
        {"DVD-RW sequential left open",
         MediumCode::DvdRwSequential,
         true,
         false,
         0,
         {0, 3, 5, 16, true, true, true, false}},
        {"DVD-RAM", MediumCode::DvdRam, true, false, 0, {0, 3, 5, 16, true, true, true, false}},
        {"DVD+RW", MediumCode::DvdPlusRw, false, true, 0, {2, 0, 4, 0, false, false, false, false}},
        {"DVD+R left open",
         MediumCode::DvdPlusR,
         true,
         false,
         0,
         {2, 3, 4, 0, false, false, false, false}},
        {"BD-R", MediumCode::BdR, true, true, 0, {1, 0, 4, 0, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.drive.discInfo = c.sessions == 0 ? DiscInfo(0, 0, 1, 1) : DiscInfo(1, 0, 2, 2);
        ASSERT_TRUE(ApplyWriteParameters(rig.device, c.testWrite, true, c.leaveOpen, c.medium, 8,
                                         KString(), KString()));
        ASSERT_EQ(rig.drive.selected.size(), 1u);
        WriteParametersPage page;
        std::memcpy(page.bytes, rig.drive.selected[0].data() + 8, 56);
        EXPECT_EQ(page.WriteType(), c.page.writeType);
        EXPECT_EQ(page.MultiSession(), c.page.multiSession);
        EXPECT_EQ(page.TrackMode(), c.page.trackMode);
        EXPECT_EQ(page.LinkSize(), c.page.linkSize);
        EXPECT_EQ(page.FixedPacket(), c.page.fixedPacket);
        EXPECT_EQ(page.LinkSizeValid(), c.page.linkSizeValid);
        EXPECT_EQ(page.BufferUnderrunProtection(), c.page.underrunProtection);
        EXPECT_EQ(page.TestWrite(), c.page.testWrite);
        EXPECT_EQ(page.DataBlockType(), 8);
        EXPECT_EQ(page.AudioPauseLength(), 150);
        EXPECT_FALSE(page.Copy());
    }

    Rig restricted;
    ASSERT_TRUE(ApplyWriteParameters(restricted.device, false, false, false,
                                     MediumCode::DvdRwRestrictedOverwrite, 8, KString(),
                                     KString()));
    EXPECT_TRUE(restricted.drive.selected.empty()) << "the page is not sent";
}

// --- Formatting ---------------------------------------------------------------------------

Bytes FormatList(const Rig& rig) {
    const auto formats = rig.device.With(0x04);
    return formats.empty() ? Bytes() : formats.back().sent;
}

TEST(MediumFormatter, FormatParameterListsPerMedium) {
    struct Case {
        const char* name;
        std::function<std::int32_t(MediumFormatter&, MMDevice&)> format;
        Bytes list;
    } const cases[] = {
        {"DVD-RW restricted overwrite",
         [](MediumFormatter& f, MMDevice& d) {
             return f.FormatDVDRW(d, 0, MediumCode::DvdRwRestrictedOverwrite);
         },
         {0, 0x82, 0, 8, 0, 0, 0, 0, 0x13 << 2, 0, 0, 16}},
        {"DVD-RW sequential",
         [](MediumFormatter& f, MMDevice& d) {
             return f.FormatDVDRW(d, 0, MediumCode::DvdRwSequential);
         },
         {0, 0x82, 0, 8, 0, 0, 0, 0, 0x15 << 2, 0, 0, 16}},
        {"DVD+RW",
         [](MediumFormatter& f, MMDevice& d) { return f.FormatDVDPlusRW(d, 0); },
         {0, 0x82, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x26 << 2, 0, 0, 0}},
        {"BD-R SRM-POW",
         [](MediumFormatter& f, MMDevice& d) { return f.FormatBDR(d, 0, 1); },
         {0, 0x82, 0, 8, 0, 0, 0, 0, 0x01, 0, 0, 0}},
        {"BD-R RRM",
         [](MediumFormatter& f, MMDevice& d) { return f.FormatBDR(d, 0, 2); },
         {0, 0x82, 0, 8, 0, 0, 0, 0, 0x02, 0, 0, 0}},
        {"BD-RE",
         [](MediumFormatter& f, MMDevice& d) { return f.FormatBDRE(d, 0); },
         {0, 0x82, 0, 8, 0, 0, 0, 0, 0x00, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.drive.discInfo = DiscInfo(2, 3, 1, 1);
        MediumFormatter formatter(nullptr);
        EXPECT_EQ(c.format(formatter, rig.device), 0);
        EXPECT_EQ(FormatList(rig), c.list);
    }
}

TEST(MediumFormatter, FailuresWaitsAndLogLines) {
    {
        SCOPED_TRACE("a DVD-RW of no known mode is not formatted");
        Rig rig;
        MediumFormatter formatter(nullptr);
        EXPECT_EQ(formatter.FormatDVDRW(rig.device, 0, MediumCode::DvdRw), 161);
        EXPECT_TRUE(rig.device.With(0x04).empty());
    }
    {
        SCOPED_TRACE("FORMAT UNIT refused");
        Rig rig;
        rig.drive.formatFails = true;
        MediumFormatter formatter(nullptr);
        EXPECT_EQ(formatter.FormatDVDRW(rig.device, 0, MediumCode::DvdRwSequential), 161);
        EXPECT_EQ(formatter.FormatBDRE(rig.device, 0), 161);
        EXPECT_EQ(formatter.FormatDVDPlusRW(rig.device, 0), SenseToErrorCode({0x03, 0x31, 0x00}));
    }
    {
        SCOPED_TRACE("a drive that does not get ready");
        Rig rig;
        rig.drive.ready = false;
        rig.drive.discInfo = DiscInfo(2, 3, 1, 1);
        MediumFormatter formatter(nullptr);
        EXPECT_EQ(formatter.FormatBDR(rig.device, 0, 0), 161);
        EXPECT_EQ(formatter.FormatDVDPlusRW(rig.device, 0), 161);
        EXPECT_TRUE(rig.device.With(0x04).empty());
    }
    {
        SCOPED_TRACE("the wait lasts while the drive formats");
        Rig rig;
        rig.drive.discInfo = DiscInfo(2, 3, 1, 1);
        MediumFormatter formatter(nullptr);
        fake::ClearLog();
        rig.drive.notReadyDiscInfo = 0;
        rig.device.handler = [&rig](const Command& c) {
            if (c.Opcode() == 0x04) {
                rig.drive.notReadyDiscInfo = 4;
            }
            return rig.drive.Handle(c);
        };
        EXPECT_EQ(formatter.FormatBDRE(rig.device, 0), 0);
        const auto opcodes = rig.device.Opcodes();
        const auto format = std::find(opcodes.begin(), opcodes.end(), std::uint8_t{0x04});
        ASSERT_NE(format, opcodes.end());
        EXPECT_EQ(std::count(format, opcodes.end(), std::uint8_t{0x51}), 5);
        const auto lines = fake::LogLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Msg=Formating BD-RE"), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Msg=Formating is done, burn resume"),
                  lines.end());
    }
    EXPECT_EQ(MediumFormatter::BDRFormatName(0), KString("BD-R SRM+POW"));
    try {
        MediumFormatter::BDRFormatName(3);
        ADD_FAILURE() << "mode 3 named";
    } catch (const KException& error) {
        EXPECT_EQ(error.GetCode(), 4);
    }
}

// --- Medium information from odd answers ---------------------------------------------------

TEST(MediumInformation, FromCraftedAnswers) {
    {
        SCOPED_TRACE("a DVD-RAM is always appendable");
        Rig rig;
        rig.drive.profile = 0x0012;
        rig.drive.discInfo = DiscInfo(0, 0, 1, 1);
        MediumInfo info;
        ASSERT_EQ(QueryMediumInformation(rig.device, info), 0);
        EXPECT_EQ(info.discStatus, 1);
        EXPECT_EQ(info.extendedType, EMT_DVD);
    }
    {
        SCOPED_TRACE("a DVD's sessions and tracks come from the disc information");
        Rig rig;
        rig.drive.profile = 0x001B;
        rig.drive.discInfo = DiscInfo(1, 0, 3, 4);
        MediumInfo info;
        ASSERT_EQ(QueryMediumInformation(rig.device, info), 0);
        EXPECT_EQ(info.firstSession, 1);
        EXPECT_EQ(info.lastSession, 2);
        EXPECT_EQ(info.firstTrack, 1);
        EXPECT_EQ(info.lastTrack, 3);
        EXPECT_TRUE(info.upcEan.IsEmpty()) << "asked on CDs only";
    }
    {
        SCOPED_TRACE("a BD");
        Rig rig;
        rig.drive.profile = 0x0040;
        rig.drive.discInfo = DiscInfo(2, 3, 1, 1);
        MediumInfo info;
        ASSERT_EQ(QueryMediumInformation(rig.device, info), 0);
        EXPECT_EQ(info.extendedType, EMT_BD);
        tagMediumInformation record{};
        FillMediumInformation(info, record);
        EXPECT_EQ(std::u16string_view(record.MediumType, 6), u"BD-ROM");
    }
    {
        SCOPED_TRACE("a drive that never gets ready");
        Rig rig;
        rig.drive.ready = false;
        MediumInfo info;
        EXPECT_EQ(QueryMediumInformation(rig.device, info), 23);
    }
    // The catalogue number: MCVAL, and the 13 digits inside the data length.
    Bytes mcn(24, 0);
    Put16(mcn, 2, 20);
    mcn[4] = 2;
    mcn[8] = 0x80;
    std::memcpy(mcn.data() + 9, "0724349745627", 13);
    struct Case {
        const char* name;
        Bytes answer;
        const char* expected;
    } const cases[] = {
        {"valid", mcn, "0724349745627"},
        {"without MCVAL",
         [&] {
             Bytes b = mcn;
             b[8] = 0;
             return b;
         }(),
         ""},
        {"cut by its length",
         [&] {
             Bytes b = mcn;
             Put16(b, 2, 12);
             return b;
         }(),
         ""},
        {"refused", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.drive.discInfo = DiscInfo(2, 3, 1, 1);
        rig.drive.subChannel = c.answer;
        MediumInfo info;
        ASSERT_EQ(QueryMediumInformation(rig.device, info), 0);
        EXPECT_EQ(info.upcEan, KString(c.expected));
    }
}

TEST(MediumInformation, MediumTypeNamesAreCutToTheRecord) {
    MediumInfo info;
    info.medium = MediumCode::DvdRwSequential;
    info.upcEan = KString("0724349745627");
    info.capacity = 0xFFFFFFFFu;
    tagMediumInformation record{};
    FillMediumInformation(info, record);
    EXPECT_EQ(std::u16string_view(record.MediumType, 25), u"DVD-RW Sequential Recordi");
    EXPECT_EQ(+record.MediumSize, 4294967295.0 * 2048);
    EXPECT_EQ(RecordText(record.UPCEANCode), u"0724349745627");
}

// --- Q sub-channel scans -------------------------------------------------------------------

std::uint8_t Bcd(int v) {
    return static_cast<std::uint8_t>((v / 10) << 4 | v % 10);
}

// Track 12 from 1150 (pregap from 1000), INDEX 02 at 1400, INDEX 03 at 1600; track 13's
// pregap from 1800, its INDEX 01 at 1950. Every 100th sector carries the ISRC instead.
std::optional<Bytes> DiscQ(std::int32_t lba, const char* isrc) {
    Bytes q(16, 0);
    if (lba < 0 || lba >= 2500) {
        return std::nullopt;
    }
    if (lba % 100 == 50 && lba >= 1150 && lba < 1800) {
        // Five 6-bit characters (letters from 17 on), then seven BCD digits.
        std::uint32_t packed = 0;
        for (int i = 0; i < 5; ++i) {
            packed = packed << 6 | static_cast<std::uint32_t>(isrc[i] - '0');
        }
        packed <<= 2;
        q[0] = 0x03;
        for (int i = 0; i < 4; ++i) {
            q[1 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(packed >> (24 - 8 * i));
        }
        for (int i = 0; i < 7; ++i) {
            const auto digit = static_cast<std::uint8_t>(isrc[5 + i] - '0');
            q[5 + static_cast<std::size_t>(i / 2)] |=
                static_cast<std::uint8_t>(i % 2 == 0 ? digit << 4 : digit);
        }
        return q;
    }
    int track = 11, index = 1;
    if (lba >= 1950) {
        track = 13;
    } else if (lba >= 1800) {
        track = 13, index = 0;
    } else if (lba >= 1600) {
        track = 12, index = 3;
    } else if (lba >= 1400) {
        track = 12, index = 2;
    } else if (lba >= 1150) {
        track = 12;
    } else if (lba >= 1000) {
        track = 12, index = 0;
    }
    q[0] = 0x01;
    q[1] = Bcd(track);
    q[2] = Bcd(index);
    return q;
}

tagTrackInformation AudioTrack12() {
    tagTrackInformation track{};
    track.TrackNumber = 12;
    track.SessionNumber = 1;
    track.StartLBA = 1150;
    track.Size = 800;
    track.TrackFormat = TF_AUDIO;
    return track;
}

TEST(TrackIndexScan, IndexesAndIsrcOfATrackPastNine) {
    Rig rig;
    rig.drive.q = [](std::int32_t lba) { return DiscQ(lba, "USABC1234567"); };
    const tagTrackInformation track = AudioTrack12();
    std::int32_t count = 0;
    ASSERT_EQ(QueryTrackIndexCount(rig.device, track, count), 0);
    EXPECT_EQ(count, 4);
    std::vector<std::int32_t> positions;
    ASSERT_EQ(QueryTrackIndexPositions(rig.device, track, positions), 0);
    EXPECT_EQ(positions, (std::vector<std::int32_t>{1000, 1150, 1400, 1600}));
    KString isrc;
    ASSERT_EQ(QueryTrackISRC(rig.device, track, isrc), 0);
    EXPECT_EQ(isrc, KString("USABC1234567"));

    rig.drive.q = [](std::int32_t lba) { return DiscQ(lba, "12ABC1234567"); };
    EXPECT_EQ(QueryTrackISRC(rig.device, track, isrc), 1) << "not a valid ISRC";
    rig.drive.q = [](std::int32_t lba) {
        Bytes q(16, 0);
        q[0] = 0x01;
        q[1] = Bcd(lba < 1950 ? 12 : 13);
        q[2] = 1;
        return std::optional<Bytes>(q);
    };
    EXPECT_EQ(QueryTrackISRC(rig.device, track, isrc), 1) << "no ISRC entry";
}

TEST(TrackIndexScan, RefusalsAndBadTracks) {
    Rig rig; // READ CD refused: invalid field
    const tagTrackInformation track = AudioTrack12();
    std::int32_t count = 0;
    EXPECT_EQ(QueryTrackIndexCount(rig.device, track, count), 143);
    KString isrc;
    EXPECT_EQ(QueryTrackISRC(rig.device, track, isrc), 143);
    QPosition position;
    EXPECT_EQ(ScanQPosition(rig.device, 10, 5, position), kQBadRange);
    EXPECT_EQ(ScanQPosition(rig.device, 0, 5, position), kQUnsupported);

    rig.drive.q = [](std::int32_t) { return std::optional<Bytes>(); };
    EXPECT_EQ(ScanQPosition(rig.device, 0, 10, position), kQNone) << "ten out of range";
    EXPECT_EQ(ScanQPosition(rig.device, 0, 11, position), kQTooManyErrors);

    tagTrackInformation data = track;
    data.TrackFormat = TF_DATA_MODE1;
    EXPECT_EQ(QueryTrackIndexCount(rig.device, data, count), 2);
    tagTrackInformation empty = track;
    empty.Size = 0;
    std::vector<std::int32_t> positions;
    EXPECT_EQ(QueryTrackIndexPositions(rig.device, empty, positions), 2);
    tagTrackInformation huge = track;
    huge.StartLBA = 0x7FFFFF00;
    huge.Size = 0x1000;
    EXPECT_EQ(QueryTrackIndexCount(rig.device, huge, count), 2) << "past any CD";
    EXPECT_EQ(QueryTrackISRC(rig.device, huge, isrc), 1);

    // A track whose last second the Q gives to a track far away.
    rig.drive.q = [](std::int32_t) {
        Bytes q(16, 0);
        q[0] = 0x01;
        q[1] = Bcd(20);
        return std::optional<Bytes>(q);
    };
    EXPECT_EQ(QueryTrackIndexCount(rig.device, track, count), 143);
}

// --- File-system detection failures ------------------------------------------------------

TEST(FileSystemDetectionFailures, DeviceErrorsEndTheDetection) {
    FileSystemDetection detection;
    EXPECT_EQ(DetectTrackFileSystem(nullptr, 1, detection), 0);
    EXPECT_EQ(detection.kind, FileSystemDetection::kNone);

    Rig unreadable;
    unreadable.drive.discInfo = DiscInfo(2, 3, 1, 1);
    EXPECT_EQ(DetectTrackFileSystem(&unreadable.device, 1, detection),
              SenseToErrorCode(fake::kInvalidField))
        << "neither track information nor a TOC";
    EXPECT_EQ(DetectTrackFileSystem(&unreadable.device, -1, detection), 0);
    EXPECT_EQ(detection.kind, FileSystemDetection::kEmpty);

    Rig differing;
    differing.drive.discInfo = DiscInfo(2, 3, 1, 1);
    differing.drive.tracks[1] = TrackInfo({.start = 0, .size = 1000});
    differing.drive.lastLba = 999;
    differing.drive.readFailure = SenseCodeConstants::DiscsNotIdentical;
    EXPECT_EQ(DetectTrackFileSystem(&differing.device, 1, detection),
              SenseToErrorCode(SenseCodeConstants::DiscsNotIdentical));
    differing.drive.readFailure = SenseCode{0x03, 0x11, 0x00};
    EXPECT_EQ(DetectTrackFileSystem(&differing.device, 1, detection), 0);
    EXPECT_EQ(detection.kind, FileSystemDetection::kNone) << "what cannot be read is not there";
}

} // namespace
