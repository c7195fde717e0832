// Target resolution and tracking: the send attribute, the states of a
// forwarding object, the resolution errors, and how it follows its target's
// box as boxes come and go.
#include <utility>

#include "fixture.h"

namespace forward_test {
namespace {

using sim::atom;

// Adds shorthands over the shared fixture: the object behind a box, and the list of what that
// object is attached to. Tests compare that list with an exact vector, so a leftover attachment
// fails them as surely as a missing one.
class TargetTest : public ForwardTest {
protected:
    static Object *obj(Box *b) { return sim::object_of(b); }
    static std::vector<const void *> attachments(Box *fwd)
    {
        return sim::attachments_of(sim::object_of(fwd));
    }
};

TEST_F(TargetTest, TheFirstMessageResolvesAndAttachesToTheTargetsBox)
{
    Box *rec = recorder("rec");
    Box *fwd = forwarder_to("rec");
    sim::send(fwd, "set", {atom(int64_t{5})});
    EXPECT_EQ(deliveries(), std::vector<std::string>{"rec in 0: set 5 [forwarded]"});
    EXPECT_EQ(attachments(fwd), std::vector<const void *>{rec});

    // A resolved object makes no lookup for the next message.
    std::vector<std::string> calls;
    // The tracer is installed after the first send, so the lookup made by that send is not among
    // the recorded lines. The lambda holds calls by reference and must be removed before calls
    // goes out of scope.
    sim::set_tracer([&](const std::string &line) { calls.push_back(line); });
    sim::send(fwd, "bang");
    sim::set_tracer(nullptr);
    for (const std::string &call : calls) {
        EXPECT_EQ(call.find("jpatcher_resolvebox"), std::string::npos) << call;
    }
}

// Unlike a name given at creation, a name set through the attribute is resolved at once: the
// attachment to b is checked before any message has been sent to it.
TEST_F(TargetTest, SendSetsAndReadsTheName)
{
    Box *a = recorder("a");
    Box *b = recorder("b");
    Box *fwd = forwarder_to("a");
    sim::send(fwd, "bang");
    ASSERT_EQ(attachments(fwd), std::vector<const void *>{a});

    EXPECT_EQ(sim::attr_set(obj(fwd), "send", {atom("b")}), HOST_OK);
    EXPECT_EQ(send_name(fwd), "b");
    EXPECT_EQ(attachments(fwd), std::vector<const void *>{b});
    clear_logs();
    sim::send(fwd, "bang");
    EXPECT_EQ(deliveries(), std::vector<std::string>{"b in 0: bang [forwarded]"});
    EXPECT_TRUE(console().empty());
}

TEST_F(TargetTest, SendWithoutASymbolClearsTheNameAndDetaches)
{
    // Three ways to give no symbol: no atoms at all, an integer and a float. A number is not
    // turned into a name; it clears just as an empty list does.
    const sim::Atoms clearing[] = {{}, {atom(int64_t{3})}, {atom(1.5)}};
    for (const sim::Atoms &args : clearing) {
        Box *rec = recorder("rec");
        Box *fwd = forwarder_to("rec");
        sim::send(fwd, "bang");
        // Without this the check for no attachments below would also pass for an object that had
        // never attached.
        ASSERT_TRUE(sim::is_attached(obj(fwd), rec));
        clear_logs();

        sim::attr_set(obj(fwd), "send", args);
        EXPECT_EQ(send_name(fwd), "");
        EXPECT_TRUE(attachments(fwd).empty());
        sim::send(fwd, "bang");
        EXPECT_TRUE(deliveries().empty());
        EXPECT_TRUE(console().empty());
        // Both boxes go at the end of each round, so the name "rec" leads to a single box when the
        // next round creates its own.
        sim::delete_box(fwd);
        sim::delete_box(rec);
    }
}

// A failed change must leave the old name and the old attachment as they were. The attachment is
// checked before the next message, so it cannot be that message which restores it.
TEST_F(TargetTest, SendToANameThatCannotBeTheTargetKeepsThePreviousTarget)
{
    sim::new_box(patcher, "attrholder", {}, "hold");
    Box *rec = recorder("rec");
    // Two different failures: a name that leads to nothing, and a name that leads to something
    // other than an object. In the second, "hold" is a real box and "level" one of its attributes.
    const std::pair<const char *, const char *> failing[] = {
        {"nowhere", "could not resolve requested object (nowhere)"},
        {"hold::level", "requested target (hold::level) is an attribute, not an object"},
    };
    for (const auto &[name, text] : failing) {
        SCOPED_TRACE(name);
        Box *fwd = forwarder_to("rec");
        sim::send(fwd, "bang");
        clear_logs();

        sim::attr_set(obj(fwd), "send", {atom(name)});
        EXPECT_EQ(console(), std::vector<std::string>{text});
        EXPECT_EQ(send_name(fwd), "rec");
        EXPECT_EQ(attachments(fwd), std::vector<const void *>{rec});

        // The previous name is resolved again and still leads to its box.
        clear_logs();
        sim::send(fwd, "bang");
        EXPECT_EQ(deliveries(), std::vector<std::string>{"rec in 0: bang [forwarded]"});
        EXPECT_TRUE(console().empty());
        EXPECT_EQ(attachments(fwd), std::vector<const void *>{rec});
        sim::delete_box(fwd);
    }
}

// The refused name is not kept for a later try. Once a box called "later" does exist, the bang
// still goes nowhere and prints nothing, as with an object that never had a name.
TEST_F(TargetTest, AFailedSendOnAnUnnamedObjectLeavesItUnnamed)
{
    Box *fwd = forwarder();
    sim::attr_set(obj(fwd), "send", {atom("later")});
    EXPECT_EQ(console(), std::vector<std::string>{"could not resolve requested object (later)"});
    EXPECT_EQ(send_name(fwd), "");

    recorder("later");
    clear_logs();
    sim::send(fwd, "bang");
    EXPECT_TRUE(deliveries().empty());
    EXPECT_TRUE(console().empty());
}

// A name given at creation is kept even while it leads nowhere, in contrast to one refused by the
// attribute. Failure is not remembered either: two bangs give two console lines, and the first
// bang after the box appears is delivered.
TEST_F(TargetTest, ACreationNameIsLookedUpWithEveryMessageUntilItResolves)
{
    Box *fwd = forwarder_to("later");
    sim::send(fwd, "bang");
    sim::send(fwd, "bang");
    EXPECT_EQ(console(), (std::vector<std::string>{"could not resolve requested object (later)",
                                                   "could not resolve requested object (later)"}));
    EXPECT_TRUE(deliveries().empty());

    recorder("later");
    clear_logs();
    sim::send(fwd, "bang");
    EXPECT_EQ(deliveries(), std::vector<std::string>{"later in 0: bang [forwarded]"});
    EXPECT_TRUE(console().empty());
}

TEST_F(TargetTest, ThisIsTheOwnPatcherWithNothingAttached)
{
    Box *rec = recorder("rec");
    Box *fwd = forwarder_to("rec");
    sim::send(fwd, "bang");
    // Makes sure there is an attachment to lose, so that the empty list after the change to "this"
    // shows a real detach.
    ASSERT_TRUE(sim::is_attached(obj(fwd), rec));

    sim::attr_set(obj(fwd), "send", {atom("this")});
    EXPECT_EQ(send_name(fwd), "this");
    EXPECT_TRUE(attachments(fwd).empty());
    clear_logs();
    sim::send(fwd, "set", {atom(int64_t{5})});
    ASSERT_EQ(sim::deliveries().size(), 1u);
    EXPECT_EQ(sim::deliveries()[0].receiver, sim::label(patcher));
    // Inlet -1 marks a message sent to the patcher object itself rather than through one of its
    // inlets.
    EXPECT_EQ(sim::deliveries()[0].inlet, -1);
    EXPECT_EQ(sim::deliveries()[0].selector, "set");
    EXPECT_TRUE(console().empty());
}

// A box that really bears the name "this" wins over the special meaning. The int shows the
// difference: sent to the own patcher it would be refused with an error, while here it arrives at
// inlet 0 of the box.
TEST_F(TargetTest, ABoxNamedThisIsAnOrdinaryTarget)
{
    Box *named_this = recorder("this");
    Box *fwd = forwarder_to("this");
    sim::send(fwd, "int", {atom(int64_t{4})});
    EXPECT_EQ(deliveries(), std::vector<std::string>{"this in 0: int 4 [forwarded]"});
    EXPECT_EQ(attachments(fwd), std::vector<const void *>{named_this});
}

// Every way that the host has of taking a box down, among them one that
// leaves its clients' subscriptions in place: the object must let go of the
// box that sends it free itself.
TEST_F(TargetTest, DeletingTheTargetsBoxDropsTheTargetAndTheNextMessageLooksAgain)
{
    // The orders of deletion are read from the simulated host instead of being listed here, so an
    // order added there is tested without a change to this test.
    std::vector<std::string> orders;
    for (const sim::HostChoiceInfo &c : sim::host_choices()) {
        if (c.name == "delete") {
            orders = c.values;
        }
    }
    // With an empty list the loop below would not run and the test would pass without checking
    // anything.
    ASSERT_FALSE(orders.empty());
    for (const std::string &order : orders) {
        SCOPED_TRACE(order);
        ASSERT_TRUE(sim::set_host_choice("delete", order));
        Box *rec = recorder("rec");
        Box *fwd = forwarder_to("rec");
        sim::send(fwd, "bang");
        // Findings can pile up over the rounds, so the list from just before the deletion is
        // compared with the one just after it: the deletion itself must add nothing.
        const std::vector<std::string> found = sim::check();  // the host's findings so far
        sim::delete_box(rec);
        EXPECT_EQ(sim::check(), found);
        EXPECT_TRUE(attachments(fwd).empty());
        // Only the box is forgotten. The name stays, and it is what lets the next message look
        // again and later find the new box.
        EXPECT_EQ(send_name(fwd), "rec");

        clear_logs();
        sim::send(fwd, "bang");
        EXPECT_EQ(console(), std::vector<std::string>{"could not resolve requested object (rec)"});
        EXPECT_TRUE(deliveries().empty());

        // A new box with the same name becomes the target.
        Box *again = recorder("rec");
        clear_logs();
        sim::send(fwd, "bang");
        EXPECT_EQ(deliveries(), std::vector<std::string>{"rec in 0: bang [forwarded]"});
        EXPECT_EQ(attachments(fwd), std::vector<const void *>{again});
        sim::delete_box(fwd);
        sim::delete_box(again);
    }
}

// An unchanged name gets no shortcut: the object lets go of the box and attaches to it anew. The
// order counts, since the object must end up attached.
TEST_F(TargetTest, SettingTheSameNameAgainDetachesThenAttachesToTheSameBox)
{
    Box *rec = recorder("rec");
    Box *fwd = forwarder_to("rec");
    sim::send(fwd, "bang");

    std::vector<std::string> calls;
    // Keeps only the two calls of interest and cuts each line at the parenthesis, so the
    // comparison rests on names and order and not on arguments.
    sim::set_tracer([&](const std::string &line) {
        if (line.find("object_detach_byptr") != std::string::npos ||
            line.find("object_attach_byptr_register") != std::string::npos) {
            calls.push_back(line.substr(0, line.find('(')));
        }
    });
    sim::attr_set(obj(fwd), "send", {atom("rec")});
    sim::set_tracer(nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"object_detach_byptr", "object_attach_byptr_register"}));
    EXPECT_EQ(attachments(fwd), std::vector<const void *>{rec});
}

