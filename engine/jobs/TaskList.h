// The ordered steps of a job, with the check that may follow them and the job's progress.
#pragma once

#include "foundation/AutoPtr.h"
#include "jobs/ITask.h"
#include "jobs/ProgressAggregator.h"

#include <list>

class CallBacks;
struct tagOptions;

namespace Projects {

// Built on one thread, then handed to a job whose thread alone uses it. Owns its tasks and
// its verifier.
class TaskList {
public:
    using Tasks = std::list<AutoPtr<ITask>>;
    using const_iterator = Tasks::const_iterator;

    // The flags from the options: eject after a burn, verify after it, never verify (a test
    // write). Each byte counts when it is not 0, so the not-set value 255 counts as true.
    TaskList(const tagOptions& options, CallBacks* hub);
    // The long operations that don't burn: never-verify is clear.
    TaskList(bool eject, bool verify, CallBacks* hub);
    // Clear, then the aggregator goes.
    ~TaskList();
    TaskList(const TaskList&) = delete;
    TaskList& operator=(const TaskList&) = delete;

    // Take the task and register it with the aggregator; a null task is not added.
    void PushBack(AutoPtr<ITask> task);
    void PushFront(AutoPtr<ITask> task);

    // Takes the verifier, deleting an earlier one.
    void SetVerifier(AutoPtr<IVerifier> verifier) { verifier_ = std::move(verifier); }
    IVerifier* GetVerifier() const { return verifier_.Get(); }

    const_iterator Begin() const { return tasks_.begin(); }
    const_iterator End() const { return tasks_.end(); }
    bool IsEmpty() const { return tasks_.empty(); }

    bool GetEject() const { return eject_; }
    bool GetVerify() const { return verify_; }
    bool GetNoVerify() const { return noVerify_; }

    ProgressAggregator& GetProgress() { return progress_; }

    // Deletes every task and the verifier.
    void Clear();

private:
    Tasks tasks_;
    AutoPtr<IVerifier> verifier_;
    ProgressAggregator progress_;
    bool eject_;
    bool verify_;
    bool noVerify_;
};

} // namespace Projects
