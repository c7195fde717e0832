// The command: options, loading the modules, the plan (classes, tests, host
// choices), running it and the report.
#include "validate.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <tuple>

#if defined(__GLIBC__)
#  include <malloc.h>
#endif

#include "battery.h"
#include "child.h"
#include "findings.h"
#include "load.h"
#include "orvosim/world.h"
#include "report.h"
#include "sequence.h"
#include "spawner.h"

namespace validate {

namespace {

// These are the process's exit statuses. EXIT_USAGE also covers a log that cannot be opened and a
// filter that matches no test, so a script that sees 2 should read the error text.
enum Exit : int { EXIT_CLEAN = 0, EXIT_FINDINGS = 1, EXIT_USAGE = 2, EXIT_MODULE = 3 };

constexpr const char *usage_text =
    "usage: orvorun validate MODULE... [--class NAME]... [--strictness 1-5]\n"
    "                        [--host-choices LIST] [--filter PATTERN] [--only-failed]\n"
    "                        [--in-process] [--log FILE] [--jobs N] [--time-limit SECONDS]\n"
    "                        [--realtime] [--seed N] [--sequences K] [--sequence-dir DIR]\n"
    "       orvorun validate --list MODULE... [--class NAME]... [--strictness 1-5] [--filter PATTERN]";

// The kinds that a finding line may give, from the table of kinds.
std::string kinds_text()
{
    std::string out;
    for (int k = 0; k < kKinds; ++k) {
        // Kinds for which is_finding is false are information, and they stay out of the help's
        // list just as they do not count towards the exit code's findings.
        if (is_finding(static_cast<Kind>(k)))
            out += (out.empty() ? "" : ", ") + std::string(kind_name(static_cast<Kind>(k)));
    }
    return out;
}

// A level's line of the help, "N  text", its text wrapped at 80 columns
// and indented to the option's column.
std::string wrapped(const std::string &line, size_t column, size_t first_indent)
{
    // The line must hold a space, as the text before the first one becomes the label and the text
    // after it is what gets wrapped. Rows are gathered in row and moved to out when full; the last
    // row is added at the return.
    std::string out;
    std::string row(column, ' ');
    const size_t space = line.find(' ');
    // The label replaces as many blanks as it is long, so the row stays column wide when the label
    // fits before the column. With column 0 the row is empty and simply becomes the label, such as
    // "KIND".
    row.replace(first_indent, space, line.substr(0, space));
    size_t at = space + 1;
    bool empty = first_indent + space < column;  // the first word's padding is its gap
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos)
            end = line.size();
        const std::string word = line.substr(at, end - at);
        // The 1 is the blank before the word. A row with no text yet takes its word whatever the
        // length, so a word longer than the room is neither split nor able to make the loop emit
        // blank rows for ever.
        if (!empty && row.size() + 1 + word.size() > 80) {
            out += row + "\n";
            row = std::string(column, ' ');
            empty = true;
        }
        row += (empty ? "" : " ") + word;
        empty = false;
        at = end + 1;
    }
    return out + row + "\n";
}

