// The scenario drawn as one self-contained HTML page: the patch laid out
// (every patcher a frame, every box a labelled rectangle, every forwarding
// object's target an arrow) beside the steps of the scenario with their
// output; choosing a step shows the patch as it stood after it and lights
// the way of each message delivered in it.
//
// The run records what it needs through its step hook (record_steps); the
// page is made once the run is over (page_html), from one layout of every
// box and patcher that ever lived, and per step only what changed.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "run.h"
#include "scenario.h"

namespace runner {

// A box or patcher of the run, for as long as it lived.
struct DrawnThing {
    enum class Kind { Patcher, Box, Subpatcher, Hoster };
    Kind kind = Kind::Box;
    std::string ref;
    size_t container = 0;  // 1 + the index of the thing that holds it; 0 none
    std::string text;      // a box's class and arguments
    int inlets = 0;        // a box's inlets, or a patcher's inlet boxes (at most 10 drawn)
    bool forwarding = false;
    // The widest texts it showed, so that the layout leaves room for each.
    std::string widest_name, widest_target;
};

// One change to the drawing: what (a thing's index, or an element's id),
// which property, its new value.
struct DrawnChange {
    size_t thing = 0;     // when element is empty
    std::string element;  // an arrow's id
    char what = 's';      // 's' shown (value "1" or ""), 'n' name, 't' target text, 'u' untargeted
    std::string value;
};

struct DrawnStep {
    size_t statement = 0;  // its index in the scenario; the end of the run has none (SIZE_MAX)
    size_t first_line = 0; // where its lines start in the transcript
    std::vector<DrawnChange> changes;
    std::vector<std::string> lit;  // element ids of the ways that its messages took
};

struct PageRecord {
    std::vector<DrawnThing> things;
    std::set<std::pair<size_t, size_t>> arrows;  // forwarding object -> target, thing indexes
    std::vector<DrawnStep> steps;

    // What the recorder knows of the world as the last step left it.
    struct Now {
        bool alive = false;
        std::string name, target_text;
        size_t target = 0;  // 1 + thing index; 0 none
        bool untargeted = false;
    };
    std::vector<Now> now;
    std::unordered_map<const void *, size_t> index_of;  // box or patcher -> thing index
};

// The step hook that records into *record (which must outlive the run).
std::function<void(const StepView &)> record_steps(const Scenario &scenario, PageRecord *record);

// The graph of every thing and arrow of the run, in the dot language;
// false, with why, for a patch nested deeper than a page draws.
bool page_graph(const PageRecord &record, std::string *graph, std::string *why);

// The whole page, given the run's SVG drawing of page_graph.
std::string page_html(const Scenario &scenario, const RunResult &result, const PageRecord &record,
                      const std::string &svg);

// Lays out, draws and writes the page; false with *why when it cannot.
bool write_page(const std::string &path, const Scenario &scenario, const RunResult &result,
                const PageRecord &record, std::string *why);

}  // namespace runner
