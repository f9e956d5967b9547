// Engine locks: recursive and plain mutexes, the scoped guard, and a value kept under its own lock.
#pragma once

#include "foundation/Mixins.h"

#include <pthread.h>
#include <utility>

// A mutex, recursive unless asked otherwise. Not fair, no time-out.
class KCriticalSection : NonCopyableMix {
public:
    explicit KCriticalSection(bool recursive = true);
    ~KCriticalSection();

    void Lock();
    void Unlock();

private:
    friend class KWaitCondition;

    pthread_mutex_t mutex_;
};

// A lock that the holding thread must not take again.
class KMutex : public KCriticalSection {
public:
    KMutex() : KCriticalSection(false) {}
};

template <class T>
class KLockedValue;

// Holds a lock from construction to destruction.
class KScopedLock : NonCopyableMix {
public:
    explicit KScopedLock(KCriticalSection& lock) : lock_(lock) { lock_.Lock(); }
    template <class T>
    explicit KScopedLock(const KLockedValue<T>& value) : KScopedLock(value.lock_) {}
    ~KScopedLock() { lock_.Unlock(); }

    // The guarded value of a KLockedValue. Meant for the value whose lock this guard holds; for
    // any other value the access takes that value's own lock, so it is never unguarded.
    template <class T>
    T Value(const KLockedValue<T>& value) const {
        if (Holds(value))
            return value.value_;
        KScopedLock own(value.lock_);
        return value.value_;
    }

    template <class T>
    void SetValue(KLockedValue<T>& value, T newValue) {
        if (Holds(value)) {
            value.value_ = std::move(newValue);
            return;
        }
        KScopedLock own(value.lock_);
        value.value_ = std::move(newValue);
    }

private:
    template <class T>
    bool Holds(const KLockedValue<T>& value) const {
        return &value.lock_ == &lock_;
    }

    KCriticalSection& lock_;
};

// A value with its own recursive lock; it is read and written only through a KScopedLock.
template <class T>
class KLockedValue : NonCopyableMix {
public:
    explicit KLockedValue(T initial = T()) : value_(std::move(initial)) {}

private:
    friend class KScopedLock;

    T value_;
    mutable KCriticalSection lock_{true};
};