// The defaults in this text are typed by hand and must follow Options: strictness 1, 10 seconds, 4
// sequences and the directory validate-sequences. The kinds and the levels come from their tables
// instead.
void print_help()
{
    std::cout << usage_text << "\n\n"
              << "Loads each module as the host does and runs a battery of tests on every class\n"
              << "that it registers in \"box\", each test in a child process of its own, and\n"
              << "prints one line per finding:\n\n"
              << "  CLASS: TEST[ under CHOICE=VALUE][ with allocation N failing]: KIND: DETAIL\n\n"
              << wrapped("KIND is one of: " + kinds_text() +
                             ". Then a summary: a row per class, with its tests, runs, runs that passed and "
                             "findings of each kind found. Module text (names, what it wrote) is shown with "
                             "\\xNN for bytes that are not UTF-8 or not visible, and cut past " +
                             std::to_string(kModuleTextMax) + " characters with \"...\".",
                         0, 0)
              << "\n"
              << "An option's value follows it after a space or an = (--jobs 4, --jobs=4).\n\n"
              << "  --class NAME        only this class (repeatable); every class otherwise\n"
              << "  --strictness N      what runs (1 when not given); each level adds:\n";
    for (const std::string &l : level_summary())
        std::cout << wrapped(l, 22, 4);
    std::cout
              << "  --host-choices LIST run every test under these host choices (name=value,...)\n"
              << "  --filter PATTERN    only tests whose names match: a glob when it holds * ? or\n"
              << "                      [, else a part of the name\n"
              << "  --only-failed       leave the tests that passed out of the report\n"
              << "  --in-process        run the tests in this process, one after another (a crash\n"
              << "                      ends the validator; no time limit)\n"
              << "  --log FILE          the whole trace and output of every failing run\n"
              << "  --jobs N            children at once (default: the number of cores)\n"
              << "  --time-limit S      seconds a test may run before it counts as a hang (10)\n"
              << "  --list              the classes, their methods and attributes, and the tests\n"
              << "  --realtime          a message that allocates every time, after a warm-up, is\n"
              << "                      a finding (else its count per message is information)\n"
              << "  --seed N            the first random sequence's seed (the report gives it)\n"
              << "  --sequences K       random sequences per class from strictness 2 (4)\n"
              << "  --sequence-dir DIR  where a shrunk sequence is written as a scenario\n"
              << "                      (validate-sequences)\n\n"
              << "Exit codes: 0 nothing found; 1 findings; 2 bad usage; 3 a module that cannot be\n"
              << "loaded, is not a module, registers no class in \"box\", ends the process in its\n"
              << "ext_main, or registers a class whose name another module holds.\n"
              << "See docs/validate.md.\n";
}

// What parse makes of the command line. An optional member keeps "not given" apart from any value
// that was given: without a seed main draws one, and without host choices it leaves them alone.
// For jobs, 0 has that part, since the option itself starts at 1.
struct Options {
    bool help = false;
    bool list = false;
    bool only_failed = false;
    bool in_process = false;
    bool realtime = false;
    int strictness = 1;
    int sequences = 4;
    std::optional<uint64_t> seed;
    std::string sequence_dir = "validate-sequences";
    int jobs = 0;
    int time_limit = 10;
    std::optional<std::string> host_choices;
    std::string filter;
    std::string log;
    std::vector<std::string> classes;
    std::vector<std::string> modules;
    // Set in a child started by the validator (Windows): what it runs, and
    // the name of the memory that its trace goes to.
    std::optional<ChildWork> child;
    std::string child_shared;
};

// Takes plain decimal digits, so a sign, a blank or a unit after the number is refused; "007" is
// 7. On failure *out keeps its value, which leaves the option's default in place.
bool number(std::string_view text, int low, int high, int *out)
{
    // Nine digits reach 999999999 at most, which an int of 32 bits holds, so the sum below cannot
    // overflow and needs no check of its own.
    if (text.empty() || text.size() > 9)
        return false;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    if (n < low || n > high)
        return false;
    *out = n;
    return true;
}

