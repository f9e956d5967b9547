// labels: tsan
#include "api/CallRecords.h"
#include "drives/ImageDeviceBase.h"
#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "foundation/KCriticalSection.h"
#include "foundation/KException.h"
#include "jobs/ThreadedJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Projects::ITask;
using Projects::IThreadedJob;
using Projects::IVerifier;
using Projects::TaskList;

constexpr auto kDeadline = 10s;

// A wait that fails ends the program: a job that hangs holds locks that the hub's or the
// test's tear-down would wait for.
void OrDie(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "timed out waiting for: %s\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

// What happened, in order, across threads.
class Journal {
public:
    void Add(std::string entry) {
        // Notified under the lock: a waiter that sees the entry may destroy this at once.
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }
    std::vector<std::string> Entries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    bool Has(const std::string& entry) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }
    bool WaitFor(const std::string& entry) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] {
            return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// A recorder that notes the calls a job makes, and its own end.
class FakeDevice final : public DrvLib::ImageDeviceBase {
public:
    explicit FakeDevice(Journal& journal) : ImageDeviceBase(KString(), false), journal_(journal) {}
    ~FakeDevice() override { journal_.Add("device deleted"); }

    bool LockMedium(bool lock) override {
        journal_.Add(lock ? "lock" : "unlock");
        return true;
    }
    bool LoadMedium(bool eject) override {
        journal_.Add(eject ? "eject" : "load");
        return true;
    }
    void SetCloseAfterCommand(bool close) override {
        journal_.Add(close ? "close after command" : "keep open");
    }
    DrvLib::MediumType GetMediumType() override { return DrvLib::MediumCode::CdR; }
    bool ReadDiscInformation(DrvLib::DiscInformationBlock&) override { return Invalid(); }
    bool ReadTrackInformation(std::uint16_t, DrvLib::TrackInformationBlock&,
                              std::uint8_t) override {
        return Invalid();
    }
    bool WriteImageSectors(std::int32_t, std::uint32_t, const DrvLib::ByteBuffer&) override {
        return Invalid();
    }

private:
    Journal& journal_;
};

// How a fake task or verifier ends its run.
enum class Ends {
    Result, // with its code
    ThrowKException,
    ThrowStd,
    ThrowOther,
    AfterAbort,   // polls its abort flag, then ends with its code
    AfterRelease, // waits for the test's gate, then ends with its code
};

struct Script {
    Ends ends = Ends::Result;
    std::int32_t code = 0;
    bool changesMedium = false;
};

// Polls like a task's packet loop; false when nothing came within the deadline.
bool PollUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class Gate {
public:
    void Open() { open_.store(true); }
    bool IsOpen() const { return open_.load(); }

private:
    std::atomic<bool> open_{false};
};

class FakeTask final : public ITask {
public:
    FakeTask(std::string name, Journal& journal, Script script, Gate* gate = nullptr)
        : name_(std::move(name)), journal_(journal), script_(script), gate_(gate) {}
    ~FakeTask() override { journal_.Add(name_ + " deleted"); }

    std::int32_t Run(DrvLib::MMDevice&) override {
        journal_.Add(name_ + " runs");
        switch (script_.ends) {
            case Ends::Result:
                break;
            case Ends::ThrowKException:
                throw KException(script_.code, KString("task failed"));
            case Ends::ThrowStd:
                throw std::runtime_error("task failed");
            case Ends::ThrowOther:
                throw 42;
            case Ends::AfterAbort:
                journal_.Add(name_ + " waits");
                OrDie(PollUntil([&] { return aborted_.load(); }), "abort");
                break;
            case Ends::AfterRelease:
                journal_.Add(name_ + " waits");
                OrDie(PollUntil([&] { return gate_->IsOpen(); }), "gate");
                break;
        }
        return script_.code;
    }
    bool ChangesMedium() const noexcept override { return script_.changesMedium; }
    std::uint64_t GetSize() const noexcept override { return 0; }
    void Abort() noexcept override { aborted_.store(true); }

private:
    std::string name_;
    Journal& journal_;
    Script script_;
    Gate* gate_;
    std::atomic<bool> aborted_{false};
};

class FakeVerifier final : public IVerifier {
public:
    FakeVerifier(Journal& journal, bool verdict, bool waitForAbort = false)
        : journal_(journal), verdict_(verdict), waitForAbort_(waitForAbort) {}

    bool Verify(DrvLib::MMDevice&) override {
        journal_.Add("verify");
        if (waitForAbort_) {
            journal_.Add("verify waits");
            OrDie(PollUntil([&] { return aborted_.load(); }), "verifier abort");
            return false;
        }
        return verdict_;
    }
    void Abort() noexcept override { aborted_.store(true); }

private:
    Journal& journal_;
    bool verdict_;
    bool waitForAbort_;
    std::atomic<bool> aborted_{false};
};

// A job whose end the test can see.
class ObservedJob final : public Projects::ThreadedJob {
public:
    ObservedJob(Journal& journal, Projects::IThreadedJobCallback* callback,
                AutoPtr<DrvLib::MMDevice> device, AutoPtr<TaskList> list, CallBacks* hub)
        : ThreadedJob(callback, std::move(device), std::move(list), hub), journal_(journal) {}
    ~ObservedJob() override { journal_.Add("job deleted"); }

private:
    Journal& journal_;
};

// Stands in for the engine object: the busy state under a recursive engine lock, the job start
// and the job end as the engine does them.
class FakeEngine final : public Projects::IThreadedJobCallback {
public:
    FakeEngine(CallBacks& hub, Journal& journal) : hub_(hub), journal_(journal) {}

    std::int32_t StartJob(AutoPtr<IThreadedJob> job) {
        KScopedLock lock(lock_);
        if (current_) {
            return ERR_SDK_ERROR_BURN_IN_PROGRESS;
        }
        current_ = job.Get();
        if (job->Start() != ERR_SDK_ERROR_NO) {
            current_ = nullptr;
            return ERR_SDK_ERROR_GENERAL;
        }
        (void)job.Release();
        return ERR_SDK_ERROR_NO;
    }
    std::int32_t Abort() {
        KScopedLock lock(lock_);
        if (!current_) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        current_->Abort();
        return ERR_SDK_ERROR_NO;
    }
    std::int32_t SetVerify(bool verify) {
        KScopedLock lock(lock_);
        if (!current_) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        current_->SetVerify(verify);
        return ERR_SDK_ERROR_NO;
    }
    bool IsBusy() {
        KScopedLock lock(lock_);
        return current_ != nullptr;
    }

    void OnJobStarted(IThreadedJob*) override {
        KScopedLock lock(lock_);
        journal_.Add("job started");
    }
    void OnJobFinished(IThreadedJob*) override {
        KScopedLock lock(lock_);
        current_ = nullptr;
        journal_.Add("job finished");
        if (whileFinishing) {
            whileFinishing();
        }
        hub_.PostJobDone();
    }

    // Runs in OnJobFinished with the engine lock held, before JobDone is posted.
    std::function<void()> whileFinishing;

private:
    CallBacks& hub_;
    Journal& journal_;
    KCriticalSection lock_{true};
    IThreadedJob* current_ = nullptr;
};

std::string Utf8(const char16_t* text) {
    return text ? KString(text).Utf8String() : std::string("null");
}

class JobTest : public ::testing::Test {
public:
    void SetUp() override {
        hub.SetBurnDoneCallback(
            [](const char16_t* error, void* user) {
                auto* self = static_cast<JobTest*>(user);
                self->events.Add("burn done: " + Utf8(error));
                if (self->onBurnDone) {
                    self->onBurnDone();
                }
            },
            this);
        hub.SetJobDoneCallback(
            [](void* user) { static_cast<JobTest*>(user)->events.Add("job done"); }, this);
        hub.SetBurnFileCallback(
            [](const char16_t*, void* user) {
                // A client that calls into the engine from a callback while the job runs.
                static_cast<JobTest*>(user)->engine.Abort();
            },
            this);
        ASSERT_TRUE(hub.Start());
    }
    void TearDown() override { hub.Stop(); }

    AutoPtr<TaskList> List(bool eject = false, bool verify = true) {
        return AutoPtr<TaskList>(new TaskList(eject, verify, &hub));
    }
    void Add(TaskList& list, const std::string& name, Script script, Gate* gate = nullptr) {
        list.PushBack(AutoPtr<ITask>(new FakeTask(name, journal, script, gate)));
    }

    // Starts a job over a fresh device; the caller then waits with End.
    void Start(AutoPtr<TaskList> list) {
        auto device = std::make_unique<FakeDevice>(journal);
        jobDevice = device.get();
        AutoPtr<IThreadedJob> job(
            new ObservedJob(journal, &engine, std::move(device), std::move(list), &hub));
        ASSERT_EQ(engine.StartJob(std::move(job)), 0);
    }
    void End() {
        OrDie(journal.WaitFor("job deleted"), "job deleted");
        OrDie(events.WaitFor("job done"), "job done");
    }
    void RunJob(AutoPtr<TaskList> list) {
        Start(std::move(list));
        End();
    }
    std::string BurnDone(std::int32_t code) {
        return "burn done: " + hub.GetTextString(code).Utf8String();
    }

    Journal journal; // the job's side: engine, device, tasks
    Journal events;  // the client's callbacks
    CallBacks hub;
    FakeEngine engine{hub, journal};
    std::function<void()> onBurnDone;
    const DrvLib::MMDevice* jobDevice = nullptr;
};

TEST_F(JobTest, RunsTheTasksInOrderOnItsThreadThenEndsAndDeletesItself) {
    auto list = List();
    Add(*list, "first", {});
    Add(*list, "second", {});
    RunJob(std::move(list));

    const std::vector<std::string> expected = {
        "job started",         "lock",         "first runs",    "second runs",
        "close after command", "unlock",       "first deleted", "second deleted",
        "device deleted",      "job finished", "job deleted"};
    EXPECT_EQ(journal.Entries(), expected);
    EXPECT_EQ(events.Entries(), (std::vector<std::string>{"burn done: null", "job done"}));
    EXPECT_FALSE(engine.IsBusy());
}

TEST_F(JobTest, TasksShareTheJobsThreadAndDevice) {
    // Recorded by the tasks before they are deleted with the list, so kept apart here.
    struct Seen {
        std::mutex mutex;
        std::vector<std::thread::id> threads;
        std::vector<const DrvLib::MMDevice*> devices;
    } seen;
    class Probe final : public ITask {
    public:
        explicit Probe(Seen& seen) : seen_(seen) {}
        std::int32_t Run(DrvLib::MMDevice& device) override {
            std::lock_guard<std::mutex> lock(seen_.mutex);
            seen_.threads.push_back(std::this_thread::get_id());
            seen_.devices.push_back(&device);
            return 0;
        }
        bool ChangesMedium() const noexcept override { return false; }
        std::uint64_t GetSize() const noexcept override { return 0; }
        void Abort() noexcept override {}

    private:
        Seen& seen_;
    };
    auto list = List();
    list->PushBack(AutoPtr<ITask>(new Probe(seen)));
    list->PushBack(AutoPtr<ITask>(new Probe(seen)));
    RunJob(std::move(list));

    std::lock_guard<std::mutex> lock(seen.mutex);
    ASSERT_EQ(seen.threads.size(), 2u);
    EXPECT_EQ(seen.threads[0], seen.threads[1]);
    EXPECT_NE(seen.threads[0], std::this_thread::get_id());
    EXPECT_EQ(seen.devices[0], jobDevice);
    EXPECT_EQ(seen.devices[1], jobDevice);
}

TEST_F(JobTest, AFailingTaskEndsTheJobWithItsCode) {
    struct Case {
        const char* name;
        Script script;
        std::int32_t code; // whose text BurnDone carries
    };
    const Case cases[] = {
        {"result code", {Ends::Result, ERR_SCSI_ERROR_DISK_31}, ERR_SCSI_ERROR_DISK_31},
        {"engine exception", {Ends::ThrowKException, 150}, 150},
        {"engine exception carrying 0", {Ends::ThrowKException, 0}, ERR_SDK_ERROR_UNKNOWN},
        {"standard exception", {Ends::ThrowStd}, ERR_SDK_ERROR_UNKNOWN},
        {"other exception", {Ends::ThrowOther}, ERR_SDK_ERROR_UNKNOWN},
        // A code without a text of its own must not read as success.
        {"code without a text", {Ends::Result, 9999}, ERR_SDK_ERROR_GENERAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.Clear();
        events.Clear();
        ASSERT_FALSE(hub.GetTextString(c.code).IsEmpty());

        auto list = List();
        Add(*list, "first", c.script);
        Add(*list, "second", {});
        RunJob(std::move(list));

        EXPECT_TRUE(journal.Has("first runs"));
        EXPECT_FALSE(journal.Has("second runs"));
        EXPECT_TRUE(journal.Has("second deleted"));
        EXPECT_EQ(events.Entries(), (std::vector<std::string>{BurnDone(c.code), "job done"}));
    }
}

TEST_F(JobTest, AnAbortFromACallbackReachesTheRunningTask) {
    // The first task announces a file; the client's callback for it aborts through the engine,
    // on the hub's thread, while the job runs.
    class Announcing final : public ITask {
    public:
        Announcing(CallBacks& hub, Journal& journal) : hub_(hub), journal_(journal) {}
        std::int32_t Run(DrvLib::MMDevice&) override {
            hub_.PostBurnFile(KString("track01.bin"));
            OrDie(PollUntil([&] { return aborted_.load(); }), "abort");
            journal_.Add("announcing aborted");
            return ERR_SDK_ERROR_ABORTED;
        }
        bool ChangesMedium() const noexcept override { return true; }
        std::uint64_t GetSize() const noexcept override { return 0; }
        void Abort() noexcept override { aborted_.store(true); }

    private:
        CallBacks& hub_;
        Journal& journal_;
        std::atomic<bool> aborted_{false};
    };
    auto list = List(/*eject=*/false);
    list->PushBack(AutoPtr<ITask>(new Announcing(hub, journal)));
    Add(*list, "second", {});
    RunJob(std::move(list));

    EXPECT_TRUE(journal.Has("announcing aborted"));
    EXPECT_FALSE(journal.Has("second runs"));
    EXPECT_EQ(events.Entries(),
              (std::vector<std::string>{BurnDone(ERR_SDK_ERROR_ABORTED), "job done"}));
}

TEST_F(JobTest, AnAbortedTaskThatSucceedsStillEndsTheList) {
    auto list = List();
    Add(*list, "first", {Ends::AfterAbort, 0});
    Add(*list, "second", {});
    Start(std::move(list));
    OrDie(journal.WaitFor("first waits"), "first waits");
    EXPECT_EQ(engine.Abort(), 0);
    End();

    EXPECT_FALSE(journal.Has("second runs"));
    EXPECT_EQ(events.Entries(), (std::vector<std::string>{"burn done: null", "job done"}));
    EXPECT_EQ(engine.Abort(), ERR_SDK_ERROR_NOT_ALLOWED);
}

TEST_F(JobTest, VerifyAndEjectFollowTheFlagsAndTheVerdict) {
    enum class During { Nothing, VerifyOff, Abort };
    struct Case {
        const char* name;
        std::function<AutoPtr<TaskList>(JobTest&)> list;
        std::vector<Script> tasks;
        int verifier; // -1 none, else its verdict
        During during;
        bool verifies;
        bool ejects;
    };
    auto flags = [](bool eject, bool verify) {
        return [=](JobTest& t) { return t.List(eject, verify); };
    };
    auto options = [](std::uint8_t eject, std::uint8_t verify, std::uint8_t testBurn) {
        return [=](JobTest& t) {
            tagOptions o;
            o.EjectAfterBurn = eject;
            o.VerifyAfterBurn = verify;
            o.TestBurn = testBurn;
            return AutoPtr<TaskList>(new TaskList(o, &t.hub));
        };
    };
    const Script writes{Ends::Result, 0, true};
    const Script reads{Ends::Result, 0, false};
    const Case cases[] = {
        {"empty list", flags(true, true), {}, 1, During::Nothing, false, false},
        {"verified and ejected", flags(true, true), {writes}, 1, During::Nothing, true, true},
        {"failed verify keeps the disc",
         flags(true, true),
         {writes},
         0,
         During::Nothing,
         true,
         false},
        {"a failed task that changed the medium is ejected all the same",
         flags(true, true),
         {{Ends::Result, ERR_SCSI_ERROR_DISK_29, true}, writes},
         -1,
         During::Nothing,
         false,
         true},
        {"a task after a failed one would not have counted",
         flags(true, true),
         {{Ends::Result, ERR_SCSI_ERROR_DISK_29, false}, writes},
         -1,
         During::Nothing,
         false,
         false},
        {"not-set option bytes count as set",
         options(255, 0, 0),
         {writes},
         1,
         During::Nothing,
         false,
         true},
        {"eject option off", options(0, 1, 0), {writes}, 1, During::Nothing, true, false},
        {"a test write is never verified",
         options(1, 1, 1),
         {writes},
         1,
         During::Nothing,
         false,
         true},
        {"reading tasks never eject",
         flags(true, true),
         {reads, reads},
         1,
         During::Nothing,
         false,
         false},
        {"verify off in the list", flags(true, false), {writes}, 1, During::Nothing, false, true},
        {"verify switched off while the task runs",
         flags(true, true),
         {{Ends::AfterRelease, 0, true}},
         1,
         During::VerifyOff,
         false,
         true},
        {"an aborted job is not verified but ejected",
         flags(true, true),
         {{Ends::AfterAbort, ERR_SDK_ERROR_ABORTED, true}},
         1,
         During::Abort,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.Clear();
        events.Clear();

        Gate gate;
        AutoPtr<TaskList> list = c.list(*this);
        int n = 0;
        for (const Script& s : c.tasks) {
            Add(*list, "task" + std::to_string(++n), s, &gate);
        }
        if (c.verifier >= 0) {
            list->SetVerifier(AutoPtr<IVerifier>(new FakeVerifier(journal, c.verifier == 1)));
        }
        Start(std::move(list));
        if (c.during != During::Nothing) {
            OrDie(journal.WaitFor("task1 waits"), "task1 waits");
            EXPECT_EQ(c.during == During::Abort ? engine.Abort() : engine.SetVerify(false), 0);
            gate.Open();
        }
        End();

        EXPECT_EQ(journal.Has("verify"), c.verifies);
        EXPECT_EQ(journal.Has("eject"), c.ejects);
        EXPECT_TRUE(journal.Has("device deleted"));
        EXPECT_TRUE(journal.Has("job finished"));
    }
}

TEST_F(JobTest, AnAbortAfterAFailedTaskReachesTheVerifier) {
    // The verifier runs after a failed burn as well; no task is current then.
    auto list = List(/*eject=*/true);
    Add(*list, "first", {Ends::Result, ERR_SCSI_ERROR_DISK_29, true});
    list->SetVerifier(AutoPtr<IVerifier>(new FakeVerifier(journal, true, /*waitForAbort=*/true)));
    Start(std::move(list));
    OrDie(journal.WaitFor("verify waits"), "verify waits");
    EXPECT_EQ(engine.Abort(), 0);
    End();

    EXPECT_FALSE(journal.Has("eject"));
    EXPECT_EQ(events.Entries(),
              (std::vector<std::string>{BurnDone(ERR_SCSI_ERROR_DISK_29), "job done"}));
}

TEST_F(JobTest, ACallbackThatCallsTheEngineWhileTheJobEndsDoesNotDeadlock) {
    // The BurnDone callback enters the engine exactly while the job thread is in
    // OnJobFinished, holding the engine lock and about to post JobDone.
    Journal steps;
    onBurnDone = [&] {
        OrDie(steps.WaitFor("engine locked"), "engine locked");
        steps.Add("callback enters the engine");
        const bool busy = engine.IsBusy();
        events.Add(busy ? "engine busy" : "engine idle");
    };
    engine.whileFinishing = [&] {
        steps.Add("engine locked");
        OrDie(steps.WaitFor("callback enters the engine"), "callback");
        std::this_thread::sleep_for(20ms); // the callback now waits for the engine lock
    };
    auto list = List();
    Add(*list, "first", {});
    RunJob(std::move(list));

    EXPECT_EQ(events.Entries(),
              (std::vector<std::string>{"burn done: null", "engine idle", "job done"}));
}

TEST_F(JobTest, AnAbortNeverMissesTheTaskThatRunsNext) {
    // Many short tasks; after the engine's Abort has returned, no task may start unaborted.
    std::atomic<bool> abortReturned{false};
    std::atomic<int> violations{0};
    class Short final : public ITask {
    public:
        Short(std::atomic<bool>& abortReturned, std::atomic<int>& violations)
            : abortReturned_(abortReturned), violations_(violations) {}
        std::int32_t Run(DrvLib::MMDevice&) override {
            const bool late = abortReturned_.load();
            if (aborted_.load()) {
                return ERR_SDK_ERROR_ABORTED;
            }
            if (late) {
                violations_.fetch_add(1);
            }
            std::this_thread::yield();
            return 0;
        }
        bool ChangesMedium() const noexcept override { return false; }
        std::uint64_t GetSize() const noexcept override { return 0; }
        void Abort() noexcept override { aborted_.store(true); }

    private:
        std::atomic<bool>& abortReturned_;
        std::atomic<int>& violations_;
        std::atomic<bool> aborted_{false};
    };
    for (int round = 0; round < 40; ++round) {
        journal.Clear();
        events.Clear();
        abortReturned.store(false);

        auto list = List();
        for (int i = 0; i < 50; ++i) {
            list->PushBack(AutoPtr<ITask>(new Short(abortReturned, violations)));
        }
        Start(std::move(list));
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 8)));
        engine.Abort(); // 1 when the job has already ended
        abortReturned.store(true);
        End();
    }
    EXPECT_EQ(violations.load(), 0);
}

