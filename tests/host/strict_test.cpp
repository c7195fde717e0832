// The strict host: each check catches the misuse that it is for, problems
// found at the end are listed by reset(), and faults are injected on demand.
#include <cstring>

#include <gmock/gmock.h>

#include "orvosim/testing.h"
#include "test_client.h"

namespace {

using sim::atom;
using sim::testing::expect_misuse;
using ::testing::Contains;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::StartsWith;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Makes wrong calls on the simulated host and checks what it reports. A misuse seen during the
// call is caught by expect_misuse, which takes the expected phrase and the code to run; what shows
// only at the end, such as leaks or open contexts, comes back as text from finish(). Since
// finish() ends the world, a test calls it after its last use of boxes and objects. SetUp
// registers the test client class, then empties the event log and makes the patcher top.
class StrictTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        hosttest::register_client_class();
        hosttest::events().clear();
        top = sim::new_patcher("top");
    }

    // Ends the world now and returns what the host found (the fixture's own
    // teardown then starts from nothing).
    static std::vector<std::string> finish() { return sim::reset(); }

    Patcher *top = nullptr;
};

TEST_F(StrictTest, ABlockFreedTwiceIsReported)
{
    void *p = sysmem_newptr(16);
    ASSERT_NE(p, nullptr);
    sysmem_freeptr(p);
    expect_misuse("freed twice", [&] { sysmem_freeptr(p); });
}

TEST_F(StrictTest, FreeingWhatTheHostDidNotAllocateIsReported)
{
    int local = 0;
    // The address of a local variable never came from the allocator, so it must be told apart from
    // a block freed before.
    expect_misuse("not a block from sysmem_newptr", [&] { sysmem_freeptr(&local); });
    sysmem_freeptr(nullptr);  // allowed
}

TEST_F(StrictTest, AFreedHandleIsReportedWhereverItIsUsed)
{
    Box *b = sim::new_box(top, "recorder", {}, "r");
    Object *x = jbox_get_object(b);
    sim::delete_box(b);
    // The report can still name the dead box: its label is "r", and its class is newobj, the class
    // of the box rather than of the recorder inside.
    expect_misuse("r (class \"newobj\") has been freed", [&] { jbox_get_object(b); });
    expect_misuse("has been freed", [&] { object_method_typed(x, gensym("bang"), 0, nullptr, nullptr); });
    expect_misuse("has been freed", [&] { object_attach_byptr(x, sim::new_box(top, "value")); });
    expect_misuse("has been freed", [&] { object_attr_get(x, gensym("level")); });
    expect_misuse("has been freed", [&] { jbox_set_varname(b, gensym("again")); });
    // An address that the host never gave out and a live handle of the wrong kind get different
    // reports.
    expect_misuse("not an object that the host gave out", [&] {
        int local = 0;
        jpatcher_resolvebox(reinterpret_cast<Patcher *>(&local), gensym("r"), nullptr);
    });
    expect_misuse("is not a patcher", [&] {
        jpatcher_resolvebox(reinterpret_cast<Patcher *>(sim::new_box(top, "value")), gensym("r"), nullptr);
    });
}

TEST_F(StrictTest, EventContextsMustBalance)
{
    expect_misuse("no event context is open", [] { eventcontext_end(); });
    EventContext *outer = eventcontext_begin(8, 0, 0, nullptr);
    // The inner context is stacked on the outer one, which ec_next points to. Closing takes off
    // the innermost, so after one end the outer is current again and is the only one left to
    // report.
    EventContext *inner = eventcontext_begin(EVENTCONTEXT_FORWARDED, 0, 0, nullptr);
    EXPECT_EQ(eventcontext_get(), inner);
    EXPECT_EQ(inner->ec_next, outer);
    eventcontext_end();
    EXPECT_EQ(eventcontext_get(), outer);
    EXPECT_THAT(finish(), ElementsAre("event context of type 8 never closed"));
    EXPECT_EQ(eventcontext_get(), nullptr);
}