// Reads the arguments from left to right and stops at the first bad one, with the reason in *why;
// *o may be partly filled by then. A repeated option overwrites its earlier value, except --class
// and the module paths, which gather.
bool parse(int argc, char **argv, Options *o, std::string *why)
{
    for (int k = 1; k < argc; ++k) {
        std::string_view a = argv[k];
        // --name=value is --name value.
        std::optional<std::string_view> given;
        // Only the first = splits, so --host-choices=a=b becomes the option --host-choices with
        // the value a=b. The value must be taken before a is cut, because both lines look for the
        // = in a.
        if (a.size() > 2 && a.substr(0, 2) == "--" && a.find('=') != std::string_view::npos) {
            given = a.substr(a.find('=') + 1);
            a = a.substr(0, a.find('='));
        }
        // Gives the option's value from after the = or from the next argument, in which case k
        // moves past it so that the loop does not read it as an option. The next argument is taken
        // even when it begins with a dash, and --filter= gives an empty value.
        auto value = [&](std::string *into) {
            if (given) {
                *into = std::string(*given);
                return true;
            }
            if (k + 1 >= argc) {
                *why = std::string(a) + " needs a value";
                return false;
            }
            *into = argv[++k];
            return true;
        };
        // A flag given with a value is refused rather than ignored, so that --list=no does not
        // turn the list on.
        auto flag = [&](bool *into) {
            if (given) {
                *why = std::string(a) + " takes no value, not " + printable(*given, 40);
                return false;
            }
            *into = true;
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            if (!flag(&o->help))
                return false;
        } else if (a == "--list") {
            if (!flag(&o->list))
                return false;
        } else if (a == "--only-failed") {
            if (!flag(&o->only_failed))
                return false;
        } else if (a == "--in-process") {
            if (!flag(&o->in_process))
                return false;
        } else if (a == "--realtime") {
            if (!flag(&o->realtime))
                return false;
        } else if (a == "--sequences") {
            if (!value(&v))
                return false;
            if (!number(v, 0, 10000, &o->sequences)) {
                *why = "--sequences takes a number from 0 to 10000, not " + printable(v, 40);
                return false;
            }
        } else if (a == "--seed") {
            if (!value(&v))
                return false;
            char *end = nullptr;
            // strtoull reports a number too large by ERANGE alone and does not clear errno when it
            // succeeds, so an old error left there would make a good seed look bad.
            errno = 0;
            const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
            // strtoull itself skips leading blanks and accepts a minus, turning -1 into the
            // largest number; asking for a digit first refuses both. The test of *end refuses
            // trailing text such as 12x.
            if (v.empty() || v[0] < '0' || v[0] > '9' || *end != '\0' || errno == ERANGE) {
                *why = "--seed takes a number from 0 to 18446744073709551615, not " + printable(v, 40);
                return false;
            }
            o->seed = n;
        } else if (a == "--sequence-dir") {
            if (!value(&o->sequence_dir))
                return false;
        } else if (a == "--class") {
            if (!value(&v))
                return false;
            o->classes.push_back(v);
        } else if (a == "--strictness") {
            if (!value(&v))
                return false;
            if (!number(v, 1, 5, &o->strictness)) {
                *why = "--strictness takes 1 to 5, not " + printable(v, 40);
                return false;
            }
        } else if (a == "--jobs") {
            if (!value(&v))
                return false;
            if (!number(v, 1, 1024, &o->jobs)) {
                *why = "--jobs takes a number from 1 to 1024, not " + printable(v, 40);
                return false;
            }
        } else if (a == "--time-limit") {
            if (!value(&v))
                return false;
            if (!number(v, 1, 86400, &o->time_limit)) {
                *why = "--time-limit takes seconds from 1 to 86400, not " + printable(v, 40);
                return false;
            }
        } else if (a == "--host-choices") {
            if (!value(&v))
                return false;
            o->host_choices = v;
        } else if (a == "--filter") {
            if (!value(&o->filter))
                return false;
        } else if (a == "--log") {
            if (!value(&o->log))
                return false;
        } else if (a == "--child" && !given && k + 4 < argc) {
            // Hidden: only the validator gives it, to a child of its own.
            ChildWork w{};
            // The four arguments are the unit, the first and last variant, and the name of the
            // shared memory. The unit is an index into the list of units that main builds again,
            // and main checks it against that list's size.
            w.unit = std::strtoull(argv[k + 1], nullptr, 10);
            w.from = std::strtoull(argv[k + 2], nullptr, 10);
            w.last = std::strtoull(argv[k + 3], nullptr, 10);
            o->child = w;
            o->child_shared = argv[k + 4];
            // The loop's own ++k then passes the fourth argument. With fewer than four after it,
            // --child falls through to the unknown options.
            k += 4;
        } else if (a.size() > 1 && a.front() == '-') {
            *why = "unknown option " + printable(a, 60);
            return false;
        } else {
            // Whatever does not begin with a dash is a module path, and so is a single "-", as the
            // test above asks for more than one character.
            o->modules.emplace_back(a);
        }
    }
    // Help needs no module, but it is looked at after the loop, so a bad option beside --help is
    // still reported as bad usage.
    if (o->help)
        return true;
    if (o->modules.empty()) {
        *why = "no module given";
        return false;
    }
    return true;
}