TEST_F(TargetTest, OtherNotificationsOfTheTargetsBoxChangeNothing)
{
    Box *rec = recorder("rec");
    Box *fwd = forwarder_to("rec");
    sim::send(fwd, "bang");
    // Had this notification made the object drop its target, the next bang would need a new
    // lookup, and jpatcher_resolvebox would show up in the trace.
    sim::notify_clients(rec, gensym("modified"), nullptr);
    std::vector<std::string> calls;
    sim::set_tracer([&](const std::string &line) { calls.push_back(line); });
    sim::send(fwd, "bang");
    sim::set_tracer(nullptr);
    for (const std::string &call : calls) {
        EXPECT_EQ(call.find("jpatcher_resolvebox"), std::string::npos) << call;
    }
    EXPECT_TRUE(sim::is_attached(obj(fwd), rec));
}

// The box that the object follows may have been renamed, or its name taken
// by another box: the object must let go of exactly the box it follows.
TEST_F(TargetTest, ARenamedTargetIsStillLetGoWhenTheNameIsCleared)
{
    Box *rec = recorder("rec");
    Box *fwd = forwarder_to("rec");
    sim::send(fwd, "bang");
    // From here on the name "rec" leads to no box. An object that looked up its stored name in
    // order to detach would find nothing and stay attached to the renamed box.
    ASSERT_EQ(sim::rename_box(rec, "moved"), HOST_OK);

    // Still following the box it resolved.
    clear_logs();
    sim::send(fwd, "bang");
    EXPECT_EQ(deliveries(), std::vector<std::string>{"moved in 0: bang [forwarded]"});

    sim::attr_set(obj(fwd), "send", {});
    // Asked from the side of the box, since a client left behind there is exactly what a detach by
    // name would cause.
    EXPECT_TRUE(sim::clients_of(rec).empty());
}

