// Creation, assist, double-click, dumpout and destruction of a forwarding
// object.
#include "fixture.h"

namespace forward_test {
namespace {

using sim::atom;

struct CreationCase {
    const char *what;
    sim::Atoms args;
    const char *name;  // what the send getter reports
};

TEST_F(ForwardTest, CreationTakesOnlyASymbolFirstArgumentAsTheName)
{
    const CreationCase cases[] = {
        {"no arguments", {}, ""},
        {"a number first", {atom(int64_t{3}), atom("rec")}, ""},
        {"a float first", {atom(2.5)}, ""},
        {"a symbol first", {atom("rec")}, "rec"},
        {"several arguments", {atom("rec"), atom("other"), atom(int64_t{1})}, "rec"},
        {"an attribute-like argument", {atom("@send"), atom("rec")}, "@send"},
    };
    for (const CreationCase &c : cases) {
        SCOPED_TRACE(c.what);
        Box *fwd = forwarder(c.args);
        // With a number first, as in 3 followed by "rec", the later symbol is not taken up: the
        // getter still gives the empty name.
        EXPECT_EQ(send_name(fwd), c.name);
        // Nothing is looked up at creation.
        EXPECT_TRUE(sim::attachments_of(sim::object_of(fwd)).empty());
        // Each case's box goes before the next is made, so the console check after the loop covers
        // creation and deletion in all the cases.
        sim::delete_box(fwd);
    }
    // The streamed text is evaluated only when the expectation fails, that is when the console has
    // a line, so indexing it is valid.
    EXPECT_TRUE(console().empty()) << console()[0];
}

TEST_F(ForwardTest, TheConstructorTakesPatcherAndBoxThenStoresTheDumpoutOutlet)
{
    std::vector<std::string> calls;
    sim::set_tracer([&](const std::string &line) {
        // Cuts off the result that follows the arrow. A line without an arrow stays whole, since
        // find then gives npos.
        calls.push_back(line.substr(0, line.find(" ->")));
    });
    Box *fwd = forwarder_to("rec");
    sim::set_tracer(nullptr);
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], "object_alloc(veskforward)");
    EXPECT_EQ(calls[1], "gensym(\"#P\")");
    EXPECT_EQ(calls[2], "gensym(\"#B\")");
    EXPECT_EQ(calls[3], "outlet_new(" + sim::label(sim::object_of(fwd)) + ")");
    EXPECT_EQ(calls[4], "gensym(\"dumpout\")");
    // The expected text stops before the outlet argument, whose printed form is not known here, so
    // the call is compared by prefix.
    const std::string store = "object_obex_store(" + sim::label(sim::object_of(fwd)) + ", dumpout, ";
    EXPECT_EQ(calls[5].rfind(store, 0), 0u) << calls[5];
}

TEST_F(ForwardTest, ANameThatDesignatesNothingIsReportedOnlyAtTheFirstMessage)
{
    Box *fwd = forwarder_to("nowhere");
    EXPECT_TRUE(console().empty());
    sim::send(fwd, "bang");
    EXPECT_EQ(console(), std::vector<std::string>{"could not resolve requested object (nowhere)"});
}

TEST_F(ForwardTest, FailedAllocationOfTheObjectMakesNoBox)
{
    // The count is compared after the failed creation, so a block left behind by the half-made box
    // would show up as a difference.
    const uint64_t before = sim::live_blocks();
    sim::fail_nth_allocation(1);
    // Calls the simulator directly because forwarder() expects a box and would itself fail the
    // test on null.
    EXPECT_EQ(sim::new_box(patcher, "veskforward", {atom("rec")}), nullptr);
    sim::clear_faults();
    EXPECT_EQ(sim::live_blocks(), before);
    // The class still works afterwards.
    recorder("rec");
    sim::send(forwarder_to("rec"), "bang");
    EXPECT_EQ(deliveries().size(), 1u);
}

