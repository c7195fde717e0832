// The random sequences: the same seed makes the same steps, every step is a
// statement that the runner reads, and the steps reach every kind of edit and
// the edges of every kind of value. Over modules that each have one fault
// that only a particular order of edits shows, a sequence finds it where the
// battery does not, shrinking leaves a few steps, and the runner, given the
// written scenario, finds the same. The project's own module gives nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "battery.h"
#include "child.h"
#include "findings.h"
#include "orvosim/world.h"
#include "scenario.h"
#include "sequence.h"
#include "values.h"

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char **environ;
#endif

namespace {

using validate::Finding;
using validate::Kind;

sim::ClassInfo load_class(const std::string &module, const std::string &name)
{
    sim::set_misuse_handler([](const std::string &) {});
    std::string why;
    EXPECT_TRUE(sim::load_module(module, &why)) << module << ": " << why;
    sim::reset();
    for (sim::ClassInfo &c : sim::module_classes(module)) {
        if (c.name == name)
            return c;
    }
    ADD_FAILURE() << module << " registers no class " << name;
    return {};
}

sim::ClassInfo held_class()
{
    return load_class(SEQUENCE_HELD, "fseqheld");
}

// Every word of the statements, as the runner reads them.
std::vector<runner::Statement> read(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &l : lines)
        text += l + "\n";
    runner::ParseResult r = runner::parse(text, "sequence.scn");
    std::string errors;
    for (const runner::Error &e : r.errors)
        errors += e.text() + "\n";
    EXPECT_TRUE(r.ok()) << errors;
    return r.scenario.statements;
}

// ---------------------------------------------------------------- steps --

TEST(SequenceSteps, TheNumbersAreSplitmix64)
{
    // The published first outputs of splitmix64 from the seed 1234567: the
    // same on every platform, whatever its standard library.
    const uint64_t reference[] = {6457827717110365317ull, 3203168211198807973ull, 9817491932198370423ull,
                                  4593380528125082431ull, 16408922859458223821ull};
    uint64_t state = 1234567;
    for (uint64_t want : reference)
        EXPECT_EQ(validate::next_random(state), want);
}

TEST(SequenceSteps, TheSameSeedMakesTheSameSteps)
{
    const sim::ClassInfo cls = held_class();
    const std::vector<std::string> a = validate::sequence_statements(cls, 7, false);
    EXPECT_EQ(a, validate::sequence_statements(cls, 7, false));
    EXPECT_NE(a, validate::sequence_statements(cls, 8, false));
    EXPECT_NE(a, validate::sequence_statements(cls, 7, true));
    // The patch, its 300 steps (and the "in" statements that place boxes),
    // the end; every line a statement of the runner's.
    EXPECT_GE(read(a).size(), 300u);

    const std::vector<validate::Test> tests = validate::sequence_tests(cls, {7, 3, false, 300});
    ASSERT_EQ(tests.size(), 3u);
    for (size_t i = 0; i < tests.size(); ++i) {
        uint64_t seed = 0;
        ASSERT_TRUE(validate::sequence_seed(tests[i].name, &seed)) << tests[i].name;
        EXPECT_EQ(seed, 7 + i);
        EXPECT_EQ(tests[i].name, "sequence/" + std::to_string(seed));
    }
    uint64_t seed = 0;
    for (const char *name : {"sequence/", "sequence/x1", "sequence/99999999999999999999", "message/int/int"})
        EXPECT_FALSE(validate::sequence_seed(name, &seed)) << name;
}

// Over a few seeds, the steps take every kind of statement that an edit, a
// message, the queue, an attribute or a notification needs, and every edge
// of values.h turns up as an atom.
TEST(SequenceSteps, TheStepsReachEveryEditAndEveryEdge)
{
    const sim::ClassInfo cls = load_class(SEQUENCE_FORWARD, "veskforward");
    std::set<std::string> keywords, sources;
    std::set<std::string> selectors;
    std::vector<runner::AtomSpec> atoms;
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        for (const runner::Statement &s : read(validate::sequence_statements(cls, seed, true))) {
            keywords.insert(std::string(runner::kind_of(s.action).keyword));
            sources.insert(s.source);
            if (const auto *send = std::get_if<runner::Send>(&s.action)) {
                selectors.insert(send->selector);
                atoms.insert(atoms.end(), send->atoms.begin(), send->atoms.end());
            }
        }
    }
    for (const char *k : {"patcher", "box", "subpatcher", "in", "send", "attr", "rename", "delete", "notify",
                          "service", "dblclick", "assist"})
        EXPECT_TRUE(keywords.count(k)) << "no " << k << " statement";
    for (const char *s : {"service", "service all", "delete vtarget", "delete vsubbox", "delete vobj",
                          "rename vtarget vgone", "rename vobj vtarget", "rename vobj \"\"", "attr vobj send",
                          "notify vtarget free", "box vfwd veskforward vobj @name vfwd",
                          "box vtarget recorder @name vtarget"})
        EXPECT_TRUE(sources.count(s)) << "no statement " << s;
    for (const sim::MethodInfo &m : cls.methods) {
        if (m.kind != KIND_PRIVATE) {
            EXPECT_TRUE(selectors.count(m.selector)) << "never sent " << m.selector;
        }
    }
    auto has = [&](auto match) { return std::any_of(atoms.begin(), atoms.end(), match); };
    for (const validate::IntEdge &e : validate::int_edges) {
        EXPECT_TRUE(has([&](const runner::AtomSpec &a) { return a.kind == runner::AtomKind::Int && a.i == e.value; }))
            << "no int " << e.name;
    }
    for (const validate::FloatEdge &e : validate::float_edges) {
        EXPECT_TRUE(has([&](const runner::AtomSpec &a) {
            return a.kind == runner::AtomKind::Float &&
                   (std::isnan(e.value) ? std::isnan(a.f) : a.f == e.value && std::signbit(a.f) == std::signbit(e.value));
        })) << "no float " << e.name;
    }
    for (const validate::SymbolEdgeInfo &e : validate::symbol_edges) {
        EXPECT_TRUE(has([&](const runner::AtomSpec &a) {
            return a.kind == runner::AtomKind::Symbol && a.text == validate::symbol_text(e.edge);
        })) << "no symbol " << e.name;
    }
    EXPECT_TRUE(has([](const runner::AtomSpec &a) { return a.kind == runner::AtomKind::Object; }));
    EXPECT_TRUE(has([](const runner::AtomSpec &a) { return a.kind == runner::AtomKind::Typed; }));
}