TEST_F(TargetTest, ARenamedTargetIsLetGoWhenAnotherBoxTakesTheName)
{
    Box *first = recorder("rec");
    Box *fwd = forwarder_to("rec");
    sim::send(fwd, "bang");
    ASSERT_EQ(sim::rename_box(first, "moved"), HOST_OK);
    // Now the stored name leads to a different box from the one being followed. Detaching by name
    // would pick second and leave first attached; the exact list below rules out both that and a
    // double attachment.
    Box *second = recorder("rec");

    sim::attr_set(obj(fwd), "send", {atom("rec")});
    EXPECT_EQ(attachments(fwd), std::vector<const void *>{second});
    clear_logs();
    sim::send(fwd, "bang");
    EXPECT_EQ(deliveries(), std::vector<std::string>{"rec in 0: bang [forwarded]"});
}

TEST_F(TargetTest, ARenamedTargetIsLetGoWhenTheObjectIsFreed)
{
    Box *rec = recorder("rec");
    Box *fwd = forwarder_to("rec");
    sim::send(fwd, "bang");
    ASSERT_EQ(sim::rename_box(rec, "moved"), HOST_OK);
    // Freeing is another path that has to let go by the box followed and not by the name, which no
    // longer leads to it.
    sim::delete_box(fwd);
    EXPECT_TRUE(sim::clients_of(rec).empty());
    // Deleting the box later notifies nobody.
    sim::delete_box(rec);
}

