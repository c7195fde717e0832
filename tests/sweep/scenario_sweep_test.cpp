// Every scenario of the project (tests/scenarios, examples) with each
// allocation that it makes failing in turn. The scenario's own expectations
// describe the run without failure, so they are left out here; what must
// hold is that the strict host finds nothing wrong (no misuse, nothing
// leaked, no work left queued), that no message is delivered that the clean
// run did not deliver, and that the console adds only refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvosim/testing.h"
#include "orvosim/world.h"
#include "run.h"
#include "scenario.h"
#include "sweep.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> scenario_files() {
    std::vector<std::string> files;
    for (const char *dir : {VESK_SOURCE_DIR "/tests/scenarios", VESK_SOURCE_DIR "/examples"}) {
        if (!fs::is_directory(dir)) {
            continue;
        }
        for (const auto &entry : fs::directory_iterator(dir)) {
            if (entry.path().extension() == ".scn") {
                files.push_back(entry.path().string());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Counted {
    runner::RunResult result;
    uint64_t allocations = 0;
};

// Runs the scenario with allocation n failing (0: none) and counts the
// fallible allocations that it attempted while it ran.
Counted run_with_failure(const runner::Scenario &original, uint64_t n) {
    runner::Scenario s;
    s.file = original.file;
    if (n > 0) {
        runner::FailAllocations fail;
        fail.mode = runner::FailAllocations::Mode::Nth;
        fail.n = n;
        s.statements.push_back({0, "fail " + std::to_string(n), fail});
    }
    for (const runner::Statement &st : original.statements) {
        if (!runner::kind_of(st.action).expectation) {
            s.statements.push_back(st);
        }
    }
    Counted c;
    // The runner tears the world down when it ends, which clears the count;
    // every host call reports to the tracer, so the count is read there.
    sim::set_tracer([&c](const std::string &) { c.allocations = std::max(c.allocations, sim::allocation_attempts()); });
    // A fault armed before the run would be cleared by the run's first reset,
    // so it goes in as the scenario's first statement (above).
    c.result = runner::run(s, runner::RunOptions{});
    sim::set_tracer(nullptr);
    return c;
}

std::vector<std::string> lines_starting(const runner::RunResult &r, std::string_view prefix) {
    std::vector<std::string> out;
    for (const runner::TranscriptLine &l : r.transcript) {
        if (l.kind == runner::TranscriptLine::Kind::Output && l.text.rfind(prefix, 0) == 0) {
            out.push_back(l.text);
        }
    }
    return out;
}

class ScenarioSweep : public sim::testing::HostTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        HostTest::SetUp();
        load(VESK_FORWARD_MODULE);
    }
};

TEST_P(ScenarioSweep, EveryAllocationFailingInTurn) {
    std::ifstream in(GetParam());
    std::stringstream text;
    text << in.rdbuf();
    const runner::ParseResult parsed = runner::parse(text.str(), GetParam());
    ASSERT_TRUE(parsed.ok()) << parsed.errors.front().text();

    const Counted clean = run_with_failure(parsed.scenario, 0);
    if (!clean.result.skipped.empty()) GTEST_SKIP() << clean.result.skipped;
    for (const runner::Error &e : clean.result.failures) {
        ADD_FAILURE() << "the clean run: " << e.text();
    }
    ASSERT_GT(clean.allocations, 0u) << "the scenario allocates nothing to fail";
    std::printf("[ sweep    ] %llu allocations, each failing in turn\n",
                static_cast<unsigned long long>(clean.allocations));
    const std::vector<std::string> clean_deliveries = lines_starting(clean.result, "deliver:");
    const std::vector<std::string> clean_console = lines_starting(clean.result, "console:");
    const std::vector<std::string> refusals = {
        "could not resolve requested object", "bad inlet specified", "vesk: could not change name",
        "error resolving object to box", "could not create", "could not make", "no memory",
        "out of memory"};

    int broken = 0;
    for (uint64_t n = 1; n <= clean.allocations && broken < 10; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(clean.allocations) +
                     " failing");
        const Counted faulty = run_with_failure(parsed.scenario, n);
        bool ok = true;
        for (const runner::Error &e : faulty.result.failures) {
            ADD_FAILURE() << e.text();
            ok = false;
        }
        const std::vector<std::string> delivered = lines_starting(faulty.result, "deliver:");
        if (!sweep::is_subsequence(delivered, clean_deliveries)) {
            ADD_FAILURE() << "deliveries that the clean run did not make:\n"
                          << ::testing::PrintToString(delivered);
            ok = false;
        }
        for (const std::string &line : lines_starting(faulty.result, "console:")) {
            const bool known = std::find(clean_console.begin(), clean_console.end(), line) !=
                               clean_console.end();
            if (!known && !sweep::contains_any(line, refusals)) {
                ADD_FAILURE() << "unexpected console line: " << line;
                ok = false;
            }
        }
        broken += ok ? 0 : 1;
    }
}

std::string test_name(const ::testing::TestParamInfo<std::string> &info) {
    const fs::path p(info.param);
    std::string name = p.parent_path().filename().string() + "_" + p.stem().string();
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioSweep, ::testing::ValuesIn(scenario_files()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ScenarioSweep);

}  // namespace
