// How costs grow with the size of the patch: wall time of one operation at
// N, beside the same operation at N / 10, for forwarding objects, family
// clients naming themselves, path resolution, a forwarding chain, a
// scenario run by the runner and the validator. Prints one Markdown table.
//
//   vesk_scale [--max N] [--runs R] [--budget SECONDS]
//
// Each figure is the best of R runs (default 3). A size whose estimated
// time (the size before it, grown as the operation is expected to grow)
// passes the budget (default 60 s a run) is left out and says so.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "orvosim/world.h"
#include "vlib/vlib.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

int runs = 3;
double budget = 60.0;
int64_t max_n = 100000;
bool failed = false;

void die(const std::string &why)
{
    std::fprintf(stderr, "vesk_scale: %s\n", why.c_str());
    std::exit(1);
}

// Tears the world down and stops at anything that the host found wrong.
double timed_reset()
{
    const Clock::time_point t0 = Clock::now();
    const std::vector<std::string> problems = sim::reset();
    const double t = seconds_since(t0);
    if (!problems.empty()) die("the host found: " + problems.front());
    sim::set_delivery_log(false);
    return t;
}

Object *send_bang(Object *x)
{
    object_method_typed(x, common_symbols_gettable()->sym_bang, 0, nullptr, nullptr);
    return x;
}

// One row's figures: seconds by size.
struct Row {
    std::string what;
    std::string unit;   // what N counts
    std::string growth; // "linear" or "quadratic": what the goal expects
    std::map<int64_t, double> best;
    std::map<int64_t, std::string> note;
};

std::deque<Row> rows;  // references to a row stay valid as rows are added
std::map<std::string, size_t> row_index;

Row &row(const std::string &what, const std::string &unit, const std::string &growth)
{
    auto it = row_index.find(what);
    if (it != row_index.end()) return rows[it->second];
    row_index[what] = rows.size();
    rows.push_back({what, unit, growth, {}, {}});
    return rows.back();
}

void record(Row &r, int64_t n, double t)
{
    std::fprintf(stderr, "  %s, N = %lld: %.6f s\n", r.what.c_str(), static_cast<long long>(n), t);
    auto it = r.best.find(n);
    if (it == r.best.end() || t < it->second) r.best[n] = t;
}

// Whether size n of a row that grows so should run, given the size before.
bool affordable(const Row &r, int64_t n)
{
    if (r.note.count(n / 10)) return false;  // the size before was left out
    auto it = r.best.find(n / 10);
    if (it == r.best.end()) return true;
    const double factor = r.growth == "quadratic" ? 100.0 : 10.0;
    return it->second * factor <= budget;
}

// Whether to run once more: at least runs times, and at small sizes until
// half a second has gone (at most 30 runs), so that a short figure is still
// the best of many.
bool one_more(int run, Clock::time_point start)
{
    return run < runs || (run < 30 && seconds_since(start) < 0.5);
}

std::vector<int64_t> sizes(int64_t smallest, int64_t largest = 0)
{
    std::vector<int64_t> out;
    if (largest <= 0 || largest > max_n) largest = max_n;
    for (int64_t n = smallest; n <= largest; n *= 10) out.push_back(n);
    return out;
}

// ------------------------------------------------------ forwarding objects --
// N forwarding objects naming the box "target" in one patcher.

void forwarders(int64_t n)
{
    Row &create = row("forwarders: create", "objects", "linear");
    Row &first = row("forwarders: first message through each", "objects", "linear");
    Row &del = row("forwarders: delete the target", "objects", "linear");
    Row &again = row("forwarders: re-create the target, rename it, a message through each",
                     "objects", "linear");
    Row &down = row("forwarders: teardown", "objects", "linear");
    if (!affordable(create, n) || !affordable(first, n)) {
        create.note[n] = first.note[n] = del.note[n] = again.note[n] = down.note[n] =
            "left out (over the budget)";
        return;
    }
    const Clock::time_point start = Clock::now();
    for (int run = 0; one_more(run, start); ++run) {
        Patcher *p = sim::new_patcher("top");
        Box *target = sim::new_box(p, "recorder", {}, "target");
        if (!target) die("no target box");
        std::vector<Object *> fwd;
        fwd.reserve(static_cast<size_t>(n));
        Clock::time_point t0 = Clock::now();
        for (int64_t i = 0; i < n; ++i) {
            Box *b = sim::new_box(p, "veskforward", {sim::atom("target")});
            if (!b) die("no veskforward box");
            fwd.push_back(sim::object_of(b));
        }
        record(create, n, seconds_since(t0));
        t0 = Clock::now();
        for (Object *x : fwd) send_bang(x);
        record(first, n, seconds_since(t0));
        if (sim::clients_of(target).size() != static_cast<size_t>(n))
            die("the forwarding objects did not all attach to the target");
        t0 = Clock::now();
        sim::delete_box(target);
        record(del, n, seconds_since(t0));
        t0 = Clock::now();
        Box *second = sim::new_box(p, "recorder", {}, "fresh");
        if (!second || sim::rename_box(second, "target") != HOST_OK) die("no second target");
        for (Object *x : fwd) send_bang(x);
        record(again, n, seconds_since(t0));
        if (sim::clients_of(second).size() != static_cast<size_t>(n))
            die("the forwarding objects did not all follow the new target");
        if (!sim::console().empty()) die("console: " + sim::console().front().text);
        record(down, n, timed_reset());
    }
}