TEST(ThreadedJob, RefusesMissingPartsAndDeletesAJobThatNeverStarted) {
    Journal journal;
    CallBacks hub;
    try {
        (void)Projects::CreateThreadedJob(nullptr, std::make_unique<FakeDevice>(journal), nullptr,
                                          &hub);
        ADD_FAILURE() << "a null task list was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Null task list object");
    }
    EXPECT_TRUE(journal.Has("device deleted"));

    auto list = std::make_unique<TaskList>(false, true, &hub);
    list->PushBack(AutoPtr<ITask>(new FakeTask("only", journal, {})));
    EXPECT_THROW((void)Projects::CreateThreadedJob(nullptr, nullptr, std::move(list), &hub),
                 std::runtime_error);
    EXPECT_TRUE(journal.Has("only deleted"));

    // Created but not started: its holder deletes it with its tasks and device, none of which ran.
    Journal second;
    auto kept = std::make_unique<TaskList>(false, true, &hub);
    kept->PushBack(AutoPtr<ITask>(new FakeTask("kept", second, {})));
    {
        AutoPtr<IThreadedJob> job = Projects::CreateThreadedJob(
            nullptr, std::make_unique<FakeDevice>(second), std::move(kept), &hub);
        ASSERT_TRUE(job);
        EXPECT_TRUE(job->GetVerify());
        job->SetVerify(false);
        EXPECT_FALSE(job->GetVerify());
        EXPECT_FALSE(job->Abort());
    }
    EXPECT_EQ(second.Entries(), (std::vector<std::string>{"kept deleted", "device deleted"}));
}

} // namespace
