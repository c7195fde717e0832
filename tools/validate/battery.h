// The battery: the tests that the validator runs on one class, made from
// what the host knows of it (its methods with their kinds, its attributes),
// and the running of one test under one variant (a host choice, an
// allocation that fails) in the process at hand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "findings.h"
#include "orvosim/world.h"

namespace validate {

struct BatteryOptions {
    int strictness = 1;
    // Whether the forwarding class is loaded: the reentry and nesting tests
    // reach the object through it.
    bool forwarder = false;
};

struct Test {
    std::string name;             // "create/int", "message/set/float", ...
    std::function<void()> body;   // builds the patch, drives it, deletes what it made
    // Whether the body says itself where its own allocations begin, after
    // what it builds only to reach the object.
    bool arms_late = false;
};

std::vector<Test> battery(const sim::ClassInfo &cls, const BatteryOptions &options);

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

// Where the test's console lines go when the trace is kept.
void trace_console(const std::function<void(const std::string &)> &trace);

}  // namespace validate
