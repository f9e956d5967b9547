// Medium, session and track information, capacities, the next writable address and the
// write parameters against the emulated CD recorder: blank, written at once, finalized,
// session at once with catalogue number, ISRC and indexes, and a blanked CD-RW.
#include "EmulatedSystem.h"
#include "TestSupport.h"
#include "api/CallEnums.h"
#include "api/CallRecordText.h"
#include "api/CallRecords.h"
#include "drives/DiscInfoFields.h"
#include "drives/FileSystemDetection.h"
#include "drives/MMCCueSheet.h"
#include "drives/MediumInfo.h"
#include "drives/MediumOperations.h"
#include "drives/TrackIndexScan.h"
#include "foundation/EErrorCode.h"
#include "foundation/KException.h"
#include "foundation/KLogger.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace DrvLib;
using Bytes = std::vector<std::uint8_t>;
using emulated::EmulatedSystem;

constexpr std::uint32_t kBlankCapacity = 359849; // the emulator's 80-minute disc

enum class Kind { Mode1, Mode2, Audio };

std::uint8_t BlockType(Kind kind) {
    return kind == Kind::Mode1 ? 8 : kind == Kind::Mode2 ? 9 : 0;
}
std::uint32_t BlockSize(Kind kind) {
    return kind == Kind::Mode1 ? 2048 : kind == Kind::Mode2 ? 2336 : 2352;
}

Bytes Blocks(Kind kind, std::size_t count) {
    Bytes data(count * BlockSize(kind));
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + i / 2048 + 1);
    }
    return data;
}

// Writes the blocks as one track at once at the next writable address and closes the track.
void WriteTrack(MMDevice& device, Kind kind, const Bytes& data) {
    ASSERT_TRUE(ApplyWriteParameters(device, false, false, true, device.GetMediumType(),
                                     BlockType(kind), KString(), KString()));
    // The invisible track (FFh): the session may already hold closed tracks.
    TrackInformationBlock next{};
    ASSERT_TRUE(device.ReadTrackInformation(0xFF, next, 1));
    const auto nwa = static_cast<std::int32_t>(TrackInfoFields(next).NextWritableAddress());
    const std::uint32_t size = BlockSize(kind);
    const auto blocks = static_cast<std::uint32_t>(data.size() / size);
    for (std::uint32_t done = 0; done < blocks;) {
        const std::uint32_t n = std::min<std::uint32_t>(32, blocks - done);
        Bytes chunk(data.begin() + done * size, data.begin() + (done + n) * size);
        ASSERT_TRUE(device.Write10(nwa + static_cast<std::int32_t>(done), n,
                                   ByteBuffer(chunk.data(), n * size)));
        done += n;
    }
    ASSERT_TRUE(device.FlushCache(120000, false));
    ASSERT_TRUE(device.CloseTrackSession(false));
    ASSERT_TRUE(device.WaitForReady(30000, 10));
}

void CloseSession(MMDevice& device, bool leaveOpen) {
    ASSERT_TRUE(ApplyWriteParameters(device, false, false, leaveOpen, device.GetMediumType(), 8,
                                     KString(), KString()));
    ASSERT_TRUE(device.CloseTrackSession(true));
    ASSERT_TRUE(device.WaitForReady(30000, 10));
}

// An ISO 9660 image with Joliet and Rock Ridge made by genisoimage, placed at startLba.
Bytes IsoImage(const testsupport::TempDir& dir, const std::string& name, std::int32_t startLba) {
    const auto tree = dir / (name + "-tree");
    std::filesystem::create_directories(tree / "folder");
    testsupport::WriteAll(tree / "folder" / (name + ".txt"), Bytes(5000, 'x'));
    const auto iso = dir / (name + ".iso");
    std::string command = "genisoimage -quiet -J -R -V " + name + " -o '" + iso.string() + "' ";
    if (startLba != 0) {
        command += "-C 0," + std::to_string(startLba) + " ";
    }
    EXPECT_EQ(testsupport::Run(command + "'" + tree.string() + "' 2>/dev/null"), 0);
    return testsupport::ReadAll(iso);
}

