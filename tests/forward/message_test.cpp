// Message forwarding: which receiver gets which message for the three kinds
// of target, the rewrite of inlet-addressed messages, the list made for a
// patcher's leftmost inlet, and the event context around every send.
#include <climits>
#include <cstdint>

#include "fixture.h"

namespace forward_test {
namespace {

using sim::atom;

// A plain object "obj" with four inlets, a subpatcher "sub" with two, and a
// forwarding object for each kind of target.
class MessageTest : public ForwardTest {
protected:
    void SetUp() override
    {
        ForwardTest::SetUp();
        recorder("obj", 4);
        subpatcher("sub", 2);
        to_obj = forwarder_to("obj");
        to_sub = forwarder_to("sub");
        to_this = forwarder_to("this");
    }

    Box *forwarder_for(std::string_view kind) const
    {
        return kind == "obj" ? to_obj : kind == "sub" ? to_sub : to_this;
    }

    // What happened since the last clear: "receiver inlet: message" for each
    // delivery (all of which must be forwarded), then "error: text" for
    // each console line.
    static std::vector<std::string> outcome()
    {
        std::vector<std::string> out;
        for (const sim::Delivery &d : sim::deliveries()) {
            EXPECT_TRUE(d.forwarded()) << d.text();
            out.push_back(d.receiver + " " + std::to_string(d.inlet) + ": " +
                          sim::message_text(gensym(d.selector.c_str()),
                                            static_cast<int32_t>(d.atoms.size()), d.atoms.data()));
        }
        for (const std::string &text : sim::testing::console_texts()) {
            out.push_back("error: " + text);
        }
        return out;
    }

    using AnythingFn = void (*)(void *, Symbol *, int32_t, Atom *);
    static AnythingFn anything_of(Box *fwd)
    {
        return reinterpret_cast<AnythingFn>(zgetfn(sim::object_of(fwd), gensym("anything")));
    }

