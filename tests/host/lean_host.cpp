// The benchmarks' lean host (orvoapi_lean) takes out checks and traces,
// never a delivery: the same messages reach the same inlets with the same
// atoms and contexts as under the strict host, the second time a selector
// comes to a class as the first, through an inlet and straight after one.
//
// Built twice: against the strict host as a program that prints what it
// saw (lean_host_print), and against the lean one as the test, which runs
// the printer and compares what the two hosts saw, side by side.
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "orvosim/world.h"

#if defined(LEAN_HOST_PRINTER)
#include <gmock/gmock.h>
#endif

namespace {

using sim::atom;

struct Probe {
    ObjectHeader header;
};

Class *probe_class = nullptr;
std::vector<int64_t> probe_ints;

void *probe_new(Symbol *, int32_t, Atom *)
{
    return object_alloc(probe_class);
}

void probe_int(Probe *, int64_t n)
{
    probe_ints.push_back(n);
}

// A line of what a run saw: a text, then a number.
std::string line(const char *text, int64_t n)
{
    return std::string(text).append(std::to_string(n));
}

// What one run saw: every delivery, what an integer method took, the
// atoms set, the misuse of a null atom and what the reset found.
std::vector<std::string> observe()
{
    if (!probe_class) {
        probe_class = class_new("leanprobe", HOST_METHOD(probe_new), nullptr, sizeof(Probe), nullptr, KIND_MESSAGE,
                                KIND_NONE);
        class_addmethod(probe_class, HOST_METHOD(probe_int), "int", KIND_LONG, KIND_NONE);
        class_register(gensym("box"), probe_class);
    }
    std::vector<std::string> seen;
    Box *rec = sim::new_box(sim::new_patcher(), "recorder", {atom(3)}, "rec");
    void *x = sim::object_of(rec);
    for (int round = 0; round < 2; ++round) {
        sim::send(x, "int", {atom(7)});
        sim::send(x, "int", {atom(2.5)});
        sim::send(x, "float", {atom(2.5)});
        sim::send(x, "float", {atom(int64_t{4})});
        sim::send(x, "bang");
        sim::send(x, "list", {atom(1), atom(2), atom(3)});
        sim::send(sim::inlet(x, 2), "int", {atom(9)});
        sim::send(x, "int", {atom(8)});
        sim::begin_context(EVENTCONTEXT_FORWARDED);
        sim::send(x, "set", {atom(5)});
        sim::send(sim::inlet(x, 1), "set", {atom(6)});
        sim::end_context();
    }
    for (const sim::Delivery &d : sim::deliveries())
        seen.push_back(d.text());
    // An integer method takes an integer as it is and a float made one.
    probe_ints.clear();
    Box *probe = sim::new_box(sim::new_patcher(), "leanprobe");
    for (const Atom &n : {atom(7), atom(7), atom(2.9), atom(-1e300), atom(8)})
        sim::send(probe, "int", {n});
    for (const int64_t n : probe_ints)
        seen.push_back(line("int method took ", n));
    Atom a{};
    const HostErr set_long = atom_setlong(&a, 11);
    seen.push_back(line("atom_setlong ", set_long).append(": ").append(sim::to_string(a)));
    const HostErr set_float = atom_setfloat(&a, 1.5);
    seen.push_back(line("atom_setfloat ", set_float).append(": ").append(sim::to_string(a)));
    sim::take_misuses();
    seen.push_back(line("atom_setlong(null) ", atom_setlong(nullptr, 1)));
    for (const std::string &m : sim::take_misuses())
        seen.push_back(m);
    for (const std::string &p : sim::reset())
        seen.push_back(std::string("reset: ").append(p));
    return seen;
}

}  // namespace

#if defined(LEAN_HOST_PRINTER)

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// What the strict host's printer saw, one line each.
std::vector<std::string> strict_run()
{
    std::vector<std::string> lines;
    FILE *out = popen(LEAN_HOST_PRINTER, "r");
    if (!out)
        return lines;
    std::string line;
    for (int ch; (ch = std::fgetc(out)) != EOF;) {
        if (ch == '\n')
            lines.push_back(std::exchange(line, {}));
        else
            line += static_cast<char>(ch);
    }
    EXPECT_EQ(pclose(out), 0) << LEAN_HOST_PRINTER;
    return lines;
}

TEST(LeanHost, DeliversWhatTheStrictOneDoes)
{
    sim::set_misuse_handler([](const std::string &) {});
    const std::vector<std::string> strict = strict_run();
    const std::vector<std::string> lean = observe();
    EXPECT_EQ(lean, strict);
    // 20 deliveries, five integers taken, the atoms set and the null one told.
    ASSERT_EQ(strict.size(), 20u + 5u + 4u);
    EXPECT_EQ(strict[0], "rec in 0: int 7");
    const std::vector<std::string> took(strict.begin() + 20, strict.begin() + 25);
    EXPECT_THAT(took, ElementsAre("int method took 7", "int method took 7", "int method took 2",
                                  line("int method took ", std::numeric_limits<int64_t>::min()),
                                  "int method took 8"));
    EXPECT_THAT(strict, Contains("atom_setlong 0: 11"));
    EXPECT_THAT(strict, Contains("atom_setfloat 0: 1.5"));
    EXPECT_THAT(strict, Contains("atom_setlong(null) -1"));
    EXPECT_THAT(strict, Contains(::testing::HasSubstr("atom_setlong: null atom")));
}

}  // namespace

#else

int main()
{
    sim::set_misuse_handler([](const std::string &) {});
    for (const std::string &line : observe())
        std::printf("%s\n", line.c_str());
    return 0;
}

#endif
