// One progress value for a whole job: the recording tasks of a task list weighted by their sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CallBacks;

namespace Projects {

class ITask;
class ProgressAggregator;

// What a task implements to have its progress aggregated: the recording tasks. Tasks without it
// (erasing, for instance) have no share in the job's progress.
class IAggregatedTask {
public:
    // Called when the task is added to a task list; the aggregator outlives the task's runs.
    virtual void SetProgressAggregator(ProgressAggregator* aggregator) = 0;

protected:
    IAggregatedTask() = default;
    IAggregatedTask(const IAggregatedTask&) = default;
    IAggregatedTask& operator=(const IAggregatedTask&) = default;
    ~IAggregatedTask() = default;
};

// Entries are added while the list is built; everything else runs on the job thread, without a
// lock of its own (the hub takes its lock when a value is posted). Reporting allocates nothing.
class ProgressAggregator {
public:
    // A null hub posts nothing.
    explicit ProgressAggregator(CallBacks* hub) : hub_(hub) {}
    ProgressAggregator(const ProgressAggregator&) = delete;
    ProgressAggregator& operator=(const ProgressAggregator&) = delete;

    // A task that is an IAggregatedTask gets this aggregator and an entry of its size, behind
    // the others (Add) or before them (AddFront); other tasks are ignored.
    void Add(ITask& task);
    void AddFront(ITask& task);

    // The current task has written its data and starts closing: its whole size counts as done.
    // The last task posts Finalize first. Once per task; further calls do nothing.
    void TaskFinished();
    // The current task's progress: its own fraction, the drive's buffer and the cache fills (0
    // to 1) and the bytes it has written. Posted as the job's fraction and bytes of the total.
    // Once a task has finished, only the last task's reports are posted, with its own fraction
    // (the closing phase). size is the task's own size; the total is posted in its place.
    void Report(float fraction, float driveFill, float cacheFill, double bytes, double size);
    // The current task's run is over; the next entry becomes current.
    void NextTask() { ++current_; }

    std::uint64_t GetTotal() const { return total_; }
    std::uint64_t GetDone() const { return done_; }

private:
    struct Entry {
        std::uint64_t size = 0;
        bool finished = false;
    };

    // Null for a task that is not aggregated.
    IAggregatedTask* Register(ITask& task);
    bool IsLast(std::size_t index) const { return index + 1 == entries_.size(); }

    CallBacks* hub_;
    std::size_t current_ = 0;
    std::vector<Entry> entries_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
};

} // namespace Projects
