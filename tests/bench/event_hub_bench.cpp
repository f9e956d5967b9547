// Events posted from four threads and delivered to an empty callback, and a million log lines.
#include "foundation/CallBacks.h"
#include "foundation/KLogger.h"
#include "foundation/KThread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

constexpr int kPosters = 4;
constexpr int kEventsPerPoster = 50000;

std::atomic<long> delivered{0};

void CountEvent(const char16_t*, void*) {
    delivered.fetch_add(1, std::memory_order_relaxed);
}

class Poster : public KThread {
public:
    explicit Poster(CallBacks& hub) : hub_(hub) {}
    void Run() override {
        const KString file(u"track01.iso");
        for (int i = 0; i < kEventsPerPoster; ++i) {
            hub_.PostBurnFile(file);
        }
    }

private:
    CallBacks& hub_;
};

void BM_EventsFromFourThreads(benchmark::State& state) {
    CallBacks hub;
    hub.SetBurnFileCallback(&CountEvent, nullptr);
    if (!hub.Start()) {
        state.SkipWithError("no hub thread");
        return;
    }
    const long total = long{kPosters} * kEventsPerPoster;
    for (auto _ : state) {
        // Each delivery writes its log line; start every round with an empty log.
        KLogger::Instance()->Clear();
        delivered.store(0);
        std::vector<std::unique_ptr<Poster>> posters;
        for (int t = 0; t < kPosters; ++t) {
            posters.push_back(std::make_unique<Poster>(hub));
            posters.back()->Start();
        }
        for (auto& p : posters) {
            p->Join();
        }
        while (delivered.load() < total) {
            KThread::Sleep(1);
        }
    }
    hub.Stop();
    KLogger::Instance()->Clear();
    state.SetItemsProcessed(state.iterations() * total);
}
BENCHMARK(BM_EventsFromFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MillionLogLines(benchmark::State& state) {
    constexpr int kLines = 1000000;
    for (auto _ : state) {
        // A fresh log each round, so its growth is part of the time.
        KLogger log;
        for (int i = 0; i < kLines; ++i) {
            log.Format("WritePacket (nSize=%d)", i);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_MillionLogLines)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