TEST_F(TargetTest, ARenamedTargetIsLetGoWhenTheTargetBecomesThis)
{
    Box *rec = recorder("rec");
    Box *fwd = forwarder_to("rec");
    sim::send(fwd, "bang");
    ASSERT_EQ(sim::rename_box(rec, "moved"), HOST_OK);
    // The change to "this" attaches to nothing new, so the old box has to be released on this path
    // as well.
    sim::attr_set(obj(fwd), "send", {atom("this")});
    EXPECT_TRUE(sim::clients_of(rec).empty());
}

// A target name that cannot be resolved and the whole console line expected for it. With an own
// name the line gains a prefix: "fw" and "nowhere" give "(fw): could not resolve requested object
// (nowhere)".
struct ErrorCase {
    const char *what;
    const char *own_name;  // the forwarding box's scripting name ("" none)
    const char *target;
    const char *text;
};

TEST_F(TargetTest, ResolutionErrorsNameTheRequestAndTheOwnBox)
{
    Box *hold = sim::new_box(patcher, "attrholder", {}, "hold");
    // The rows with percent signs require names to be printed literally: "50%s%n" must come out
    // unchanged, both as the target and beside an own name that itself looks like a format.
    const ErrorCase cases[] = {
        {"not found", "", "nowhere", "could not resolve requested object (nowhere)"},
        {"not found, own name", "fw", "nowhere", "(fw): could not resolve requested object (nowhere)"},
        {"not found, text with formats", "", "50%s%n",
         "could not resolve requested object (50%s%n)"},
        {"not found, own name with formats", "%s%n%d", "50%s%n",
         "(%s%n%d): could not resolve requested object (50%s%n)"},
        {"attribute", "", "hold::level", "requested target (hold::level) is an attribute, not an object"},
        {"attribute, own name", "fw", "hold::level",
         "(fw): requested target (hold::level) is an attribute, not an object"},
        {"box attribute", "", "hold::hidden",
         "requested target (hold::hidden) is an attribute, not an object"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.what);
        clear_logs();
        Box *fwd = forwarder_to(c.target, c.own_name);
        sim::send(fwd, "bang");
        EXPECT_EQ(console(), std::vector<std::string>{c.text});
        ASSERT_EQ(sim::console().size(), 1u);
        // The line must be posted on behalf of the forwarding object, not just carry the right
        // text.
        EXPECT_EQ(sim::console()[0].source, sim::object_of(fwd));
        EXPECT_TRUE(attachments(fwd).empty());
        sim::send(fwd, "set", {atom(int64_t{1})});  // reported again
        // The log was not cleared between the two sends, so the count of 2 is one report for each.
        EXPECT_EQ(sim::console().size(), 2u);
        // Replaces the unresolvable name before the box is deleted, because an object destroyed
        // with an attribute name posts a line of its own. The logs are cleared afterwards, as
        // giving up such a name can post one too.
        sim::attr_set(obj(fwd), "send", {atom("this")});
        clear_logs();
        sim::delete_box(fwd);
    }
    EXPECT_TRUE(sim::clients_of(hold).empty());
    EXPECT_TRUE(sim::deliveries().empty());
}

