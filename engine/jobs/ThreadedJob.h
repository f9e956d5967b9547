// The job's thread: runs a task list in order against one device, then deletes its job.
#pragma once

#include "drives/MMDevice.h"
#include "foundation/AutoPtr.h"
#include "foundation/KCriticalSection.h"
#include "foundation/KThread.h"
#include "jobs/IThreadedJob.h"
#include "jobs/TaskList.h"

#include <atomic>
#include <cstdint>

class CallBacks;

namespace Projects {

// The thread runs detached, with the time-sharing policy at five below its maximum priority
// (best effort), and deletes the job when its work is done. In order: OnJobStarted; the medium
// locked; the tasks until one fails or the job is aborted; BurnDone with the result's text (null
// on success); the device closed after each command and the medium unlocked; when a task
// changed the medium, the verifier (unless aborted, switched off or a test write) and, when it
// passed, the eject; the tasks and then the device deleted; OnJobFinished.
//
// Nothing leaves the thread as an exception: a task that throws ends the job with the code of
// its KException, or 101.
class ThreadedJob : public IThreadedJob, public KThread {
public:
    // Takes the device and the task list; either one null throws std::runtime_error. A null
    // callback or hub is not told.
    ThreadedJob(IThreadedJobCallback* callback, AutoPtr<DrvLib::MMDevice> device,
                AutoPtr<TaskList> taskList, CallBacks* hub);
    ~ThreadedJob() override;

    std::int32_t Start() override;
    bool Abort() override;
    void SetVerify(bool verify) override { verify_.store(verify); }
    bool GetVerify() const override { return verify_.load(); }

protected:
    void Run() override;

private:
    // The tasks in order; the result, and whether one changed the medium.
    std::int32_t RunTasks(bool& changed);
    // The verifier's verdict, when it is to run; true otherwise.
    bool VerifyMedium();
    void SetCurrent(ITask* task);

    std::atomic<bool> aborted_{false};
    std::atomic<bool> verify_{true};
    CallBacks* hub_;
    IThreadedJobCallback* callback_;
    AutoPtr<TaskList> taskList_;
    AutoPtr<DrvLib::MMDevice> device_;
    // Guards current_ and the task list's life against Abort from a client thread. Held only
    // for a moment; nothing is called under it but a task's or the verifier's Abort.
    KMutex lock_;
    // The task that runs now; null before the first one is reached and after the last.
    ITask* current_ = nullptr;
};

// A job over the device and the task list (see ThreadedJob); null when memory runs out. A
// null task list throws std::runtime_error "Null task list object".
AutoPtr<IThreadedJob> CreateThreadedJob(IThreadedJobCallback* callback,
                                        AutoPtr<DrvLib::MMDevice> device,
                                        AutoPtr<TaskList> taskList, CallBacks* hub);

} // namespace Projects