    Box *to_obj = nullptr;
    Box *to_sub = nullptr;
    Box *to_this = nullptr;
};

struct OutcomeCase {
    const char *target;  // "obj", "sub" or "this"
    const char *selector;
    sim::Atoms atoms;
    const char *result;  // "" for nothing at all
};

const char *const kThisError = "error: \"this\" has no inlets, must use 'inx'";
const char *const kBadInlet = "error: bad inlet specified";

TEST_F(MessageTest, OutcomesByKindOfTarget)
{
    const Atom odd = sim::atom_typed(9);
    const OutcomeCase cases[] = {
        // A box holding a plain object.
        {"obj", "in3", {atom(int64_t{7})}, "obj 3: int 7"},
        {"obj", "in0", {atom(int64_t{7})}, "obj 0: int 7"},
        {"obj", "in3", {}, ""},
        {"obj", "in4", {atom(int64_t{1})}, kBadInlet},
        {"obj", "in9", {atom(int64_t{1})}, kBadInlet},
        {"obj", "inx", {atom(int64_t{5})}, "obj 0: inx 5"},
        {"obj", "inx", {}, "obj 0: inx"},
        {"obj", "int", {atom(int64_t{1} << 40)}, "obj 0: int 1099511627776"},
        {"obj", "ina", {atom(int64_t{1})}, "obj 0: ina 1"},
        {"obj", "in10", {atom(int64_t{1})}, "obj 0: in10 1"},
        {"obj", "in", {atom(int64_t{1})}, "obj 0: in 1"},
        {"obj", "set", {atom(int64_t{5})}, "obj 0: set 5"},
        {"obj", "bang", {}, "obj 0: bang"},
        {"obj", "float", {atom(2.5)}, "obj 0: float 2.5"},
        {"obj", "list", {atom(int64_t{1}), atom(int64_t{2})}, "obj 0: list 1 2"},
        // A box holding a patcher: inlet d of the patcher, or its leftmost.
        {"sub", "in0", {atom(int64_t{7})}, "sub 0: int 7"},
        {"sub", "in1", {atom(int64_t{7})}, "sub 1: int 7"},
        {"sub", "in2", {atom(int64_t{7})}, kBadInlet},
        {"sub", "in5", {}, ""},
        {"sub", "inx", {atom("set"), atom(int64_t{5})}, "sub -1: set 5"},
        {"sub", "inx", {atom(int64_t{5})}, "sub -1: int 5"},
        {"sub", "inx", {}, ""},
        {"sub", "set", {atom(int64_t{5})}, "sub 0: set 5"},
        {"sub", "bang", {}, "sub 0: bang"},
        {"sub", "int", {atom(int64_t{5})}, "sub 0: int 5"},
        {"sub", "float", {atom(2.5)}, "sub 0: float 2.5"},
        {"sub", "list", {atom(int64_t{1}), atom(2.5)}, "sub 0: list 1 2.5"},
        {"sub", "ina", {atom(int64_t{1})}, "sub 0: ina 1"},
        {"sub", "in10", {atom(int64_t{1})}, "sub 0: in10 1"},
        {"sub", "foo", {odd}, "sub 0: foo <type 9>"},
        // The own patcher through "this".
        {"this", "in0", {atom(int64_t{1})}, kThisError},
        {"this", "in0", {}, kThisError},
        {"this", "int", {atom(int64_t{5})}, kThisError},
        {"this", "ina", {atom(int64_t{5})}, kThisError},
        {"this", "float", {atom(5.5)}, "main -1: float 5.5"},
        {"this", "bang", {}, "main -1: bang"},
        {"this", "list", {atom(int64_t{1}), atom(int64_t{2})}, "main -1: list 1 2"},
        {"this", "inx", {atom("set"), atom(int64_t{5})}, "main -1: set 5"},
        {"this", "inx", {atom(int64_t{5})}, "main -1: int 5"},
        {"this", "inx", {}, ""},
        {"this", "set", {atom(int64_t{5})}, "main -1: set 5"},
        {"this", "in10", {atom(int64_t{1})}, "main -1: in10 1"},
    };
    for (const OutcomeCase &c : cases) {
        const std::string what = std::string(c.target) + " <- " +
                                 sim::message_text(gensym(c.selector),
                                                   static_cast<int32_t>(c.atoms.size()),
                                                   c.atoms.data());
        SCOPED_TRACE(what);
        clear_logs();
        sim::send(forwarder_for(c.target), c.selector, c.atoms);
        if (*c.result == '\0') {
            EXPECT_TRUE(outcome().empty()) << outcome()[0];
        } else {
            EXPECT_EQ(outcome(), std::vector<std::string>{c.result});
        }
    }
}

struct RewriteCase {
    sim::Atoms atoms;  // after the inlet selector in1
    const char *result;
};

TEST_F(MessageTest, InletAddressedMessagesTakeTheirSelectorFromTheFirstAtom)
{
    const Atom odd = sim::atom_typed(9);
    const RewriteCase cases[] = {
        {{atom(int64_t{5})}, "obj 1: int 5"},
        {{atom(2.5)}, "obj 1: float 2.5"},
        {{atom("foo")}, "obj 1: foo"},
        {{odd}, "obj 1: in1 <type 9>"},
        {{atom(int64_t{1}), atom(int64_t{2}), atom(int64_t{3})}, "obj 1: list 1 2 3"},
        {{atom(2.5), atom("x")}, "obj 1: list 2.5 x"},
        {{atom("foo"), atom(int64_t{1})}, "obj 1: foo 1"},
        {{atom("foo"), atom("bar"), atom(2.5)}, "obj 1: foo bar 2.5"},
        {{odd, atom(int64_t{1})}, "obj 1: in1 <type 9> 1"},
        {{atom("in1"), atom(int64_t{1})}, "obj 1: in1 1"},
    };
    for (const RewriteCase &c : cases) {
        clear_logs();
        sim::send(to_obj, "in1", c.atoms);
        EXPECT_EQ(outcome(), std::vector<std::string>{c.result});
    }
}

// The way a message takes is decided when the target changes, not with each
// message: one forwarding object led through every kind of target, and out
// of each, takes the way of the target it has now.
TEST_F(MessageTest, EachChangeOfTargetChangesTheWayOfTheNextMessages)
{
    struct Step {
        const char *send;  // the new target name; "" clears it, nullptr leaves it
        const char *selector;
        sim::Atoms atoms;
        const char *result;
    };
    const Step steps[] = {
        {nullptr, "in1", {atom(int64_t{7})}, "obj 1: int 7"},
        {nullptr, "int", {atom(int64_t{3})}, "obj 0: int 3"},
        {"sub", "in1", {atom(int64_t{7})}, "sub 1: int 7"},
        {nullptr, "int", {atom(int64_t{3})}, "sub 0: int 3"},
        {nullptr, "inx", {atom(int64_t{3})}, "sub -1: int 3"},
        {"this", "int", {atom(int64_t{3})}, kThisError},
        {nullptr, "float", {atom(1.5)}, "main -1: float 1.5"},
        {nullptr, "inx", {atom("set"), atom(int64_t{2})}, "main -1: set 2"},
        {"", "float", {atom(1.5)}, ""},
        {nullptr, "inx", {atom(int64_t{3})}, ""},
        {"obj", "float", {atom(1.5)}, "obj 0: float 1.5"},
        {"", "in1", {atom(int64_t{7})}, ""},
        {"sub", "set", {atom(int64_t{5})}, "sub 0: set 5"},
        {"this", "set", {atom(int64_t{5})}, "main -1: set 5"},
        {"obj", "inx", {atom(int64_t{5})}, "obj 0: inx 5"},
    };
    Box *fwd = forwarder_to("obj");
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.send == nullptr ? "(same)"
                                 : *step.send   ? step.send
                                                : "(cleared)") +
                     " then " + step.selector);
        if (step.send != nullptr) {
            sim::attr_set(sim::object_of(fwd), "send",
                          *step.send ? sim::Atoms{atom(step.send)} : sim::Atoms{});
        }
        clear_logs();
        sim::send(fwd, step.selector, step.atoms);
        if (*step.result == '\0') {
            EXPECT_TRUE(outcome().empty()) << outcome()[0];
        } else {
            EXPECT_EQ(outcome(), std::vector<std::string>{step.result});
        }
    }
}

