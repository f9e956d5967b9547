#include "jobs/ProgressAggregator.h"

#include "foundation/CallBacks.h"
#include "jobs/ITask.h"

namespace Projects {

IAggregatedTask* ProgressAggregator::Register(ITask& task) {
    auto* aggregated = dynamic_cast<IAggregatedTask*>(&task);
    if (aggregated) {
        aggregated->SetProgressAggregator(this);
        total_ += task.GetSize();
    }
    return aggregated;
}

void ProgressAggregator::Add(ITask& task) {
    if (Register(task)) {
        entries_.push_back(Entry{task.GetSize(), false});
    }
}

void ProgressAggregator::AddFront(ITask& task) {
    if (Register(task)) {
        entries_.insert(entries_.begin(), Entry{task.GetSize(), false});
    }
}

void ProgressAggregator::TaskFinished() {
    // A task past the registered ones, or one finished before, has no share left to add.
    if (current_ >= entries_.size() || entries_[current_].finished) {
        return;
    }
    if (IsLast(current_) && hub_) {
        hub_->PostFinalize();
    }
    entries_[current_].finished = true;
    done_ += entries_[current_].size;
}

void ProgressAggregator::Report(float fraction, float driveFill, float cacheFill, double bytes,
                                double /*size*/) {
    if (current_ >= entries_.size() || !hub_) {
        return;
    }
    bytes += static_cast<double>(done_);
    if (!entries_[current_].finished && total_ != 0) {
        fraction = static_cast<float>(bytes / static_cast<double>(total_));
    } else if (!IsLast(current_)) {
        // The closing phase of a task before the last would move the job's bar back.
        return;
    }
    hub_->PostProcess(fraction, driveFill, cacheFill, bytes, static_cast<double>(total_));
}

} // namespace Projects
