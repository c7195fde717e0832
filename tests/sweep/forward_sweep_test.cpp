// The forwarding object's key behaviours with each allocation failing in
// turn: creation, resolution and tracking of every kind of target, plain and
// inlet-addressed messages (the prepended list to a patcher is the one block
// that a message allocates), and the `send` attribute's getter.
#include <string>
#include <vector>

#include "sweep.h"

namespace {

using sweep::Outcome;

// Refusals that a failed allocation may cause: a target that could not be
// created does not resolve, a prepended list that could not be made is
// refused as a bad inlet, and the host says so when it cannot make a box.
const std::vector<std::string> kRefusals = {
    "could not resolve requested object", "bad inlet specified", "could not create",
    "could not make", "no memory", "out of memory",
};

class ForwardSweep : public sweep::SweepTest {
protected:
    void SetUp() override {
        SweepTest::SetUp();
        load(VESK_FORWARD_MODULE);
    }

    static void send(Box *b, std::string_view selector, const sim::Atoms &atoms = {}) {
        if (b != nullptr) {
            sim::send(b, selector, atoms);
        }
    }

    static void set_send(Box *fwd, const sim::Atoms &atoms) {
        if (fwd != nullptr) {
            (void)sim::attr_set(sim::object_of(fwd), "send", atoms);
        }
    }

    static std::string send_name(Box *fwd) {
        if (fwd == nullptr) {
            return "<no box>";
        }
        const sim::Atoms got = sim::attr_get(sim::object_of(fwd), "send");
        std::string text = std::to_string(got.size()) + ":";
        for (const Atom &a : got) {
            text.append(" ").append(sim::to_string(a));
        }
        return text;
    }

    // A subpatcher box named varname with the given number of inlets.
    static Box *subpatcher(Patcher *p, std::string_view varname, int inlets) {
        Patcher *inner = nullptr;
        Box *b = sim::new_subpatcher_box(p, "", varname, &inner);
        if (b != nullptr && inner != nullptr) {
            sim::set_label(inner, varname);
            for (int i = 0; i < inlets; ++i) {
                (void)sim::new_inlet_box(inner);
            }
        }
        return b;
    }
};

TEST_F(ForwardSweep, PlainTargetThroughDeletionAndRecreation) {
    sweep([](Outcome &out) {
        Patcher *p = sim::new_patcher("main");
        Box *rec = sim::new_box(p, "recorder", {sim::atom(int64_t{4})}, "r");
        Box *fwd = sim::new_box(p, "veskforward", {sim::atom("r")}, "f");
        send(fwd, "in3", {sim::atom(int64_t{7})});
        send(fwd, "in0", {sim::atom(2.5)});
        send(fwd, "in1", {sim::atom(int64_t{1}), sim::atom(int64_t{2}), sim::atom(int64_t{3})});
        send(fwd, "in2", {sim::atom("set"), sim::atom(int64_t{5})});
        send(fwd, "in10", {sim::atom(int64_t{1})});
        send(fwd, "bang");
        if (rec != nullptr) {
            sim::delete_box(rec);
        }
        send(fwd, "after", {sim::atom_typed(9)});
        (void)sim::new_box(p, "recorder", {sim::atom(int64_t{2})}, "r");
        send(fwd, "again");
        send(fwd, "in3", {sim::atom(int64_t{7})});
        out.notes.push_back(send_name(fwd));
    }, kRefusals);
}

TEST_F(ForwardSweep, PatcherTargetWithPrependedLists) {
    sweep([](Outcome &out) {
        Patcher *p = sim::new_patcher("main");
        (void)subpatcher(p, "sub", 2);
        Box *fwd = sim::new_box(p, "veskforward", {sim::atom("sub")});
        send(fwd, "set", {sim::atom(int64_t{5})});
        send(fwd, "bang");
        send(fwd, "list", {sim::atom(int64_t{1}), sim::atom(2.5), sim::atom("x")});
        send(fwd, "in1", {sim::atom(2.5)});
        send(fwd, "inx", {sim::atom("set"), sim::atom(int64_t{5})});
        send(fwd, "in5", {sim::atom(int64_t{1})});
        (void)subpatcher(p, "closed", 0);
        set_send(fwd, {sim::atom("closed")});
        send(fwd, "set", {sim::atom(int64_t{6})});
        out.notes.push_back(send_name(fwd));
    }, kRefusals, [](const Outcome &clean, const Outcome &faulty, uint64_t) {
        // A plain message that reached the patcher arrives whole: never with
        // its selector or its atoms lost to a list that could not be made.
        for (const std::string &d : faulty.deliveries) {
            EXPECT_NE(d.find("[forwarded]"), std::string::npos) << d;
        }
        EXPECT_LE(faulty.deliveries.size(), clean.deliveries.size());
    });
}

TEST_F(ForwardSweep, OwnPatcherThroughThis) {
    sweep([](Outcome &out) {
        Patcher *p = sim::new_patcher("main");
        (void)sim::new_inlet_box(p);
        Box *fwd = sim::new_box(p, "veskforward", {sim::atom("this")});
        send(fwd, "float", {sim::atom(5.5)});
        send(fwd, "inx", {sim::atom("set"), sim::atom(int64_t{5})});
        send(fwd, "int", {sim::atom(int64_t{5})});
        send(fwd, "in0", {sim::atom(int64_t{5})});
        out.notes.push_back(send_name(fwd));
    }, {"could not create", "could not make", "no memory", "out of memory"});
}

TEST_F(ForwardSweep, SendAttributeRetargetsAndReads) {
    sweep([](Outcome &out) {
        Patcher *p = sim::new_patcher("main");
        (void)sim::new_box(p, "recorder", {}, "a");
        (void)sim::new_box(p, "recorder", {}, "b");
        Box *fwd = sim::new_box(p, "veskforward", {}, "f");
        out.notes.push_back(send_name(fwd));
        set_send(fwd, {sim::atom("a")});
        send(fwd, "one");
        out.notes.push_back(send_name(fwd));
        set_send(fwd, {sim::atom("missing")});
        send(fwd, "two");
        set_send(fwd, {sim::atom("b")});
        if (Box *b = sim::find_box(p, "b")) {
            (void)sim::rename_box(b, "c");
        }
        send(fwd, "three");
        set_send(fwd, {});
        send(fwd, "four");
        out.notes.push_back(send_name(fwd));
    }, kRefusals, [](const Outcome &clean, const Outcome &faulty, uint64_t) {
        // The getter answers with a name that the object may hold at that
        // point, or, without memory for its atom, with nothing.
        const std::vector<std::string> possible = {"0:", "<no box>", "1: ", "1: a", "1: b"};
        ASSERT_EQ(faulty.notes.size(), clean.notes.size());
        for (size_t i = 0; i < clean.notes.size(); ++i) {
            EXPECT_TRUE(faulty.notes[i] == clean.notes[i] ||
                        std::find(possible.begin(), possible.end(), faulty.notes[i]) != possible.end())
                << "getter " << i << ": " << faulty.notes[i] << " instead of " << clean.notes[i];
        }
    });
}

}  // namespace
