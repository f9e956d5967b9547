// An event hub that records the events of reading jobs (progress, burn file, verify events) in
// the order it delivers them, for the track-saving and file tests. Header-only.
#pragma once

#include "foundation/CallBacks.h"
#include "foundation/KString.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct JobEvent {
    enum Kind { Process, BurnFile, VerifyFile, VerifyError, VerifyDone, Marker } kind;
    std::u16string text;  // the file name
    std::u16string error; // VerifyError's text
    float percent = 0;    // Process, as the client gets it (0 to 100)
    double done = 0;      // Process's bytes
    double total = 0;
    std::int32_t errors = 0; // VerifyDone
};

class JobEvents {
public:
    JobEvents() {
        hub_.SetProcessCallback(&OnProcess, this);
        hub_.SetBurnFileCallback(&OnBurnFile, this);
        hub_.SetVerifyFileCallback(&OnVerifyFile, this);
        hub_.SetVerifyErrorCallback(&OnVerifyError, this);
        hub_.SetVerifyDoneCallback(&OnVerifyDone, this);
        hub_.SetInfoTextCallback(&OnInfoText, this);
        started_ = hub_.Start();
    }
    ~JobEvents() { hub_.Stop(); }
    JobEvents(const JobEvents&) = delete;
    JobEvents& operator=(const JobEvents&) = delete;

    bool Started() const { return started_; }
    CallBacks* Hub() { return &hub_; }

    // Every event posted before the call, once delivered; empty after 30 s.
    std::vector<JobEvent> Drain() {
        hub_.PostInfoText(KString(u"-- drained --"), 99);
        std::unique_lock guard(lock_);
        const bool seen = changed_.wait_for(guard, std::chrono::seconds(30), [&] {
            return !events_.empty() && events_.back().kind == JobEvent::Marker;
        });
        std::vector<JobEvent> before;
        if (seen) {
            before.assign(events_.begin(), events_.end() - 1);
        }
        events_.clear();
        return before;
    }

private:
    void Add(JobEvent event) {
        std::lock_guard guard(lock_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    static JobEvents& Self(void* user) { return *static_cast<JobEvents*>(user); }
    static void OnProcess(float percent, float, float, double done, double total, void* user) {
        JobEvent event{JobEvent::Process, {}, {}};
        event.percent = percent;
        event.done = done;
        event.total = total;
        Self(user).Add(event);
    }
    static void OnBurnFile(const char16_t* name, void* user) {
        Self(user).Add({JobEvent::BurnFile, name, {}});
    }
    static void OnVerifyFile(const char16_t* name, void* user) {
        Self(user).Add({JobEvent::VerifyFile, name, {}});
    }
    static void OnVerifyError(const char16_t* name, const char16_t* error, void* user) {
        Self(user).Add({JobEvent::VerifyError, name, error});
    }
    static void OnVerifyDone(std::int32_t errors, void* user) {
        JobEvent event{JobEvent::VerifyDone, {}, {}};
        event.errors = errors;
        Self(user).Add(event);
    }
    static void OnInfoText(const char16_t* text, std::int32_t level, void* user) {
        if (level == 99 && std::u16string(text) == u"-- drained --") {
            Self(user).Add({JobEvent::Marker, text, {}});
        }
    }

    CallBacks hub_;
    bool started_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<JobEvent> events_;
};

} // namespace testsupport
