// The benchmark cases: each builds a small world in the simulated host and
// names one step (a message, a lookup, a layer operation) to repeat.
//
// Cases come in pairs where a baseline exists: "msg/int/direct" sends the
// message straight to the target with object_method_typed, and
// "msg/int/forwarded" sends the same message to a resolved forwarding object
// whose target is that object. Both run the same loop, so their difference
// is what forwarding adds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

#if defined(VESK_BENCH_LAYER)
#include "vlib/vlib.h"
#endif

namespace bench {

// The state of one case: what its setup built and what its step uses. A
// plain record; each step reads only the fields that its setup filled.
struct Fixture {
    // A message step: object_method_typed(receiver, selector, argc, argv).
    void *receiver = nullptr;
    Symbol *selector = nullptr;
    int32_t argc = 0;
    Atom argv[4] = {};

    // The target is a stock object or patcher, which logs its deliveries
    // (checked through the log) rather than counting them.
    bool logged_target = false;

    Patcher *patcher = nullptr;  // where the case's objects live
    Box *box = nullptr;          // the target's box
    Box *other_box = nullptr;    // a box that nobody follows
    Object *forwarder = nullptr;
    Object *client = nullptr;
    int32_t depth = 0;
    std::vector<Symbol *> segments;
    std::vector<Box *> forwarder_boxes;
    Symbol *syms[4] = {};
    Patcher *patchers[4] = {};
    Box *boxes[4] = {};
    char text[64] = {};
    void *result = nullptr;  // what the last step gave, so that it is used
#if defined(VESK_BENCH_LAYER)
    vlib_binding binding = {};
#endif
};

using Setup = bool (*)(Fixture &fx, int64_t param, std::string *why);
using Step = void (*)(Fixture &fx);

struct Case {
    std::string name;  // "group/what/variant"
    Setup setup;
    Step step;
    int64_t param;     // the patch size or depth the setup builds
    // What each step needs made first, which is not what is measured
    // (the boxes a step deletes, say), or null.
    Step prepare = nullptr;
    // Steps per count, and of the warm-up before it: a step that builds or
    // deletes a whole patch is counted once.
    int64_t steps = 1024;
};

// Every case, in the order of the tables in docs/performance.md. Cases whose
// part of the tree is not built (the module, the layer) are left out.
const std::vector<Case> &cases();
const Case *find_case(const std::string &name);

// Prepares the process once: the sink and client classes, the module, the
// misuse handler. False (and why) when something that cases need is missing.
bool prepare(std::string *why);

// Builds the case's world. False and why when it cannot be built.
bool setup(const Case &c, Fixture &fx, std::string *why);

// Repeats the case's step n times, without its preparation.
void run_steps(const Case &c, Fixture &fx, int64_t n);

// n steps, each after its preparation where the case has one: for what
// does not measure (checks, warm-up).
void run_prepared_steps(const Case &c, Fixture &fx, int64_t n);

// What the host made of a case: every delivery logged and every console
// line of its setup and of one step after it (with the log on), what a
// target sink counted, and what the teardown found. Leaves the world reset.
std::vector<std::string> observe(const Case &c);

// Whether the case makes here what strict (the strict host's observe)
// says; false, and the first difference, when they differ.
bool delivers_as(const Case &c, const std::vector<std::string> &strict, std::string *why);

#if defined(VESK_BENCH_STRICT_COUNT)
// The same against what the strict host's program (vesk_count, built
// against the strict library) prints for the case, run beside this one.
bool delivers_as_strict(const Case &c, std::string *why);
#endif

// Tears the world down; what the strict host found wrong, one line each.
std::vector<std::string> teardown();

// Misuses of the host API reported since the last teardown.
uint64_t misuse_count();

}  // namespace bench
