#include "foundation/KCircularBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Copies n bytes into or out of the storage at pos, in two pieces when they pass its end.
void CopyIn(std::uint8_t* storage, std::size_t size, std::size_t pos, const std::uint8_t* from,
            std::size_t n) {
    const std::size_t first = std::min(n, size - pos);
    if (first > 0)
        std::memcpy(storage + pos, from, first);
    if (n > first)
        std::memcpy(storage, from + first, n - first);
}

void CopyOut(const std::uint8_t* storage, std::size_t size, std::size_t pos, std::uint8_t* to,
             std::size_t n) {
    const std::size_t first = std::min(n, size - pos);
    if (first > 0)
        std::memcpy(to, storage + pos, first);
    if (n > first)
        std::memcpy(to + first, storage, n - first);
}

} // namespace

KCircularBuffer::KCircularBuffer() {
    for (KEvent* event : {&abort_, &space_, &data_, &finished_})
        event->AddWaiter(&waiter_);
    // Data stands before finished, so everything written is read out before the end shows.
    writerEvents_.SetAt(0, &abort_);
    writerEvents_.SetAt(1, &space_);
    writerEvents_.SetAt(2, &finished_);
    readerEvents_.SetAt(0, &abort_);
    readerEvents_.SetAt(1, &data_);
    readerEvents_.SetAt(2, &finished_);
}

KCircularBuffer::~KCircularBuffer() = default;

bool KCircularBuffer::Allocate(std::size_t size) {
    KScopedLock guard(lock_);
    storage_.reset();
    size_ = 0;
    read_ = 0;
    write_ = 0;
    if (size >= 2) {
        storage_.reset(new (std::nothrow) std::uint8_t[size]);
        if (storage_)
            size_ = size;
    }
    finished_.Reset();
    data_.Reset();
    space_.Set();
    return size_ != 0;
}

void KCircularBuffer::Free() {
    KScopedLock guard(lock_);
    storage_.reset();
    size_ = 0;
    read_ = 0;
    write_ = 0;
}

bool KCircularBuffer::Usable() const {
    KScopedLock guard(lock_);
    return size_ != 0 && !abort_.IsSet();
}

std::size_t KCircularBuffer::FreeSpace() const {
    if (size_ == 0)
        return 0;
    return write_ < read_ ? read_ - write_ - 1 : size_ + read_ - write_ - 1;
}

std::size_t KCircularBuffer::UsedSpace() const {
    return write_ < read_ ? size_ + write_ - read_ : write_ - read_;
}

bool KCircularBuffer::Write(const void* source, std::size_t n) {
    const auto* from = static_cast<const std::uint8_t*>(source);
    if (!Usable())
        return false;
    if (n == 0)
        return true;
    std::size_t done = 0;
    do {
        const int which = KEvent::WaitAny(writerEvents_, waiter_);
        if (which == 0)
            return false;
        if (which == 2)
            return true;
        KScopedLock guard(lock_);
        if (size_ == 0)
            return false;
        const std::size_t chunk = std::min(FreeSpace(), n - done);
        CopyIn(storage_.get(), size_, write_, from + done, chunk);
        write_ = (write_ + chunk) % size_;
        totalWritten_ += chunk;
        done += chunk;
        if (FreeSpace() == 0)
            space_.Reset();
        if (chunk > 0)
            data_.Set();
    } while (done < n);
    return true;
}

std::int64_t KCircularBuffer::Read(void* destination, std::size_t n, bool readAll) {
    auto* to = static_cast<std::uint8_t*>(destination);
    if (!Usable())
        return -1;
    if (n == 0)
        return 0;
    std::size_t done = 0;
    do {
        const int which = KEvent::WaitAny(readerEvents_, waiter_);
        if (which == 0)
            return -1;
        KScopedLock guard(lock_);
        if (size_ == 0)
            return -1;
        const std::size_t used = UsedSpace();
        // Finished may show while the last bytes are still in: they go out first.
        if (which == 2 && used == 0)
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        const std::size_t chunk = std::min(used, n - done);
        CopyOut(storage_.get(), size_, read_, to + done, chunk);
        read_ = (read_ + chunk) % size_;
        done += chunk;
        if (UsedSpace() == 0)
            data_.Reset();
        if (chunk > 0) {
            space_.Set();
            if (!readAll)
                break;
        }
    } while (done < n);
    return static_cast<std::int64_t>(done);
}

void KCircularBuffer::Finish() {
    finished_.Set();
}

void KCircularBuffer::Abort() {
    abort_.Set();
    KScopedLock guard(lock_);
    read_ = 0;
    write_ = 0;
    finished_.Reset();
    space_.Set();
    data_.Reset();
}

std::uint64_t KCircularBuffer::TotalWritten() const {
    KScopedLock guard(lock_);
    return totalWritten_;
}
