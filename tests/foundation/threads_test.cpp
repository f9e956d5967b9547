// labels: tsan
#include "foundation/KBarrier.h"
#include "foundation/KCriticalSection.h"
#include "foundation/KEvent.h"
#include "foundation/KThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sched.h>
#include <utility>
#include <vector>

namespace {

class Worker : public KThread {
public:
    explicit Worker(std::function<void()> body) : body_(std::move(body)) {}
    void Run() override { body_(); }

private:
    std::function<void()> body_;
};

// Gives a thread that is about to block time to do so. Results never depend on it: a fault can
// only go unseen when the machine is slow, never show when there is none.
void LetItBlock() {
    SleepMs(50);
}

void SpinUntil(const std::atomic<bool>& flag) {
    while (!flag.load())
        KThread::Yield();
}

TEST(Locks, RecursiveLockIsHeldUntilTheLastUnlock) {
    KCriticalSection lock;
    lock.Lock();
    lock.Lock();
    lock.Unlock();

    std::atomic<bool> started{false};
    std::atomic<bool> taken{false};
    Worker other([&] {
        started = true;
        KScopedLock guard(lock);
        taken = true;
    });
    ASSERT_TRUE(other.Start());
    SpinUntil(started);
    LetItBlock();
    EXPECT_FALSE(taken);
    lock.Unlock();
    EXPECT_TRUE(other.Join());
    EXPECT_TRUE(taken);
}

template <class Lock>
void ExpectExclusive(Lock& lock) {
    constexpr int threads = 4;
    constexpr int rounds = 20000;
    long counter = 0; // deliberately plain: only the lock keeps the threads apart
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.push_back(std::make_unique<Worker>([&] {
            for (int i = 0; i < rounds; ++i) {
                KScopedLock guard(lock);
                ++counter;
            }
        }));
        ASSERT_TRUE(workers.back()->Start());
    }
    for (auto& worker : workers)
        EXPECT_TRUE(worker->Join());
    EXPECT_EQ(counter, long{threads} * rounds);
}

TEST(Locks, PlainAndRecursiveLocksExcludeOtherThreads) {
    KMutex plain;
    ExpectExclusive(plain);
    KCriticalSection recursive;
    ExpectExclusive(recursive);
}

TEST(Locks, LockedValueIsReachedThroughAGuard) {
    KLockedValue<unsigned> value(5);
    {
        KScopedLock guard(value);
        EXPECT_EQ(guard.Value(value), 5u);
        guard.SetValue(value, 6u);
    }
    // A guard on another lock still reads under the value's own lock (a race here shows under
    // the thread sanitizer).
    KMutex unrelated;
    KScopedLock guard(unrelated);
    Worker writer([&] {
        for (unsigned i = 7; i <= 1000; ++i) {
            KScopedLock own(value);
            own.SetValue(value, i);
        }
    });
    ASSERT_TRUE(writer.Start());
    unsigned last = 6;
    bool ordered = true;
    while (last < 1000) {
        const unsigned now = guard.Value(value);
        ordered = ordered && now >= last;
        last = now;
    }
    EXPECT_TRUE(writer.Join());
    EXPECT_TRUE(ordered);
}

struct EventList {
    explicit EventList(std::vector<KEvent*> events) : list(events.size()), members(events) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            list.SetAt(i, events[i]);
            events[i]->AddWaiter(&waiter);
        }
    }
    ~EventList() {
        for (KEvent* event : members)
            event->RemoveWaiter(&waiter);
    }
    int WaitAny() { return KEvent::WaitAny(list, waiter); }

    KWaitCondition waiter;
    EventPtrVector list;
    std::vector<KEvent*> members;
};

TEST(Events, WaitAnyAnswersTheFirstSetEventAtOnce) {
    KEvent first, second(true), third(true);
    EventList events({&first, &second, &third});
    EXPECT_EQ(events.WaitAny(), 1);
    EXPECT_TRUE(second.IsSet()); // manual reset: answering does not clear it
    second.Reset();
    EXPECT_EQ(events.WaitAny(), 2);
    first.Set();
    EXPECT_EQ(events.WaitAny(), 0);
}

TEST(Events, WaitAnyWakesForAnEventSetDuringTheWait) {
    KEvent first, second, third;
    EventList events({&first, &second, &third});
    std::atomic<bool> waiting{false};
    std::atomic<int> answer{-2};
    Worker waiter([&] {
        waiting = true;
        answer = events.WaitAny();
    });
    ASSERT_TRUE(waiter.Start());
    SpinUntil(waiting);
    LetItBlock();
    EXPECT_EQ(answer, -2);
    third.Set();
    EXPECT_TRUE(waiter.Join());
    EXPECT_EQ(answer, 2);
}