// The floats that no number word reads as have words of their own, which
// the runner reads and writes; "inf" and "nan" stay symbols.
TEST(SequenceSteps, InfinitiesAndNanHaveWordsOfTheirOwn)
{
    const double values[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    for (double v : values) {
        const std::string word = runner::format_float(v);
        runner::AtomSpec a;
        std::string why;
        ASSERT_TRUE(runner::parse_atom(word, false, &a, &why)) << word << ": " << why;
        EXPECT_EQ(a.kind, runner::AtomKind::Float) << word;
        EXPECT_TRUE(std::isnan(v) ? std::isnan(a.f) : a.f == v) << word;
        ASSERT_TRUE(runner::parse_atom(word, true, &a, &why));
        EXPECT_EQ(a.kind, runner::AtomKind::Symbol) << "quoted, " << word << " is a symbol";
    }
    for (const char *word : {"inf", "-inf", "nan"}) {
        runner::AtomSpec a;
        std::string why;
        ASSERT_TRUE(runner::parse_atom(word, false, &a, &why));
        EXPECT_EQ(a.kind, runner::AtomKind::Symbol) << word;
    }
    runner::AtomSpec a;
    std::string why;
    EXPECT_FALSE(runner::parse_atom("<Inf>", false, &a, &why));
}

#if !defined(_WIN32)

// ----------------------------------------------------------------- runs --

constexpr int kJobs = 4;
constexpr int kTimeLimit = 120;  // only a hang would reach it

struct Found {
    std::string test;
    Finding finding;
};

// Runs the tests each in a child, as the validator does; what they found.
std::vector<Found> run(const std::vector<validate::Test> &tests)
{
    validate::RunOptions o;
    o.jobs = kJobs;
    o.time_limit_seconds = kTimeLimit;
    std::vector<Found> found;
    validate::run_units(
        tests.size(), o,
        [&](size_t unit, uint64_t, validate::TraceBuffer &trace) {
            return validate::run_test(tests[unit], {}, [&trace](const std::string &l) { trace.add(l); });
        },
        [&](validate::VariantReport &&r) {
            for (Finding &f : r.findings)
                found.push_back(Found{tests[r.unit].name, std::move(f)});
        });
    return found;
}

std::string listed(const std::vector<Found> &found)
{
    std::string s;
    for (const Found &f : found)
        s += f.test + ": " + validate::kind_name(f.finding.kind) + ": " + f.finding.detail + "\n";
    return s;
}

struct Replay {
    int exit_code = -1;  // when it exited
    int signal = 0;      // when a signal ended it
    std::string output;  // stdout and stderr
};

Replay replay(const std::string &module, const std::string &scenario)
{
    const std::string out_path = scenario + ".out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string exe = SEQUENCE_ORVORUN, flag = "--module", mod = module, file = scenario;
    char *argv[] = {exe.data(), flag.data(), mod.data(), file.data(), nullptr};
    pid_t pid = 0;
    Replay r;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << exe;
        return r;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status))
        r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    std::ifstream in(out_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    r.output = text.str();
    return r;
}

// The findings that the runner's transcript reports: its misuse lines and
// the problems at its end.
std::vector<Finding> reported(const std::string &output)
{
    std::vector<Finding> out;
    std::istringstream in(output);
    std::string line;
    for (const std::string prefix : {"  misuse: ", "  problem: "}) {
        in.clear();
        in.seekg(0);
        while (std::getline(in, line)) {
            if (line.rfind(prefix, 0) == 0) {
                const std::string text = line.substr(prefix.size());
                out.push_back(validate::classify(prefix == "  misuse: " ? "misuse: " + text : text));
            }
        }
    }
    return out;
}