// A glob of * (any text), ? (one byte) and [...] (one of a set, ! or ^
// first for none of it).
bool glob(std::string_view p, std::string_view s)
{
    // Matches the whole of s without recursion. star is the place of the last * passed in p, and
    // mark is where in s the text after that * was last tried. On a mismatch the * swallows one
    // more byte and matching resumes behind it. An earlier * need not be tried again, since a
    // longer stretch for it could only leave less text for what follows.
    size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
    // Tries the pattern element at `at` against c. With a ? or a closed set it moves `at` past the
    // element and says whether c fits; an empty result means an ordinary character, which the
    // caller compares itself, and `at` is then unchanged.
    auto one = [&](size_t &at, char c) -> std::optional<bool> {
        if (p[at] == '?') {
            ++at;
            return true;
        }
        if (p[at] == '[') {
            size_t q = at + 1;
            const bool negate = q < p.size() && (p[q] == '!' || p[q] == '^');
            if (negate)
                ++q;
            bool hit = false;
            // A ] right after the opening bracket, or after the negation, is a member of the set
            // and does not close it: []a] fits ] or a.
            const size_t first = q;
            while (q < p.size() && (p[q] != ']' || q == first)) {
                // A dash makes a range only between two members. In [a-c] the three characters are
                // taken at once, while in [a-] the dash stands before the closing bracket and is a
                // member itself.
                if (q + 2 < p.size() && p[q + 1] == '-' && p[q + 2] != ']') {
                    hit = hit || (c >= p[q] && c <= p[q + 2]);
                    q += 3;
                } else {
                    hit = hit || c == p[q];
                    ++q;
                }
            }
            if (q >= p.size())
                return std::nullopt;  // no closing bracket: taken as itself
            at = q + 1;
            return hit != negate;
        }
        return std::nullopt;
    };
    // Traced with a*c against abcc: a fits, the * sets star 1 and mark 1, b is not c so mark
    // becomes 2, and c fits but the pattern ends with text left. The * then takes one more, mark
    // becomes 3, and the last c fits with both at their end.
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = si;
            continue;
        }
        if (pi < p.size()) {
            size_t at = pi;
            const std::optional<bool> m = one(at, s[si]);
            if (m ? *m : p[pi] == s[si]) {
                pi = m ? at : pi + 1;
                ++si;
                continue;
            }
        }
        if (star == std::string_view::npos)
            return false;
        pi = star + 1;
        si = ++mark;
    }
    // The text is used up here, and stars left in the pattern may stand for nothing, so a** fits
    // a. Anything else left is a mismatch.
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

bool matches(const std::string &filter, const std::string &name)
{
    // An empty filter keeps every test. A glob must cover the whole name, and its * crosses a
    // slash: sequence/? fits sequence/7 but not sequence/12. A filter without * ? or [ may lie
    // anywhere in the name.
    if (filter.empty())
        return true;
    if (filter.find_first_of("*?[") != std::string::npos)
        return glob(filter, name);
    return name.find(filter) != std::string::npos;
}

// The values of every choice other than the one in force (its default, or
// what --host-choices made it), a count "after:N" as a small and a larger
// count.
std::vector<std::pair<std::string, std::string>> choice_values()
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const sim::HostChoiceInfo &c : sim::host_choices()) {
        // The value in force is left out because the runs without a choice (choice -1) already
        // cover it. The result therefore depends on the host choices being set first, as main
        // does.
        const std::string in_force = sim::host_choice(c.name);
        for (const std::string &v : c.values) {
            if (sim::host_choice_takes_count(v)) {
                // The two counts are compared in their full form, so with "after:1" in force the
                // choice still gives "after:3".
                for (const int n : {1, 3}) {
                    if (in_force != sim::host_choice_value(v, n))
                        out.emplace_back(c.name, sim::host_choice_value(v, n));
                }
            } else if (v != in_force) {
                out.emplace_back(c.name, v);
            }
        }
    }
    return out;
}

// The values, other than the one in force, of the choices that change
// what a module must do: a second attach counted, subscriptions kept or
// the box freed first at a delete, each way of giving no name.
std::vector<std::pair<std::string, std::string>> life_choice_values()
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &[name, value] : life_choices) {
        // An entry whose value is already in force would repeat the run under the defaults.
        if (sim::host_choice(name) != value)
            out.emplace_back(std::string(name), std::string(value));
    }
    return out;
}

