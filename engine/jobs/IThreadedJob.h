// A job: the thread that runs a task list against one device, and what its owner is told.
#pragma once

#include "foundation/Mixins.h"

#include <cstdint>

namespace Projects {

class IThreadedJob;

// Implemented by the engine object, which owns the busy state: a job exists from the moment the
// engine stores it as its current job until OnJobFinished clears it.
//
// Starting a job, all under the engine lock:
//     AutoPtr<IThreadedJob> job = CreateThreadedJob(this, std::move(device), std::move(list), hub);
//     if (!job) return 4;
//     current = job.Get();                              // busy from here on
//     if (job->Start() != 0) { current = nullptr; return 4; }   // the holder deletes the job
//     (void)job.Release();                              // the job's thread owns it now
//     return 0;
// Once Start has answered 0, only OnJobFinished's clearing of current ends the engine's use of
// the pointer; the job may be gone as soon as OnJobFinished has returned.
//
// Both calls come on the job's thread, which holds no lock while it makes them:
// - OnJobStarted: take the engine lock and release it, so that the job's work begins only after
//   the operation that started it has stored it and returned.
// - OnJobFinished: under the engine lock, current = nullptr, release the job's own project, then
//   CallBacks::PostJobDone. The job has posted BurnDone before and has by then deleted its tasks
//   and its device, so nothing of the job refers to the project, the hub or the engine any more.
//
// Lock order: engine lock, then the job's own lock (IThreadedJob::Abort), then the hub's lock,
// then the logger's. The hub runs client callbacks on its thread holding only its delivery lock,
// and a callback may call into the engine (it then waits for the engine lock). So under the
// engine lock only post to the hub: never wait for a callback to end (CallBacks::Stop, the
// Set...Callback calls and ResetCallbacks all wait for one), or a callback that calls into the
// engine and the thread holding the engine lock wait for each other.
//
// An engine that goes away while a job runs first aborts the job and waits, without holding the
// engine lock, until OnJobFinished has cleared current (or it refuses with 27); the job's thread
// touches nothing of the engine or the hub after OnJobFinished.
class IThreadedJobCallback {
public:
    // Neither may throw; the job ignores what they throw.
    virtual void OnJobStarted(IThreadedJob* job) = 0;
    virtual void OnJobFinished(IThreadedJob* job) = 0;

protected:
    IThreadedJobCallback() = default;
    IThreadedJobCallback(const IThreadedJobCallback&) = default;
    IThreadedJobCallback& operator=(const IThreadedJobCallback&) = default;
    ~IThreadedJobCallback() = default;
};

// Abort, SetVerify and GetVerify come from client threads through the engine, under its lock,
// while the job's thread runs; they never wait for the job.
class IThreadedJob : public PolymorphicMix {
public:
    // Starts the job's thread: 0, or 4 when no thread could be started; such a job never runs,
    // never calls OnJobFinished and stays its creator's.
    virtual std::int32_t Start() = 0;
    // Asks the running task, or the verifier when no task runs, to stop. Answers false.
    virtual bool Abort() = 0;
    // Whether the verifier runs after the tasks; the job starts with the task list's flag.
    virtual void SetVerify(bool verify) = 0;
    virtual bool GetVerify() const = 0;
};

} // namespace Projects
