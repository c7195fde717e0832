// Seeded random sequences: hundreds of steps of messages with random values
// (the edges of values.h often), interleaved with edits of the patch around
// the object (renames, deletions and new boxes, a subpatcher deleted around
// it), queued work serviced, attributes set and read and notifications from
// the boxes of the patch. A sequence that finds something is shrunk to a
// short one that still finds the same, and written as a scenario that the
// runner replays to the same finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "battery.h"
#include "findings.h"
#include "orvosim/world.h"

namespace validate {

struct SequenceOptions {
    uint64_t seed = 1;
    int count = 0;  // tests sequence/SEED .. sequence/SEED+count-1
    // Whether the forwarding class is loaded: a sequence may then reach the
    // object through a forwarder too.
    bool forwarder = false;
    int steps = 300;  // random steps of each sequence
};

// The tests sequence/S for S = seed .. seed+count-1. A test's steps depend
// on S, the class (its methods and attributes) and the forwarder alone, so
// that `sequence/S` names the same sequence on every platform.
std::vector<Test> sequence_tests(const sim::ClassInfo &cls, const SequenceOptions &o);

// The seed of a test named "sequence/S"; false for any other name.
bool sequence_seed(std::string_view test_name, uint64_t *seed);

// The statements of sequence S as the runner reads them, one a line: the
// patch, the steps, the end (services, the object deleted).
std::vector<std::string> sequence_statements(const sim::ClassInfo &cls, uint64_t seed, bool forwarder,
                                             int steps = 300);

// The sequences' random numbers: splitmix64, which gives the same numbers
// on every platform and compiler. Advances state and returns the next.
uint64_t next_random(uint64_t &state);

struct ReproduceOptions {
    std::string directory = "validate-sequences";  // made when it does not exist
    std::string module;       // the module's path, as the file's comment and its replay name it
    bool forwarder = false;   // as the sequence was made
    int steps = 300;          // as the sequence was made
    int jobs = 1;             // candidates run at once, each in a child of its own
    int time_limit_seconds = 10;
    size_t max_runs = 2000;   // candidates tried at most
};

struct Reproduction {
    std::string path;    // the scenario written; empty when none could be
    std::string error;   // why not, then
    size_t steps = 0;    // steps of the written sequence, the patch and its end left out
    size_t original = 0; // steps of the sequence as it was made
    size_t runs = 0;     // candidates run
    bool shrunk = false; // whether the steps were shrunk (not on Windows for a crash, an abort, a hang)
    Finding found;       // what the written steps found when they last ran (when shrunk)
};

// Shrinks the failing sequence test test_name of cls, run under variant, to
// a shortest sequence that still gives a finding like finding (of the same
// shape; of the same kind for a crash, an abort or a hang), each candidate
// in a child process of its own, and writes it to
// DIRECTORY/<class>-sequence-<S>.scn.
Reproduction reproduce(const sim::ClassInfo &cls, const std::string &test_name, const Variant &variant,
                       const Finding &finding, const ReproduceOptions &o);

}  // namespace validate