TEST_F(MessageTest, EveryInletSelectorAddressesItsInlet)
{
    recorder("ten", 10);
    Box *fwd = forwarder_to("ten");
    for (int d = 0; d <= 9; ++d) {
        clear_logs();
        const std::string selector = "in" + std::to_string(d);
        sim::send(fwd, selector, {atom(int64_t{d})});
        EXPECT_EQ(outcome(), std::vector<std::string>{"ten " + std::to_string(d) + ": int " +
                                                      std::to_string(d)});
    }
}

TEST_F(MessageTest, OnlyPlainMessagesToAPatcherAllocateAndTheListIsFreed)
{
    struct Case {
        const char *target;
        const char *selector;
        sim::Atoms atoms;
        uint64_t blocks;
    };
    const Case cases[] = {
        {"obj", "set", {atom(int64_t{5})}, 0},
        {"obj", "in1", {atom(int64_t{5})}, 0},
        {"this", "set", {atom(int64_t{5})}, 0},
        {"this", "inx", {atom(int64_t{5})}, 0},
        {"sub", "in1", {atom(int64_t{5})}, 0},
        {"sub", "inx", {atom(int64_t{5})}, 0},
        {"sub", "set", {atom(int64_t{5}), atom(int64_t{6})}, 1},
        {"sub", "bang", {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.selector);
        sim::send(forwarder_for(c.target), "bang");  // resolved beforehand
        clear_logs();
        const uint64_t made = sim::blocks_allocated();
        const uint64_t live = sim::live_blocks();
        sim::send(forwarder_for(c.target), c.selector, c.atoms);
        EXPECT_EQ(sim::blocks_allocated() - made, c.blocks);
        EXPECT_EQ(sim::live_blocks(), live);
        EXPECT_EQ(sim::deliveries().size(), 1u);
    }
}

TEST_F(MessageTest, APatcherWithoutInletsRefusesPlainMessagesAndFreesTheList)
{
    subpatcher("empty", 0);
    Box *fwd = forwarder_to("empty");
    const uint64_t live = sim::live_blocks();
    sim::send(fwd, "set", {atom(int64_t{5})});
    EXPECT_EQ(outcome(), std::vector<std::string>{kBadInlet});
    EXPECT_EQ(sim::live_blocks(), live);
}

TEST_F(MessageTest, NoMemoryForTheListRefusesTheMessage)
{
    sim::send(to_sub, "bang");
    clear_logs();
    const uint64_t live = sim::live_blocks();
    sim::fail_nth_allocation(1);
    sim::send(to_sub, "set", {atom(int64_t{5})});
    sim::clear_faults();
    EXPECT_EQ(outcome(), std::vector<std::string>{kBadInlet});
    EXPECT_EQ(sim::live_blocks(), live);

    // The next message goes through again.
    clear_logs();
    sim::send(to_sub, "set", {atom(int64_t{6})});
    EXPECT_EQ(outcome(), std::vector<std::string>{"sub 0: set 6"});
}

// A symbol atom that holds no symbol gives an inlet-addressed message no
// selector: such a message is dropped, like one that arrives without a
// selector. Messages that keep their own selector pass such an atom on.
TEST_F(MessageTest, AnInletMessageWhoseFirstAtomHoldsNoSymbolIsDropped)
{
    const Atom nosym = sim::atom_typed(ATOM_SYM);
    const OutcomeCase cases[] = {
        {"obj", "in1", {nosym, atom(int64_t{1})}, ""},
        {"obj", "in0", {nosym}, ""},
        {"sub", "in1", {nosym, atom(2.5)}, ""},
        {"sub", "inx", {nosym, atom(int64_t{1})}, ""},
        {"this", "inx", {nosym}, ""},
        // Their own selector stays: the atom goes along unchanged.
        {"obj", "set", {nosym, atom(int64_t{1})}, "obj 0: set <null symbol> 1"},
        {"obj", "inx", {nosym}, "obj 0: inx <null symbol>"},
        {"sub", "set", {nosym, atom(int64_t{1})}, "sub 0: set <null symbol> 1"},
        {"this", "set", {nosym}, "main -1: set <null symbol>"},
    };
    for (const OutcomeCase &c : cases) {
        SCOPED_TRACE(std::string(c.target) + " <- " + c.selector);
        sim::send(forwarder_for(c.target), "bang");  // resolved beforehand
        clear_logs();
        const uint64_t live = sim::live_blocks();
        sim::send(forwarder_for(c.target), c.selector, c.atoms);
        if (*c.result == '\0') {
            EXPECT_TRUE(outcome().empty()) << outcome()[0];
        } else {
            EXPECT_EQ(outcome(), std::vector<std::string>{c.result});
        }
        EXPECT_EQ(sim::live_blocks(), live);
    }
}

// Counts and arrays reach the module as the caller gives them: a count may
// be positive, 0 or negative, and the array present or absent. An absent
// array is never read. Where atoms are needed (a numbered inlet, the list for
// a patcher's leftmost inlet) a positive count without an array is refused as
// a bad inlet; a negative count is no atoms; a message that goes on unchanged
// goes on without atoms.
TEST_F(MessageTest, EveryCombinationOfCountAndArray)
{
    for (Box *fwd : {to_obj, to_sub, to_this}) {
        sim::send(fwd, "bang");  // resolved beforehand
    }
    Atom two[2] = {atom(int64_t{5}), atom(int64_t{6})};
    struct Case {
        const char *target;
        const char *selector;
        int32_t argc;
        bool array;
        const char *result;
    };
    const Case cases[] = {
        // Numbered inlets of a plain object with four inlets.
        {"obj", "in1", 2, true, "obj 1: list 5 6"},
        {"obj", "in1", 2, false, kBadInlet},
        {"obj", "in0", 2, false, kBadInlet},
        {"obj", "in9", 2, false, kBadInlet},
        {"obj", "in1", 0, true, ""},
        {"obj", "in1", 0, false, ""},
        {"obj", "in1", -1, true, ""},
        // Unchanged to a plain object.
        {"obj", "set", 2, true, "obj 0: set 5 6"},
        {"obj", "set", 2, false, "obj 0: set"},
        {"obj", "set", 0, true, "obj 0: set"},
        {"obj", "set", -1, true, "obj 0: set"},
        {"obj", "inx", 2, false, "obj 0: inx"},
        // A patcher with two inlets: its leftmost inlet, through a list.
        {"sub", "set", 2, true, "sub 0: set 5 6"},
        {"sub", "set", 2, false, kBadInlet},
        {"sub", "set", 0, true, "sub 0: set"},
        {"sub", "set", 0, false, "sub 0: set"},
        {"sub", "set", -3, true, "sub 0: set"},
        // Its numbered inlets.
        {"sub", "in1", 2, true, "sub 1: list 5 6"},
        {"sub", "in1", 2, false, kBadInlet},
        {"sub", "in5", 2, false, kBadInlet},
        {"sub", "in1", 0, false, ""},
        {"sub", "in1", -1, true, ""},
        // The patcher object itself.
        {"sub", "inx", 2, true, "sub -1: list 5 6"},
        {"sub", "inx", 2, false, ""},
        {"sub", "inx", 0, true, ""},
        {"sub", "inx", INT32_MIN, true, ""},
        // The own patcher.
        {"this", "set", 2, true, "main -1: set 5 6"},
        {"this", "set", 2, false, "main -1: set"},
        {"this", "inx", 2, true, "main -1: list 5 6"},
        {"this", "inx", 2, false, ""},
        {"this", "in1", 2, false, kThisError},
        {"this", "in1", 0, false, kThisError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.target) + " <- " + c.selector + ", count " +
                     std::to_string(c.argc) + (c.array ? ", an array" : ", no array"));
        Box *fwd = forwarder_for(c.target);
        clear_logs();
        const uint64_t live = sim::live_blocks();
        anything_of(fwd)(sim::object_of(fwd), gensym(c.selector), c.argc,
                         c.array ? two : nullptr);
        if (*c.result == '\0') {
            EXPECT_TRUE(outcome().empty()) << outcome()[0];
        } else {
            EXPECT_EQ(outcome(), std::vector<std::string>{c.result});
        }
        EXPECT_EQ(sim::live_blocks(), live);
    }
}