// ------------------------------------------------------------ family clients --
// N clients of the family in one patcher, each asking for a name; the naming
// work runs when the host services its queue.

// With unique, the host gives a name that another box holds as "name[1]",
// "name[2]", ... (the host choice rename=unique) instead of refusing it.
void naming(int64_t n, bool shared, bool unique = false)
{
    Row &r = row(!shared ? "clients naming themselves, distinct names"
                 : unique ? "clients naming themselves, one shared name (rename=unique)"
                          : "clients naming themselves, one shared name (rename=refuse: the host refuses it to all "
                            "but the first)",
                 "clients", shared && !unique ? "linear" : "quadratic");
    if (!affordable(r, n)) {
        r.note[n] = "left out (over the budget)";
        return;
    }
    char name[32];
    const Clock::time_point start = Clock::now();
    for (int run = 0; one_more(run, start); ++run) {
        std::string why;
        if (unique && !sim::set_host_choice("rename", "unique", &why)) die(why);
        Patcher *p = sim::new_patcher("top");
        const Clock::time_point t0 = Clock::now();
        for (int64_t i = 0; i < n; ++i) {
            if (shared)
                std::snprintf(name, sizeof name, "voice");
            else
                std::snprintf(name, sizeof name, "voice%lld", static_cast<long long>(i));
            if (!sim::new_box(p, "vesk_scale_client", {sim::atom(name)})) die("no client box");
        }
        sim::service_all(1000);
        record(r, n, seconds_since(t0));
        if (sim::pending_work() != 0) die("naming work left queued");
        if (run == 0) {
            Box *first = sim::find_box(p, shared ? "voice" : "voice0");
            std::fprintf(stderr, "  (naming: first box %s, %zu console lines, %zu renames marked%s%s)\n",
                         first ? "named" : "unnamed", sim::console().size(), sim::dirty_marks().size(),
                         sim::console().empty() ? "" : "; first: ",
                         sim::console().empty() ? "" : sim::console().front().text.c_str());
        }
        timed_reset();
    }
}

// ------------------------------------------------------------------ paths --
// A colon path "s1:s2:...:leaf" through depth nested subpatchers, with
// fillers unnamed boxes in front of each subpatcher box (and of the leaf),
// resolved by the layer for a family client in the top patcher.

void path(const std::string &label, const std::string &unit, int64_t n, int64_t depth,
          int64_t fillers)
{
    Row &r = row(label, unit, "linear");
    if (!affordable(r, n)) {
        r.note[n] = "left out (over the budget)";
        return;
    }
    const Clock::time_point start = Clock::now();
    for (int run = 0; one_more(run, start); ++run) {
        Patcher *top = sim::new_patcher("top");
        Box *client_box = sim::new_box(top, "vesk_scale_client");
        if (!client_box) die("no client box");
        void *client = sim::object_of(client_box);
        Patcher *p = top;
        std::string text;
        char name[32];
        for (int64_t level = 1; level <= depth + 1; ++level) {
            for (int64_t i = 0; i < fillers; ++i)
                if (!sim::new_box(p, "recorder")) die("no filler box");
            if (level > depth) break;
            std::snprintf(name, sizeof name, "s%lld", static_cast<long long>(level));
            Patcher *sub = nullptr;
            if (!sim::new_subpatcher_box(p, name, name, &sub) || !sub) die("no subpatcher");
            text += name;
            text += ':';
            p = sub;
        }
        Box *leaf = sim::new_box(p, "value", {}, "leaf");
        if (!leaf) die("no leaf box");
        text += "leaf";
        vlib_binding b{};
        vlib_binding_init(&b, true);
        b.name = gensym(text.c_str());
        const Clock::time_point t0 = Clock::now();
        const HostErr err = vlib_binding_resolve(client, top, &b);
        record(r, n, seconds_since(t0));
        if (err != HOST_OK || b.box != leaf) die("the path does not resolve to the leaf");
        sim::service_all();  // the client's naming task
        timed_reset();
    }
}

// -------------------------------------------------------- forwarding chain --
// length forwarding objects, each naming the next, the last a recorder.
// Builds the chain in p and returns its first object.

