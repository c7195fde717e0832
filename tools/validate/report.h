// The report: one line per finding, in the order of the classes and their
// tests whatever order the runs ended in; a line for each test that passed
// (unless only failures are asked for); a summary, a row per class that
// fits a terminal however many classes there are; and the log of every
// failing run. Module text (class and test names) is shown as module_text()
// shows it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "findings.h"

namespace validate {

// One run of one test: which class, which test, under which host choice
// (an index into Plan::choices, or -1 for the defaults) and with which
// allocation failing (0: none).
struct Run {
    size_t cls;
    size_t test;
    int choice;
    uint64_t failing;
    std::vector<Finding> findings;
    std::string trace;
    std::string output;
};

struct Plan {
    std::vector<std::string> classes;
    std::vector<std::vector<std::string>> tests;  // per class
    std::vector<std::pair<std::string, std::string>> choices;
};

// "veskforward: create/int under delete=keep-subs with allocation 3 failing"
std::string run_name(const Plan &plan, const Run &run);

// Writes the report to out and, when log is not null, the log of each
// failing run to it. A finding is not repeated for a run that only varies
// one where it was made already: the test under the defaults, the test
// under the same choice with no allocation failing, the test under the
// defaults with the same allocation failing. Findings of one run that
// differ only in their numbers are one line. Returns the number of finding
// lines.
size_t write_report(std::ostream &out, std::ostream *log, const Plan &plan, std::vector<Run> runs, bool only_failed);

// A line on stderr that says how far the run is, rewritten in place; only
// when stderr is a terminal.
class Progress {
public:
    explicit Progress(uint64_t units);  // a test under one host choice is one unit
    void unit_begun() { ++units_done_; }
    void run_done(bool failed);
    void end();

private:
    bool on_;
    uint64_t units_, units_done_ = 0, runs_ = 0, failed_ = 0;
    int64_t last_ms_ = 0;
};

}  // namespace validate
