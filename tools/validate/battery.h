// The battery: the tests that the validator runs on one class, made from
// what the host knows of it (its methods with their kinds, its attributes),
// and the running of one test under one variant (a host choice, an
// allocation that fails) in the process at hand.
//
// What the battery holds is declared in two tables, the argument lists and
// the families of tests, each with the strictness it starts at; the
// option's help, --list and the pages come from them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "findings.h"
#include "orvosim/world.h"

namespace validate {

// The strictness from which every message and attribute takes every list,
// whether it suits them or not.
inline constexpr int kEveryList = 2;
// Times a message is sent in a repeat test, and how many of them warm up
// before its allocations are counted.
inline constexpr int kRepeats = 1000;
inline constexpr int kWarmUp = 100;
// Times a patch-life test goes through its cycle from strictness 2.
inline constexpr int kLifeCycles = 16;

// The host choices that change what a module must do, under which the
// tests of the patch's life run from strictness 3: a second attach counted,
// subscriptions kept or the box freed first at a delete, each way of giving
// no name.
inline constexpr std::pair<std::string_view, std::string_view> life_choices[] = {
    {"attach", "counted"}, {"delete", "keep-subs"}, {"delete", "box-first"}, {"noname", "null"}, {"noname", "empty"},
};

struct BatteryOptions {
    int strictness = 1;
    // Whether the forwarding class is loaded: the reentry and nesting tests
    // reach the object through it.
    bool forwarder = false;
    // Whether a repeat test that allocates on every message finds it.
    bool realtime = false;
    // The random sequences: the first one's seed, and how many.
    uint64_t seed = 1;
    int sequences = 0;
};

struct Test {
    std::string name;             // "create/int", "message/set/float", ...
    std::function<void()> body;   // builds the patch, drives it, deletes what it made
    // Whether the body says itself where its own allocations begin, after
    // what it builds only to reach the object.
    bool arms_late = false;
    // Whether it runs again with each allocation failing (from strictness
    // 3); a repeat test does not, each of its messages being a message
    // test's already.
    bool allocation_variants = true;
    // Whether it runs under the host choices that change what a module must
    // do from strictness 3, before every choice at 5: the tests of the
    // patch's life.
    bool life = false;
};

std::vector<Test> battery(const sim::ClassInfo &cls, const BatteryOptions &options);

// The tables as the pages show them: rows of a Markdown table each.
std::vector<std::string> argument_list_rows();
std::vector<std::string> family_rows();
// What each strictness adds, one line a level ("1  creation, ..."), as the
// option's help gives it.
std::vector<std::string> level_summary();

// How a test runs: under the host's defaults or one other value of one
// choice, and with no allocation failing or the nth one.
struct Variant {
    std::string choice;  // empty: the defaults (and --host-choices)
    std::string value;
    uint64_t failing = 0;
};

struct Outcome {
    std::vector<Finding> findings;
    uint64_t allocations = 0;  // fallible allocations that the test attempted
};

// Runs the test from an empty world and back: the host's reports on the
// way, and what reset() finds at the end, are the findings. Console lines
// go to the trace, after the test's host calls.
Outcome run_test(const Test &test, const Variant &variant, const std::function<void(const std::string &)> &trace);

// A step of the test running now, into its trace as a line "> TEXT"
// before the host calls that it causes; nothing outside a test.
void trace_step(const std::string &text);

// Where the test's console lines go when the trace is kept.
void trace_console(const std::function<void(const std::string &)> &trace);

}  // namespace validate
