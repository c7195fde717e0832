// The module entry, seen from a process of its own: the host loads the
// module and calls ext_main once.
#include <string>
#include <vector>

#include "orvosim/testing.h"
#include "orvosim/world.h"

namespace {

class EntryTest : public sim::testing::HostTest {};

// The name of each host operation that the module called, in order (the
// loader's own report of the entry call, if any, left out).
std::vector<std::string> operations(const std::vector<std::string> &trace)
{
    std::vector<std::string> out;
    for (const std::string &line : trace) {
        std::string op = line.substr(0, line.find('('));
        if (op.rfind("ext_main", 0) != 0) {
            out.push_back(op);
        }
    }
    return out;
}

TEST_F(EntryTest, TheEntryDefinesAndRegistersTheClassOnce)
{
    ASSERT_EQ(sim::module_entry_calls(VESKFORWARD_MODULE), 0);
    std::vector<std::string> trace;
    sim::set_tracer([&](const std::string &line) { trace.push_back(line); });
    load(VESKFORWARD_MODULE);
    sim::set_tracer(nullptr);
    load(VESKFORWARD_MODULE);
    EXPECT_EQ(sim::module_entry_calls(VESKFORWARD_MODULE), 1);

    Class *c = class_getifloaded(gensym("box"), gensym("veskforward"));
    ASSERT_NE(c, nullptr);

    // The order in which the entry speaks to the host. "this" and "in0" are
    // interned by the entry itself, before the class is registered.
    const std::vector<std::string> ops = operations(trace);
    const std::vector<std::string> expected = {
        "common_symbols_gettable", "class_new", "class_obexoffset_set",
        "class_addmethod", "class_addmethod", "class_addmethod", "class_addmethod",
        "class_addmethod", "class_addmethod", "class_addmethod", "class_addmethod",
        "class_addmethod", "attr_offset_new", "class_addattr", "gensym", "gensym",
        "gensym", "class_register"};
    EXPECT_EQ(ops, expected);

    // The methods in their order of registration, with their kinds.
    std::vector<std::string> methods;
    for (const std::string &line : trace) {
        if (line.rfind("class_addmethod", 0) == 0) {
            methods.push_back(line);
        }
    }
    ASSERT_EQ(methods.size(), 9u);
    const char *const names[] = {"\"bang\", kind 0",    "\"int\", kind 1",     "\"float\", kind 2",
                                 "\"list\", kind 8",    "\"anything\", kind 8", "\"assist\", kind 9",
                                 "\"dumpout\", kind 9", "\"notify\", kind 9",   "\"dblclick\", kind 9"};
    for (size_t i = 0; i < methods.size(); ++i) {
        EXPECT_NE(methods[i].find(names[i]), std::string::npos) << methods[i];
    }
    // The class with the whole creation message, its send attribute a
    // symbol, and the class in the "box" namespace.
    for (const std::string &line : trace) {
        if (line.rfind("class_new(", 0) == 0) {
            EXPECT_EQ(line.rfind("class_new(\"veskforward\", ", 0), 0u) << line;
            EXPECT_NE(line.find(", kind 8)"), std::string::npos) << line;
        }
        if (line.rfind("attr_offset_new(", 0) == 0) {
            EXPECT_EQ(line.rfind("attr_offset_new(\"send\", symbol)", 0), 0u) << line;
        }
        if (line.rfind("class_register(", 0) == 0) {
            EXPECT_EQ(line.rfind("class_register(box, veskforward)", 0), 0u) << line;
        }
    }
    size_t this_at = std::string::npos;
    size_t in0_at = std::string::npos;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].rfind("gensym(\"this\")", 0) == 0) {
            this_at = i;
        }
        if (trace[i].rfind("gensym(\"in0\")", 0) == 0) {
            in0_at = i;
        }
    }
    EXPECT_NE(this_at, std::string::npos);
    EXPECT_NE(in0_at, std::string::npos);
    EXPECT_LT(this_at, in0_at);

    // The class makes working objects.
    Patcher *p = sim::new_patcher("main");
    sim::new_box(p, "recorder", {}, "rec");
    Box *fwd = sim::new_box(p, "veskforward", {sim::atom("rec")});
    ASSERT_NE(fwd, nullptr);
    sim::send(fwd, "bang");
    EXPECT_EQ(sim::deliveries().size(), 1u);
}

}  // namespace
