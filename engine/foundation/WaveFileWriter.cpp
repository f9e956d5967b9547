#include "foundation/WaveFileWriter.h"

#include "foundation/KException.h"

#include <cstring>
#include <limits>

namespace {

constexpr std::uint64_t kHeaderSize = sizeof(WaveHeader);
// The RIFF size (data + 36) must fit its 32 bits.
constexpr std::uint64_t kMaxByteCount =
    std::uint64_t{std::numeric_limits<std::uint32_t>::max()} - 36 + kHeaderSize;

} // namespace

WaveFileWriter::WaveFileWriter(const KString& path, const char* mode) {
    Open(path, mode);
}

WaveFileWriter::~WaveFileWriter() {
    Close();
}

bool WaveFileWriter::Open(const KString& path, const char* mode) {
    CheckOrThrow(mode != nullptr && std::strchr(mode, 'b') != nullptr,
                 "Opening WAVE file is allowed in binary mode only.");
    Close();
    header_ = WaveHeader();
    byteCount_ = 0;
    headerWritten_ = false;
    return file_.Open(path, mode);
}

bool WaveFileWriter::WriteHeader() {
    header_ = WaveHeader();
    byteCount_ = kHeaderSize;
    headerWritten_ = true;
    return file_.Write(&header_, sizeof(header_)) == sizeof(header_);
}

std::size_t WaveFileWriter::Write(const void* buffer, std::size_t n) {
    if (file_.GetHandle() == nullptr || buffer == nullptr || n == 0) {
        return 0;
    }
    if (!headerWritten_ && !WriteHeader()) {
        return 0;
    }
    if (n > kMaxByteCount - byteCount_) {
        return 0;
    }
    const std::size_t written = file_.Write(buffer, n);
    byteCount_ += written;
    return written;
}

bool WaveFileWriter::Finish() {
    if (file_.GetHandle() == nullptr) {
        return false;
    }
    // Finished without data, the file is a valid WAVE file of no samples.
    bool ok = headerWritten_ || WriteHeader();
    header_.SetDataSize(static_cast<std::uint32_t>(byteCount_ - kHeaderSize));
    ok =
        ok && file_.SeekToBegin() == 0 && file_.Write(&header_, sizeof(header_)) == sizeof(header_);
    headerWritten_ = false;
    // Close also reports a failure of any earlier write.
    if (!file_.Close()) {
        ok = false;
    }
    return ok;
}

bool WaveFileWriter::Close() {
    if (headerWritten_) {
        return Finish();
    }
    return file_.Close();
}
