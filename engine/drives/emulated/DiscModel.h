// What is on an emulated disc: its sessions and tracks, how it is formatted, the session being
// written and the recorder settings kept with it. CD addressing: LBA 0 is 00:02:00, lead-in LBAs
// are negative. DVD and BD: 2048-byte blocks from LBA 0, no pregaps.
#pragma once

#include "drives/MMCCueSheet.h"
#include "drives/emulated/EmulatedMedium.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace DrvLib::Emulated {

struct TrackRecord {
    int number = 0;
    int session = 0;
    std::int32_t pregapStart = 0; // INDEX 00; equal to start when the track has no pregap
    std::int32_t start = 0;       // INDEX 01
    std::int32_t size = 0;        // blocks from start to the track's end; 0 while open
    std::int32_t recorded = 0;    // blocks from start that hold data
    std::uint8_t control = 0;     // the Q control nibble (bit 2: data); DVD and BD: the mode
    std::uint8_t dataMode = 0x0F; // 1 mode 1, 2 mode 2, 0Fh none (audio)
    std::uint8_t blockType = 0;   // the data block type of a track written track at once
    bool open = false;            // still written to
    bool reserved = false;        // its size was fixed by RESERVE TRACK
    std::string isrc;             // 12 characters, or empty
    // INDEX 02 and later: index number and LBA, ascending.
    std::vector<std::pair<std::uint8_t, std::int32_t>> indexes;

    bool IsData() const { return (control & 0x04u) != 0; }
    // The end of its extent: the recorded blocks of a growing track, else its size.
    std::int32_t End() const { return start + (open && !reserved ? recorded : size); }
    std::int32_t RecordedEnd() const { return start + recorded; }
};

struct SessionRecord {
    int number = 0;
    std::int32_t leadIn = 0;  // CD: lead-in start; DVD and BD: the session's first block
    std::int32_t leadOut = 0; // lead-out start: one past its last track
    bool nextAllowed = false; // another session may follow (CD: its lead-in points to it)
    std::uint8_t format = 0;  // 00h CD-DA or CD-ROM, 10h CD-I, 20h CD-ROM XA
};

// How a DVD or BD disc is formatted. CD media are never formatted.
struct FormatState {
    bool formatted = false;      // formatted for writing (DVD-RAM and restricted overwrite
                                 // always are)
    std::int32_t spare = 0;      // blocks set aside for defect management
    std::uint8_t bdMode = 0;     // BD-R with spares: 0 SRM+POW, 1 SRM-POW, 2 RRM
    std::uint8_t background = 0; // DVD+RW background format: 0 never, 1 stopped, 2 running,
                                 // 3 complete
    bool growable = false;       // restricted overwrite: writes may go past the written area
    std::int32_t written = 0;    // random recording: one past the highest block written

    bool operator==(const FormatState&) const = default;
};

// Mode page 05h (write parameters) and 01h (error recovery) as the drive keeps them, from the
// page code on.
inline constexpr std::size_t kWritePageSize = 52;
inline constexpr std::size_t kErrorPageSize = 12;
using WritePage = std::array<std::uint8_t, kWritePageSize>;
using ErrorPage = std::array<std::uint8_t, kErrorPageSize>;

// The page a new disc of the kind starts with: track at once for CD, incremental for DVD-R and
// DVD-RW, which the other kinds take as well.
WritePage DefaultWritePage(MediumKind kind = MediumKind::CdR);
ErrorPage DefaultErrorPage();

// The fields of page 05h the recorder acts on.
struct WriteSettings {
    std::uint8_t writeType;
    bool testWrite;
    std::uint8_t multiSession;
    std::uint8_t trackMode;
    std::uint8_t blockType;
    std::uint8_t sessionFormat;
};
WriteSettings SettingsOf(const WritePage& page);

class DiscModel {
public:
    static constexpr int kMaxTracks = 99;
    static constexpr std::int32_t kPregap = 150;
    static constexpr std::int32_t kRunOut = 2;
    static constexpr std::int32_t kLeadInLength = 4500;
    static constexpr std::int32_t kFirstLeadOutLength = 6750;
    static constexpr std::int32_t kLaterLeadOutLength = 2250;
    // The smallest track a session must still have room for to stay appendable.
    static constexpr std::int32_t kMinimumTrack = 300;
    // DVD and BD tracks and sessions.
    static constexpr int kMaxDvdTracks = 255;
    static constexpr std::int32_t kDvdMinusFirstBorder = 8192;
    static constexpr std::int32_t kDvdMinusLaterBorder = 4096;
    static constexpr std::int32_t kDvdPlusSessionGap = 2048;