// The list for a patcher's leftmost inlet is not even asked for when it
// could not hold the message: a count that cannot grow by one, or atoms that
// are not there to copy.
TEST_F(MessageTest, AListThatCouldNotHoldTheMessageIsNeverAllocated)
{
    sim::send(to_sub, "bang");
    Atom one[1] = {atom(int64_t{5})};
    struct Case {
        int32_t argc;
        Atom *argv;
    };
    for (const Case &c : {Case{INT32_MAX, one}, Case{2, nullptr}}) {
        SCOPED_TRACE(c.argc);
        clear_logs();
        const uint64_t attempts = sim::allocation_attempts();
        anything_of(to_sub)(sim::object_of(to_sub), gensym("set"), c.argc, c.argv);
        EXPECT_EQ(sim::allocation_attempts(), attempts);
        EXPECT_EQ(outcome(), std::vector<std::string>{kBadInlet});
    }
}

TEST_F(MessageTest, WithoutATargetNameEveryMessageIsIgnoredSilently)
{
    Box *fwd = forwarder();
    const char *const selectors[] = {"bang", "set", "in0", "inx", "in10"};
    for (const char *selector : selectors) {
        sim::send(fwd, selector, {atom(int64_t{1})});
    }
    sim::send(fwd, "int", {atom(int64_t{1})});
    sim::send(fwd, "float", {atom(1.5)});
    sim::send(fwd, "list", {atom(int64_t{1}), atom(int64_t{2})});
    EXPECT_TRUE(outcome().empty());
}