// Each sequence test that found something, shrunk and written as a
// scenario that the runner replays: its first failing run's first finding
// names the file. Returns whether the plan holds a sequence.
bool reproduce_sequences(const std::vector<sim::ClassInfo> &classes, const Plan &plan, bool forwarder,
                         const RunOptions &ro, const std::string &dir, std::vector<Run> &runs)
{
    bool any = false;
    std::vector<std::pair<size_t, size_t>> done;
    // The defaults' run first, then those under a choice, then those with
    // an allocation failing.
    std::vector<Run *> order;
    // The sort is done on pointers, so runs keeps its order for the report, and the details
    // changed below are changed in the runs themselves. Nothing may be added to runs while these
    // pointers are in use.
    for (Run &r : runs)
        order.push_back(&r);
    // False sorts before true and choice -1 before 0, so a run with choice 2 and no failing
    // allocation comes before one with choice -1 and allocation 1 failing. Runs that compare equal
    // keep the order in which they were reported.
    std::stable_sort(order.begin(), order.end(), [](const Run *a, const Run *b) {
        return std::make_pair(a->failing != 0, a->choice) < std::make_pair(b->failing != 0, b->choice);
    });
    // This asks the plan and not the runs, so that the seed is reported even when the sequences
    // found nothing.
    for (size_t c = 0; c < plan.tests.size(); ++c) {
        for (const std::string &t : plan.tests[c]) {
            uint64_t s = 0;
            any = any || sequence_seed(t, &s);
        }
    }
    for (Run *r : order) {
        const std::string &name = plan.tests[r->cls][r->test];
        uint64_t s = 0;
        const auto finding = std::find_if(r->findings.begin(), r->findings.end(),
                                          [](const Finding &f) { return is_finding(f.kind); });
        // Passes over runs that gave information alone, tests that are not sequences (the "load"
        // test among them) and a sequence already dealt with under an earlier variant.
        if (finding == r->findings.end() || !sequence_seed(name, &s) ||
            std::find(done.begin(), done.end(), std::make_pair(r->cls, r->test)) != done.end())
            continue;
        // Marked before the attempt: when the scenario cannot be written, the same test is not
        // tried again under another variant.
        done.emplace_back(r->cls, r->test);
        Variant variant;
        // With choice -1 the variant keeps its empty choice, and the sequence is run again under
        // the host choices in force.
        if (r->choice >= 0)
            std::tie(variant.choice, variant.value) = plan.choices[static_cast<size_t>(r->choice)];
        variant.failing = r->failing;
        ReproduceOptions rep;
        rep.directory = dir;
        rep.module = classes[r->cls].module;
        rep.forwarder = forwarder;
        rep.jobs = ro.jobs;
        rep.time_limit_seconds = ro.time_limit_seconds;
        // rep.steps is left at its default of 300, which is also the default of SequenceOptions.
        // The steps tried must be those the sequence was made with, so a change to one default has
        // to reach the other.
        const Reproduction made = reproduce(classes[r->cls], name, variant, *finding, rep);
        if (made.path.empty())
            finding->detail += "; not written as a scenario: " + made.error;
        else
            finding->detail += "; " + std::string(made.shrunk ? "shrunk to " : "written, not shrunk, as ") +
                               std::to_string(made.steps) + " steps: orvorun --module " + rep.module + " " + made.path;
    }
    return any;
}

// The families that the classes' tests come from, "create/, message/,
// ...", in the battery's order.
std::string families_text(const std::vector<sim::ClassInfo> &classes, const BatteryOptions &options)
{
    // Kept as a list searched from the front, not as a set, so that the families stay in the order
    // in which they are first met.
    std::vector<std::string> families;
    for (const sim::ClassInfo &c : classes) {
        // The battery is asked again without the filter, because this text is shown when the
        // filter has left no test to take the families from.
        for (const Test &t : battery(c, options)) {
            std::string family = t.name.substr(0, t.name.find('/') + 1);
            if (std::find(families.begin(), families.end(), family) == families.end())
                families.push_back(std::move(family));
        }
    }
    std::string out;
    for (const std::string &f : families) {
        if (!out.empty())
            out += ", ";
        out += f;
    }
    return out;
}

const char *kind_text(int32_t kind)
{
    switch (kind) {
    case KIND_NONE: return "none";
    case KIND_LONG: return "long";
    case KIND_FLOAT: return "float";
    case KIND_MESSAGE: return "message";
    case KIND_PRIVATE: return "private";
    default: return "?";
    }
}

using Unit = UnitAddress;

