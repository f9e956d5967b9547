// A streaming writer of CD-audio WAVE files (44100 Hz, 16-bit, stereo PCM).
#pragma once

#include "foundation/KFile.h"
#include "foundation/KString.h"
#include "foundation/Mixins.h"

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "WaveHeader is stored as it lies");

#pragma pack(push, 1)
// The 44-byte RIFF/WAVE header in file order, little-endian.
struct WaveHeader {
    char chunkId[4] = {'R', 'I', 'F', 'F'};
    std::uint32_t riffSize = 0; // data size + 36
    char format[4] = {'W', 'A', 'V', 'E'};
    char fmtId[4] = {'f', 'm', 't', ' '};
    std::uint32_t fmtSize = 16;
    std::uint16_t audioFormat = 1; // PCM
    std::uint16_t channels = 2;
    std::uint32_t sampleRate = 44100;
    std::uint32_t byteRate = 176400;
    std::uint16_t blockAlign = 4;
    std::uint16_t bitsPerSample = 16;
    char dataId[4] = {'d', 'a', 't', 'a'};
    std::uint32_t dataSize = 0;

    void SetDataSize(std::uint32_t size) {
        dataSize = size;
        riffSize = size + 36;
    }
};
#pragma pack(pop)

static_assert(sizeof(WaveHeader) == 44);
static_assert(offsetof(WaveHeader, riffSize) == 4);
static_assert(offsetof(WaveHeader, format) == 8);
static_assert(offsetof(WaveHeader, fmtId) == 12);
static_assert(offsetof(WaveHeader, fmtSize) == 16);
static_assert(offsetof(WaveHeader, audioFormat) == 20);
static_assert(offsetof(WaveHeader, channels) == 22);
static_assert(offsetof(WaveHeader, sampleRate) == 24);
static_assert(offsetof(WaveHeader, byteRate) == 28);
static_assert(offsetof(WaveHeader, blockAlign) == 32);
static_assert(offsetof(WaveHeader, bitsPerSample) == 34);
static_assert(offsetof(WaveHeader, dataId) == 36);
static_assert(offsetof(WaveHeader, dataSize) == 40);

// The header goes out with sizes 0 before the first data and is rewritten with the final sizes
// when the writer finishes, so the data can stream in without a known length. A writer that got
// no data leaves its file empty.
//
// Failures are passed up: Write answers the bytes that really reached the file, and Finish and
// Close answer false when a write, the header rewrite or the close failed. Data that would take
// the file past the 4 GiB a RIFF header can state is refused (Write answers 0).
class WaveFileWriter : NonCopyableMix {
public:
    WaveFileWriter() = default;
    WaveFileWriter(const KString& path, const char* mode);
    // Close; a failure there is lost, so callers that care call Close themselves.
    ~WaveFileWriter();

    // The mode must hold 'b': any other throws KException (code 4, a failed internal check) with
    // "Opening WAVE file is allowed in binary mode only." and changes nothing. A file still open
    // is closed first (finished when it got data). False when the file cannot be opened.
    bool Open(const KString& path, const char* mode);
    // Writes the header with sizes 0.
    bool WriteHeader();
    // The header first when it is not out yet; then the bytes. The count of data bytes written.
    std::size_t Write(const void* buffer, std::size_t n);
    // Rewrites the header with the final sizes (writing it first when no data came) and closes
    // the file.
    bool Finish();
    // Finish when data was written; otherwise just closes the (empty) file. True when nothing
    // was open.
    bool Close();

    const WaveHeader& GetHeader() const { return header_; }

private:
    WaveHeader header_;
    KFile file_;
    // Header included.
    std::uint64_t byteCount_ = 0;
    bool headerWritten_ = false;
};