TEST_F(MessageTest, TheForwardedContextIsOpenDuringTheSendOnly)
{
    sim::begin_context(8);
    sim::send(to_obj, "set", {atom(int64_t{5})});
    sim::send(to_sub, "set", {atom(int64_t{5})});
    sim::end_context();
    ASSERT_EQ(sim::deliveries().size(), 2u);
    for (const sim::Delivery &d : sim::deliveries()) {
        EXPECT_EQ(d.contexts, (std::vector<int32_t>{EVENTCONTEXT_FORWARDED, 8})) << d.text();
    }
    EXPECT_EQ(eventcontext_get(), nullptr);

    // Each context is opened by the forwarding object that sends, with no
    // flags and no data.
    for (Box *fwd : {to_obj, to_sub, to_this}) {
        std::vector<std::string> begun;
        sim::set_tracer([&](const std::string &line) {
            if (line.rfind("eventcontext_begin(", 0) == 0) {
                begun.push_back(line.substr(0, line.find(" ->")));
            }
        });
        sim::send(fwd, "float", {atom(1.5)});
        sim::set_tracer(nullptr);
        EXPECT_EQ(begun, std::vector<std::string>{"eventcontext_begin(15, 0, 0, " +
                                                  sim::label(sim::object_of(fwd)) + ")"});
    }

    // Refusals and drops open none.
    std::vector<std::string> calls;
    sim::set_tracer([&](const std::string &line) { calls.push_back(line); });
    sim::send(to_obj, "in9", {atom(int64_t{1})});
    sim::send(to_this, "in0", {atom(int64_t{1})});
    sim::send(to_sub, "inx");
    sim::set_tracer(nullptr);
    for (const std::string &call : calls) {
        EXPECT_EQ(call.find("eventcontext_begin"), std::string::npos) << call;
    }
}

