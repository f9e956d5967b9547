// Engine events: wait conditions, manual-reset events waited on together, counting semaphores.
#pragma once

#include "foundation/KCriticalSection.h"
#include "foundation/Mixins.h"

#include <cstddef>
#include <pthread.h>
#include <vector>

// What waiting threads block on; one object may serve several waiters (a producer and a consumer).
// Each Signal counts up; a waiter remembers the count it saw before it tested its events and
// sleeps only while the count is unchanged, so a Signal between test and wait is never missed.
class KWaitCondition : NonCopyableMix {
public:
    explicit KWaitCondition(bool recursive = true, bool quietDestruction = false);
    // Unless quiet, signals first. Destroying it while a thread still waits on it is not allowed.
    ~KWaitCondition();

    unsigned SignalCount();
    void Signal();
    // Returns once the signal count differs from the one given.
    void Wait(unsigned seenCount);

private:
    KCriticalSection lock_;
    unsigned signalCount_ = 0;
    bool quietDestruction_;
    pthread_cond_t condition_;
};

class KEvent;

// The events one WaitAny waits on, by index; made with n empty entries that the owner then fills.
class EventPtrVector {
public:
    explicit EventPtrVector(std::size_t count) : events_(count, nullptr) {}

    std::size_t Size() const { return events_.size(); }
    // Null for an index out of range or an empty entry.
    KEvent* At(std::size_t index) const;
    // False for an index out of range.
    bool SetAt(std::size_t index, KEvent* event);

private:
    std::vector<KEvent*> events_;
};

// A manual-reset event: it stays set until Reset.
//
// Lock order: the state lock before a registered waiter's lock (Set signals under the state
// lock). Waiters never hold their wait condition's lock while they test events.
class KEvent : public PolymorphicMix, NonCopyableMix {
public:
    explicit KEvent(bool initiallySet = false, bool setOnDestroy = false);
    // With set-on-destroy the state becomes set, without signalling anyone.
    ~KEvent() override;

    // The state; never changes it.
    bool IsSet() const;
    void Set();
    void Reset();

    // Waiters are registered while no other thread uses the event (when the owner builds its
    // wait list) and stay for the event's life.
    void AddWaiter(KWaitCondition* waiter);
    void RemoveWaiter(KWaitCondition* waiter);

    // Blocks until an event of the list answers, and returns the index of the first one that
    // does (a semaphore answers by taking a unit). Each event must have the wait condition
    // registered. No time-out; -1 at once when the list holds no event.
    static int WaitAny(const EventPtrVector& events, KWaitCondition& waiter);

private:
    // What WaitAny asks each event: its state, or for a semaphore a unit taken.
    virtual bool Answer();

    KLockedValue<bool> state_;
    std::vector<KWaitCondition*> waiters_;
    bool setOnDestroy_;
};

// A counting semaphore that never waits itself; its event is set while units are available, so
// it can stand in a WaitAny list, where answering takes one unit.
class KSemaphore : public KEvent {
public:
    KSemaphore(unsigned initial, unsigned maximum);

    // False when the count would pass the maximum (the count is then unchanged).
    bool Release(unsigned n = 1);
    // False when fewer than n units are there (the count is then unchanged).
    bool Acquire(unsigned n = 1);
    // Takes one unit and answers true when there is one; otherwise the event's state.
    bool TryAcquire();

private:
    bool Answer() override { return TryAcquire(); }

    KLockedValue<unsigned> count_;
    unsigned maximum_;
};