TEST(Events, WaitAnyMissesNoSetBetweenTestAndWait) {
    // Two threads hand a turn back and forth through one shared wait condition; a lost wake-up
    // leaves both blocked for good.
    KEvent ping, pong;
    KWaitCondition shared;
    ping.AddWaiter(&shared);
    pong.AddWaiter(&shared);
    EventPtrVector pingList(1), pongList(1);
    pingList.SetAt(0, &ping);
    pongList.SetAt(0, &pong);
    constexpr int rounds = 20000;
    int turns = 0; // handed over through the events alone
    Worker answerer([&] {
        for (int i = 0; i < rounds; ++i) {
            KEvent::WaitAny(pingList, shared);
            ping.Reset();
            ++turns;
            pong.Set();
        }
    });
    ASSERT_TRUE(answerer.Start());
    for (int i = 0; i < rounds; ++i) {
        ping.Set();
        ASSERT_EQ(KEvent::WaitAny(pongList, shared), 0);
        pong.Reset();
        ++turns;
    }
    EXPECT_TRUE(answerer.Join());
    EXPECT_EQ(turns, 2 * rounds);
}

TEST(Events, WaitListWithoutEventsAnswersAtOnce) {
    KWaitCondition waiter;
    EventPtrVector empty(2);
    EXPECT_EQ(KEvent::WaitAny(empty, waiter), -1);
    KEvent event;
    EXPECT_FALSE(empty.SetAt(2, &event));
    EXPECT_EQ(empty.At(2), nullptr);
    EXPECT_TRUE(empty.SetAt(1, &event));
    event.Set();
    EXPECT_EQ(KEvent::WaitAny(empty, waiter), 1);
}

TEST(Semaphores, FullSemaphoreRefusesReleaseAndDrainsToClear) {
    KSemaphore semaphore(32, 32);
    EXPECT_FALSE(semaphore.Release(1));
    EXPECT_TRUE(semaphore.IsSet());
    for (int i = 0; i < 32; ++i)
        EXPECT_TRUE(semaphore.TryAcquire()) << i;
    EXPECT_FALSE(semaphore.IsSet());
    EXPECT_FALSE(semaphore.TryAcquire());
    EXPECT_TRUE(semaphore.Release(1));
    EXPECT_TRUE(semaphore.IsSet());
}

TEST(Semaphores, AcquireNeverWaitsAndKeepsTheCountWhenRefused) {
    KSemaphore semaphore(1, 4);
    EXPECT_FALSE(semaphore.Acquire(2));
    EXPECT_TRUE(semaphore.IsSet());
    EXPECT_TRUE(semaphore.Acquire(1)); // the one unit is still there
    EXPECT_FALSE(semaphore.IsSet());
    EXPECT_FALSE(semaphore.Acquire(1));
    EXPECT_TRUE(semaphore.Release(4));
    EXPECT_FALSE(semaphore.Release(1));
}

TEST(Semaphores, InitialCountIsCutToTheMaximum) {
    KSemaphore none(5, 0);
    EXPECT_FALSE(none.IsSet());
    EXPECT_FALSE(none.TryAcquire());
    KSemaphore capped(40, 32);
    for (int i = 0; i < 32; ++i)
        EXPECT_TRUE(capped.TryAcquire()) << i;
    EXPECT_FALSE(capped.TryAcquire());
}

TEST(Semaphores, WaitAnyTakesOneUnitPerAnswer) {
    KSemaphore units(2, 2);
    KEvent other(true);
    EventList events({&units, &other});
    EXPECT_EQ(events.WaitAny(), 0);
    EXPECT_EQ(events.WaitAny(), 0);
    EXPECT_EQ(events.WaitAny(), 1);
    EXPECT_FALSE(units.IsSet());
}

TEST(Semaphores, CarryARingOfSlotsBetweenTwoThreads) {
    // The decoder's pattern: free and filled slots, each side waiting for its semaphore.
    constexpr int slots = 4;
    constexpr int items = 20000;
    KSemaphore freeSlots(slots, slots), filledSlots(0, slots);
    EventList producerWaits({&freeSlots});
    EventList consumerWaits({&filledSlots});
    int ring[slots] = {};
    Worker producer([&] {
        for (int i = 0; i < items; ++i) {
            producerWaits.WaitAny();
            ring[i % slots] = i;
            filledSlots.Release(1);
        }
    });
    ASSERT_TRUE(producer.Start());
    int wrong = 0;
    for (int i = 0; i < items; ++i) {
        consumerWaits.WaitAny();
        wrong += ring[i % slots] != i;
        freeSlots.Release(1);
    }
    EXPECT_TRUE(producer.Join());
    EXPECT_EQ(wrong, 0);
}