    MediumKind medium = MediumKind::None;
    std::int32_t capacity = 0;           // CD: last possible lead-out start; else all blocks
    std::int32_t firstLeadIn = 0;        // CD: the first session's lead-in start
    std::vector<SessionRecord> sessions; // closed sessions, in order
    std::vector<TrackRecord> tracks;     // every track, in order
    bool finalized = false;              // no further session can be written
    std::string mcn;                     // 13 digits, or empty
    FormatState format;
    WritePage writePage = DefaultWritePage();
    ErrorPage errorPage = DefaultErrorPage();
    // A session at once in progress: the cue sheet the drive took, the next block it expects,
    // and whether it runs as a test.
    std::vector<MMCCueEntry> cue;
    std::int32_t saoNext = 0;
    bool saoTest = false;

    static DiscModel Blank(MediumKind kind, std::int32_t capacity);
    // Blank again; the medium, its size and the pages stay.
    void Erase();
    // The spare area a formatting gives by default.
    static std::int32_t DefaultSpare(MediumKind kind, std::int32_t capacity);

    const MediumTraits& Traits() const { return TraitsOf(medium); }
    bool IsCd() const { return Traits().IsCd(); }
    // How blocks are written now: a BD-R formatted for random recording writes at random.
    Recording RecordingMode() const;
    bool IsRandom() const { return RecordingMode() == Recording::Random; }
    bool IsPressed() const { return RecordingMode() == Recording::Pressed; }
    std::uint16_t Profile() const;
    // Blocks a DVD or BD drive writes as one: an ECC block or a cluster (CD: 1).
    std::int32_t Blocking() const;
    // The blocks tracks may use: the disc without its spare areas.
    std::int32_t UserCapacity() const { return capacity - format.spare; }
    std::int32_t PregapLength() const { return IsCd() ? kPregap : 0; }
    int MaxTracks() const { return IsCd() ? kMaxTracks : kMaxDvdTracks; }
    // Random recording: where reads and writes may go, and the size of its one track.
    std::int32_t RandomReadEnd() const;
    std::int32_t RandomWriteEnd() const;

    bool IsBlank() const;
    bool SaoPending() const { return !cue.empty(); }
    int OpenSessionNumber() const { return static_cast<int>(sessions.size()) + 1; }
    std::int32_t OpenSessionLeadIn() const;
    // Where the open session's program area begins: the first track's pregap.
    std::int32_t OpenSessionProgramStart() const;
    bool OpenSessionHasTracks() const;
    int NextTrackNumber() const { return static_cast<int>(tracks.size()) + 1; }
    // The growing track: the last one, open and not reserved.
    const TrackRecord* OpenTrack() const;
    TrackRecord* OpenTrack();
    // The open reserved track whose next writable address is the LBA.
    TrackRecord* ReservedTrackAt(std::int32_t lba);
    bool HasOpenReservedTrack() const;
    const TrackRecord* FindTrack(int number) const;
    // The track whose pregap or recorded blocks hold the LBA.
    const TrackRecord* TrackHolding(std::int32_t lba) const;
    // The track whose extent (pregap to end) holds the LBA.
    const TrackRecord* TrackSpanning(std::int32_t lba) const;
    // The next writable address of the invisible (or growing) track.
    std::int32_t NextWritableAddress() const;
    // One past the last block anything was written to; reads beyond it are out of range.
    std::int32_t RecordedEnd() const;
    // Disc status (0 empty, 1 incomplete, 2 complete, 3 random writable) and last-session
    // state (0 empty, 1 incomplete, 3 complete) as READ DISC INFORMATION reports them.
    std::uint8_t DiscStatus() const;
    std::uint8_t LastSessionState() const;
    // Tracks a table of contents lists: every closed track.
    std::vector<const TrackRecord*> ClosedTracks() const;

    // A new open track at the next writable address.
    TrackRecord& OpenNewTrack(std::uint8_t control, std::uint8_t dataMode, std::uint8_t blockType);
    // A reserved track of that many blocks at the next writable address.
    TrackRecord& ReserveTrack(std::int32_t size, std::uint8_t control);
    // Closes the open track: CD adds its run-out blocks, DVD and BD pad it to whole blocks.
    // False when none is open.
    bool CloseOpenTrack();
    // Closes the open session over its tracks; a session that may not be followed, or after
    // which no track fits, finalizes the disc. False when the session holds no track.
    bool CloseSession(bool nextAllowed, std::uint8_t format);
    // Adds a closed session whose tracks were laid out in full (a cue sheet, a raw lead-in, an
    // image).
    void AddSession(std::vector<TrackRecord> sessionTracks, std::int32_t leadOut, bool nextAllowed,
                    std::uint8_t format);

private:
    std::int32_t SessionGap(int closedSession) const;
    void EndSession(std::int32_t leadOut, bool nextAllowed, std::uint8_t format);
};

std::int32_t RoundUp(std::int32_t value, std::int32_t unit);

} // namespace DrvLib::Emulated