Object *chain(Patcher *p, int64_t length, Box **end)
{
    char name[32];
    Object *head = nullptr;
    for (int64_t i = 0; i < length; ++i) {
        std::snprintf(name, sizeof name, "c%lld", static_cast<long long>(i + 1));
        char own[32];
        std::snprintf(own, sizeof own, "c%lld", static_cast<long long>(i));
        Box *b = sim::new_box(p, "veskforward", {sim::atom(i + 1 == length ? "end" : name)}, own);
        if (!b) die("no veskforward box");
        if (!head) head = sim::object_of(b);
    }
    *end = sim::new_box(p, "recorder", {}, "end");
    if (!*end) die("no end of the chain");
    return head;
}

// The longest chain whose message reaches its end.
int64_t longest_chain()
{
    for (int64_t length = sim::max_dispatch_depth; length > 0; --length) {
        Patcher *p = sim::new_patcher("top");
        Box *end = nullptr;
        Object *head = chain(p, length, &end);
        sim::set_delivery_log(true);
        send_bang(head);
        const bool reached = !sim::deliveries().empty();
        sim::reset();
        sim::set_delivery_log(false);
        if (reached) return length;
    }
    die("no chain delivers");
    return 0;
}

void chain_row(int64_t length, int64_t messages)
{
    Row &r = row("a message along a forwarding chain (" + std::to_string(messages) +
                     " messages)",
                 "objects", "linear");
    const Clock::time_point start = Clock::now();
    for (int run = 0; one_more(run, start); ++run) {
        Patcher *p = sim::new_patcher("top");
        Box *end = nullptr;
        Object *head = chain(p, length, &end);
        send_bang(head);  // every link resolves
        if (!sim::console().empty()) die("console: " + sim::console().front().text);
        const Clock::time_point t0 = Clock::now();
        for (int64_t i = 0; i < messages; ++i) send_bang(head);
        record(r, length, seconds_since(t0));
        timed_reset();
    }
}

// ----------------------------------------------------------------- runner --
// A scenario of n statements: a patcher, a target, one forwarding object in
// every ten statements and messages to them for the rest.

void scenario(const std::string &runner, const std::string &dir, int64_t n)
{
    Row &r = row("orvorun, a scenario of N statements", "statements", "linear");
    if (!affordable(r, n)) {
        r.note[n] = "left out (over the budget)";
        return;
    }
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/scale-" + std::to_string(n) + ".scn";
    FILE *f = std::fopen(file.c_str(), "w");
    if (!f) die("cannot write " + file);
    std::fprintf(f, "patcher main\nbox target recorder @name target\n");
    int64_t boxes = 0;
    for (int64_t i = 2; i < n; ++i) {
        if (i % 10 == 2)
            std::fprintf(f, "box f%lld veskforward target\n", static_cast<long long>(boxes++));
        else
            std::fprintf(f, "send f%lld int %lld\n", static_cast<long long>(i % boxes),
                         static_cast<long long>(i));
    }
    std::fclose(f);
    const std::string command = "'" + runner + "' '" + file + "' >/dev/null";
    const Clock::time_point start = Clock::now();
    for (int run = 0; one_more(run, start); ++run) {
        const Clock::time_point t0 = Clock::now();
        const int rc = std::system(command.c_str());
        record(r, n, seconds_since(t0));
        if (rc != 0) die("orvorun failed on " + file);
    }
}

#if defined(VESK_SCALE_MANY_CLASSES)
// -------------------------------------------------------------- validator --
// `orvorun validate MODULE --strictness 1` over a module of n classes (the
// module takes its number of classes from MANY_CLASSES).

void validator(const std::string &runner, const std::string &module, int64_t n)
{
    Row &r = row("orvorun validate, strictness 1, a module of N classes", "classes", "linear");
    if (!affordable(r, n)) {
        r.note[n] = "left out (over the budget)";
        return;
    }
    const std::string command = "MANY_CLASSES=" + std::to_string(n) + " '" + runner +
                                "' validate '" + module + "' --strictness 1 >/dev/null 2>&1";
    const Clock::time_point start = Clock::now();
    for (int run = 0; one_more(run, start); ++run) {
        const Clock::time_point t0 = Clock::now();
        const int rc = std::system(command.c_str());
        record(r, n, seconds_since(t0));
        if (rc != 0) r.note[n] = "the validator failed (status " + std::to_string(rc) + ")";
    }
}
#endif

// ------------------------------------------------------------------ table --

