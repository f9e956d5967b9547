#include "foundation/KThread.h"

#include "foundation/FileFunctions.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sched.h>

KThreadAttributes::KThreadAttributes() {
    pthread_attr_init(&attr_);
}

KThreadAttributes::~KThreadAttributes() {
    pthread_attr_destroy(&attr_);
}

bool KThreadAttributes::SetDetachState(bool detached) {
    int state = detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE;
    if (pthread_attr_setdetachstate(&attr_, state) != 0)
        return false;
    detached_ = detached;
    return true;
}

bool KThreadAttributes::SetSchedPolicy(int policy) {
    if (pthread_attr_setschedpolicy(&attr_, policy) != 0)
        return false;
    // Without explicit scheduling the new thread would inherit its creator's and ignore ours.
    if (pthread_attr_setinheritsched(&attr_, PTHREAD_EXPLICIT_SCHED) != 0)
        return false;
    explicitSched_ = true;
    return true;
}

bool KThreadAttributes::SetSchedParam(int priority) {
    int policy = SCHED_OTHER;
    pthread_attr_getschedpolicy(&attr_, &policy);
    int lowest = sched_get_priority_min(policy);
    int highest = sched_get_priority_max(policy);
    sched_param param{};
    param.sched_priority = (lowest < 0 || highest < 0) ? 0 : std::clamp(priority, lowest, highest);
    return pthread_attr_setschedparam(&attr_, &param) == 0;
}

bool KThread::Start() {
    KThreadAttributes defaults;
    return Start(defaults);
}

bool KThread::Start(const KThreadAttributes& attributes) {
    if (started_)
        return false;
    // Read before the thread exists: a self-deleting object may be gone once it runs.
    const bool selfDeleting = AutoDelete();
    started_ = true;

    pthread_t thread{};
    int rc = pthread_create(&thread, &attributes.attr_, &KThread::Entry, this);
    if ((rc == EPERM || rc == EINVAL) && attributes.explicitSched_) {
        // The scheduling request was refused: start with default scheduling instead.
        KThreadAttributes fallback;
        fallback.SetDetachState(attributes.detached_);
        rc = pthread_create(&thread, &fallback.attr_, &KThread::Entry, this);
    }
    if (rc != 0) {
        started_ = false;
        return false;
    }
    if (selfDeleting) {
        // Nobody may join a thread whose object deletes itself; the handle stays valid until
        // detached, even when the thread has already ended.
        if (!attributes.detached_)
            pthread_detach(thread);
        return true;
    }
    handle_ = thread;
    joinable_ = !attributes.detached_;
    return true;
}

bool KThread::Join() {
    if (!joinable_)
        return false;
    joinable_ = false;
    pthread_join(handle_, nullptr);
    return true;
}

void* KThread::Entry(void* self) {
    auto* thread = static_cast<KThread*>(self);
    thread->Run();
    if (thread->AutoDelete())
        delete thread;
    return nullptr;
}

void KThread::Sleep(unsigned milliseconds) {
    MicroSleep(std::uint64_t{milliseconds} * 1000);
}

void KThread::Yield() {
    sched_yield();
}

void SleepMs(unsigned milliseconds) {
    KThread::Sleep(milliseconds);
}

void InitThreadLibrary() {}

void ReleaseThreadLibrary() {}
