// labels: tsan
#include "foundation/CallBacks.h"
#include "jobs/ProgressAggregator.h"
#include "jobs/ProgressGenerator.h"
#include "jobs/TaskList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Projects::ITask;
using Projects::ProgressAggregator;
using Projects::TaskList;

constexpr std::uint64_t MB = 1000000;

// The client's side of the hub: what reached the callbacks, in order.
class Events {
public:
    void Add(std::string event) {
        // Notified under the lock: a waiter that sees the event may destroy this at once.
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    bool WaitFor(const std::string& event) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }
    // Everything but the marks.
    std::vector<std::string> Seen() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> seen;
        for (const std::string& e : events_) {
            if (e.rfind("mark", 0) != 0) {
                seen.push_back(e);
            }
        }
        return seen;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// A recording task as the aggregator sees it: a size, and the aggregator it reports to.
class RecordingTask final : public ITask, public Projects::IAggregatedTask {
public:
    explicit RecordingTask(std::uint64_t size) : size_(size) {}
    std::int32_t Run(DrvLib::MMDevice&) override { return 0; }
    bool ChangesMedium() const noexcept override { return true; }
    std::uint64_t GetSize() const noexcept override { return size_; }
    void Abort() noexcept override {}
    void SetProgressAggregator(ProgressAggregator* aggregator) override {
        aggregator_ = aggregator;
    }

    ProgressAggregator* aggregator_ = nullptr;

private:
    std::uint64_t size_;
};

// An erase task: it changes the medium but has no share in the progress.
class EraseTask final : public ITask {
public:
    std::int32_t Run(DrvLib::MMDevice&) override { return 0; }
    bool ChangesMedium() const noexcept override { return true; }
    std::uint64_t GetSize() const noexcept override { return 700 * MB; }
    void Abort() noexcept override {}
};

class AggregatorTest : public ::testing::Test {
public:
    void SetUp() override {
        hub.SetProcessCallback(
            [](float percent, float, float, double bytes, double size, void* user) {
                static_cast<Events*>(user)->Add(
                    KFormat::Narrow("process %g %.0f %.0f", percent, bytes, size));
            },
            &events);
        hub.SetFinalizeCallback([](void* user) { static_cast<Events*>(user)->Add("finalize"); },
                                &events);
        hub.SetInfoTextCallback(
            [](const char16_t* text, std::int32_t, void* user) {
                static_cast<Events*>(user)->Add(KString(text).Utf8String());
            },
            &events);
        ASSERT_TRUE(hub.Start());
    }
    void TearDown() override { hub.Stop(); }

    // Everything posted before it has been delivered once the mark is.
    void Flush() {
        const std::string mark = "mark " + std::to_string(++marks);
        hub.PostInfoText(KString(mark.c_str()), 0);
        ASSERT_TRUE(events.WaitFor(mark));
    }

