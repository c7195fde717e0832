// Runs one case of cases.cpp a given number of times, for instruction
// counts under callgrind:
//
//   valgrind --tool=callgrind --toggle-collect=vesk_count_loop vesk_count CASE N
//
// counts only what happens inside vesk_count_loop, that is N steps of the
// case. The same with 2N steps, less the count for N, divided by N, is what
// one step costs, free of the loop's own entry and of whatever the first
// steps do once (lazy binding, first-time growth of the host's tables).
// The world is built and warmed up before the loop, outside the count.
//
// It prints one line of the host's heap accounting, per step:
//   CASE steps=N blocks=B allocs=A news=C
// blocks: sysmem_newptr blocks made; allocs: fallible allocations attempted
// (sysmem_newptr, object_alloc, object_new_imp); news: C++ operator new
// calls anywhere in the process (the host's own bookkeeping included).
//
// A case with a preparation (what each step needs made first) has it run
// before each step outside vesk_count_loop, which then runs one step at a
// time; its heap accounting is the steps' alone.
//
//   vesk_count --list   prints every case name, one a line.
//   vesk_count --list-steps
//                       the same, each with its steps per count (N).
//   vesk_count --check  builds and runs a few steps of every case but the
//                       largest patches (the CTest check that cases still work).
//   vesk_count --observe CASE
//                       prints what the host made of one step of the case
//                       (deliveries, console, what the target took, teardown).
//
// vesk_count_lean is the same program built against the lean host: before
// it counts a case it runs vesk_count --observe beside it and stops with
// the first difference; --check-hosts does that for every message case.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "cases.h"
#include "orvosim/world.h"

namespace {
uint64_t news = 0;
}

// Counting replacements of the global allocation functions; the array and
// no-throw forms of the standard library call these.
void *operator new(std::size_t size)
{
    ++news;
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

// The counted region: not inlined, and with C linkage so that callgrind's
// --toggle-collect can name it.
extern "C" __attribute__((noinline)) void vesk_count_loop(const bench::Case *c, bench::Fixture *fx,
                                                          int64_t n)
{
    bench::run_steps(*c, *fx, n);
}

// Builds every case but the largest patches, runs a few steps of each and
// tears it down: each setup verifies that its step reaches the target, so a
// change in the host or the module that breaks a case shows here (CTest).
int check_all()
{
    int failed = 0, checked = 0;
    for (const bench::Case &c : bench::cases()) {
        if (c.param > 1000) continue;
        ++checked;
        bench::Fixture fx;
        std::string why;
        const bool built = bench::setup(c, fx, &why);
        if (built) bench::run_prepared_steps(c, fx, 16);
        const uint64_t misuses = bench::misuse_count();
        const std::vector<std::string> problems = bench::teardown();
        if (!built || misuses || !problems.empty()) {
            ++failed;
            std::printf("FAILED %s: %s\n", c.name.c_str(),
                        !built ? why.c_str()
                        : misuses ? "the host reported misuse"
                                  : problems.front().c_str());
        }
    }
    std::printf("%d passed, %d failed\n", checked - failed, failed);
    return failed ? 1 : 0;
}

#if defined(VESK_BENCH_STRICT_COUNT)
// Each message case under this host against the strict host's program run
// beside it: the CTest check that the lean figures measure the same work.
int check_hosts()
{
    int failed = 0, checked = 0;
    for (const bench::Case &c : bench::cases()) {
        if (c.name.rfind("msg/", 0) != 0) continue;
        ++checked;
        std::string why;
        if (!bench::delivers_as_strict(c, &why)) {
            ++failed;
            std::printf("FAILED %s: %s\n", c.name.c_str(), why.c_str());
        }
    }
    std::printf("%d passed, %d failed\n", checked - failed, failed);
    return failed || !checked ? 1 : 0;
}
#endif

int main(int argc, char **argv)
{
    std::string why;
    if (!bench::prepare(&why)) {
        std::fprintf(stderr, "vesk_count: %s\n", why.c_str());
        return 1;
    }
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const bench::Case &c : bench::cases()) std::printf("%s\n", c.name.c_str());
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--list-steps") {
        for (const bench::Case &c : bench::cases())
            std::printf("%s %lld\n", c.name.c_str(), static_cast<long long>(c.steps));
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--check") return check_all();
#if defined(VESK_BENCH_STRICT_COUNT)
    if (argc == 2 && std::string(argv[1]) == "--check-hosts") return check_hosts();
#endif
    if (argc == 3 && std::string(argv[1]) == "--observe") {
        const bench::Case *c = bench::find_case(argv[2]);
        if (!c) {
            std::fprintf(stderr, "vesk_count: no case %s\n", argv[2]);
            return 2;
        }
        for (const std::string &line : bench::observe(*c)) std::printf("%s\n", line.c_str());
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: vesk_count --list | --list-steps | --check%s | --observe CASE | CASE STEPS\n",
#if defined(VESK_BENCH_STRICT_COUNT)
                     " | --check-hosts"
#else
                     ""
#endif
        );
        return 2;
    }
    const bench::Case *c = bench::find_case(argv[1]);
    const long long steps = std::atoll(argv[2]);
    if (!c || steps <= 0) {
        std::fprintf(stderr, "vesk_count: no case %s, or no steps\n", argv[1]);
        return 2;
    }

#if defined(VESK_BENCH_STRICT_COUNT)
    // Lean figures count only what the strict host delivers too.
    if (!bench::delivers_as_strict(*c, &why)) {
        std::fprintf(stderr, "vesk_count: %s: %s\n", c->name.c_str(), why.c_str());
        return 1;
    }
#endif

    bench::Fixture fx;
    if (!bench::setup(*c, fx, &why)) {
        std::fprintf(stderr, "vesk_count: %s: %s\n", c->name.c_str(), why.c_str());
        return 1;
    }
    bench::run_prepared_steps(*c, fx, c->steps);  // warm-up, outside the count

    uint64_t blocks = 0, attempts = 0, news_made = 0;
    const auto counted = [&](int64_t n) {
        const uint64_t blocks_before = sim::blocks_allocated();
        const uint64_t attempts_before = sim::allocation_attempts();
        const uint64_t news_before = news;
        vesk_count_loop(c, &fx, n);
        news_made += news - news_before;
        blocks += sim::blocks_allocated() - blocks_before;
        attempts += sim::allocation_attempts() - attempts_before;
    };
    if (c->prepare) {
        for (long long i = 0; i < steps; ++i) {
            c->prepare(fx);
            counted(1);
        }
    } else {
        counted(steps);
    }
    const double n = static_cast<double>(steps);
    std::printf("%s steps=%lld blocks=%.3f allocs=%.3f news=%.3f\n", c->name.c_str(), steps,
                static_cast<double>(blocks) / n, static_cast<double>(attempts) / n,
                static_cast<double>(news_made) / n);

    const uint64_t misuses = bench::misuse_count();
    const std::vector<std::string> problems = bench::teardown();
    for (const std::string &p : problems) std::fprintf(stderr, "vesk_count: host: %s\n", p.c_str());
    if (misuses) std::fprintf(stderr, "vesk_count: %llu misuses\n", (unsigned long long)misuses);
    return (misuses || !problems.empty()) ? 1 : 0;
}
