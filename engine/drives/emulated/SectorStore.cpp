#include "drives/emulated/SectorStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <unistd.h>

namespace DrvLib::Emulated {

SectorStore::~SectorStore() {
    Close();
}

bool SectorStore::Open(const std::filesystem::path& path, std::size_t slotSize,
                       std::int32_t firstLba, std::string& error, bool readOnly) {
    Close();
    const int flags = readOnly ? O_RDONLY : O_RDWR | O_CREAT;
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, (readOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        error = path.string() + " is in use by another recorder";
        ::close(fd);
        return false;
    }
    fd_ = fd;
    slotSize_ = slotSize;
    firstLba_ = firstLba;
    return true;
}

void SectorStore::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool SectorStore::Offset(std::int32_t lba, std::size_t bytes, off_t& offset) const {
    if (fd_ < 0 || lba < firstLba_ || slotSize_ == 0 || bytes % slotSize_ != 0) {
        return false;
    }
    offset = static_cast<off_t>(std::int64_t{lba} - firstLba_) * static_cast<off_t>(slotSize_);
    return true;
}

bool SectorStore::Read(std::int32_t lba, std::span<std::uint8_t> slots) const {
    off_t offset = 0;
    if (!Offset(lba, slots.size(), offset)) {
        return false;
    }
    std::size_t done = 0;
    while (done < slots.size()) {
        const ssize_t n = ::pread(fd_, slots.data() + done, slots.size() - done,
                                  offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            // Past the end of the file: never written.
            std::memset(slots.data() + done, 0, slots.size() - done);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SectorStore::Write(std::int32_t lba, std::span<const std::uint8_t> slots) {
    off_t offset = 0;
    if (!Offset(lba, slots.size(), offset)) {
        return false;
    }
    std::size_t done = 0;
    while (done < slots.size()) {
        const ssize_t n = ::pwrite(fd_, slots.data() + done, slots.size() - done,
                                   offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SectorStore::WriteKeepingSparse(std::int32_t lba, std::span<const std::uint8_t> slots) {
    off_t offset = 0;
    const bool zeros =
        std::all_of(slots.begin(), slots.end(), [](std::uint8_t b) { return b == 0; });
    if (!zeros || !Offset(lba, slots.size(), offset)) {
        return Write(lba, slots);
    }
    // Holes read as zeros; a file system that cannot punch them gets the zeros written.
    return ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset,
                       static_cast<off_t>(slots.size())) == 0 ||
           Write(lba, slots);
}

bool SectorStore::Clear() {
    return fd_ >= 0 && ::ftruncate(fd_, 0) == 0;
}

} // namespace DrvLib::Emulated
