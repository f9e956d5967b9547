// Engine threads: a base class whose subclasses put their work in Run, and its start attributes.
#pragma once

#include "foundation/Mixins.h"

#include <atomic>
#include <pthread.h>

// Thread-creation attributes (joinable by default, inherited scheduling).
//
// Scheduling is best effort. Linux's time-sharing policy (SCHED_OTHER) has a single priority, so
// a priority asked for with it has no effect; a priority outside the policy's range is clamped to
// it. When the system refuses the requested policy or priority at thread creation (no privilege
// for a real-time policy, or values it does not accept), KThread::Start starts the thread with
// default scheduling instead of failing.
class KThreadAttributes : NonCopyableMix {
public:
    KThreadAttributes();
    ~KThreadAttributes();

    // False when the system refuses the value; the attributes are then unchanged.
    bool SetDetachState(bool detached);
    bool SetSchedPolicy(int policy);
    // A priority for the policy set before (the time-sharing policy when none was set).
    bool SetSchedParam(int priority);

    bool Detached() const { return detached_; }

private:
    friend class KThread;

    pthread_attr_t attr_;
    bool detached_ = false;
    bool explicitSched_ = false;
};

// A thread of the engine. Subclasses put the thread's work in Run.
//
// Owners of a joinable thread call Join before they delete the object: the destructor does not
// wait. A thread marked auto-delete deletes its own object when Run returns; such a thread always
// runs detached, and its creator must not touch the object once Start has succeeded.
class KThread : public PolymorphicMix, NonCopyableMix {
public:
    ~KThread() override = default;

    // Creates the thread; false when it could not be created (the creator keeps the object).
    // Only the first call can start a thread.
    bool Start(const KThreadAttributes& attributes);
    bool Start();

    // Waits for a started, joinable thread to end; false when there is no such thread.
    bool Join();

    // Set before Start (typically in the subclass's constructor) and never changed afterwards.
    void SetAutoDelete(bool autoDelete) { autoDelete_.store(autoDelete); }
    bool AutoDelete() const { return autoDelete_.load(); }

    // Through MicroSleep, the one place the engine sleeps.
    static void Sleep(unsigned milliseconds);
    static void Yield();

    // The thread's body.
    virtual void Run() = 0;

protected:
    KThread() = default;

private:
    static void* Entry(void* self);

    std::atomic<bool> autoDelete_{false};
    pthread_t handle_{};
    bool started_ = false;
    bool joinable_ = false;
};

// Suspends the calling thread for that many milliseconds (through KThread::Sleep).
void SleepMs(unsigned milliseconds);

// Process-wide set-up and tear-down of the thread library, called when the first engine object
// is created and when the last one goes. POSIX threads need neither, so both do nothing.
void InitThreadLibrary();
void ReleaseThreadLibrary();