tagTrackInformation TrackRecord(MMDevice& device, std::int32_t track,
                                std::uint32_t parts = kTrackEverything) {
    tagTrackInformation record{};
    SetDefaultTrackInformation(record);
    EXPECT_EQ(QueryTrackInformation(device, track, record, parts), 0) << "track " << track;
    return record;
}

std::vector<std::string> LoggedLines(const KLogger& log) {
    std::vector<std::string> lines;
    const std::string text = KString(std::u16string_view(log.Text())).Utf8String();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find("\r\n", at), text.size());
        lines.push_back(text.substr(at + 9, end - at - 9)); // without "hh:mm:ss "
        at = end + 2;
    }
    return lines;
}

TEST(MediumInfoEmulated, BlankCdR) {
    EmulatedSystem system;
    AutoPtr<MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(CountSessions(*device), 0);
    EXPECT_EQ(CountTracks(*device), 0);

    MediumInfo info;
    ASSERT_EQ(QueryMediumInformation(*device, info), 0);
    EXPECT_EQ(info.medium, MediumCode::CdR);
    EXPECT_EQ(info.discStatus, 0);
    EXPECT_EQ(info.firstSession, 0);
    EXPECT_EQ(info.lastSession, 0);
    EXPECT_EQ(info.firstTrack, 0);
    EXPECT_EQ(info.lastTrack, 0);
    EXPECT_EQ(info.extendedType, -1);
    EXPECT_EQ(info.capacity, kBlankCapacity) << "the lead-out's address, as the free blocks";
    EXPECT_EQ(info.usedBlocks, 0u);
    EXPECT_EQ(info.freeBlocks, kBlankCapacity);
    EXPECT_TRUE(info.upcEan.IsEmpty());

    tagMediumInformation record{};
    FillMediumInformation(info, record);
    EXPECT_EQ(RecordText(record.MediumType), u"CD-R");
    EXPECT_EQ(+record.MediumTypeCode, 2);
    EXPECT_EQ(+record.MediumSize, 359849.0 * 2048);
    EXPECT_EQ(+record.MediumUsedSize, 0.0);
    EXPECT_EQ(+record.ExtendedMediumType, -1);

    EXPECT_TRUE(IsMediumBlank(*device));
    EXPECT_TRUE(IsMediumWritable(*device));
    EXPECT_FALSE(IsMediumErasable(*device));
    std::int32_t nwa = -1;
    EXPECT_EQ(GetNextWritableAddress(*device, nwa, nullptr), 0);
    EXPECT_EQ(nwa, 0);
    MSF leadOut;
    ASSERT_TRUE(GetLastPossibleLeadOut(*device, leadOut));
    EXPECT_EQ(leadOut, MSF(79, 59, 74));

    // The open track is there to be asked; nothing after it.
    const tagTrackInformation open = TrackRecord(*device, 1);
    EXPECT_EQ(+open.StartLBA, 0);
    EXPECT_EQ(+open.Size, static_cast<std::int32_t>(kBlankCapacity));
    EXPECT_EQ(+open.FileSystem, 0);
    tagTrackInformation none{};
    EXPECT_EQ(QueryTrackInformation(*device, 2, none), 2);
    tagSessionInformation session{};
    EXPECT_EQ(QuerySessionInformation(*device, 2, session), 2);

    FileSystemDetection detection;
    EXPECT_EQ(DetectTrackFileSystem(device.get(), 0, detection), 0);
    EXPECT_EQ(detection.kind, FileSystemDetection::kNone) << "unreadable sectors are not empty";
    EXPECT_EQ(DetectTrackFileSystem(device.get(), 1, detection), 0);
    EXPECT_EQ(detection.kind, FileSystemDetection::kEmpty);
}

