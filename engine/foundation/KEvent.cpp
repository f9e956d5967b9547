#include "foundation/KEvent.h"

#include <algorithm>

KWaitCondition::KWaitCondition(bool recursive, bool quietDestruction)
    : lock_(recursive), quietDestruction_(quietDestruction) {
    pthread_cond_init(&condition_, nullptr);
}

KWaitCondition::~KWaitCondition() {
    if (!quietDestruction_)
        Signal();
    pthread_cond_destroy(&condition_);
}

unsigned KWaitCondition::SignalCount() {
    KScopedLock guard(lock_);
    return signalCount_;
}

void KWaitCondition::Signal() {
    KScopedLock guard(lock_);
    ++signalCount_;
    pthread_cond_broadcast(&condition_);
}

void KWaitCondition::Wait(unsigned seenCount) {
    KScopedLock guard(lock_);
    while (signalCount_ == seenCount)
        pthread_cond_wait(&condition_, &lock_.mutex_);
}

KEvent* EventPtrVector::At(std::size_t index) const {
    return index < events_.size() ? events_[index] : nullptr;
}

bool EventPtrVector::SetAt(std::size_t index, KEvent* event) {
    if (index >= events_.size())
        return false;
    events_[index] = event;
    return true;
}

KEvent::KEvent(bool initiallySet, bool setOnDestroy)
    : state_(initiallySet), setOnDestroy_(setOnDestroy) {}

KEvent::~KEvent() {
    if (setOnDestroy_) {
        KScopedLock guard(state_);
        guard.SetValue(state_, true);
    }
}

bool KEvent::IsSet() const {
    KScopedLock guard(state_);
    return guard.Value(state_);
}

void KEvent::Set() {
    KScopedLock guard(state_);
    guard.SetValue(state_, true);
    for (KWaitCondition* waiter : waiters_)
        waiter->Signal();
}

void KEvent::Reset() {
    KScopedLock guard(state_);
    guard.SetValue(state_, false);
}

void KEvent::AddWaiter(KWaitCondition* waiter) {
    if (waiter != nullptr && std::find(waiters_.begin(), waiters_.end(), waiter) == waiters_.end())
        waiters_.push_back(waiter);
}

void KEvent::RemoveWaiter(KWaitCondition* waiter) {
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

bool KEvent::Answer() {
    return IsSet();
}

int KEvent::WaitAny(const EventPtrVector& events, KWaitCondition& waiter) {
    bool any = false;
    for (std::size_t i = 0; i < events.Size(); ++i)
        any = any || events.At(i) != nullptr;
    if (!any)
        return -1;
    for (;;) {
        // Taken before the test: a Set after the test changes it, and Wait then returns at once.
        const unsigned seen = waiter.SignalCount();
        for (std::size_t i = 0; i < events.Size(); ++i) {
            KEvent* event = events.At(i);
            if (event != nullptr && event->Answer())
                return static_cast<int>(i);
        }
        waiter.Wait(seen);
    }
}

KSemaphore::KSemaphore(unsigned initial, unsigned maximum)
    : KEvent(std::min(initial, maximum) != 0, true), count_(std::min(initial, maximum)),
      maximum_(maximum) {}

bool KSemaphore::Release(unsigned n) {
    KScopedLock guard(count_);
    const unsigned count = guard.Value(count_);
    if (n > maximum_ - count)
        return false;
    guard.SetValue(count_, count + n);
    if (count + n > 0 && !IsSet())
        Set();
    return true;
}

bool KSemaphore::Acquire(unsigned n) {
    KScopedLock guard(count_);
    const unsigned count = guard.Value(count_);
    if (count < n)
        return false;
    guard.SetValue(count_, count - n);
    if (count - n == 0 && IsSet())
        Reset();
    return true;
}

bool KSemaphore::TryAcquire() {
    KScopedLock guard(count_);
    if (guard.Value(count_) > 0)
        return Acquire(1);
    return IsSet();
}
