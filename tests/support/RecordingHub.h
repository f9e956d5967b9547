// An event hub that records its burn-file and info-text events in order, for tests that wait
// for them. Header-only.
#pragma once

#include "foundation/CallBacks.h"
#include "foundation/KString.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Entries read "BurnFile <name>" and "InfoText <level> <text>". The hub is stopped before the
// record goes, so no callback outlives it.
class RecordingHub {
public:
    RecordingHub() {
        hub_.SetBurnFileCallback(&OnBurnFile, this);
        hub_.SetInfoTextCallback(&OnInfoText, this);
        started_ = hub_.Start();
    }
    ~RecordingHub() { hub_.Stop(); }
    RecordingHub(const RecordingHub&) = delete;
    RecordingHub& operator=(const RecordingHub&) = delete;

    bool Started() const { return started_; }
    CallBacks* Hub() { return &hub_; }

    // Every event posted before the call, once the hub has delivered them (events come in the
    // order they were posted, so a marker posted now comes after them all); empty after 30 s.
    std::vector<std::u16string> Drain() {
        hub_.PostInfoText(KString(kMarker), kMarkerLevel);
        std::unique_lock guard(lock_);
        const bool seen = changed_.wait_for(guard, std::chrono::seconds(30), [&] {
            for (const std::u16string& entry : entries_) {
                if (entry == MarkerEntry()) {
                    return true;
                }
            }
            return false;
        });
        std::vector<std::u16string> before;
        for (const std::u16string& entry : entries_) {
            if (entry == MarkerEntry()) {
                break;
            }
            before.push_back(entry);
        }
        entries_.clear();
        return seen ? before : std::vector<std::u16string>{};
    }

private:
    static constexpr const char16_t* kMarker = u"-- drained --";
    static constexpr std::int32_t kMarkerLevel = 99;

    static std::u16string MarkerEntry() { return u"InfoText 99 " + std::u16string(kMarker); }
    void Add(std::u16string entry) {
        std::lock_guard guard(lock_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }
    static void OnBurnFile(const char16_t* name, void* user) {
        static_cast<RecordingHub*>(user)->Add(u"BurnFile " + std::u16string(name));
    }
    static void OnInfoText(const char16_t* text, std::int32_t level, void* user) {
        const std::string digits = std::to_string(level);
        static_cast<RecordingHub*>(user)->Add(u"InfoText " +
                                              std::u16string(digits.begin(), digits.end()) + u" " +
                                              std::u16string(text));
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::u16string> entries_;
    CallBacks hub_;
    bool started_ = false;
};

} // namespace testsupport