struct Fault {
    const char *name;
    const char *module;
    const char *cls;
    Kind kind;
};

const Fault faults[] = {
    {"held", SEQUENCE_HELD, "fseqheld", Kind::Leak},
    {"task", SEQUENCE_TASK, "fseqtask", Kind::Crash},
};

void found_only_by_sequences_shrunk_and_replayed(const Fault &f)
{
    // With the forwarder, as the validator runs it.
    load_class(SEQUENCE_FORWARD, "veskforward");
    const sim::ClassInfo cls = load_class(f.module, f.cls);

    // The battery passes it: the fault needs an order of edits that none of
    // its tests makes.
    const std::vector<Found> battery = run(validate::battery(cls, validate::BatteryOptions{1, true}));
    EXPECT_TRUE(battery.empty()) << listed(battery);

    // A few sequences find it; the first of them is shrunk.
    const std::vector<validate::Test> tests = validate::sequence_tests(cls, {1, 16, true, 300});
    const std::vector<Found> found = run(tests);
    ASSERT_FALSE(found.empty()) << "no sequence of seeds 1 to 16 found it";
    for (const Found &x : found)
        EXPECT_EQ(x.finding.kind, f.kind) << listed(found);
    const Found first = *std::min_element(found.begin(), found.end(), [](const Found &a, const Found &b) {
        uint64_t sa = 0, sb = 0;
        validate::sequence_seed(a.test, &sa);
        validate::sequence_seed(b.test, &sb);
        return sa < sb;
    });

    validate::ReproduceOptions o;
    o.directory = std::string(SEQUENCE_OUT) + "/" + f.name;
    o.module = f.module;
    o.forwarder = true;
    o.jobs = kJobs;
    o.time_limit_seconds = kTimeLimit;
    std::filesystem::remove_all(o.directory);
    const validate::Reproduction r = validate::reproduce(cls, first.test, {}, first.finding, o);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_TRUE(r.shrunk);
    EXPECT_EQ(r.original, 300u);
    EXPECT_GT(r.steps, 0u);
    EXPECT_LT(r.steps, 15u);
    EXPECT_LE(r.runs, o.max_runs);
    EXPECT_EQ(r.found.kind, f.kind);
    uint64_t seed = 0;
    validate::sequence_seed(first.test, &seed);
    EXPECT_EQ(std::filesystem::path(r.path).filename().string(),
              std::string(f.cls) + "-sequence-" + std::to_string(seed) + ".scn");
    std::ifstream in(r.path);
    std::string head;
    std::getline(in, head);
    EXPECT_EQ(head.rfind("# " + std::string(f.cls) + ": " + first.test + ": " + validate::kind_name(f.kind), 0), 0u)
        << head;

    // A folder that cannot be made (under that file): the reason, no file.
    validate::ReproduceOptions under_a_file = o;
    under_a_file.directory = r.path + "/folder";
    under_a_file.max_runs = 1;
    const validate::Reproduction refused = validate::reproduce(cls, first.test, {}, first.finding, under_a_file);
    EXPECT_EQ(refused.error.rfind("cannot make the folder " + under_a_file.directory + ": ", 0), 0u) << refused.error;
    EXPECT_GT(refused.error.size(), ("cannot make the folder " + under_a_file.directory + ": ").size());

    // The runner, given the scenario, finds the same: a crash as its own
    // death (a signal, or a sanitizer's report), anything else as a line of
    // its transcript and exit code 1.
    const Replay rep = replay(f.module, r.path);
    if (f.kind == Kind::Crash) {
        EXPECT_TRUE(rep.signal != 0 || rep.output.find("SUMMARY: ") != std::string::npos)
            << "exit " << rep.exit_code << "\n" << rep.output;
    } else {
        // What the written steps found, word for word; like what the whole
        // sequence found.
        EXPECT_EQ(rep.exit_code, 1) << rep.output;
        const std::vector<Finding> said = reported(rep.output);
        EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const Finding &x) {
            return x.kind == r.found.kind && x.detail == r.found.detail;
        })) << "wanted: " << r.found.detail << "\n" << rep.output;
        EXPECT_EQ(validate::shape(r.found), validate::shape(first.finding));
    }
}

const Fault &fault(std::string_view name)
{
    return *std::find_if(std::begin(faults), std::end(faults), [&](const Fault &f) { return f.name == name; });
}

TEST(SequenceFaults, HeldAfterRename)
{
    found_only_by_sequences_shrunk_and_replayed(fault("held"));
}

TEST(SequenceFaults, TaskAfterLoss)
{
    found_only_by_sequences_shrunk_and_replayed(fault("task"));
}

TEST(SequenceClean, TheProjectsModuleGivesNoFinding)
{
    const sim::ClassInfo cls = load_class(SEQUENCE_FORWARD, "veskforward");
    const std::vector<Found> found = run(validate::sequence_tests(cls, {1, 6, true, 300}));
    EXPECT_TRUE(found.empty()) << listed(found);
}

#endif

}  // namespace