TEST_F(StrictTest, LeakedBlocksAreListed)
{
    void *kept = sysmem_newptr(24);
    void *freed = sysmem_newptr(8);
    sysmem_freeptr(freed);
    // Two blocks were made and one freed: the live count falls to 1, while the total made stays at
    // 2.
    EXPECT_EQ(sim::live_blocks(), 1u);
    EXPECT_EQ(sim::blocks_allocated(), 2u);
    EXPECT_THAT(finish(), ElementsAre(HasSubstr("block of 24 bytes from sysmem_newptr never freed")));
    (void)kept;
}

TEST_F(StrictTest, AnObjectFreedWhileAttachedIsListed)
{
    Box *target = sim::new_box(top, "value", {}, "target");
    Box *client = sim::new_box(top, "testclient", {}, "client");
    Object *x = sim::object_of(client);
    object_attach_byptr(x, target);
    sim::delete_box(client);  // its destructor does not detach
    // The link is gone once the client is freed, yet the missing detach is remembered and listed
    // at the end.
    EXPECT_FALSE(sim::is_attached(x, target));
    EXPECT_THAT(finish(), ElementsAre("client was freed while still attached to target"));
}

TEST_F(StrictTest, CountsAndArraysAreChecked)
{
    Object *x = sim::object_of(sim::new_box(top, "recorder"));
    expect_misuse("a negative count", [&] { object_method_typed(x, gensym("list"), -1, nullptr, nullptr); });
    expect_misuse("without an array", [&] { object_method_typed(x, gensym("list"), 2, nullptr, nullptr); });
    expect_misuse("negative size", [] { sysmem_newptr(-1); });
    expect_misuse("negative byte count", [] {
        char a[4] = {}, b[4] = {};
        sysmem_copyptr(a, b, -4);
    });
    // The source comes first and the destination second, so 32 bytes are meant for a block of 8.
    // The block is freed inside the same body, which keeps it out of the later leak list.
    expect_misuse("overrun a block", [] {
        void *small = sysmem_newptr(8);
        char big[32] = {};
        sysmem_copyptr(big, small, 32);
        sysmem_freeptr(small);
    });
    expect_misuse("null selector", [&] { object_method_typed(x, nullptr, 0, nullptr, nullptr); });
    expect_misuse("negative count", [&] {
        // The count is input as well as output, so a negative starting value is an error in
        // itself.
        int32_t argc = -2;
        Atom *argv = nullptr;
        object_attr_getvalueof(sim::object_of(sim::new_box(top, "attrholder")), gensym("level"), &argc, &argv);
    });
    // None of the refused list messages may have reached the recorder.
    EXPECT_TRUE(sim::deliveries().empty());
}

TEST_F(StrictTest, MisuseFailsTheTestThatCausesIt)
{
    // The fixture's handler fails the test at once; here the failure is
    // caught to show it.
    std::string seen;
    // Replaces the handler that would fail the test, so the report can be looked at as text.
    sim::set_misuse_handler([&](const std::string &m) { seen = m; });
    eventcontext_end();
    EXPECT_THAT(seen, HasSubstr("no event context is open"));
    EXPECT_EQ(sim::misuses().size(), 1u);
    EXPECT_EQ(sim::take_misuses().size(), 1u);
    EXPECT_TRUE(sim::misuses().empty());
}

