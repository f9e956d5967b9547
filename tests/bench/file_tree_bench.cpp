// Building a directory of many children: the bulk add (target: 100,000 children well under a
// second, half of them renamed for clashing) beside single adds in sorted and shuffled order.
#include "foundation/FSObject.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

using FileSys::Directory;
using FileSys::FSObject;

std::vector<KString> Names(int count) {
    std::vector<KString> names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        names.push_back(KString::FromFormat(i % 2 ? u"FILE%d.DAT" : u"file%d.dat", i / 2));
    }
    std::shuffle(names.begin(), names.end(), std::mt19937(7));
    return names;
}

void BM_AddChildrenBulk(benchmark::State& state) {
    const auto names = Names(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<FSObject>> nodes;
        nodes.reserve(names.size());
        for (const KString& name : names) {
            nodes.push_back(FileSys::File::Create(KString(), FileTimes(), 0, 1));
            nodes.back()->SetName(name);
        }
        auto dir = Directory::Create(FileTimes(), 0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(dir->AddChildrenBulk(std::move(nodes)));
        state.PauseTiming();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddChildrenBulk)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_AddChildOneByOne(benchmark::State& state) {
    const auto names = Names(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto dir = Directory::Create(FileTimes(), 0);
        for (const KString& name : names) {
            dir->AddChild(name, FileSys::File::Create(KString(), FileTimes(), 0, 1));
        }
        benchmark::DoNotOptimize(dir->GetSize());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddChildOneByOne)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FindByPath(benchmark::State& state) {
    const auto names = Names(100000);
    auto root = Directory::Create(FileTimes(), 0);
    auto sub = Directory::Create(FileTimes(), 0);
    std::vector<std::unique_ptr<FSObject>> nodes;
    for (const KString& name : names) {
        nodes.push_back(FileSys::File::Create(KString(), FileTimes(), 0, 1));
        nodes.back()->SetName(name);
    }
    sub->AddChildrenBulk(std::move(nodes));
    root->AddChild(u"sub", std::move(sub));
    std::size_t i = 0;
    for (auto _ : state) {
        const KString path = KString(u"\\sub\\") + names[i++ % names.size()];
        benchmark::DoNotOptimize(root->FindByPath(path));
    }
}
BENCHMARK(BM_FindByPath);

} // namespace

BENCHMARK_MAIN();
