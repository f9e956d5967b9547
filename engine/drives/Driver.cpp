#include "drives/Driver.h"

namespace DrvLib {

std::int32_t Driver::AddRef() {
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::int32_t Driver::Release() {
    const std::int32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // The count owns the driver: the last reference deletes it.
        delete this;
    }
    return left;
}

} // namespace DrvLib
