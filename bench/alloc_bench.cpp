// The segment's block allocator as its free list grows: K released blocks of K distinct
// capacities (1, 100, 10000). First fit walks the free list, so a request that only the
// carve at top could serve costs a walk over all K blocks; a request the head of the list
// fits costs the same whatever K. info walks both lists.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shm.h"

namespace {

// A fresh segment just large enough for K blocks of capacities 1..K, all released, with
// the smallest at the head of the free list. `spare` bytes stay free above top. With
// `separated`, a held block of capacity 0 follows each of them, so that no two free blocks
// lie back to back and none can be merged.
class FreeListSegment {
  public:
    FreeListSegment(int k, size_t spare, bool separated = false)
        : name_("vynbench-alloc-" + std::to_string(getpid()) + "-" + std::to_string(k)),
          shm_(name_.c_str(),
               420 + static_cast<size_t>(k) * (separated ? 32 : 16) + size_t(k) * (k + 1) / 2 +
                   spare,
               true) {
        std::vector<int> blocks;
        for (int size = k; size >= 1; --size) {
            blocks.push_back(shm_.alloc(static_cast<size_t>(size)));
            if (separated) {
                shm_.alloc(0);
            }
        }
        // Released largest first, so the list runs from capacity 1 up to capacity K.
        for (int offset : blocks) {
            shm_.free(offset);
        }
    }
    Shm& shm() { return shm_; }
    bool ok() const { return shm_.isValid(); }

  private:
    std::string name_;
    Shm shm_;
};

// A small request: the head of the free list fits (after the first round it is the block
// this very benchmark released).
void BM_AllocFreeHeadFits(benchmark::State& state) {
    FreeListSegment segment(static_cast<int>(state.range(0)), 64);
    if (!segment.ok()) {
        state.SkipWithError("segment");
        return;
    }
    for (auto _ : state) {
        int offset = segment.shm().alloc(1);
        segment.shm().free(offset);
        benchmark::DoNotOptimize(offset);
    }
}
BENCHMARK(BM_AllocFreeHeadFits)
    ->Name("Allocator/alloc_free_head_fits")
    ->Arg(1)
    ->Arg(100)
    ->Arg(10000);

// A request larger than every free block with no room left at top and no free blocks back
// to back: a walk over the whole free list, then the search for adjacent free blocks over
// the chain of blocks, ending in -1 and leaving the segment as it was.
void BM_AllocWalksFreeList(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    FreeListSegment segment(k, 8, true);
    if (!segment.ok()) {
        state.SkipWithError("segment");
        return;
    }
    for (auto _ : state) {
        int offset = segment.shm().alloc(static_cast<size_t>(k) + 1);
        benchmark::DoNotOptimize(offset);
    }
    state.counters["ns_per_free_block"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * k,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AllocWalksFreeList)
    ->Name("Allocator/alloc_walks_free_list")
    ->Arg(1)
    ->Arg(100)
    ->Arg(10000);

void BM_Info(benchmark::State& state) {
    FreeListSegment segment(static_cast<int>(state.range(0)), 64);
    if (!segment.ok()) {
        state.SkipWithError("segment");
        return;
    }
    int top, freeCount, freeBytes, usedCount, usedBytes;
    double fill;
    for (auto _ : state) {
        segment.shm().info(top, freeCount, freeBytes, usedCount, usedBytes, fill);
        benchmark::DoNotOptimize(freeCount);
    }
}
BENCHMARK(BM_Info)->Name("Allocator/info")->Arg(1)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