std::string seconds_text(double t)
{
    char buf[32];
    if (t < 1e-3)
        std::snprintf(buf, sizeof buf, "%.1f µs", t * 1e6);
    else if (t < 1.0)
        std::snprintf(buf, sizeof buf, "%.2f ms", t * 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.2f s", t);
    return buf;
}

std::string count_text(int64_t n)
{
    // Built by appending: g++ 12 at -O3 warns of an insert (-Wrestrict, a
    // false positive).
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

void print_table()
{
    std::printf("| what | N | time (best of %d) | ratio to N/10 | goal |\n", runs);
    std::printf("|---|---:|---:|---:|---|\n");
    const Row *distinct = nullptr;
    for (const Row &r : rows)
        if (r.what == "clients naming themselves, distinct names") distinct = &r;
    for (const Row &r : rows) {
        std::vector<int64_t> ns;
        for (const auto &entry : r.best) ns.push_back(entry.first);
        for (const auto &entry : r.note)
            if (!r.best.count(entry.first)) ns.push_back(entry.first);
        std::sort(ns.begin(), ns.end());
        for (int64_t n : ns) {
            std::string n_text = count_text(n);
            n_text += ' ';
            n_text += r.unit;
            auto it = r.best.find(n);
            if (it == r.best.end()) {
                if (!r.best.count(n / 10)) continue;  // a size after one left out
                std::printf("| %s | %s | %s | | |\n", r.what.c_str(), n_text.c_str(),
                            r.note.at(n).c_str());
                continue;
            }
            std::string ratio, goal;
            auto before = r.best.find(n / 10);
            if (before != r.best.end() && before->second > 0) {
                const double x = it->second / before->second;
                char buf[32];
                std::snprintf(buf, sizeof buf, "x%.1f", x);
                ratio = buf;
                if (r.growth == "quadratic") {
                    goal = "grows as N² by design (every name change walks every box of the "
                           "patcher)";
                } else {
                    const bool met = x <= 11.0;
                    goal = std::string("<= x11: ") + (met ? "met" : "**missed**");
                    if (!met) failed = true;
                }
            }
            if (distinct && r.what.find("shared name") != std::string::npos) {
                auto d = distinct->best.find(n);
                if (d != distinct->best.end() && d->second > 0) {
                    const double x = it->second / d->second;
                    char buf[96];
                    std::snprintf(buf, sizeof buf, "%s<= 1.5x distinct names (x%.2f): %s",
                                  goal.empty() ? "" : "; ", x,
                                  x <= 1.5 ? "met" : "**missed**");
                    goal += buf;
                }
            }
            auto note = r.note.find(n);
            if (note != r.note.end()) goal += (goal.empty() ? "" : "; ") + note->second;
            std::printf("| %s | %s | %s | %s | %s |\n", r.what.c_str(), n_text.c_str(),
                        seconds_text(it->second).c_str(), ratio.c_str(), goal.c_str());
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    std::string dir = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--max" && i + 1 < argc)
            max_n = std::atoll(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--budget" && i + 1 < argc)
            budget = std::atof(argv[++i]);
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: vesk_scale [--max N] [--runs R] [--budget SECONDS] [--dir DIR]\n");
            return 2;
        }
    }
    std::string why;
    sim::set_misuse_handler([](const std::string &m) { die("misuse: " + m); });
    if (!sim::load_module(VESK_SCALE_FORWARD_MODULE, &why)) die(why);
    if (!sim::load_module(VESK_SCALE_CLIENT_MODULE, &why)) die(why);
    vlib_init();  // this program's own copy of the layer, for the path rows
    timed_reset();

    for (int64_t n : sizes(1000)) forwarders(n);
    for (int64_t n : sizes(1000)) naming(n, false);
    for (int64_t n : sizes(1000)) naming(n, true);
    for (int64_t n : sizes(1000)) naming(n, true, true);
    // Depth is kept at 10,000 levels at most: much deeper nesting is past
    // what the host's teardown takes today.
    for (int64_t d : {100, 1000, 10000})
        path("colon path through D nested subpatchers (3 boxes beside each)", "levels", d, d, 3);
    for (int64_t n : sizes(1000))
        path("colon path \"sub:leaf\" past N boxes in each patcher", "boxes", n, 1, n);
    const int64_t longest = longest_chain();
    chain_row(longest / 10, 1000);
    chain_row(longest, 1000);
#if defined(VESK_SCALE_RUNNER)
    for (int64_t n : sizes(1000)) scenario(VESK_SCALE_RUNNER, dir, n);
#if defined(VESK_SCALE_MANY_CLASSES)
    // Smaller sizes: each class costs the validator a few tests of its own.
    for (int64_t n : sizes(10, 1000)) validator(VESK_SCALE_RUNNER, VESK_SCALE_MANY_CLASSES, n);
#endif
#endif
    print_table();
    std::printf("\nLongest forwarding chain that delivers: %lld objects (the host's depth limit "
                "is %d levels).\n",
                static_cast<long long>(longest), sim::max_dispatch_depth);
    return failed ? 3 : 0;
}
