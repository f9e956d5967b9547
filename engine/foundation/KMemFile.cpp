#include "foundation/KMemFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

KMemFile::KMemFile(std::size_t growBy) : growBy_(growBy), owned_(true) {}

KMemFile::KMemFile(void* buffer, std::size_t size, std::size_t growBy) {
    Attach(buffer, size, growBy);
}

KMemFile::~KMemFile() {
    if (data_ != nullptr && owned_) {
        std::free(data_);
    }
}

void KMemFile::Attach(void* buffer, std::size_t size, std::size_t growBy) {
    Free();
    growBy_ = growBy;
    data_ = static_cast<std::uint8_t*>(buffer);
    owned_ = false;
    capacity_ = data_ != nullptr ? size : 0;
    length_ = growBy == 0 ? capacity_ : 0;
    position_ = 0;
}

std::uint8_t* KMemFile::Detach() {
    std::uint8_t* data = data_;
    data_ = nullptr;
    position_ = 0;
    capacity_ = 0;
    length_ = 0;
    // What the file allocates from now on is its own again.
    owned_ = true;
    return data;
}

bool KMemFile::GrowTo(std::size_t n) {
    if (n <= capacity_) {
        return true;
    }
    if (growBy_ == 0) {
        return false;
    }
    const std::size_t steps = (n - capacity_ - 1) / growBy_ + 1;
    if (steps > (std::numeric_limits<std::size_t>::max() - capacity_) / growBy_) {
        return false;
    }
    const std::size_t capacity = capacity_ + steps * growBy_;
    std::uint8_t* data = nullptr;
    if (data_ == nullptr || owned_) {
        data = static_cast<std::uint8_t*>(std::realloc(data_, capacity));
    } else {
        // A caller's buffer may not come from malloc: copy it into memory of our own.
        data = static_cast<std::uint8_t*>(std::malloc(capacity));
        if (data != nullptr) {
            std::memcpy(data, data_, capacity_);
        }
    }
    if (data == nullptr) {
        return false;
    }
    data_ = data;
    owned_ = true;
    capacity_ = capacity;
    return true;
}

int KMemFile::Seek(std::int64_t offset, int whence) {
    std::size_t base = 0;
    switch (whence) {
        case 0:
            break;
        case 1:
            base = position_;
            break;
        case 2:
            if (offset != 0) {
                return -1;
            }
            base = length_;
            break;
        default:
            return 0;
    }
    std::size_t target = base;
    if (offset < 0) {
        const auto back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
        if (back > base) {
            return -1;
        }
        target = base - static_cast<std::size_t>(back);
    } else {
        const auto forward = static_cast<std::uint64_t>(offset);
        if (forward > std::numeric_limits<std::size_t>::max() - base) {
            return -1;
        }
        target = base + static_cast<std::size_t>(forward);
    }
    if (target > length_ && !GrowTo(target)) {
        return -1;
    }
    position_ = target;
    return 0;
}

bool KMemFile::SetLength(std::size_t n) {
    if (!GrowTo(n)) {
        return false;
    }
    ZeroGap(n);
    length_ = n;
    if (position_ > n) {
        position_ = n;
    }
    return true;
}

std::size_t KMemFile::Read(void* buffer, std::size_t n) {
    if (buffer == nullptr || n == 0 || position_ >= length_) {
        return 0;
    }
    const std::size_t count = std::min(n, length_ - position_);
    std::memcpy(buffer, data_ + position_, count);
    position_ += count;
    return count;
}

std::size_t KMemFile::Write(const void* buffer, std::size_t n) {
    if (buffer == nullptr || n == 0) {
        return 0;
    }
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    if (n > kMax - position_) {
        return 0;
    }
    if (position_ + n > capacity_) {
        // n + 2 x position, so that a growing log reallocates a logarithmic number of times.
        if (position_ > (kMax - n) / 2 || !GrowTo(n + 2 * position_)) {
            return 0;
        }
    }
    ZeroGap(position_);
    std::memcpy(data_ + position_, buffer, n);
    position_ += n;
    if (length_ < position_) {
        length_ = position_;
    }
    return n;
}

void KMemFile::ZeroGap(std::size_t end) {
    // Bytes the length takes in without a write read as zeros, as in a file on disk.
    if (end > length_) {
        std::memset(data_ + length_, 0, end - length_);
    }
}

void KMemFile::Free() {
    if (data_ != nullptr && owned_) {
        std::free(data_);
    }
    data_ = nullptr;
    growBy_ = 0;
    position_ = 0;
    capacity_ = 0;
    length_ = 0;
    owned_ = true;
}