TEST(MediumInfoEmulated, OneSessionLeftOpenThenASecondThatFinalizes) {
    if (!testsupport::HaveTool("genisoimage")) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    EmulatedSystem system;
    AutoPtr<MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    AutoPtr<IDiscID> blankId = device->GetDiscID();
    ASSERT_NE(blankId, nullptr);

    const Bytes first = IsoImage(system.Folder(), "FIRST", 0);
    WriteTrack(*device, Kind::Mode1, first);
    CloseSession(*device, true);
    const std::int32_t firstBlocks = static_cast<std::int32_t>(first.size() / 2048);

    EXPECT_EQ(CountSessions(*device), 1) << "the new, empty session does not count";
    EXPECT_EQ(CountTracks(*device), 1);
    MediumInfo info;
    ASSERT_EQ(QueryMediumInformation(*device, info), 0);
    EXPECT_EQ(info.discStatus, 1);
    EXPECT_EQ(info.lastSessionState, 0);
    EXPECT_EQ(info.firstSession, 1);
    EXPECT_EQ(info.lastSession, 1);
    EXPECT_EQ(info.firstTrack, 1);
    EXPECT_EQ(info.lastTrack, 1);
    EXPECT_EQ(info.extendedType, EMT_CD_ROM);
    std::int32_t nwa = 0;
    ASSERT_EQ(GetNextWritableAddress(*device, nwa, nullptr), 0);
    EXPECT_EQ(nwa, firstBlocks + 2 + 6750 + 4500 + 150) << "run-out, lead-out, lead-in, pregap";
    EXPECT_EQ(info.capacity, kBlankCapacity);
    EXPECT_EQ(info.usedBlocks, static_cast<std::uint32_t>(nwa));
    EXPECT_EQ(info.freeBlocks, kBlankCapacity - static_cast<std::uint32_t>(nwa));
    EXPECT_FALSE(IsMediumBlank(*device));
    EXPECT_TRUE(IsMediumWritable(*device));

    const tagTrackInformation track = TrackRecord(*device, 1);
    EXPECT_EQ(+track.TrackNumber, 1);
    EXPECT_EQ(+track.SessionNumber, 1);
    EXPECT_EQ(+track.StartLBA, 0);
    EXPECT_EQ(+track.Size, firstBlocks + 2);
    EXPECT_EQ(+track.TrackFormat, TF_DATA_MODE1);
    EXPECT_EQ(+track.FileSystem, FS_ISO9660 | FS_JOLIET | FS_ROCKRIDGE);
    tagSessionInformation session{};
    SetDefaultSessionInformation(session);
    ASSERT_EQ(QuerySessionInformation(*device, 1, session), 0);
    EXPECT_EQ(+session.LastSession, 1);
    EXPECT_EQ(+session.StartLBA, 0);
    EXPECT_EQ(+session.SessionSize, firstBlocks + 2);
    EXPECT_EQ(+session.FirstTrack, 1);
    EXPECT_EQ(+session.LastTrack, 1);
    AutoPtr<IDiscID> firstId = device->GetDiscID();
    ASSERT_NE(firstId, nullptr);
    EXPECT_FALSE(firstId->Equals(*blankId));

    const Bytes second = IsoImage(system.Folder(), "SECOND", nwa);
    WriteTrack(*device, Kind::Mode1, second);
    CloseSession(*device, false);

    ASSERT_EQ(QueryMediumInformation(*device, info), 0);
    EXPECT_EQ(info.discStatus, 2);
    EXPECT_EQ(info.lastSessionState, 3);
    EXPECT_EQ(info.lastSession, 2);
    EXPECT_EQ(info.lastTrack, 2);
    EXPECT_EQ(info.extendedType, EMT_CD_MULTISESSION);
    // A finalized disc answers its last track's size, which the program shows as data size.
    EXPECT_EQ(info.freeBlocks, static_cast<std::uint32_t>(TrackRecord(*device, 2).Size));
    const std::uint32_t end = static_cast<std::uint32_t>(nwa) + second.size() / 2048 + 2;
    EXPECT_EQ(info.usedBlocks, end);
    EXPECT_FALSE(IsMediumWritable(*device));
    AutoPtr<IDiscID> laterId = device->GetDiscID();
    ASSERT_NE(laterId, nullptr);
    EXPECT_TRUE(laterId->Equals(*firstId)) << "the disc whose last session a project continues";

    ASSERT_EQ(QuerySessionInformation(*device, 2, session), 0);
    EXPECT_EQ(+session.LastSession, 1);
    EXPECT_EQ(+session.StartLBA, nwa);
    EXPECT_EQ(+session.FirstTrack, 2);
    ASSERT_EQ(QuerySessionInformation(*device, 1, session), 0);
    EXPECT_EQ(+session.LastSession, 0);
    SetDefaultSessionInformation(session);
    EXPECT_EQ(QuerySessionInformation(*device, 3, session), 4) << "no track in it";
    EXPECT_EQ(+session.LastSession, 0);
    EXPECT_EQ(QuerySessionInformation(*device, 4, session), 2);

    FileSystemDetection detection;
    ASSERT_EQ(DetectTrackFileSystem(device.get(), 0, detection), 0);
    EXPECT_EQ(detection.FileSystemBits(), FS_ISO9660 | FS_JOLIET | FS_ROCKRIDGE);
    ASSERT_EQ(DetectTrackFileSystem(device.get(), 3, detection), 0);
    EXPECT_EQ(detection.kind, FileSystemDetection::kEmpty);

    KLogger log;
    std::int32_t next = 7;
    EXPECT_EQ(GetNextWritableAddress(*device, next, &log), ERR_SDK_ERROR_NEXTADDRESS);
    EXPECT_EQ(next, 0);
    EXPECT_EQ(LoggedLines(log),
              (std::vector<std::string>{"Unable to read last track information. Device "
                                        "reported error: 05/24/00"}));
}

