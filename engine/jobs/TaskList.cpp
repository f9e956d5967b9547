#include "jobs/TaskList.h"

#include "api/CallRecords.h"

namespace Projects {

TaskList::TaskList(const tagOptions& options, CallBacks* hub)
    : progress_(hub), eject_(options.EjectAfterBurn != 0), verify_(options.VerifyAfterBurn != 0),
      noVerify_(options.TestBurn != 0) {}

TaskList::TaskList(bool eject, bool verify, CallBacks* hub)
    : progress_(hub), eject_(eject), verify_(verify), noVerify_(false) {}

TaskList::~TaskList() {
    Clear();
}

void TaskList::PushBack(AutoPtr<ITask> task) {
    if (!task) {
        return;
    }
    progress_.Add(*task);
    tasks_.push_back(std::move(task));
}

void TaskList::PushFront(AutoPtr<ITask> task) {
    if (!task) {
        return;
    }
    progress_.AddFront(*task);
    tasks_.push_front(std::move(task));
}

void TaskList::Clear() {
    tasks_.clear();
    verifier_.Reset();
}

} // namespace Projects