// Reports its own deletion through state that outlives it.
struct SharedState {
    SharedState() : events({&gone}) {}
    std::atomic<bool> ran{false};
    KEvent gone;
    EventList events;
};

class SelfDeleting : public KThread {
public:
    explicit SelfDeleting(std::shared_ptr<SharedState> state) : state_(std::move(state)) {
        SetAutoDelete(true);
    }
    ~SelfDeleting() override { state_->gone.Set(); }
    void Run() override { state_->ran = true; }

private:
    std::shared_ptr<SharedState> state_;
};

TEST(Threads, AutoDeletingThreadDeletesItselfAfterRun) {
    KThreadAttributes joinable;
    KThreadAttributes jobLike;
    ASSERT_TRUE(jobLike.SetDetachState(true));
    ASSERT_TRUE(jobLike.SetSchedPolicy(SCHED_OTHER));
    jobLike.SetSchedParam(sched_get_priority_max(SCHED_OTHER) - 5);
    for (const KThreadAttributes* attributes : {&joinable, &jobLike}) {
        auto state = std::make_shared<SharedState>();
        auto thread = std::make_unique<SelfDeleting>(state);
        ASSERT_TRUE(thread->Start(*attributes));
        thread.release(); // its own thread deletes it; it must not be touched any more
        EXPECT_EQ(state->events.WaitAny(), 0);
        EXPECT_TRUE(state->ran);
    }
}

TEST(Threads, StartRunsOnceAndJoinWaitsForRun) {
    std::atomic<int> runs{0};
    int result = 0; // published by Join alone
    Worker worker([&] {
        ++runs;
        result = 42;
    });
    EXPECT_FALSE(worker.Join());
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.Start());
    EXPECT_TRUE(worker.Join());
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(worker.Join());
    EXPECT_FALSE(worker.Start());
    EXPECT_EQ(runs, 1);
}

TEST(Threads, SchedulingRequestsNeverStopAThreadFromStarting) {
    enum class Priority { Highest, Lowest, BeforePolicy };
    struct Request {
        int policy;
        Priority priority;
        bool accepted; // by the attributes; the system may still refuse it at creation
    };
    // Real-time policies need privileges the caller may lack; the time-sharing one ignores the
    // priority; the attributes take only the three portable policies. A priority set before a
    // real-time policy is the time-sharing 0, which creation always refuses.
    const Request requests[] = {
        {SCHED_OTHER, Priority::Highest, true}, {SCHED_FIFO, Priority::Highest, true},
        {SCHED_RR, Priority::Lowest, true},     {SCHED_FIFO, Priority::BeforePolicy, true},
        {SCHED_BATCH, Priority::Lowest, false}, {999, Priority::Highest, false}};
    for (const Request& request : requests) {
        SCOPED_TRACE(request.policy);
        KThreadAttributes attributes;
        if (request.priority == Priority::BeforePolicy) {
            EXPECT_TRUE(attributes.SetSchedParam(sched_get_priority_max(SCHED_OTHER) - 5));
        }
        EXPECT_EQ(attributes.SetSchedPolicy(request.policy), request.accepted);
        const int policy = request.accepted ? request.policy : SCHED_OTHER;
        if (request.priority != Priority::BeforePolicy)
            attributes.SetSchedParam(request.priority == Priority::Highest
                                         ? sched_get_priority_max(policy) - 5
                                         : sched_get_priority_min(policy));
        std::atomic<bool> ran{false};
        Worker worker([&] { ran = true; });
        ASSERT_TRUE(worker.Start(attributes));
        EXPECT_TRUE(worker.Join());
        EXPECT_TRUE(ran);
    }
}

TEST(Threads, SleepLastsAtLeastTheTimeAsked) {
    const auto start = std::chrono::steady_clock::now();
    SleepMs(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(Barrier, ReleasesEachRoundOnlyWhenAllHaveArrived) {
    constexpr int parties = 4;
    constexpr int rounds = 200;
    KBarrier barrier(parties);
    std::atomic<int> arrived{0};
    std::atomic<int> early{0};
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < parties; ++t) {
        workers.push_back(std::make_unique<Worker>([&] {
            for (int round = 1; round <= rounds; ++round) {
                ++arrived;
                barrier.Wait();
                // Everyone has arrived for this round; nobody can be past the next one.
                const int now = arrived.load();
                early += now < parties * round || now > parties * round + parties - 1;
            }
        }));
        ASSERT_TRUE(workers.back()->Start());
    }
    for (auto& worker : workers)
        EXPECT_TRUE(worker->Join());
    EXPECT_EQ(early, 0);
    EXPECT_EQ(arrived, parties * rounds);
}

} // namespace