    Events events;
    CallBacks hub;
    int marks = 0;
};

TEST_F(AggregatorTest, WeighsTheRecordingTasksBySize) {
    struct Task {
        bool recording;
        std::uint64_t size;
        bool front = false;
    };
    enum class Op { Report, Finished, Next };
    struct Step {
        Op op;
        float fraction = 0;
        std::uint64_t bytes = 0;
    };
    struct Case {
        const char* name;
        std::vector<Task> tasks;
        std::vector<Step> steps;           // on the first recording task's aggregator
        std::vector<std::string> expected; // no two cases alike: the hub drops a repeat
    };
    const Case cases[] = {
        {"one task half written",
         {{true, 100 * MB}},
         {{Op::Report, 0.1f, 50 * MB}},
         {"process 50 50000000 100000000"}},
        {"an erase task in front has no share",
         {{true, 100 * MB}, {false, 0, true}},
         {{Op::Report, 0.1f, 25 * MB}},
         {"process 25 25000000 100000000"}},
        {"the second task adds to the first one's size",
         {{true, 30 * MB}, {true, 70 * MB}},
         {{Op::Report, 0, 30 * MB}, {Op::Finished}, {Op::Next}, {Op::Report, 0.5f, 35 * MB}},
         {"process 30 30000000 100000000", "process 65 65000000 100000000"}},
        {"a task put in front comes first",
         {{true, 70 * MB}, {true, 30 * MB, true}},
         {{Op::Report, 0, 15 * MB}},
         {"process 15 15000000 100000000"}},
        {"the closing of a task before the last posts nothing",
         {{true, 30 * MB}, {true, 70 * MB}},
         {{Op::Finished}, {Op::Report, 0.5f, 0}},
         {}},
        {"the closing of the last task restarts the bar after Finalize",
         {{true, 100 * MB}},
         {{Op::Report, 1, 100 * MB}, {Op::Finished}, {Op::Report, 0.25f, 0}},
         {"process 100 100000000 100000000", "finalize", "process 25 100000000 100000000"}},
        {"a task finished twice counts once",
         {{true, 30 * MB}, {true, 70 * MB}},
         {{Op::Finished}, {Op::Finished}, {Op::Next}, {Op::Report, 0, 35 * MB}},
         {"process 65 65000000 100000000"}},
        {"tasks without a size post their own fraction",
         {{true, 0}},
         {{Op::Report, 0.4f, 0}},
         {"process 40 0 0"}},
        {"a report past the last task posts nothing",
         {{true, 100 * MB}},
         {{Op::Next}, {Op::Report, 0.5f, 50 * MB}, {Op::Finished}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskList list(false, true, &hub);
        RecordingTask* first = nullptr;
        for (const Task& t : c.tasks) {
            ITask* task = nullptr;
            if (t.recording) {
                auto* recording = new RecordingTask(t.size);
                first = first ? first : recording;
                task = recording;
            } else {
                task = new EraseTask;
            }
            if (t.front) {
                list.PushFront(AutoPtr<ITask>(task));
            } else {
                list.PushBack(AutoPtr<ITask>(task));
            }
        }
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(first->aggregator_, &list.GetProgress());
        const std::vector<std::string> before = events.Seen();
        for (const Step& s : c.steps) {
            ProgressAggregator& progress = *first->aggregator_;
            switch (s.op) {
                case Op::Report:
                    progress.Report(s.fraction, 0, 0, static_cast<double>(s.bytes), 0);
                    break;
                case Op::Finished:
                    progress.TaskFinished();
                    break;
                case Op::Next:
                    progress.NextTask();
                    break;
            }
            Flush(); // one delivery per step: the hub keeps only the newest progress
        }
        std::vector<std::string> seen = events.Seen();
        seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before.size()));
        EXPECT_EQ(seen, c.expected);
    }
}

// The clock of the generators, in seconds, set by the tests.
std::atomic<std::int64_t> gNow{1000};
std::int64_t FakeSeconds() {
    return gNow.load();
}

struct Tick {
    std::int64_t at; // seconds after the generator was made
    float raw;
    float expected;
};

void Play(Projects::ProgressGenerator& generator, const std::vector<Tick>& ticks,
          std::int64_t start) {
    for (const Tick& t : ticks) {
        gNow.store(start + t.at);
        EXPECT_FLOAT_EQ(generator.Map(t.raw), t.expected) << "at " << t.at << " s, raw " << t.raw;
    }
}

TEST(ProgressGenerator, SimpleFollowsTheClockAndStretchesItsEstimate) {
    const std::int64_t start = gNow.load();
    auto generator = Projects::CreateSimpleProgressGenerator(10, &FakeSeconds);
    // 10 s, then 14 (10 x 1.4), then 19 (14 x 1.4 = 19.6); the drive's value is not looked at.
    Play(*generator,
         {{0, 0.9f, 0}, {5, 0, 0.5f}, {10, 0, 1}, {11, 0, 11.0f / 14}, {15, 0, 15.0f / 19}}, start);

    // A late call is never past the end, and an estimate of 0 divides by nothing.
    for (std::uint32_t estimate : {0u, 1u, 2u, 10u}) {
        gNow.store(start);
        auto g = Projects::CreateSimpleProgressGenerator(estimate, &FakeSeconds);
        EXPECT_EQ(g->Map(0), 0) << estimate;
        gNow.store(start + 100);
        const float late = g->Map(0);
        EXPECT_GT(late, 0.5f) << estimate;
        EXPECT_LE(late, 1.0f) << estimate;
    }
}

TEST(ProgressGenerator, IntelligentFollowsTheDriveOrTheClock) {
    struct Case {
        const char* name;
        std::uint32_t estimate;
        std::vector<Tick> ticks;
    };
    const Case cases[] = {
        {"a drive without progress: 0 for 4 s, then the clock on the rest of the estimate",
         60,
         {{0, 0, 0},
          {4, 0, 0},
          {5, 0, 0}, // the clock takes over: 55 s left from here
          {16, 0, 11.0f / 55},
          {60, 0, 1},
          {61, 0, 56.0f / 73}, // 55 + 55 / 3
          {78, 0, 73.0f / 73},
          {79, 0, 74.0f / 97}}},
        {"a drive that reports progress early is followed",
         60,
         {{1, 0.3f, 0.3f}, {2, 0.2f, 0.2f}, {30, 0.9f, 0.9f}, {31, 1, 1}}},
        {"a drive's 1 is no progress", 60, {{1, 1, 0}, {3, 0, 0}}},
        {"a drive that overtakes the clock is followed from then on",
         60,
         {{5, 0, 0}, {16, 0.1f, 0.2f}, {16, 0.5f, 0.5f}, {17, 0.4f, 0.4f}}},
        {"a short estimate starts on the clock", 5, {{0, 0, 0}, {2, 0, 0.4f}, {5, 0, 1}}},
        {"an estimate of 0 divides by nothing", 0, {{0, 0, 0}, {1, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t start = gNow.load();
        auto generator = Projects::CreateIntelligentProgressGenerator(c.estimate, &FakeSeconds);
        Play(*generator, c.ticks, start);
        gNow.store(start + 1000);
    }
}

TEST(ProgressGenerator, IntelligentFirstCalledAfterItsEstimateStillMoves) {
    // A close that blocked for longer than the estimate before the first poll: taking all the
    // seconds passed off the estimate would leave nothing, and the value would stay at 0.
    const std::int64_t start = gNow.load();
    auto generator = Projects::CreateIntelligentProgressGenerator(60, &FakeSeconds);
    gNow.store(start + 100);
    EXPECT_EQ(generator->Map(0), 0);
    for (std::int64_t later : {101, 110, 200}) {
        gNow.store(start + later);
        const float value = generator->Map(0);
        EXPECT_GT(value, 0.5f) << later;
        EXPECT_LE(value, 1.0f) << later;
    }
}

TEST(ProgressGenerator, DefaultPassesTheDriveOn) {
    Projects::DefaultProgressGen generator;
    EXPECT_EQ(generator.Map(0.37f), 0.37f);
}

TEST(FinalizeEstimate, BySpeedMediumAndSize) {
    using DrvLib::MediumCode;
    constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
    struct Case {
        const char* name;
        MediumCode medium;
        std::uint64_t size;
        bool firstSession;
        std::int32_t speed;
        std::int32_t seconds;
    };
    const Case cases[] = {
        {"first-session CD at 10x", MediumCode::CdR, 0, true, 1764, 36},
        {"later session on a CD at 10x", MediumCode::CdRw, 0, false, 1764, 18},
        {"CD at 1x", MediumCode::CdR, 0, true, 176, 360},
        {"1 GiB on a DVD-R at 4x", MediumCode::DvdR, GiB, true, 5540, 32},
        {"DVD-RW sequential pads as DVD-R", MediumCode::DvdRwSequential, GiB, true, 5540, 32},
        {"a nearly full DVD-R waits at least 90 / x", MediumCode::DvdR, 4 * GiB, true, 5540, 22},
        {"DVD+R closes at once", MediumCode::DvdPlusR, GiB, true, 5540, 0},
        {"DVD-R DL closes at once", MediumCode::DvdRDl, GiB, true, 5540, 0},
        {"BD", MediumCode::BdR, GiB, true, 4496, 10},
        {"BD without a speed", MediumCode::BdRe, GiB, true, 0, 10},
        {"HD DVD", MediumCode::HdDvdR, GiB, true, 4496, 0},
        {"unknown medium", MediumCode::Unknown, 0, true, 1764, 0},
        {"CD at an unknown speed", MediumCode::CdR, 0, true, 0, 0},
        {"DVD-R at an image device's speed", MediumCode::DvdR, GiB, true, -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Projects::EstimateFinalizeSeconds(c.medium, c.size, c.firstSession, c.speed),
                  c.seconds)
            << c.name;
    }
    EXPECT_EQ(Projects::EstimateSessionCloseSeconds(1764), 24);
    EXPECT_EQ(Projects::EstimateSessionCloseSeconds(7056), 6);
    EXPECT_EQ(Projects::EstimateSessionCloseSeconds(0), 0);
    EXPECT_EQ(Projects::EstimateSessionCloseSeconds(-1), 0);
}

} // namespace
