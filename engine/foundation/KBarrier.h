// A reusable barrier: each Wait blocks until the given number of threads have arrived.
#pragma once

#include "foundation/Mixins.h"

#include <condition_variable>
#include <mutex>

class KBarrier : NonCopyableMix {
public:
    // A count below 1 counts as 1 (every Wait passes at once).
    explicit KBarrier(unsigned parties);

    // The last party to arrive resets the count for the next round and releases the others.
    void Wait();

private:
    const unsigned initial_;
    unsigned remaining_;
    // Tells rounds apart, so that a spurious wake-up or an early next round releases nobody.
    unsigned long long round_ = 0;
    std::mutex mutex_;
    std::condition_variable condition_;
};
