// Timed benchmarks: every case of cases.cpp as one Google Benchmark, so a
// figure and its baseline come from the same run. Each reports the host's
// heap accounting per step beside its time: "blocks" (sysmem_newptr blocks
// made) and "allocs" (fallible allocations attempted).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "cases.h"
#include "orvosim/world.h"

namespace {

void run_case(benchmark::State &state, const bench::Case *c)
{
    bench::Fixture fx;
    std::string why;
    if (!bench::setup(*c, fx, &why)) {
        bench::teardown();
        state.SkipWithError(why.c_str());
        return;
    }
    const uint64_t blocks = sim::blocks_allocated();
    const uint64_t attempts = sim::allocation_attempts();
    for (auto _ : state) {
        if (c->prepare) {
            state.PauseTiming();  // what each step needs made first is not timed
            c->prepare(fx);
            state.ResumeTiming();
        }
        c->step(fx);
    }
    const double steps = static_cast<double>(state.iterations());
    state.counters["blocks"] = static_cast<double>(sim::blocks_allocated() - blocks) / steps;
    state.counters["allocs"] = static_cast<double>(sim::allocation_attempts() - attempts) / steps;
    const uint64_t misuses = bench::misuse_count();
    const std::vector<std::string> problems = bench::teardown();
    if (misuses) {
        state.SkipWithError("the host reported misuse (see stderr)");
    } else if (!problems.empty()) {
        why = "the host found: " + problems.front();
        state.SkipWithError(why.c_str());
    }
}

}  // namespace

int main(int argc, char **argv)
{
    std::string why;
    if (!bench::prepare(&why)) {
        std::fprintf(stderr, "vesk_bench: %s\n", why.c_str());
        return 1;
    }
#if defined(VESK_BENCH_STRICT_COUNT)
    // Lean times are of the same work as strict ones, or not taken at all.
    for (const bench::Case &c : bench::cases()) {
        if (!bench::delivers_as_strict(c, &why)) {
            std::fprintf(stderr, "vesk_bench: %s: %s\n", c.name.c_str(), why.c_str());
            return 1;
        }
    }
#endif
    for (const bench::Case &c : bench::cases())
        benchmark::RegisterBenchmark(c.name.c_str(), run_case, &c);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
