#include "jobs/ThreadedJob.h"

#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"

#include <new>
#include <sched.h>
#include <stdexcept>
#include <utility>

namespace Projects {

namespace {

// Below the policy's maximum, so that the read-ahead cache's thread can run above the job's.
constexpr int kPriorityBelowMaximum = 5;

// Runs a step whose failure must not stop the job's end.
template <class Step>
void Guarded(Step&& step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

} // namespace

ThreadedJob::ThreadedJob(IThreadedJobCallback* callback, AutoPtr<DrvLib::MMDevice> device,
                         AutoPtr<TaskList> taskList, CallBacks* hub)
    : hub_(hub), callback_(callback), taskList_(std::move(taskList)), device_(std::move(device)) {
    if (!taskList_) {
        throw std::runtime_error("Null task list object");
    }
    if (!device_) {
        throw std::runtime_error("Null device object");
    }
    current_ = taskList_->IsEmpty() ? nullptr : taskList_->Begin()->Get();
    SetAutoDelete(true);
}

ThreadedJob::~ThreadedJob() {
    // Tasks may refer to the device: they go first (a job that never ran still holds both).
    taskList_.Reset();
    device_.Reset();
}

std::int32_t ThreadedJob::Start() {
    KThreadAttributes attributes;
    attributes.SetDetachState(true);
    attributes.SetSchedPolicy(SCHED_OTHER);
    attributes.SetSchedParam(sched_get_priority_max(SCHED_OTHER) - kPriorityBelowMaximum);
    // Once the thread runs, it owns this object: nothing here touches it afterwards.
    return KThread::Start(attributes) ? ERR_SDK_ERROR_NO : ERR_SDK_ERROR_GENERAL;
}

bool ThreadedJob::Abort() {
    aborted_.store(true);
    KScopedLock lock(lock_);
    if (current_) {
        current_->Abort();
    } else if (taskList_ && taskList_->GetVerifier()) {
        taskList_->GetVerifier()->Abort();
    }
    return false;
}

void ThreadedJob::SetCurrent(ITask* task) {
    KScopedLock lock(lock_);
    current_ = task;
}

void ThreadedJob::Run() {
    if (callback_) {
        Guarded([&] { callback_->OnJobStarted(this); });
    }
    verify_.store(taskList_->GetVerify());
    device_->LockMedium(true);

    bool changed = false;
    const std::int32_t error = RunTasks(changed);

    if (hub_) {
        Guarded([&] { hub_->PostBurnDone(ResultText(*hub_, error)); });
    }
    device_->SetCloseAfterCommand(true);
    device_->LockMedium(false);

    // The eject depends only on a changed medium and the verifier's verdict, not on the
    // tasks' result: a disc that a failed burn spoilt comes out as well.
    if (changed && VerifyMedium() && taskList_->GetEject()) {
        device_->LoadMedium(true);
    }

    // Tasks may refer to the device, and to the job's project that OnJobFinished releases:
    // both are gone before the engine hears of the end, tasks first.
    AutoPtr<TaskList> tasks;
    {
        KScopedLock lock(lock_);
        tasks = std::move(taskList_);
    }
    tasks.Reset();
    device_.Reset();

    if (callback_) {
        Guarded([&] { callback_->OnJobFinished(this); });
    }
}

std::int32_t ThreadedJob::RunTasks(bool& changed) {
    std::int32_t error = ERR_SDK_ERROR_NO;
    for (auto it = taskList_->Begin(); it != taskList_->End();) {
        ITask& task = **it;
        error = CatchToCode(ERR_SDK_ERROR_UNKNOWN, [&] { return task.Run(*device_); });
        changed = changed || task.ChangesMedium();
        if (error != ERR_SDK_ERROR_NO) {
            break;
        }
        // Tested under the lock that Abort takes: an abort either stops the list here or
        // reaches the next task before it runs.
        KScopedLock lock(lock_);
        if (aborted_.load()) {
            break;
        }
        ++it;
        current_ = it != taskList_->End() ? it->Get() : nullptr;
    }
    // No task runs any more: an abort from now on is for the verifier.
    SetCurrent(nullptr);
    return error;
}

bool ThreadedJob::VerifyMedium() {
    IVerifier* verifier = taskList_->GetVerifier();
    if (aborted_.load() || !verify_.load() || !verifier || taskList_->GetNoVerify()) {
        return true;
    }
    bool ok = false;
    Guarded([&] { ok = verifier->Verify(*device_); });
    return ok;
}

AutoPtr<IThreadedJob> CreateThreadedJob(IThreadedJobCallback* callback,
                                        AutoPtr<DrvLib::MMDevice> device,
                                        AutoPtr<TaskList> taskList, CallBacks* hub) {
    if (!taskList) {
        throw std::runtime_error("Null task list object");
    }
    try {
        return AutoPtr<IThreadedJob>(
            new ThreadedJob(callback, std::move(device), std::move(taskList), hub));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace Projects
