// Records the engine hands out by number: capability records and network-tag results.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace NewSDK {

// Handles are indexes into a growing vector and are never reused, so a released handle stays
// invalid for good. The table has a lock of its own: releasing and reading a handle take no
// engine lock, and may meet an Add on another thread.
template <class Record>
class HandleTable {
public:
    std::int32_t Add(const Record& record) {
        const std::lock_guard guard(lock_);
        slots_.push_back(std::make_unique<Record>(record));
        return static_cast<std::int32_t>(slots_.size() - 1);
    }
    bool IsValid(std::int32_t handle) const {
        const std::lock_guard guard(lock_);
        return Holds(handle);
    }
    bool Get(std::int32_t handle, Record& out) const {
        const std::lock_guard guard(lock_);
        if (!Holds(handle)) {
            return false;
        }
        out = *slots_[static_cast<std::size_t>(handle)];
        return true;
    }
    bool Remove(std::int32_t handle) {
        const std::lock_guard guard(lock_);
        if (!Holds(handle)) {
            return false;
        }
        slots_[static_cast<std::size_t>(handle)].reset();
        return true;
    }

private:
    bool Holds(std::int32_t handle) const {
        return handle >= 0 && static_cast<std::size_t>(handle) < slots_.size() &&
               slots_[static_cast<std::size_t>(handle)] != nullptr;
    }

    mutable std::mutex lock_;
    std::vector<std::unique_ptr<Record>> slots_;
};

} // namespace NewSDK
