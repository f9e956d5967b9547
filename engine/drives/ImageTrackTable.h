// The sessions and track extents of a disc-image file, which the image-file drive answers every
// read from.
#pragma once

#include "drives/MediumType.h"

#include <cstdint>
#include <span>
#include <vector>

class KFile;

namespace DrvLib {

// What a track holds, as its sector layout shows it.
enum class ImageTrackKind : std::uint8_t { Audio, Mode1, Mode2 };

// One track. A format reader fills start, length, session, skip, the layout (sector size, head,
// tail, or probe) and the pregaps; ImageTrackTable::Complete places it in the file.
//
// On the emulated disc the track presents, in order: silentPregap sectors of zeros (a CUE
// PREGAP, which no file holds), then filePregap sectors that the file stores just before the
// track (the part of an INDEX 00 before INDEX 01), then from LBA start its length sectors.
// In the file the track begins skip bytes after the previous track's data (or the start of
// the file), with the file pregap, then the sectors from start on.
struct ImageTrackEntry {
    // The address of INDEX 01 on the emulated disc.
    std::int32_t start = 0;
    // Sectors from start on; 0 means "to the end of the file" until Complete computes it.
    std::int32_t length = 0;
    // 1-based session number.
    std::int32_t session = 0;
    // File bytes before this track's data that no sector presents (headers, hidden pregaps).
    std::uint32_t skip = 0;
    // Bytes per sector in the file (2048, 2056, 2336, 2352, 2368, 2448), or 0 when only the
    // probe can tell.
    std::uint16_t sectorSize = 0;
    // Bytes after and before the user data within a file sector. The user data of a sector is
    // sectorSize - head - tail bytes (2048 for data, 2352 for audio, 2324 for Mode 2 Form 2).
    std::uint16_t tail = 0;
    std::uint16_t head = 0;
    // Where the sector at start lies in the file; set by Complete.
    std::uint64_t fileOffset = 0;
    // Complete classifies the layout from the first sector's header.
    bool probe = false;
    // The file holds raw sectors as the disc records them, bytes 12-2351 scrambled; reads
    // descramble them.
    bool scrambled = false;
    // Index positions for the track-index queries (position n: INDEX n, as an address).
    std::vector<std::int32_t> indexes;
    std::int32_t filePregap = 0;
    std::int32_t silentPregap = 0;

    // The first address the track presents and the one after its last.
    std::int64_t FirstLba() const { return std::int64_t{start} - filePregap - silentPregap; }
    std::int64_t EndLba() const { return std::int64_t{start} + length; }
    std::uint32_t UserDataSize() const;
    ImageTrackKind Kind() const;
    // Audio layout: 2352-byte sectors with neither head nor tail.
    bool IsAudio() const { return Kind() == ImageTrackKind::Audio; }
};

struct ImageSessionEntry {
    std::uint16_t firstTrack = 0;
    std::uint16_t lastTrack = 0;
};

class ImageTrackTable {
public:
    // Medium codes Complete gives: a CD-R, or a DVD-R for data beyond a CD's 700 MiB.
    static constexpr std::uint64_t kCdImageLimit = 734003200;

    std::vector<ImageTrackEntry> tracks;
    std::vector<ImageSessionEntry> sessions;
    // The file's size in bytes, set before the reader runs.
    std::uint64_t imageSize = 0;
    MediumType mediumCode;

    // Appends a track with that start and length to the last session (session 1 is opened when
    // there is none); every other field 0. The new entry is returned for the reader to fill.
    ImageTrackEntry& AddTrack(std::int32_t start, std::int32_t length);

    // The common pass after a reader: checks the sessions, lines each track up behind the one
    // before it (start = previous end + skipped sectors + pregaps), probes layouts, turns a
    // length of 0 into the rest of the file, places every track in the file and sets the
    // medium code. False (the image is refused) when a session or track is inconsistent, a
    // length is negative, an address leaves the 32-bit range, or the file does not hold every
    // byte of every track.
    bool Complete(KFile& file);

    // The sectors from LBA 0 to the end of the last track, as READ CAPACITY counts them.
    std::uint32_t Capacity() const;
    // The lead-out address: the end of the last track (0 without tracks).
    std::int32_t LeadOut() const;
    // The track whose extent holds lba, or -1. A track's extent runs from its FirstLba to the
    // next track's in the same session (file sectors between two tracks belong to the first),
    // and the last track of a session ends at its EndLba.
    int FindTrack(std::int64_t lba) const;
    // The end of the extent of track i (see FindTrack).
    std::int64_t ExtentEnd(std::size_t i) const;
};

// The layout from the first 20 bytes of a track's data (a raw sector's mode byte at 15 and its
// sub-mode at 18): Mode 1 and Mode 2 set head and tail for 2048- and 2352-byte sectors and
// answer true; any other mode sets the sector size to 0 and answers false.
bool ProbeSectorLayout(ImageTrackEntry& entry, std::span<const std::uint8_t, 20> firstBytes);

} // namespace DrvLib
