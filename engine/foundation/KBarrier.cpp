#include "foundation/KBarrier.h"

KBarrier::KBarrier(unsigned parties) : initial_(parties < 1 ? 1 : parties), remaining_(initial_) {}

void KBarrier::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--remaining_ == 0) {
        remaining_ = initial_;
        ++round_;
        condition_.notify_all();
        return;
    }
    const unsigned long long round = round_;
    condition_.wait(lock, [&] { return round_ != round; });
}