// What a child checks its test's name by, not having the plan: the
// battery makes the same tests every time it is asked.
uint64_t name_key(std::string_view name)
{
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    // The cast keeps bytes above 127 from being sign-extended where char is signed; the key would
    // otherwise depend on the platform. The product wraps modulo 2^64, as unsigned arithmetic
    // does.
    for (const char c : name)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

// What the plan keeps of a test besides its name.
struct TestInfo {
    // Taken from the test of the same name. At strictness 3 and 4 it decides whether the test is
    // run again under the other host choices; at 5 all tests are.
    bool life;
};

// Gives the C heap's free memory back to the system, where the C library
// can: a child forked later copies less.
void release_free_memory()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace

// Parses, loads the modules, forks the spawners, makes the plan, turns it into units, runs them
// and reports. The order matters: host choices are set before the plan compares against them, and
// the spawners are forked while the process is still small. A child started with --child goes the
// same way up to the units, then runs its own part and leaves.
int main(int argc, char **argv, const Forwarder &forwarder)
{
    Options o;
    std::string why;
    if (!parse(argc, argv, &o, &why)) {
        std::cerr << "orvorun validate: " << why << "\n" << usage_text << "\n";
        return EXIT_USAGE;
    }
    if (o.help) {
        print_help();
        return EXIT_CLEAN;
    }
    if (o.host_choices && !sim::set_reset_host_choices(*o.host_choices, &why)) {
        std::cerr << "orvorun validate: --host-choices: " << why;
        return EXIT_USAGE;
    }
    std::ofstream log_file;
    // Opened before the modules are loaded, so that a bad path is told before any test has run. A
    // child must not open it, as truncating would wipe what the validator writes there.
    if (!o.log.empty() && !o.list && !o.child) {
        // A stream is not bound to set errno when it fails to open. Cleared first, it is either
        // this failure's error or 0, for which a general text is used.
        errno = 0;
        log_file.open(o.log, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!log_file) {
            // Saved at once, because the output that follows may itself change errno.
            const int error = errno;
            std::cerr << "orvorun validate: cannot write the log " << printable(o.log) << ": "
                      << (error != 0 ? std::error_code(error, std::generic_category()).message()
                                     : std::string("it cannot be opened"))
                      << "\n";
            return EXIT_USAGE;
        }
    }

    // The modules under test, each as the host loads it.
    LoadedModules loaded;
    // A result other than 0 is the exit code to end with, already decided by the loader.
    if (const int stop = load_modules(LoadRequest{o.modules, o.classes, o.time_limit, o.child.has_value()},
                                      forwarder, &loaded))
        return stop;
    const std::vector<sim::ClassInfo> &chosen = loaded.classes;
    const std::vector<std::vector<Finding>> &chosen_load = loaded.load_findings;
    const bool have_forwarder = loaded.have_forwarder;

    // The plan. Without --seed the sequences start from a seed of their
    // own, which the report gives.
    const uint64_t seed = o.seed ? *o.seed : std::random_device{}() ^ (uint64_t{std::random_device{}()} << 32);
    // The plan holds what each test is, not its body: a child makes the
    // bodies of its one class again, so that what it is forked from stays
    // small however many classes and tests there are.
    const BatteryOptions battery_options{o.strictness, have_forwarder, o.realtime, seed, o.sequences};
    // The plan and the bodies both come from here, with the same options and the same filter, so
    // that a test's index in the one is its index in the other. UnitAddress::test is an index into
    // this filtered list, not into the whole battery.
    auto kept_tests = [&](size_t cls) {
        std::vector<Test> kept;
        for (Test &t : battery(chosen[cls], battery_options)) {
            if (matches(o.filter, t.name))
                kept.push_back(std::move(t));
        }
        return kept;
    };
    // From 5 every value of every choice, from 3 those that change what a
    // module must do, for the tests of the patch's life.
    const std::vector<std::pair<std::string, std::string>> choices =
        o.strictness >= 5 ? choice_values()
        : o.strictness >= 3 ? life_choice_values()
                            : std::vector<std::pair<std::string, std::string>>{};

    // The bodies of one class at a time, made where the test runs: in a
    // child, or here with --in-process (whose units come class by class).
    size_t bodies_of = chosen.size();
    std::vector<Test> bodies;
    auto run_at = [&](const UnitAddress &at, uint64_t v, TraceBuffer &trace) {
        // Bodies are made when the class changes and reused until then; the starting value is no
        // class's index, so the first call makes them. Clearing first means that two classes'
        // bodies are not held at once.
        if (bodies_of != at.cls) {
            bodies.clear();
            bodies = kept_tests(at.cls);
            bodies_of = at.cls;
        }
        // The index is checked before the name is read through it. Going on with another test
        // would put its findings under the wrong name, so a mismatch ends the process.
        if (at.test >= bodies.size() || name_key(bodies[at.test].name) != at.name_key) {
            std::fprintf(stderr, "orvorun validate: the tests of %s came out different the second time\n",
                         module_text(chosen[at.cls].name).c_str());
            std::abort();
        }
        const Test &test = bodies[at.test];
        Variant variant;
        // This reads choices and not plan.choices, because a spawner's copy of the process was
        // made before the plan was filled.
        if (at.choice >= 0)
            std::tie(variant.choice, variant.value) = choices[static_cast<size_t>(at.choice)];
        variant.failing = v;
        Outcome out = run_test(test, variant, [&trace](const std::string &l) { trace.add(l); });
        if (!test.allocation_variants)
            out.allocations = 0;  // no variants with an allocation failing
        return out;
    };
    // The children's spawners, forked before the plan is made and holding
    // none of it (where there are any to be had).
    const int jobs = o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // A spawner's children see memory as it was at its fork, so run_at may use nothing made
    // further down. That is why it takes a whole UnitAddress rather than an index into units,
    // which does not exist yet.
    std::vector<std::unique_ptr<Spawner>> spawners;
    if (!o.in_process && !o.list && !o.child)
        spawners = start_spawners(run_at, jobs);

    Plan plan;
    std::vector<std::vector<TestInfo>> tests;
    for (size_t c = 0; c < chosen.size(); ++c) {
        plan.classes.push_back(chosen[c].name);
        std::vector<std::string> names;
        std::vector<TestInfo> infos;
        // The tests live for this loop alone; their names and the life mark are copied out and the
        // bodies go with the class's turn.
        for (const Test &t : kept_tests(c)) {
            names.push_back(t.name);
            infos.push_back(TestInfo{t.life});
        }
        plan.tests.push_back(std::move(names));
        tests.push_back(std::move(infos));
    }
    // Also true when there are no classes at all. It is an error only together with a filter, as a
    // mistyped filter would otherwise end as a clean run.
    const bool none_kept =
        std::all_of(plan.tests.begin(), plan.tests.end(), [](const std::vector<std::string> &t) { return t.empty(); });
    if (!o.child && !o.filter.empty() && none_kept) {
        std::cerr << "orvorun validate: --filter " << printable(o.filter, 80) << " matches no test at strictness "
                  << o.strictness << "; the families of tests: " << families_text(chosen, battery_options)
                  << " (--list shows every test)\n";
        return EXIT_USAGE;
    }
    // The bodies made for the plan have just been freed. Children that are forked from this
    // process, where no spawner runs, have fewer pages to copy after this.
    release_free_memory();
    plan.choices = choices;

    if (o.list) {
        for (size_t i = 0; i < chosen.size(); ++i) {
            const sim::ClassInfo &c = chosen[i];
            std::cout << module_text(c.name) << " (registered by " << printable(c.module) << ")\n  methods:";
            for (const sim::MethodInfo &m : c.methods)
                std::cout << " " << module_text(m.selector) << " (" << kind_text(m.kind) << ")";
            if (c.methods.empty())
                std::cout << " none";
            std::cout << "\n  attributes:";
            for (const sim::AttributeInfo &a : c.attributes)
                std::cout << " " << module_text(a.name) << " ("
                          << (a.type.empty() ? std::string("no type") : module_text(a.type)) << ")";
            if (c.attributes.empty())
                std::cout << " none";
            std::cout << "\n  tests at strictness " << o.strictness << ": " << tests[i].size();
            if (o.strictness >= 3)
                std::cout << ", each again with each of its allocations failing";
            if (!plan.choices.empty())
                std::cout << (o.strictness >= 5 ? ", each" : ", those of the patch's life") << " under "
                          << plan.choices.size() << " other host choices";
            std::cout << "\n";
            for (const std::string &t : plan.tests[i])
                std::cout << "    " << test_text(t) << "\n";
        }
        return EXIT_CLEAN;
    }

    // A test's unit under the choices in force comes first, then one for each other choice. With
    // 10 tests, 4 of them of the patch's life, and 2 choices there are 10 + 4 * 2 = 18 units at
    // strictness 3, and 30 at strictness 5. The order must come out the same in a child started
    // again, whose unit number is an index into this list.
    std::vector<Unit> units;
    for (size_t c = 0; c < tests.size(); ++c) {
        for (size_t t = 0; t < tests[c].size(); ++t) {
            const uint64_t key = name_key(plan.tests[c][t]);
            units.push_back(Unit{c, t, -1, key});
            if (o.strictness < 5 && !tests[c][t].life)
                continue;
            for (size_t k = 0; k < plan.choices.size(); ++k)
                units.push_back(Unit{c, t, static_cast<int>(k), key});
        }
    }

    auto run_one = [&](size_t u, uint64_t v, TraceBuffer &trace) { return run_at(units[u], v, trace); };
    if (o.child)
        return o.child->unit < units.size() ? run_child(*o.child, o.child_shared, run_one) : EXIT_USAGE;

    std::vector<Run> runs;
    // What the modules' ext_main left is a test of its own, "load".
    for (size_t c = 0; c < chosen_load.size(); ++c) {
        // Added after the units are made, so it is reported but not run. It goes at the end of the
        // class's names, which leaves the indexes in the existing units valid; from here
        // plan.tests[c] may be one longer than tests[c].
        if (!chosen_load[c].empty()) {
            plan.tests[c].push_back("load");
            runs.push_back(Run{c, plan.tests[c].size() - 1, -1, 0, chosen_load[c], {}, {}});
        }
    }

    RunOptions ro;
    ro.child_command.assign(argv, argv + argc);
    if (!o.seed) {
        // A child started again (Windows) makes the same plan.
        ro.child_command.push_back("--seed");
        // Without it the child would draw a seed of its own, its sequences would have other names,
        // and the name check in run_at would stop it.
        ro.child_command.push_back(std::to_string(seed));
    }
    ro.jobs = jobs;
    ro.time_limit_seconds = o.time_limit;
    ro.in_process = o.in_process;
    ro.allocation_variants = o.strictness >= 3;
    ro.keep_logs = log_file.is_open();
    Progress progress(units.size());
    // Turns a unit's number into the address that a spawner's child can use. The spawners are
    // passed as plain pointers and still belong to the vector above, which must not be cleared
    // before run_units returns.
    Spawned spawned{{}, [&units](size_t u) { return units[u]; }};
    for (const std::unique_ptr<Spawner> &s : spawners)
        spawned.spawners.push_back(s.get());
    run_units(
        units.size(), ro, run_one,
        [&](VariantReport &&r) {
            const Unit &unit = units[r.unit];
            // Variant 0 is the unit's run with no allocation failing, so counting it alone counts
            // each unit once however many variants follow.
            if (r.variant == 0)
                progress.unit_begun();
            // The findings must be looked at before the next statement moves them into runs.
            progress.run_done(std::any_of(r.findings.begin(), r.findings.end(),
                                          [](const Finding &f) { return is_finding(f.kind); }));
            runs.push_back(Run{unit.cls, unit.test, unit.choice, r.variant, std::move(r.findings), std::move(r.trace),
                               std::move(r.output)});
        },
        &spawned);
    progress.end();
    // Each destructor closes the spawner's socket and waits for it to end. The pointers in spawned
    // are stale from here on. The shrinking below takes no spawner.
    spawners.clear();
    // Must come before the report: it adds the scenario's path, or why there is none, to the
    // findings' details, and write_report then takes runs over.
    const bool sequences = reproduce_sequences(chosen, plan, have_forwarder, ro, o.sequence_dir, runs);
    const size_t found = write_report(std::cout, ro.keep_logs ? &log_file : nullptr, plan, std::move(runs), o.only_failed);
    if (sequences)
        std::cout << "\nrandom sequences from seed " << seed << " (--seed " << seed << " runs them again)\n";
    std::cout.flush();
    // Information alone leaves the exit code at 0, provided write_report counts as this program
    // does, by is_finding.
    return found ? EXIT_FINDINGS : EXIT_CLEAN;
}

}  // namespace validate