TEST_F(ForwardTest, AssistDescribesTheInletAndTheDumpoutOutlet)
{
    Box *fwd = forwarder();
    struct Case {
        int64_t kind;
        int64_t index;
        const char *text;
    };
    // For kind 1 the index makes no difference: 3 gives the same text as 0. For kind 2, index 0
    // has a text and index 1 must leave the buffer as it was.
    const Case cases[] = {
        {1, 0, "messages or data in"},
        {1, 3, "messages or data in"},
        {2, 0, "dumpout"},
        {0, 0, "dumpout"},
        {2, 1, "<untouched>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sim::assist(fwd, c.kind, c.index), c.text) << c.kind << " " << c.index;
    }
}

TEST_F(ForwardTest, DoubleClickShowsTheBoxThatTheNameDesignatesNow)
{
    Box *rec = recorder("rec");
    Box *fwd = forwarder_to("rec");
    sim::dblclick(fwd);  // before any message: no resolution needed
    ASSERT_EQ(sim::shown_boxes().size(), 1u);
    EXPECT_EQ(sim::shown_boxes()[0], rec);
    // Showing is not resolving: the object is still unattached.
    EXPECT_TRUE(sim::attachments_of(sim::object_of(fwd)).empty());

    // A name that designates an attribute shows the box that carries it.
    sim::clear_marks();
    Box *hold = sim::new_box(patcher, "attrholder", {}, "hold");
    sim::dblclick(forwarder_to("hold::level"));
    EXPECT_EQ(sim::shown_boxes(), std::vector<Box *>{hold});

    sim::clear_marks();
    // A message to an unresolved name is reported on the console, but a double-click is not: both
    // the unknown name and the missing one show no box and print nothing.
    sim::dblclick(forwarder_to("nowhere"));
    sim::dblclick(forwarder());
    EXPECT_TRUE(sim::shown_boxes().empty());
    EXPECT_TRUE(console().empty());
}

TEST_F(ForwardTest, DumpoutIsTheHostsOwnMethodWithTheOutletInTheExtension)
{
    Object *x = sim::object_of(forwarder());
    // Compares function pointers, so a method of the module that merely called the host's would
    // not pass.
    EXPECT_EQ(zgetfn(x, gensym("dumpout")), HOST_METHOD(object_obex_dumpout));
    Object *outlet = nullptr;
    EXPECT_EQ(object_obex_lookup(x, gensym("dumpout"), &outlet), HOST_OK);
    EXPECT_NE(outlet, nullptr);
}

TEST_F(ForwardTest, DestructionDetachesFromTheTargetsBox)
{
    Box *rec = recorder("rec");
    Box *fwd = forwarder_to("rec");
    // The message is what makes the object resolve its name and attach to the recorder. Without it
    // there would be no attachment, and the check after the deletion would prove nothing.
    sim::send(fwd, "bang");
    const void *x = sim::object_of(fwd);
    ASSERT_TRUE(sim::is_attached(x, rec));
    sim::delete_box(fwd);
    EXPECT_TRUE(sim::clients_of(rec).empty());
}

TEST_F(ForwardTest, DestructionOfAnUnnamedObjectMakesNoHostCall)
{
    Box *fwd = forwarder();
    std::vector<std::string> calls;
    // Set after the box is made, so the constructor's own calls stay out of the log.
    sim::set_tracer([&](const std::string &line) { calls.push_back(line); });
    sim::delete_box(fwd);
    sim::set_tracer(nullptr);
    for (const std::string &call : calls) {
        // With no name there is no target, so destruction must neither look one up nor detach from
        // one. Other traced calls are allowed.
        EXPECT_EQ(call.find("jpatcher_resolvebox"), std::string::npos) << call;
        EXPECT_EQ(call.find("object_detach_byptr"), std::string::npos) << call;
    }
}

}  // namespace
}  // namespace forward_test