// No message is sent to these objects first, so they hold no attachment when the name is given up.
// Letting go still looks the name up, finds an attribute and reports it, and then the caller
// carries on with its own work.
TEST_F(TargetTest, AnAttributeNameIsNeverDetachedFromButDoesNotStopTheCaller)
{
    sim::new_box(patcher, "attrholder", {}, "hold");
    Box *rec = recorder("rec");

    // Taking a new target: the old name is reported, the new box attached.
    Box *fwd = forwarder_to("hold::level");
    sim::attr_set(obj(fwd), "send", {atom("rec")});
    EXPECT_EQ(console(), std::vector<std::string>{"entity is an attribute, not an object"});
    EXPECT_EQ(attachments(fwd), std::vector<const void *>{rec});

    // Clearing the name: reported, and the name is cleared all the same.
    Box *clearing = forwarder_to("hold::level");
    clear_logs();
    sim::attr_set(obj(clearing), "send", {});
    EXPECT_EQ(console(), std::vector<std::string>{"entity is an attribute, not an object"});
    EXPECT_EQ(send_name(clearing), "");

    // Destruction.
    Box *dying = forwarder_to("hold::level");
    // Taken while the box still exists. After the deletion the pointer is only compared with the
    // source of the console line, never followed.
    const void *dying_object = obj(dying);
    clear_logs();
    sim::delete_box(dying);
    EXPECT_EQ(console(), std::vector<std::string>{"entity is an attribute, not an object"});
    ASSERT_EQ(sim::console().size(), 1u);
    EXPECT_EQ(sim::console()[0].source, dying_object);
}

// The count and the array pointer go in and come out. With 3 and the caller's array, the count
// becomes 1 and the first atom "rec", while 2 and 3 stay. With 0 and the same array, the pointer
// comes back as a new block and the array keeps its 1. No box "rec" is needed, since only the
// stored name is read.
TEST_F(TargetTest, TheGetterAllocatesOneAtomOnlyWhenGivenNone)
{
    Object *x = obj(forwarder_to("rec"));
    struct Case {
        const char *what;
        int32_t count;
        bool array; // the caller's array of three atoms, else none
        bool allocates;
    };
    const Case cases[] = {
        {"no atoms", 0, false, true},
        // A count of 0 says that there are no atoms, whatever the pointer.
        {"a count of 0 with the caller's array", 0, true, true},
        {"the caller's three atoms", 3, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew in each round, because the getter may overwrite the first atom.
        Atom given[3] = {atom(int64_t{1}), atom(int64_t{2}), atom(int64_t{3})};
        int32_t argc = c.count;
        Atom *argv = c.array ? given : nullptr;
        const uint64_t made = sim::blocks_allocated();
        ASSERT_EQ(object_attr_getvalueof(x, gensym("send"), &argc, &argv), HOST_OK);
        EXPECT_EQ(sim::blocks_allocated(), made + (c.allocates ? 1 : 0));
        ASSERT_EQ(argc, 1);
        ASSERT_NE(argv, nullptr);
        EXPECT_EQ(sim::to_string(argv[0]), "rec");
        // Only an array that the getter was given to fill is written, and
        // only its first atom.
        EXPECT_EQ(sim::to_string(given[0]), c.allocates ? "1" : "rec");
        EXPECT_EQ(sim::to_string(given[1]), "2");
        EXPECT_EQ(sim::to_string(given[2]), "3");
        EXPECT_EQ(argv == given, !c.allocates);
        // A block made by the getter belongs to the caller, who frees it. The caller's own array
        // lives on the stack and must not be passed to sysmem_freeptr.
        if (argv != given) {
            sysmem_freeptr(argv);
        }
    }
}

// On failure the count is 0 and the pointer null along with the error code, so a caller has
// nothing to read and nothing to free.
TEST_F(TargetTest, TheGetterReportsNoMemoryWithACountOfZero)
{
    Object *x = obj(forwarder_to("rec"));
    int32_t argc = 0;
    Atom *argv = nullptr;
    // Set after the object has been created, so the allocation that fails is the one for the
    // getter's atom.
    sim::fail_nth_allocation(1);
    EXPECT_EQ(object_attr_getvalueof(x, gensym("send"), &argc, &argv), HOST_NOMEMORY);
    sim::clear_faults();
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(argv, nullptr);
}

}  // namespace
}  // namespace forward_test