// Each way through the module makes its host calls in one order, whatever
// the module does between them: the walk of the inlet chain comes before
// the context even where nothing is sent in the end, the list for a
// patcher's leftmost inlet is made before the walk and freed after the
// send, and a method's own atom is set before the context opens.
TEST_F(MessageTest, EachWayCallsTheHostInOneOrder)
{
    for (Box *fwd : {to_obj, to_sub, to_this}) {
        sim::send(fwd, "bang");  // resolved beforehand
    }
    Atom atoms[2] = {atom(int64_t{7}), atom(int64_t{8})};
    const Atom nosym[1] = {sim::atom_typed(ATOM_SYM)};
    struct Case {
        const char *target;
        const char *selector;
        int32_t argc;
        const Atom *argv;
        std::vector<std::string> calls;  // after the call into the module
    };
    const std::vector<std::string> send = {"eventcontext_begin", "object_method_typed",
                                           "eventcontext_end"};
    const auto then = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"obj", "set", 1, atoms, send},
        {"obj", "in0", 1, atoms, send},
        {"obj", "in2", 1, atoms, then({"object_get_firstinlet", "inlet_get_next"}, send)},
        {"obj", "in2", 1, nullptr, {"object_get_firstinlet", "inlet_get_next", "console"}},
        {"obj", "in1", 1, nosym, {"object_get_firstinlet"}},
        {"obj", "in9", 1, atoms,
         {"object_get_firstinlet", "inlet_get_next", "inlet_get_next", "inlet_get_next",
          "console"}},
        {"sub", "in1", 2, atoms, then({"object_get_firstinlet", "inlet_get_next"}, send)},
        {"sub", "set", 2, atoms,
         then(then({"sysmem_newptr", "atom_setsym", "sysmem_copyptr", "object_get_firstinlet"},
                   send),
              {"sysmem_freeptr"})},
        {"sub", "inx", 2, atoms, send},
        {"this", "set", 1, atoms, send},
    };
    // Each call by its name; a console line as "console".
    std::vector<std::string> calls;
    sim::set_tracer([&](const std::string &line) { calls.push_back(line.substr(0, line.find_first_of("(:"))); });
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.target) + " <- " + c.selector);
        Box *fwd = forwarder_for(c.target);
        const AnythingFn anything = anything_of(fwd);
        Symbol *selector = gensym(c.selector);
        calls.clear();
        anything(sim::object_of(fwd), selector, c.argc, const_cast<Atom *>(c.argv));
        EXPECT_EQ(calls, c.calls);
    }
    // The methods that make their own message.
    struct Own {
        const char *selector;
        sim::Atoms atoms;
        std::vector<std::string> calls;
    };
    const Own own[] = {
        {"bang", {}, send},
        {"int", {atom(int64_t{3})}, then({"atom_setlong"}, send)},
        {"float", {atom(1.5)}, then({"atom_setfloat"}, send)},
    };
    for (const Own &c : own) {
        SCOPED_TRACE(c.selector);
        calls.clear();
        sim::send(to_obj, c.selector, c.atoms);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), c.calls);
    }
    sim::set_tracer(nullptr);
}

TEST_F(MessageTest, ASendThatLeadsBackIntoTheSameObjectWorksOnItsOwnMessage)
{
    // fa forwards to fb, fb forwards back to fa; the message that comes back
    // sets fa's own target.
    recorder("rec");
    Box *fa = forwarder_to("fb", "fa");
    Box *fb = forwarder_to("fa", "fb");
    sim::send(fa, "in0", {atom("in0"), atom("send"), atom("rec")});
    EXPECT_EQ(send_name(fa), "rec");
    EXPECT_EQ(sim::attachments_of(sim::object_of(fa)),
              std::vector<const void *>{sim::find_box(patcher, "rec")});
    EXPECT_EQ(sim::attachments_of(sim::object_of(fb)), std::vector<const void *>{fa});
    EXPECT_EQ(eventcontext_get(), nullptr);

    clear_logs();
    sim::send(fa, "bang");
    EXPECT_EQ(outcome(), std::vector<std::string>{"rec 0: bang"});
}

TEST_F(MessageTest, AnEndlessLoopUnwindsWithEveryContextClosed)
{
    Box *fa = forwarder_to("fb", "fa");
    forwarder_to("fa", "fb");
    sim::send(fa, "bang");
    // The host refuses to nest deeper; each level closes what it opened.
    ASSERT_EQ(console().size(), 1u);
    EXPECT_NE(console()[0].find("stack overflow"), std::string::npos) << console()[0];
    EXPECT_EQ(eventcontext_get(), nullptr);
}

}  // namespace
}  // namespace forward_test
