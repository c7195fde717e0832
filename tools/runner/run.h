// Runs a checked scenario against the simulated host and records what
// happened as a transcript: a header line for each statement, then what the
// statement caused (deliveries, console lines, boxes shown, patchers marked
// modified, attribute reads, ...), each as one stable line of text.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "host/host.h"
#include "scenario.h"

namespace runner {

// What the run shows a step hook after each statement (a note and an
// expect block included), for a caller that draws the world as it stood.
struct LiveHandle {
    std::string_view ref;
    std::string_view container;  // the ref of the patcher or hoster that holds it
    Box *box = nullptr;          // null for a top-level or hosted patcher
    Patcher *patcher = nullptr;  // null for a box that holds no patcher
};
struct ReachedInlet {
    std::string receiver;  // the ref that the transcript names it by
    int inlet = 0;         // -1: a patcher itself
};
struct StepView {
    const Statement &statement;
    size_t first_line;  // where the statement's lines start in the transcript
    std::span<const LiveHandle> live;
    std::span<const ReachedInlet> reached;  // the statement's deliveries, in order
};

struct RunOptions {
    bool trace = false;  // record the calls between the modules and the host
    // Called after each statement, while the world is as that statement left it.
    std::function<void(const StepView &)> on_step;
};

struct TranscriptLine {
    enum class Kind {
        Header,  // "> send fwd set 5", "-- a note", "" (before a note)
        Output,  // "deliver: target in 0: set 5 [forwarded]"; what expect lines match
        Trace,   // "trace: jpatcher_resolvebox(...) -> ..."; never compared
    };
    Kind kind;
    std::string text;
};

struct RunResult {
    std::vector<TranscriptLine> transcript;
    // Expectations that failed and problems that the strict host found
    // (misuse, leaks, work left queued): the scenario as a test failed.
    std::vector<Error> failures;
    // The scenario asked for something that the world refused at run time
    // (a box whose class did not make one, an inlet or an attribute that
    // the object lacks): the run stopped there.
    std::vector<Error> input_errors;
    // Not empty when the scenario pins a host choice that has another value
    // here: why it stopped there, neither passed nor failed.
    std::string skipped;
};

// Starts from an empty world (sim::reset), runs every statement in order,
// and leaves the world empty again. Modules must be loaded already. While it
// runs, the host's misuse reports come to the run (the default handler is in
// place afterwards); a tracer is installed and removed only with
// options.trace, so a caller's own tracer sees the run otherwise.
RunResult run(const Scenario &scenario, const RunOptions &options);

// The transcript as text, one line each: headers as they are, output and
// trace lines indented by two blanks. Trace lines only when with_trace.
std::string transcript_text(const std::vector<TranscriptLine> &transcript, bool with_trace);

}  // namespace runner
