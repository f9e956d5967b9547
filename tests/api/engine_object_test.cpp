// The engine object's rules: the busy state of a running job, device indexes, the ready test,
// the job's start and end notifications and an engine that goes away during a job.
// labels: tsan
#include "api/KivBurner.h"
#include "foundation/KException.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using NewSDK::KivBurner;

// A job whose thread tells the engine it started, waits until it is aborted or released, and
// then tells the engine it finished, as a real job's thread does.
class FakeJob : public Projects::IThreadedJob {
public:
    FakeJob(Projects::IThreadedJobCallback& owner, std::atomic<int>& ended)
        : owner_(owner), ended_(ended) {}
    std::int32_t Start() override {
        thread_ = std::thread([this] {
            owner_.OnJobStarted(this);
            while (!aborted_.load() && !release_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            thread_.detach();
            std::atomic<int>& ended = ended_;
            Projects::IThreadedJobCallback& owner = owner_;
            std::unique_ptr<FakeJob> self(this); // the job deletes itself as it ends
            self.reset();
            owner.OnJobFinished(this);
            ++ended;
        });
        return 0;
    }
    bool Abort() override {
        aborted_ = true;
        return false;
    }
    void SetVerify(bool) override {}
    bool GetVerify() const override { return false; }
    static void Release(FakeJob* job) { job->release_ = true; }

private:
    Projects::IThreadedJobCallback& owner_;
    std::atomic<int>& ended_;
    std::atomic<bool> aborted_{false};
    std::atomic<bool> release_{false};
    std::thread thread_;
};

void WaitFor(const std::atomic<int>& value, int expected) {
    for (int i = 0; i < 5000 && value.load() != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(value.load(), expected);
}

void OnJobDone(void* user) {
    ++*static_cast<std::atomic<int>*>(user);
}

TEST(EngineObject, BusyWhileAJobRunsThenJobDone) {
    KivBurner engine;
    ASSERT_EQ(engine.Initialize(ASPI_INTERNAL, false), ERR_SDK_ERROR_NO);
    EXPECT_EQ(engine.Initialize(ASPI_INTERNAL, false), ERR_SDK_ERROR_NOT_ALLOWED);
    std::atomic<int> done{0};
    engine.GetCallBacks().SetJobDoneCallback(&OnJobDone, &done);

    std::atomic<int> ended{0};
    auto job = std::make_unique<FakeJob>(engine, ended);
    FakeJob* running = job.get();
    EXPECT_EQ(
        engine.Run(KivBurner::Busy::Allowed,
                   [&] { return engine.StartJob(AutoPtr<Projects::IThreadedJob>(job.release())); }),
        ERR_SDK_ERROR_NO);
    EXPECT_EQ(engine.Run(KivBurner::Busy::Refused, [] { return 0; }),
              ERR_SDK_ERROR_BURN_IN_PROGRESS);
    EXPECT_EQ(engine.Run(KivBurner::Busy::Allowed, [] { return 0; }), ERR_SDK_ERROR_NO);
    FakeJob::Release(running);
    WaitFor(ended, 1);
    EXPECT_EQ(engine.Run(KivBurner::Busy::Refused, [] { return 0; }), ERR_SDK_ERROR_NO);
    WaitFor(done, 1); // JobDone reaches the client after the busy state ended
    EXPECT_EQ(engine.DeInitialize(), ERR_SDK_ERROR_NO);
    EXPECT_EQ(engine.DeInitialize(), ERR_SDK_ERROR_NOT_ALLOWED);
}

TEST(EngineObject, GoingAwayDuringAJobAbortsItAndWaits) {
    std::atomic<int> ended{0};
    {
        KivBurner engine;
        ASSERT_EQ(engine.Initialize(ASPI_INTERNAL, false), ERR_SDK_ERROR_NO);
        EXPECT_EQ(engine.Run(KivBurner::Busy::Allowed,
                             [&] {
                                 return engine.StartJob(AutoPtr<Projects::IThreadedJob>(
                                     std::make_unique<FakeJob>(engine, ended).release()));
                             }),
                  ERR_SDK_ERROR_NO);
    }
    WaitFor(ended, 1);
}

TEST(EngineObject, DeviceIndexesAndExceptions) {
    KivBurner engine;
    ASSERT_EQ(engine.Initialize(ASPI_INTERNAL, false), ERR_SDK_ERROR_NO);
    bool ran = false;
    auto body = [&](AutoPtr<DrvLib::MMDevice>&) {
        ran = true;
        return 0;
    };
    EXPECT_EQ(engine.RunOnDevice(-3, KivBurner::Ready::Needed, body), ERR_SDK_ERROR_BAD_REQUEST);
    EXPECT_EQ(engine.RunOnDevice(0, KivBurner::Ready::Needed, body), ERR_SDK_ERROR_BAD_REQUEST);
    EXPECT_EQ(engine.RunOnDevice(-1, KivBurner::Ready::Needed, body), ERR_SDK_ERROR_NOT_ALLOWED);
    EXPECT_FALSE(ran);
    EXPECT_EQ(engine.Run(KivBurner::Busy::Refused,
                         []() -> int { throw KException(ERR_SDK_ERROR_INVALID_PATH); }),
              ERR_SDK_ERROR_INVALID_PATH);
    EXPECT_EQ(engine.Run(KivBurner::Busy::Refused, []() -> int { throw std::bad_alloc(); }),
              ERR_SDK_ERROR_UNKNOWN);
}

} // namespace
