// The allocation-failure sweep: a behaviour is run once to count the
// fallible allocations that it makes (sysmem_newptr, object_alloc,
// object_new_imp), then once more for each of them failing in turn. Every
// run must end with nothing leaked, no event context open, no work left
// queued and no misuse of the host API (the fixture fails the test at the
// first one), and with an outcome that the behaviour allows for the failure.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvosim/testing.h"
#include "orvosim/world.h"

namespace sweep {

// What one run of a behaviour gave: the deliveries and console lines that
// the world logged, and notes that the behaviour itself wrote down (result
// codes, names read back).
struct Outcome {
    std::vector<std::string> deliveries;
    std::vector<std::string> console;
    std::vector<std::string> notes;
    uint64_t allocations = 0;

    // A behaviour that builds its world first calls this when the part to
    // sweep begins: the allocations before it are not failed, nor counted.
    // Without the call the whole behaviour is swept.
    void begin() {
        base = sim::allocation_attempts();
        if (fail_at > 0) {
            sim::fail_nth_allocation(fail_at);
        }
        fail_at = 0;
    }

    uint64_t fail_at = 0;  // set by the sweep
    uint64_t base = 0;
};

using Body = std::function<void(Outcome &)>;
// Checks, with EXPECT_*, that a run in which allocation n failed gave an
// outcome that the behaviour allows; clean is the run without failure.
using Allowed = std::function<void(const Outcome &clean, const Outcome &faulty, uint64_t n)>;

// Whether every element of part appears in whole, in the same order.
inline bool is_subsequence(const std::vector<std::string> &part, const std::vector<std::string> &whole) {
    auto it = whole.begin();
    for (const std::string &p : part) {
        it = std::find(it, whole.end(), p);
        if (it == whole.end()) {
            return false;
        }
        ++it;
    }
    return true;
}

inline bool contains_any(std::string_view text, const std::vector<std::string> &needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](const std::string &n) { return text.find(n) != std::string_view::npos; });
}

class SweepTest : public sim::testing::HostTest {
protected:
    // One run of body, with allocation n failing (0: none). The world is
    // torn down after it and must be clean.
    Outcome run_once(const Body &body, uint64_t n) {
        std::vector<std::string> before = sim::reset();
        EXPECT_TRUE(before.empty()) << "left over before the run: " << before.front();
        Outcome out;
        out.fail_at = n;
        if (whole_) {
            out.begin();
        }
        body(out);
        const uint64_t made = sim::allocation_attempts() - out.base;
        sim::clear_faults();
        sim::service_all(100);
        out.allocations = made;
        out.deliveries = sim::testing::delivery_texts();
        out.console = sim::testing::console_texts();
        const std::vector<std::string> problems = sim::reset();
        for (const std::string &p : problems) {
            ADD_FAILURE() << "with allocation " << n << " failing: " << p;
        }
        return out;
    }

    // Sweeps body over every allocation it makes. Besides what allowed
    // checks, a failed allocation may only take things away: the deliveries
    // are those of the clean run or fewer, in the same order, and the console
    // adds nothing but lines that contain one of the refusals given.
    void sweep(const Body &body, const std::vector<std::string> &refusals, const Allowed &allowed = {}) {
        whole_ = true;
        sweep_runs(body, refusals, allowed);
    }

    // As sweep, for a behaviour that builds its world first and calls
    // Outcome::begin where the part to sweep begins.
    void sweep_after_setup(const Body &body, const std::vector<std::string> &refusals,
                           const Allowed &allowed = {}) {
        whole_ = false;
        sweep_runs(body, refusals, allowed);
    }

private:
    void sweep_runs(const Body &body, const std::vector<std::string> &refusals, const Allowed &allowed) {
        const Outcome clean = run_once(body, 0);
        ASSERT_GT(clean.allocations, 0u) << "the behaviour allocates nothing to fail";
        std::printf("[ sweep    ] %llu allocations, each failing in turn\n",
                    static_cast<unsigned long long>(clean.allocations));
        for (uint64_t n = 1; n <= clean.allocations; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " +
                         std::to_string(clean.allocations) + " failing");
            const Outcome faulty = run_once(body, n);
            EXPECT_TRUE(is_subsequence(faulty.deliveries, clean.deliveries))
                << "deliveries that the clean run did not make:\n"
                << ::testing::PrintToString(faulty.deliveries);
            for (const std::string &line : faulty.console) {
                const bool known = std::find(clean.console.begin(), clean.console.end(), line) !=
                                   clean.console.end();
                EXPECT_TRUE(known || contains_any(line, refusals)) << "unexpected console line: " << line;
            }
            if (allowed) {
                allowed(clean, faulty, n);
            }
            if (HasFatalFailure() || (HasFailure() && ++failures_ > 20)) {
                return;  // one broken behaviour need not flood the log
            }
        }
    }

    bool whole_ = true;
    int failures_ = 0;
};

}  // namespace sweep