struct LayoutCase {
    const char* name;
    std::vector<std::vector<Kind>> sessions;
    std::int16_t extendedType;
};

TEST(MediumInfoEmulated, ExtendedTypeAndTrackFormatsFollowTheTracks) {
    const LayoutCase cases[] = {
        {"one Mode 1 track", {{Kind::Mode1}}, EMT_CD_ROM},
        {"one Mode 2 track", {{Kind::Mode2}}, EMT_CD_ROM_XA},
        {"audio", {{Kind::Audio, Kind::Audio}}, EMT_CD_AUDIO},
        {"data then audio", {{Kind::Mode1, Kind::Audio}}, EMT_CD_MIXED_MODE},
        {"audio, then a Mode 2 session", {{Kind::Audio}, {Kind::Mode2}}, EMT_CD_ENHANCED},
        {"two data sessions", {{Kind::Mode1}, {Kind::Mode1}}, EMT_CD_MULTISESSION},
        {"three sessions", {{Kind::Audio}, {Kind::Audio}, {Kind::Mode1}}, EMT_CD_MULTISESSION},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedSystem system;
        AutoPtr<MMDevice> device = system.Device();
        ASSERT_NE(device, nullptr);
        std::vector<Kind> tracks;
        for (const auto& session : c.sessions) {
            for (const Kind kind : session) {
                WriteTrack(*device, kind, Blocks(kind, 300));
                tracks.push_back(kind);
            }
            CloseSession(*device, true);
        }
        MediumInfo info;
        ASSERT_EQ(QueryMediumInformation(*device, info), 0);
        EXPECT_EQ(info.lastSession, static_cast<std::int32_t>(c.sessions.size()));
        EXPECT_EQ(info.extendedType, c.extendedType);
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            std::uint8_t format = 99;
            ASSERT_EQ(QueryTrackFormat(*device, static_cast<std::int32_t>(t + 1), format), 0);
            // Mode 2 blocks of 2336 bytes without a sub-header are formless.
            EXPECT_EQ(format, tracks[t] == Kind::Mode1   ? RTF_MODE1
                              : tracks[t] == Kind::Mode2 ? RTF_MODE2_FORMLESS
                                                         : RTF_AUDIO);
            const tagTrackInformation record = TrackRecord(*device, static_cast<int>(t + 1));
            EXPECT_EQ(+record.TrackFormat, tracks[t] == Kind::Mode1   ? TF_DATA_MODE1
                                           : tracks[t] == Kind::Mode2 ? TF_DATA_MODE2
                                                                      : TF_AUDIO);
            if (tracks[t] == Kind::Audio) {
                EXPECT_EQ(+record.FileSystem, 255) << "an audio track keeps the caller's value";
            }
        }
    }
}

