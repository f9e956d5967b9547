// Raw disc-at-once recording of a CUE image to a CD: every sector is built here as 2448 bytes
// (main channel and P-W sub-channel), from the lead-in with its table of contents through the
// tracks to the lead-out, and written in write type RAW.
#pragma once

#include "drives/MMCCueSheet.h"
#include "foundation/KString.h"
#include "foundation/MSF.h"
#include "jobs/DaoTaskBase.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace DrvLib {
class MMDevice;
}

namespace Projects {

// Sector parts: bit i of a part set stands for part i.
namespace SectorPart {
inline constexpr std::uint32_t kSyncHeader = 0x01;
inline constexpr std::uint32_t kSubheader = 0x02;
inline constexpr std::uint32_t kUserData = 0x04;
inline constexpr std::uint32_t kEdcEcc = 0x08;
inline constexpr std::uint32_t kFormattedQ = 0x10;
inline constexpr std::uint32_t kRawPW = 0x20;
inline constexpr std::uint32_t kRW = 0x40;
inline constexpr std::uint32_t kMainChannel = 0x0F;
inline constexpr std::uint32_t kSubChannel = 0x70;
} // namespace SectorPart

enum class SectorKind : std::uint8_t {
    Audio = 0,
    Mode1 = 1,
    Mode2Formless = 2,
    Mode2Form1 = 3,
    Mode2Form2 = 4,
};

// The bytes of one part of a sector of the kind, and of a set of parts.
std::uint32_t SectorPartSize(SectorKind kind, unsigned part);
std::uint32_t SectorPartsBytes(SectorKind kind, std::uint32_t parts);

// A cue sheet entry with the parts of a sector that its source carries and those built here
// even when the source has them. The taken parts are copied from the source as they are.
struct RawCueEntry {
    DrvLib::MMCCueEntry entry;
    std::uint32_t sourceParts = 0;
    std::uint32_t regeneratedParts = 0;
    std::uint8_t noScramble = 0;

    std::uint32_t TakenParts() const { return sourceParts & ~regeneratedParts; }
    // The entry with the parts of its data form (ADR 1 entries; others carry none).
    static RawCueEntry FromCueEntry(const DrvLib::MMCCueEntry& entry);
};

// One session: its entries in order, from the lead-in to the lead-out.
using RawCueSession = std::vector<RawCueEntry>;

// Copies one source sector into the layout of the destination parts: parts 0 to 6 in order,
// each the destination has copied from the source when taken, else zeros (a missing subheader
// of mode 2 form 1 is 00 00 80 00 twice). Answers the destination's bytes.
class SectorLayoutConverter {
public:
    SectorLayoutConverter(SectorKind kind, std::uint32_t destinationParts)
        : kind_(kind), destination_(destinationParts) {}
    std::uint32_t Convert(const std::uint8_t* source, std::uint32_t sourceParts,
                          std::uint32_t takenParts, std::uint8_t* destination) const;

private:
    SectorKind kind_;
    std::uint32_t destination_;
};

// Q record: ten bytes and the inverted CRC-16 of them, most significant byte first.
using QRecord = std::array<std::uint8_t, 12>;
void SetQCrc(QRecord& q);
// The 96 bits of the Q record, the first byte's top bit first, into bit 6 of the 96
// sub-channel bytes; the bits that the keep mask selects stay.
void PutQBits(const std::uint8_t* q, std::uint8_t* subChannel, std::uint8_t keepMask);

// The Q record of a catalogue number (13 digits; KException 4 "Catalog number is invalid"
// otherwise) and of an ISRC (12 characters) with the track's control nibble; all zero for an
// empty text.
QRecord MakeMcnRecord(const KString& mcn);
QRecord MakeIsrcRecord(std::uint8_t control, const KString& isrc);

// The lead-in's Q stream of one session: the table of contents (A0, A1, A2 and one point per
// track, each point with its own track's control nibble), the B0 and C0 pointers when another
// session may follow, and the catalogue number.
class LeadInBuilder {
public:
    // 0, or the code that stops the burn (21 for a closed disc or no last possible lead-out,
    // the device's error code, 17 for a session without tracks).
    std::int32_t Build(DrvLib::MMDevice& device, MSF leadInStart, const RawCueSession& entries,
                       const KString& mcn, bool anotherSession);
    // 12 bytes a frame, one frame per sector of the lead-in.
    const std::vector<std::uint8_t>& Stream() const { return stream_; }
    const QRecord& McnEntry() const { return mcnEntry_; }
    // 4500 for a lead-in at minute 90 or below, else the frames up to 99:59:74.
    static std::int32_t FrameCount(MSF leadInStart);

private:
    std::vector<QRecord> tocEntries_;
    std::vector<QRecord> pointerEntries_;
    QRecord mcnEntry_{};
    MSF leadInStart_;
    MSF lastLeadOut_;
    std::vector<std::uint8_t> stream_;
};

// Prepare: the sessions normalised (catalogue and ISRC entries taken out, an end marker after
// each lead-out), the raw write page set, the start at the disc's lead-in (a disc whose lead-in
// lies after LBA 0 cannot be written raw: 459), the lead-in streams built. From the write page
// on, a failure of Prepare resets the drive's write parameters first. Packets are built 26
// sectors at a time; a sector takes a source sector only in the tracks (and a lead-in with host
// data), so the loop is handed back what was not used. Finish writes the lead-out (not after
// an abort or a failure), flushes and waits; Finalize resets the write parameters. A test run
// builds everything and sends nothing.
class RAWDAOTask final : public DaoTaskBase {
public:
    static constexpr std::uint32_t kBlockBytes = 2448;
    static constexpr std::uint32_t kPacketSectors = 26;

