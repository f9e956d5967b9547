// The format readers of the image-file drive, and the table that picks one by the image's
// extension.
#pragma once

#include "drives/ImageTrackTable.h"
#include "foundation/KString.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

class KFile;

namespace DrvLib {

// What a reader sees of the image.
struct ImageReadContext {
    const KString& imagePath;
    // The image, open for reading; the reader may seek and read it anywhere.
    KFile& file;
    std::uint64_t imageSize;

    // Reads into the span from offset on; answers the bytes read (fewer at the end of the
    // file, 0 past it or on failure).
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const;
    // True when the file holds exactly these bytes at offset (false when it ends before them).
    bool HasBytesAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) const;
    // The companion file beside the image: its base name followed by extension (".cue",
    // ".ccd"), exact case first, then ignoring case.
    std::optional<KString> FindCompanion(const char* extension) const;
};

// One image format. To add a format, write a reader class in its own file
// (drives/XxxImageReader.h and .cpp) and give it its row in the table of ImageFormats.cpp:
// nothing else changes. Read:
// - looks at the image (context.ReadAt) and, where the format has one, its companion file
//   (context.FindCompanion, then a KFile of its own);
// - checks every count, offset and length it takes from a header or companion file against
//   context.imageSize (or the companion's own size) before using it, and allocates at most
//   what the input's size bounds;
// - appends the sessions and tracks it finds (ImageTrackTable::AddTrack opens session 1 for
//   readers without sessions): start (the INDEX 01 address), length in sectors (0 = to the
//   end of the file), session, skip (bytes before the track's data that no sector presents),
//   the layout as sectorSize, head and tail (or sectorSize 0 and probe), and, where the
//   format has them, pregaps and index positions;
// - answers true to accept the image, false to refuse it (the device then throws 15). It
//   never throws, except that the CUE sheet reader passes a sheet error on.
// ImageTrackTable::Complete then lines the tracks up, probes layouts, places the tracks in
// the file and refuses a table whose tracks the file does not hold.
class ImageFormatReader {
public:
    virtual ~ImageFormatReader() = default;
    virtual bool Read(const ImageReadContext& context, ImageTrackTable& table) = 0;
};

// One data track over the whole sectors that follow skip header bytes, stored as sectorSize
// bytes with head bytes before and tail bytes after the user data. False when the file is
// shorter than its header.
bool AddWholeFileTrack(const ImageReadContext& context, ImageTrackTable& table, std::uint32_t skip,
                       std::uint16_t sectorSize, std::uint16_t head, std::uint16_t tail);

// One track from the start of the file to its end whose layout ImageTrackTable::Complete
// probes (images that say nothing of their sectors).
void AddProbedTrack(ImageTrackTable& table);

struct ImageFormatEntry {
    // Lower case, without the '.'.
    const char16_t* extension;
    // Makes the reader; null for a format not read yet, whose images are refused as those of
    // an unknown type are.
    std::unique_ptr<ImageFormatReader> (*make)();
};

// The formats in the order they are tried.
std::span<const ImageFormatEntry> ImageFormats();

// The reader for an extension, case ignored; null for an unknown or unsupported one.
std::unique_ptr<ImageFormatReader> MakeImageFormatReader(const KString& extension);

} // namespace DrvLib