// A session at once: two audio tracks, track 2 with a pregap at 300, INDEX 01 at 450 and
// INDEX 02 at 500, the lead-out at 600; a catalogue number and an ISRC per track.
TEST(MediumInfoEmulated, SessionAtOnceAudioWithCatalogueIsrcAndIndexes) {
    EmulatedSystem system;
    AutoPtr<MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    WriteParametersPage page;
    ASSERT_TRUE(device->GetWriteParams(page));
    page.SetWriteType(WriteParametersPage::kSessionAtOnce);
    page.SetDataBlockType(0);
    page.SetTrackMode(0);
    ASSERT_TRUE(device->SetWriteParams(page));

    MMCCueSheet sheet;
    sheet.AddCatalogEntries(KString("0123456789012"));
    const auto point = [&sheet](std::uint8_t tno, std::uint8_t index, std::uint8_t form,
                                std::int32_t lba) {
        MMCCueEntry entry;
        entry.Set(0x0, tno, index, form, 0);
        const MSF msf = MSF::FromFrames(lba, 150);
        entry.minute = msf.minute;
        entry.second = msf.second;
        entry.frame = msf.frame;
        sheet.PushBack(entry);
    };
    point(0x00, 0x00, 0x01, -150);
    point(0x01, 0x00, 0x00, -150);
    point(0x01, 0x01, 0x00, 0);
    sheet.AddIsrcEntries(0, 0x01, KString("USABC1234567"));
    point(0x02, 0x00, 0x00, 300);
    point(0x02, 0x01, 0x00, 450);
    point(0x02, 0x02, 0x00, 500);
    sheet.AddIsrcEntries(0, 0x02, KString("US12A7654321"));
    point(0xAA, 0x01, 0x01, 600);
    ASSERT_TRUE(device->SendCueSheet(sheet));
    const Bytes audio = Blocks(Kind::Audio, 25);
    for (std::int32_t lba = -150; lba < 600; lba += 25) {
        Bytes chunk = audio;
        ASSERT_TRUE(device->Write10(lba, 25, ByteBuffer(chunk.data(), 25 * 2352))) << lba;
    }
    ASSERT_TRUE(device->FlushCache(120000, true));
    ASSERT_TRUE(device->WaitForReady(30000, 10));

    MediumInfo info;
    ASSERT_EQ(QueryMediumInformation(*device, info), 0);
    EXPECT_EQ(info.extendedType, EMT_CD_AUDIO);
    EXPECT_EQ(info.upcEan, KString("0123456789012"));
    tagMediumInformation record{};
    FillMediumInformation(info, record);
    EXPECT_EQ(RecordText(record.UPCEANCode), u"0123456789012");

    const tagTrackInformation first = TrackRecord(*device, 1);
    const tagTrackInformation second = TrackRecord(*device, 2);
    EXPECT_EQ(+second.StartLBA, 450);
    KString isrc;
    ASSERT_EQ(QueryTrackISRC(*device, first, isrc), 0);
    EXPECT_EQ(isrc, KString("USABC1234567"));
    ASSERT_EQ(QueryTrackISRC(*device, second, isrc), 0);
    EXPECT_EQ(isrc, KString("US12A7654321"));

    std::int32_t count = 0;
    ASSERT_EQ(QueryTrackIndexCount(*device, first, count), 0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(QueryTrackIndexCount(*device, second, count), 0);
    EXPECT_EQ(count, 3);
    std::vector<std::int32_t> positions;
    ASSERT_EQ(QueryTrackIndexPositions(*device, first, positions), 0);
    EXPECT_EQ(positions, (std::vector<std::int32_t>{-150, 0}));
    ASSERT_EQ(QueryTrackIndexPositions(*device, second, positions), 0);
    EXPECT_EQ(positions, (std::vector<std::int32_t>{300, 450, 500}));
}

TEST(MediumInfoEmulated, ABlankedCdRwIsBlankAgain) {
    EmulatedSystem system("CD-RW");
    AutoPtr<MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(IsMediumErasable(*device));
    WriteTrack(*device, Kind::Mode1, Blocks(Kind::Mode1, 300));
    CloseSession(*device, false);
    EXPECT_FALSE(IsMediumBlank(*device));
    EXPECT_FALSE(IsMediumWritable(*device));
    EXPECT_TRUE(IsMediumErasable(*device));

    ASSERT_TRUE(device->Blank(1));
    ASSERT_TRUE(device->WaitForReady(60000, 10));
    EXPECT_TRUE(IsMediumBlank(*device));
    MediumInfo info;
    ASSERT_EQ(QueryMediumInformation(*device, info), 0);
    EXPECT_EQ(info.medium, MediumCode::CdRw);
    EXPECT_EQ(info.freeBlocks, kBlankCapacity);
    EXPECT_EQ(info.lastTrack, 0);
}

TEST(MediumInfoEmulated, WriteParametersOfACdTrackAtOnce) {
    EmulatedSystem system;
    AutoPtr<MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(ApplyWriteParameters(*device, true, true, true, MediumCode::CdR, 8,
                                     KString("0123456789012"), KString()));
    WriteParametersPage page;
    ASSERT_TRUE(device->GetWriteParams(page));
    EXPECT_EQ(page.WriteType(), WriteParametersPage::kTrackAtOnce);
    EXPECT_TRUE(page.TestWrite()) << "the recorder can";
    EXPECT_TRUE(page.BufferUnderrunProtection());
    EXPECT_EQ(page.MultiSession(), 0) << "a test write never leaves the disc open";
    EXPECT_EQ(page.TrackMode(), 4);
    EXPECT_EQ(page.DataBlockType(), 8);
    EXPECT_FALSE(page.FixedPacket());
    EXPECT_EQ(page.AudioPauseLength(), 150);
    EXPECT_TRUE(page.CatalogueValid());
    EXPECT_FALSE(page.IsrcValid());

    ASSERT_TRUE(ApplyWriteParameters(*device, false, false, true, MediumCode::CdR, 0, KString(),
                                     KString("USABC1234567")));
    ASSERT_TRUE(device->GetWriteParams(page));
    EXPECT_FALSE(page.TestWrite());
    EXPECT_FALSE(page.BufferUnderrunProtection());
    EXPECT_EQ(page.MultiSession(), 3);
    EXPECT_EQ(page.TrackMode(), 0) << "audio";
    EXPECT_FALSE(page.CatalogueValid());
    EXPECT_TRUE(page.IsrcValid());

    for (const auto& [catalogue, isrc] : {std::pair{"012345678901", ""}, {"", "USABC123456"}}) {
        try {
            ApplyWriteParameters(*device, false, false, false, MediumCode::CdR, 8,
                                 KString(catalogue), KString(isrc));
            ADD_FAILURE() << "accepted " << catalogue << isrc;
        } catch (const KException& error) {
            EXPECT_EQ(error.GetCode(), 4);
        }
    }
}

} // namespace