    RAWDAOTask(std::vector<RawCueSession> sessions, AutoPtr<ICacher> cacher,
               const WriteOptions* options, CallBacks* hub);

    // Page 05h for raw writing with P-W sub-channel.
    bool SetWriteParameters(bool underrunProtection, std::uint8_t sessionFormat);
    // Takes the catalogue and ISRC entries out into texts and adds the end markers; KException
    // 17 for a session that is not lead-in, tracks and lead-out in rising order.
    void NormalizeSessions();

    const std::vector<RawCueSession>& GetSessions() const { return sessions_; }
    const std::vector<std::uint8_t>& GetLeadInStream(std::size_t session) const {
        return leadInStreams_.at(session);
    }
    const KString& GetMcn(std::size_t session) const { return texts_.at(session).mcn; }
    KString GetIsrc(std::size_t session, std::uint8_t track) const;

protected:
    void Prepare() override;
    bool WritePacket(const CachePacket& packet, std::uint32_t& sectors) override;
    bool Finish() override;
    bool Finalize() override;
    void BeforeFirstPacket(const CachePacket& packet) override;

private:
    struct SessionTexts {
        KString mcn;
        std::vector<KString> isrc; // by track number
    };

    void PrepareSteps();
    // Builds the sector at the current position into out; true when it took a source sector.
    bool BuildSector(const std::uint8_t* source, std::uint8_t* out);
    void BuildSubChannel(const RawCueEntry& entry, std::uint32_t taken, std::uint8_t* out);
    // Moves to the next entry once the position reaches it.
    void Advance();
    void LoadIsrc();
    void WriteLeadOut();
    const RawCueEntry& Current() const { return sessions_[sessionIndex_][entryIndex_]; }
    bool Consumes(const RawCueEntry& entry) const;
    // The control nibble of an entry: its own with the data bit as its data form says; the
    // lead-in and lead-out take those of the first and last track.
    std::uint8_t ControlOf(std::size_t session, std::size_t entry) const;
    std::size_t LeadOutIndex(std::size_t session) const { return sessions_[session].size() - 2; }

    std::vector<RawCueSession> sessions_;
    std::vector<SessionTexts> texts_;
    std::uint32_t sessionIndex_ = 0;
    std::uint32_t entryIndex_ = 0;
    MSF absoluteMsf_;
    MSF relativeMsf_;
    std::vector<std::vector<std::uint8_t>> leadInStreams_;
    std::vector<QRecord> mcnEntries_;
    QRecord isrcEntry_{};
    std::vector<std::uint8_t> sectorBuffer_;
    // The sub-channel parts of the source sector being built.
    std::array<std::uint8_t, 208> subSource_{};
    bool inLeadOut_ = false;
    // The track of the last position frame written.
    std::uint8_t positionTrack_ = 0;
};

// One session of the cue sheet's entries; the task takes over the cacher.
AutoPtr<RAWDAOTask> CreateRAWDAOTask(const DrvLib::MMCCueSheet& cueSheet, AutoPtr<ICacher> cacher,
                                     const WriteOptions* options, CallBacks* hub);
AutoPtr<RAWDAOTask> CreateRAWDAOTaskForSessions(std::vector<RawCueSession> sessions,
                                                AutoPtr<ICacher> cacher,
                                                const WriteOptions* options, CallBacks* hub);

} // namespace Projects