TEST_F(StrictTest, TheNthAllocationFails)
{
    // Earlier allocations count too, so only the difference to this number means anything.
    uint64_t before = sim::allocation_attempts();
    // Counted from this call: a is attempt 1 and succeeds, b is attempt 2 and fails, c is attempt
    // 3 and succeeds again. The failed one still counts, which gives the difference of 3.
    sim::fail_nth_allocation(2);
    void *a = sysmem_newptr(4);
    void *b = sysmem_newptr(4);
    void *c = sysmem_newptr(4);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(sim::allocation_attempts() - before, 3u);
    sysmem_freeptr(a);
    sysmem_freeptr(c);

    sim::fail_every_allocation(true);
    EXPECT_EQ(sysmem_newptr(1), nullptr);
    EXPECT_EQ(sim::new_box(top, "testclient"), nullptr);  // object_alloc fails: no box
    EXPECT_EQ(object_new_imp(gensym("box"), gensym("testclient"), nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
              nullptr);
    sim::clear_faults();
    // The failed box must leave nothing behind in the patcher. Of the two failed creations above
    // only one writes to the console.
    EXPECT_EQ(jpatcher_get_firstobject(top), nullptr);
    EXPECT_THAT(sim::testing::console_texts(), ElementsAre("testclient: could not create object"));

    // object_new_imp counts itself, then the constructor's object_alloc.
    before = sim::allocation_attempts();
    sim::fail_nth_allocation(2);
    EXPECT_EQ(object_new_imp(gensym("box"), gensym("testclient"), nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(sim::allocation_attempts() - before, 2u);
    // The fault was used up by the call before, so the same call now works.
    void *made = object_new_imp(gensym("box"), gensym("testclient"), nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    // Nothing owns it: the end of the test lists it.
    EXPECT_THAT(finish(), ElementsAre(AllOf(StartsWith("object testclient#"), EndsWith(" of class \"testclient\" never freed"))));
}

TEST_F(StrictTest, ClassesAreRegisteredOncePerName)
{
    // The plus sign turns the lambda without captures into a plain function pointer, the form that
    // HOST_METHOD is given for ordinary functions.
    Class *c = class_new("testclient", HOST_METHOD(+[](Symbol *, int32_t, Atom *) -> void * { return nullptr; }),
                         nullptr, sizeof(ObjectHeader) + 8, nullptr, KIND_MESSAGE, KIND_NONE);
    ASSERT_NE(c, nullptr);
    // SetUp has registered a testclient under "box" already. The second one is refused and does
    // not take its place, but under "nobox" the same name is free, since names are kept apart for
    // each namespace.
    EXPECT_NE(class_register(gensym("box"), c), HOST_OK);
    EXPECT_NE(class_getifloaded(gensym("box"), gensym("testclient")), c);
    EXPECT_EQ(class_register(gensym("nobox"), c), HOST_OK);
    EXPECT_EQ(class_getifloaded(gensym("nobox"), gensym("testclient")), c);
    expect_misuse("leaves no room for the object header", [] {
        class_new("tiny", HOST_METHOD(+[](Symbol *, int32_t, Atom *) -> void * { return nullptr; }), nullptr, 4,
                  nullptr, KIND_MESSAGE, KIND_NONE);
    });
    expect_misuse("one kind closed by KIND_NONE", [&] {
        // Two kinds stand before KIND_NONE where the host takes a single one.
        class_addmethod(c, HOST_METHOD(+[](void *) {}), "two", KIND_LONG, KIND_LONG, KIND_NONE);
    });
}

TEST_F(StrictTest, ALoopInAPatchEndsAtTheDepthGuard)
{
    static Class *looper = nullptr;
    // The class outlives a single test run in this process, so it is made only once. It is static
    // so that the lambdas can use it without a capture and still become function pointers.
    if (!looper) {
        looper = class_new("looper", HOST_METHOD(+[](Symbol *, int32_t, Atom *) -> void * { return object_alloc(looper); }),
                           nullptr, sizeof(ObjectHeader) + 8, nullptr, KIND_MESSAGE, KIND_NONE);
        // The method sends its object the same message again and so never returns by itself; only
        // the host's depth limit ends the chain.
        class_addmethod(looper, HOST_METHOD(+[](void *x) { object_method_typed(x, gensym("bang"), 0, nullptr, nullptr); }),
                        "bang", KIND_NONE);
        class_register(gensym("box"), looper);
    }
    Box *b = sim::new_box(top, "looper", {}, "loop");
    sim::send(b, "bang");
    // Only the innermost message is refused; the levels above just return, so there is one line
    // and not one for each level.
    EXPECT_THAT(sim::testing::console_texts(), ElementsAre("stack overflow: \"bang\" not delivered"));
    EXPECT_EQ(sim::console()[0].source, static_cast<const void *>(sim::object_of(b)));
}

TEST_F(StrictTest, TheTracerSeesHostCalls)
{
    std::vector<std::string> lines;
    sim::set_tracer([&](const std::string &l) { lines.push_back(l); });
    Box *b = sim::new_box(top, "recorder", {}, "r");
    jpatcher_resolvebox(top, gensym("r"), nullptr);
    // Turned off before the second, identical lookup, which therefore adds no line: one match, not
    // two. The tracer also holds a reference to lines and must be gone before that vector is.
    sim::set_tracer(nullptr);
    jpatcher_resolvebox(top, gensym("r"), nullptr);
    EXPECT_THAT(lines, Contains(HasSubstr("jpatcher_resolvebox(top, r) -> r")).Times(1));
    (void)b;
}

}  // namespace

namespace {

// A handle that is no class is refused without being read, also when the
// calls are traced.
TEST_F(StrictTest, TracedClassCallsDoNotReadThroughABadHandle)
{
    // Bytes that crash any read through them as a class record.
    alignas(16) static unsigned char junk[1024];
    std::memset(junk, 0xff, sizeof junk);
    auto *bad = reinterpret_cast<Class *>(junk);
    std::vector<std::string> lines;
    sim::set_tracer([&](const std::string &l) { lines.push_back(l); });
    struct Case {
        const char *op;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"class_addmethod", [&] { class_addmethod(bad, HOST_METHOD(+[](void *) {}), "m", KIND_NONE); }},
        {"class_addattr", [&] { class_addattr(bad, nullptr); }},
        {"class_obexoffset_set", [&] { class_obexoffset_set(bad, 16); }},
        {"class_register", [&] { class_register(gensym("box"), bad); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        lines.clear();
        expect_misuse("is not a class", c.call);
        // The refused call is traced as well, so the tracer has to print the handle without
        // looking inside it.
        EXPECT_THAT(lines, Contains(StartsWith(c.op)));
    }
    sim::set_tracer(nullptr);
}

TEST_F(StrictTest, ThePredefinedTableIsReadOnly)
{
    CommonSymbols *cs = common_symbols_gettable();
    Symbol *bang = cs->sym_bang;
    // The table is shared and the pointer to it is writable, so the change goes through now and is
    // found only when the world ends.
    cs->sym_bang = gensym("bong");
    EXPECT_THAT(finish(), ElementsAre(HasSubstr("the predefined symbol table was written to")));
    // The host mends it for the tests that follow.
    EXPECT_EQ(cs->sym_bang, bang);
}

}  // namespace

namespace {

TEST_F(StrictTest, BlockAccountingHoldsAcrossManyBlocks)
{
    // Every seventh size is 0 (i = 0, 7, 14 and so on). The setting makes such a request give a
    // real block; a null there would not be counted and the totals below would be too small.
    hosttest::pin_choice("zero-block", "block");
    std::vector<void *> blocks;
    for (int i = 0; i < 5000; ++i)
        blocks.push_back(sysmem_newptr(i % 7));
    for (size_t i = 0; i < blocks.size(); i += 2)
        sysmem_freeptr(blocks[i]);
    EXPECT_EQ(sim::live_blocks(), 2500u);
    expect_misuse("freed twice", [&] { sysmem_freeptr(blocks[4000]); });
    for (size_t i = 1; i < blocks.size(); i += 2) {
        // One block is left for the end. Index 4001 is the 4002nd block made, and the report
        // counts from 1.
        if (i != 4001)
            sysmem_freeptr(blocks[i]);
    }
    EXPECT_EQ(sim::live_blocks(), 1u);
    std::vector<std::string> found = finish();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_THAT(found[0], HasSubstr("allocation #4002"));
}

}  // namespace

namespace {

// Claims two atoms but gives no array, to show that the host checks a getter's answer before
// passing it on.
HostErr getter_without_array(void *, Object *, int32_t *argc, Atom **argv)
{
    *argc = 2;
    *argv = nullptr;
    return HOST_OK;
}

void *bare_new(Symbol *, int32_t, Atom *);
// Kept outside the constructor because that gets no class argument; it has to be set before the
// first box is made.
Class *bare_class = nullptr;
void *bare_new(Symbol *, int32_t, Atom *)
{
    return object_alloc(bare_class);
}

TEST_F(StrictTest, EachCheckCatchesItsMisuse)
{
    if (!bare_class) {
        // A class without an extension, with an attribute whose getter lies.
        bare_class = class_new("bare", HOST_METHOD(bare_new), nullptr, sizeof(ObjectHeader) + 16, nullptr,
                               KIND_MESSAGE, KIND_NONE);
        // This offset is the first byte after the header and is accepted; the "header" row below
        // uses 0, which lies within the header, and is refused.
        class_addattr(bare_class, attr_offset_new("liar", gensym("long"), 0, HOST_METHOD(getter_without_array),
                                                  nullptr, sizeof(ObjectHeader)));
        class_register(gensym("box"), bare_class);
    }
    Object *bare = sim::object_of(sim::new_box(top, "bare"));
    // Made and deleted before the table runs, so the rows about freed handles share one dead
    // object; holder is its live counterpart.
    Box *dead_box = sim::new_box(top, "testclient");
    Object *dead = sim::object_of(dead_box);
    sim::delete_box(dead_box);
    Object *holder = sim::object_of(sim::new_box(top, "testclient"));
    struct Case {
        const char *needle;
        std::function<void()> body;
    };
    const Case cases[] = {
        {"has no extension", [&] { object_obex_store(bare, gensym("k"), nullptr); }},
        {"the getter answered 2 atoms without an array",
         [&] {
             int32_t argc = 0;
             Atom *argv = nullptr;
             object_attr_getvalueof(bare, gensym("liar"), &argc, &argv);
         }},
        {"null count pointer", [&] { object_attr_getvalueof(bare, gensym("liar"), nullptr, nullptr); }},
        {"has been freed", [&] { qelem_new(dead, HOST_METHOD(+[](void *) {})); }},
        {"has been freed", [&] { defer_low(dead, HOST_METHOD(+[](void *) {}), nullptr, 0, nullptr); }},
        {"a negative count", [&] { defer_low(holder, HOST_METHOD(+[](void *) {}), nullptr, -1, nullptr); }},
        {"not a queue element", [&] {
             int local = 0;
             qelem_set(reinterpret_cast<Qelem *>(&local));
         }},
        {"null result pointer", [&] { object_obex_lookup(holder, gensym("k"), nullptr); }},
        {"has been freed", [&] { object_detach_byptr(dead, holder); }},
        {"cannot attach to itself", [&] { object_attach_byptr(holder, holder); }},
        {"not a box", [&] {
             Box *fake = reinterpret_cast<Box *>(holder);
             object_show(1, &fake, 0);
         }},
        {"a negative count", [&] { object_show(-1, nullptr, 0); }},
        {"lies outside the record after its header", [&] {
             class_addattr(bare_class, attr_offset_new("header", gensym("long"), 0, nullptr, nullptr, 0));
         }},
        {"negative index", [&] {
             int32_t index = -1;
             object_subpatcher(holder, &index, nullptr);
         }},
        {"is a box", [&] { object_method_typed(sim::new_box(top, "value"), gensym("bang"), 0, nullptr, nullptr); }},
        {"not a private method", [&] {
             object_method_imp(sim::object_of(sim::new_box(top, "value")), gensym("int"), nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr);
         }},
        {"null atom", [] { atom_setlong(nullptr, 1); }},
        {"not a class", [] {
             int local = 0;
             object_alloc(reinterpret_cast<Class *>(&local));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.needle);
        expect_misuse(c.needle, c.body);
    }
}

TEST_F(StrictTest, AnOverwrittenExtensionPointerIsReported)
{
    hosttest::pin_choice("filing", "now");
    Box *b = sim::new_box(top, "testclient");
    auto *x = reinterpret_cast<hosttest::Client *>(sim::object_of(b));
    void *saved = x->obex;
    x->obex = nullptr;
    Object *found = nullptr;
    expect_misuse("extension pointer", [&] { object_obex_lookup(x, gensym("#B"), &found); });
    // Put back before anything else needs the object. The lookup then works again, so the check
    // left the stored entries alone.
    x->obex = saved;
    EXPECT_EQ(object_obex_lookup(x, gensym("#B"), &found), HOST_OK);
}

// Messages to objects that were used a moment ago take a quicker way than
// others; both must make the same checks.
TEST_F(StrictTest, HandlesThatWereNeverGivenOutAreRefusedOnEveryWay)
{
    Object *x = sim::object_of(sim::new_box(top, "recorder"));
    sim::send(x, "bang");  // x is now a handle the host has just seen
    // Small numbers stand where the host's tables keep their empty places.
    for (uintptr_t bogus : {uintptr_t{1}, uintptr_t{0x10}, uintptr_t{0x20}, uintptr_t{0xff0}, uintptr_t{0x1000}}) {
        SCOPED_TRACE(bogus);
        auto *h = reinterpret_cast<void *>(bogus);
        expect_misuse("not an object that the host gave out",
                      [&] { object_method_typed(h, gensym("bang"), 0, nullptr, nullptr); });
        expect_misuse("not an object that the host gave out", [&] { eventcontext_begin(15, 0, 0, h); });
        // The context is opened even though its owner is refused, so it has to be closed here or
        // it would be listed as left open.
        eventcontext_end();
        expect_misuse("not an object that the host gave out", [&] { object_get_firstinlet(h); });
    }
}

TEST_F(StrictTest, AnObjectJustUsedIsStillCheckedOnceFreed)
{
    Box *b = sim::new_box(top, "recorder", {sim::atom(2)}, "r");
    Object *x = sim::object_of(b);
    Inlet *in = object_get_firstinlet(x);
    ASSERT_NE(in, nullptr);
    // Repeated use makes x and its inlet handles that the host has just seen, the state in which a
    // check could be skipped.
    for (int i = 0; i < 3; ++i) {
        object_method_typed(x, gensym("int"), 0, nullptr, nullptr);
        object_method_typed(in, gensym("int"), 0, nullptr, nullptr);
    }
    EventContext *ec = eventcontext_begin(15, 0, 0, x);
    EXPECT_EQ(ec->ec_owner, x);
    eventcontext_end();
    sim::delete_box(b);
    expect_misuse("has been freed", [&] { object_method_typed(x, gensym("int"), 0, nullptr, nullptr); });
    // The inlet dies with its object, although nothing deleted it by name.
    expect_misuse("has been freed", [&] { object_method_typed(in, gensym("int"), 0, nullptr, nullptr); });
    expect_misuse("has been freed", [&] { eventcontext_begin(15, 0, 0, x); });
    eventcontext_end();
}

TEST_F(StrictTest, ContextsNestDeeperThanTheFirstRecords)
{
    constexpr int kDepth = 200;
    std::vector<EventContext *> opened;
    for (int i = 0; i < kDepth; ++i)
        opened.push_back(eventcontext_begin(i, 0, i, nullptr));
    // Contexts close in reverse order. The ec_next of number i is number i - 1, and the outermost,
    // number 0, has null.
    for (int i = kDepth - 1; i >= 0; --i) {
        EventContext *ec = eventcontext_get();
        ASSERT_EQ(ec, opened[static_cast<size_t>(i)]);
        EXPECT_EQ(ec->ec_type, i);
        EXPECT_EQ(ec->ec_next, i ? opened[static_cast<size_t>(i - 1)] : nullptr);
        eventcontext_end();
    }
    EXPECT_EQ(eventcontext_get(), nullptr);
    // Records are made once: the same depth gives the same record again.
    for (int i = 0; i < kDepth; ++i)
        EXPECT_EQ(eventcontext_begin(1, 0, 0, nullptr), opened[static_cast<size_t>(i)]);
    for (int i = 0; i < kDepth; ++i)
        eventcontext_end();
    EXPECT_TRUE(finish().empty());
}

TEST_F(StrictTest, ABlockAddressGivenOutAgainIsLiveAgain)
{
    // Freed and made again until the allocator hands back a freed address.
    void *first = sysmem_newptr(16);
    sysmem_freeptr(first);
    void *again = nullptr;
    std::vector<void *> others;
    // Blocks at other addresses stay live until the loop ends, so the allocator cannot offer the
    // same one again. After 64 tries the test gives up.
    for (int i = 0; i < 64 && again != first; ++i) {
        again = sysmem_newptr(16);
        if (again != first)
            others.push_back(again);
    }
    for (void *p : others)
        sysmem_freeptr(p);
    if (again != first) {
        // A quarantining allocator (AddressSanitizer's) never hands it back;
        // every block made is among the others, freed above.
        GTEST_SKIP() << "the allocator did not reuse the freed address";
    }
    // The address was marked as freed once; the new block must clear that mark, or the copy and
    // the free below would be reported.
    EXPECT_EQ(sim::live_blocks(), 1u);
    char src[16] = {};
    sysmem_copyptr(src, again, 16);  // within the block: no report
    expect_misuse("overrun a block", [&] { sysmem_copyptr(src, again, 17); });
    sysmem_freeptr(again);
    expect_misuse("freed twice", [&] { sysmem_freeptr(again); });
    EXPECT_EQ(sim::live_blocks(), 0u);
    EXPECT_TRUE(finish().empty());
}

// The host keeps guard bytes after each module record and around each
// block; a write into them is told when the record or block is freed, or at
// once where AddressSanitizer watches them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool writes_stop_at_once = true;
#elif defined(__has_feature)
// Clang tells of AddressSanitizer through __has_feature, GCC through the macro tested first.
constexpr bool writes_stop_at_once = __has_feature(address_sanitizer);
#else
constexpr bool writes_stop_at_once = false;
#endif

// The guard must begin right at this size, with no rounding up: the first case writes at index
// guarded_size.
constexpr int64_t guarded_size = sizeof(ObjectHeader) + 12;
void *guarded_new(Symbol *, int32_t, Atom *);
Class *guarded_class = nullptr;
void *guarded_new(Symbol *, int32_t, Atom *)
{
    return object_alloc(guarded_class);
}

TEST_F(StrictTest, AWriteOutsideWhatTheModuleWasGivenIsReported)
{
    if (!guarded_class) {
        guarded_class = class_new("guarded", HOST_METHOD(guarded_new), nullptr, guarded_size, nullptr, KIND_MESSAGE,
                                  KIND_NONE);
        class_register(gensym("box"), guarded_class);
    }
    struct Case {
        const char *name;
        const char *needle;  // in the host's report
        std::function<void()> body;
    };
    const Case cases[] = {
        {"one byte past the record", "wrote past the end of its record of", [&] {
             Box *b = sim::new_box(top, "guarded");
             static_cast<char *>(static_cast<void *>(sim::object_of(b)))[guarded_size] = 1;
             // Without AddressSanitizer the write is noticed only here, when the record is freed.
             sim::delete_box(b);
         }},
        {"the last byte of the record's guard", "wrote past the end of its record of", [&] {
             Box *b = sim::new_box(top, "guarded");
             // Index guarded_size + 15 is the sixteenth byte after the record, so the guard must
             // cover at least 16.
             static_cast<char *>(static_cast<void *>(sim::object_of(b)))[guarded_size + 15] = 1;
             sim::delete_box(b);
         }},
        {"one byte before a block", "outside the block of 8 bytes (before it)", [] {
             auto *p = static_cast<char *>(sysmem_newptr(8));
             p[-1] = 1;
             sysmem_freeptr(p);
         }},
        {"one byte past a block", "outside the block of 8 bytes (past its end)", [] {
             auto *p = static_cast<char *>(sysmem_newptr(8));
             p[8] = 1;
             sysmem_freeptr(p);
         }},
        {"past a zero-byte block", "outside the block of 0 bytes (past its end)", [] {
             auto *p = static_cast<char *>(sysmem_newptr(0));
             if (!p)
                 GTEST_SKIP() << "this host gives null for zero bytes";
             // With a size of 0 even the first byte is outside.
             p[0] = 1;
             sysmem_freeptr(p);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A death test runs the body in a child process, so the crash leaves this process and its
        // host state alone.
        if constexpr (writes_stop_at_once)
            EXPECT_DEATH(c.body(), "use-after-poison");
        else
            expect_misuse(c.needle, c.body);
    }
    // A block never freed is checked when the world ends.
    auto *leaked = static_cast<char *>(sysmem_newptr(4));
    if constexpr (!writes_stop_at_once) {
        leaked[4] = 1;
        // The block is also a leak, so the list may hold more than this report.
        EXPECT_THAT(finish(), Contains(HasSubstr("wrote outside the block")));
    } else {
        EXPECT_DEATH(leaked[4] = 1, "use-after-poison");
        // The write happened in the child only; here the block is whole and must still be freed.
        sysmem_freeptr(leaked);
    }
}

TEST_F(StrictTest, WritesInsideWhatTheModuleWasGivenAreNotReported)
{
    auto *p = static_cast<char *>(sysmem_newptr(8));
    // Fills the block from its first byte to its last, right up to both guards.
    std::memset(p, 0xfd ^ 0xff, 8);
    sysmem_freeptr(p);
    EXPECT_TRUE(sim::take_misuses().empty());
    EXPECT_TRUE(finish().empty());
}

}  // namespace
