// Running the tests: each one in a child process of its own, so that a
// crash, an abort, a hang or an exit ends only that test and is reported
// with the tail of its host-call trace; or all of them one after another in
// this process (--in-process). What a module forks or starts from a child
// ends with the child.
//
// A unit is one test under one host choice. Its variants are the test as
// it is (variant 0) and then, when asked, the test with its nth fallible
// allocation failing (variant n), for every n up to the number that
// variant 0 attempted. A child runs variant 0 alone, or a range of the
// others, and ends after a variant with findings, so that every variant
// after it starts in a fresh process; the parent starts the next child from
// where the last one ended or died.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "battery.h"
#include "findings.h"

namespace validate {

// The trace of the variant that runs now, kept in memory that outlives the
// process when it runs in a child (shared with the parent), as a ring of
// capacity bytes: the earliest of a long trace go first.
class TraceBuffer {
public:
    TraceBuffer(char *data, size_t capacity, uint64_t *written) : data_(data), capacity_(capacity), written_(written) {}
    void clear() { *written_ = 0; }
    void add(std::string_view line);
    std::string text() const;
    // The last n lines, each cut to max bytes.
    std::vector<std::string> tail(size_t n, size_t max) const;

private:
    char *data_;
    size_t capacity_;
    uint64_t *written_;
};

struct RunOptions {
    // On Windows, the arguments after the executable that make the
    // validator again, to which a child's --child is added.
    std::vector<std::string> child_command;
    int jobs = 1;
    int time_limit_seconds = 10;
    bool in_process = false;
    bool allocation_variants = false;
    bool keep_logs = false;  // the whole trace and output of each failing variant
};

struct VariantReport {
    size_t unit;
    uint64_t variant;  // 0, or the allocation that failed
    std::vector<Finding> findings;
    std::string trace;   // with keep_logs, for a failing variant
    std::string output;  // what the child wrote to stdout and stderr meanwhile (sanitizer reports)
};

using RunVariant = std::function<Outcome(size_t unit, uint64_t variant, TraceBuffer &trace)>;

// Where a unit's test is, for a process that has not seen the plan: which
// class, which of its tests, under which host choice (-1: the defaults).
struct UnitAddress {
    size_t cls;
    size_t test;
    int choice;
    uint64_t name_key;  // of the test's name, by which the child knows it has the right one
};
using RunAt = std::function<Outcome(const UnitAddress &at, uint64_t variant, TraceBuffer &trace)>;
using ReportVariant = std::function<void(VariantReport &&)>;

// Writes all n bytes to the descriptor, again after an interruption;
// false when it cannot.
bool write_all(int fd, const char *p, size_t n);

// What one child runs: variants from .. last of a unit.
struct ChildWork {
    size_t unit;
    uint64_t from;
    uint64_t last;
};

// The child's side, where a child is the validator started again (Windows):
// runs the work with its trace in the shared memory of that name and
// reports to the parent on stdout. Returns the exit code.
int run_child(const ChildWork &work, const std::string &shared_name, const RunVariant &run);

// Runs f in a child process and says how it ended when it did not return
// (a signal, an exit with its code, no end within the time limit); empty
// when it returned, or where there are no children (Windows). The child
// runs in a process group of its own, killed once it has ended, with
// whatever f forked.
std::string run_isolated(const std::function<void()> &f, int time_limit_seconds);

class Spawner;

// Spawners for the children that run tests at an address (see
// spawner.h), enough for that many jobs, forked now: before the plan is
// made, so that they hold only what the run needs. None where there are
// none to be had.
std::vector<std::unique_ptr<Spawner>> start_spawners(const RunAt &run, int jobs);

// The children of run_units made by spawners, which know each unit by its
// address.
struct Spawned {
    std::vector<Spawner *> spawners;
    std::function<UnitAddress(size_t unit)> address_of;
};

// Runs every variant of units 0 .. count-1 and reports each one, passing
// or not, in the order in which they end; each child forked by a spawner
// when they are given and one is running.
void run_units(size_t count, const RunOptions &options, const RunVariant &run, const ReportVariant &report,
               const Spawned *spawned = nullptr);

}  // namespace validate
