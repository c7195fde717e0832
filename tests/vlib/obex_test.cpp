// The naming helper through the simulated host with real patches: the box's
// scripting name after creation, the bounded retries while the host has not
// filed the box, renames, the `name` attribute, and the low-priority check
// against boxes and clients that go away.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvosim/testing.h"
#include "naming_client.h"

namespace {

using sim::atom;
using namingtest::helper_of;
using namingtest::text_of;
using namingtest::varname;

constexpr const char *kNoBox = "error resolving object to box. unable to link object to vesk system";
constexpr const char *kNoRename = "vesk: could not change name";

class ObexTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // The helper names a box only once the host has filed it.
        SIM_SKIPS_CHOICE("filing", "never");
        namingtest::ensure_classes();
        top = sim::new_patcher("top");
        store = sim::new_box(top, "veskstorage");
        sim::set_label(sim::object_of(store), "store");
    }

    // A client box; request is the creation argument (none: no name asked).
    Box *client(std::optional<std::string> request, std::string_view varname_before = {},
                Patcher *p = nullptr)
    {
        sim::Atoms args;
        if (request)
            args.push_back(atom(request->c_str()));
        return sim::new_box(p ? p : top, "vlibclient", args, varname_before);
    }

    // A client without helper, given one made here with the given fields.
    std::pair<Box *, vlib_obex_helper *> bare_client_with_helper(Patcher *helper_patcher,
                                                                 Box *helper_box)
    {
        Box *b = sim::new_box(top, "vlibbare");
        Object *x = sim::object_of(b);
        auto *h = static_cast<vlib_obex_helper *>(
            object_new_imp(gensym("nobox"), vlib_symbols.vesk_obex, x, helper_patcher, helper_box,
                           vlib_symbols.empty, nullptr, nullptr, nullptr, nullptr));
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(object_obex_store(x, vlib_symbols.vesk_obex, h), HOST_OK);
        return {b, h};
    }

    // A bare client whose helper follows `followed`, a box that is not the
    // client's own and that may go while the client lives on.
    struct Follower {
        Box *box;
        vlib_obex_helper *helper;
        Object *object;
    };
    Follower client_following(Box *followed)
    {
        auto [b, h] = bare_client_with_helper(top, followed);
        Object *x = sim::object_of(b);
        EXPECT_EQ(object_attach_byptr(x, followed), HOST_OK);
        return {b, h, x};
    }

    // Announcements of the client so far, with the name each one carried.
    std::vector<std::string> announced_names() const
    {
        std::vector<std::string> names;
        for (const auto &call : sim::storage_calls())
            if (call.storage == "store" && !call.names.empty())
                names.push_back(call.names[0]);
        return names;
    }

    static int console_count(std::string_view text)
    {
        int n = 0;
        for (const auto &line : sim::console())
            if (line.text == text && line.source == nullptr)
                ++n;
        return n;
    }

    // Runs the queued work until none is left; how many tasks ran.
    static int run_all_tasks()
    {
        int tasks = 0;
        for (int n = sim::service(); n > 0; n = sim::service())
            tasks += n;
        return tasks;
    }

    static Symbol *getn(Box *b)
    {
        return static_cast<Symbol *>(object_method_imp(sim::object_of(b), gensym("getn"), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr));
    }

    Patcher *top = nullptr;
    Box *store = nullptr;
};

// ------------------------------------------------------------- naming --

TEST_F(ObexTest, TheBoxGetsItsNameAfterCreation)
{
    struct Case {
        const char *what;
        std::optional<std::string> request;
        std::string before; // the box's scripting name at creation
        std::string after;  // "<auto>": a fresh automatic name
    };
    const Case cases[] = {
        {"requested name, nameless box", "level", "", "level"},
        {"empty request, nameless box", "", "", "<auto>"},
        {"no request, named box", std::nullopt, "keep", "keep"},
        {"empty request, named box", "", "keep", "keep"},
        {"request differs from name", "new", "old", "new"},
        {"bracket suffix of the request", "x", "x[2]", "x[2]"},
        {"longer name than the bracketed one", "xy", "x[2]", "xy"},
        {"own automatic name, automatic request", "u987654321", "u123456789", "u123456789"},
        {"no request, nameless box", std::nullopt, "", "<null>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        top = sim::new_patcher("top");
        store = sim::new_box(top, "veskstorage");
        sim::set_label(sim::object_of(store), "store");
        Box *b = client(c.request, c.before);
        ASSERT_NE(b, nullptr);
        sim::service_all();

        const std::string now = varname(b);
        if (c.after == "<auto>")
            EXPECT_TRUE(vlib_is_auto_name(jbox_get_varname(b))) << now;
        else if (c.after == "<null>")
            EXPECT_TRUE(now == "<null>" || now.empty()) << now;
        else
            EXPECT_EQ(now, c.after);
        Symbol *stored = getn(b);
        if (c.after == "<null>")
            EXPECT_EQ(stored, nullptr);
        else
            EXPECT_EQ(stored, jbox_get_varname(b));
        EXPECT_TRUE(sim::is_attached(sim::object_of(b), b));
        EXPECT_EQ(announced_names(), std::vector<std::string>{text_of(stored)});
        namingtest::expect_clean_reset();
    }
}

// An automatic name that designates another box of the helper's patcher is
// no name of this box: the box takes the request, or a fresh unique name.
TEST_F(ObexTest, AnAutomaticNameHeldByAnotherBoxIsReplaced)
{
    struct Case {
        const char *request;
        const char *after; // "<auto>": a fresh automatic name
    };
    const Case cases[] = {{"fresh", "fresh"}, {"", "<auto>"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        top = sim::new_patcher("top");
        Patcher *other = sim::new_patcher("other");
        Box *holder = sim::new_box(other, "recorder", {}, "u123456789");
        auto [b, h] = bare_client_with_helper(other, nullptr);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(sim::rename_box(b, "u123456789"), HOST_OK);
        h->box = b;

        EXPECT_EQ(sim::attr_set(sim::object_of(b), "name", {atom(c.request)}), HOST_OK);
        if (std::string(c.after) == "<auto>") {
            EXPECT_TRUE(vlib_is_auto_name(jbox_get_varname(b)));
            EXPECT_NE(varname(b), "u123456789");
        } else {
            EXPECT_EQ(varname(b), c.after);
        }
        EXPECT_EQ(h->name, jbox_get_varname(b));
        EXPECT_EQ(varname(holder), "u123456789");
        // The helper's patcher is not the box's, which only this test makes
        // so: the helper could not tell whether its box is still there once
        // the box announced its free, and would not detach.
        object_detach_byptr(sim::object_of(b), b);
        namingtest::expect_clean_reset();
    }
}

TEST_F(ObexTest, ARefusedRenameIsReportedAndChangesNothing)
{
    SIM_PINS_CHOICE("rename");
    sim::new_box(top, "recorder", {}, "taken");
    Box *b = client("taken");
    sim::service_all();

    EXPECT_EQ(console_count(kNoRename), 1);
    EXPECT_EQ(getn(b), vlib_symbols.empty);
    EXPECT_FALSE(sim::is_attached(sim::object_of(b), b));
    EXPECT_TRUE(announced_names().empty());

    // A later rename to a free name works and announces.
    EXPECT_EQ(sim::attr_set(sim::object_of(b), "name", {atom("free")}), HOST_OK);
    EXPECT_EQ(varname(b), "free");
    EXPECT_EQ(announced_names(), std::vector<std::string>{"free"});
    // Renaming to a taken name now keeps the name and the stored name.
    EXPECT_EQ(sim::attr_set(sim::object_of(b), "name", {atom("taken")}), HOST_FAILED);
    EXPECT_EQ(varname(b), "free");
    EXPECT_EQ(text_of(getn(b)), "free");
    EXPECT_EQ(console_count(kNoRename), 2);
}

TEST_F(ObexTest, EachRenameAnnouncesOnceAndKeepingTheNameAnnouncesNothing)
{
    Box *b = client("first");
    sim::service_all();
    Object *x = sim::object_of(b);

    EXPECT_EQ(sim::attr_set(x, "name", {atom("second")}), HOST_OK);
    EXPECT_EQ(sim::attr_set(x, "name", {atom("third")}), HOST_OK);
    EXPECT_EQ(announced_names(), (std::vector<std::string>{"first", "second", "third"}));

    // The stored name again: no subscription, no announcement.
    object_detach_byptr(x, b);
    EXPECT_EQ(sim::attr_set(x, "name", {atom("third")}), HOST_OK);
    EXPECT_FALSE(sim::is_attached(x, b));
    EXPECT_EQ(announced_names().size(), 3u);
}

// However the host counts attachments, a client ends with one subscription
// to its box after any number of renames, and one detach ends it.
TEST_F(ObexTest, RenamesLeaveOneSubscriptionUnderEitherWayOfCountingAttachments)
{
    for (const char *attach : {"once", "counted"}) {
        SCOPED_TRACE(attach);
        ASSERT_TRUE(sim::set_host_choice("attach", attach));
        Box *b = client(std::string("first-") + attach);
        sim::service_all();
        Object *x = sim::object_of(b);
        for (const char *name : {"second", "third", "third[2]", "fourth"})
            EXPECT_EQ(sim::attr_set(x, "name", {atom((std::string(name) + "-" + attach).c_str())}), HOST_OK);
        const auto clients = sim::clients_of(b);
        EXPECT_EQ(std::count(clients.begin(), clients.end(), x), 1);
        object_detach_byptr(x, b);
        EXPECT_FALSE(sim::is_attached(x, b));
    }
}

TEST_F(ObexTest, TheNameSetterWithoutAtomsFailsSilently)
{
    Box *b = client("one");
    sim::service_all();
    Atom a = atom("two");
    EXPECT_EQ(vlib_obex_name_set(sim::object_of(b), nullptr, 0, &a), HOST_FAILED);
    EXPECT_EQ(vlib_obex_name_set(sim::object_of(b), nullptr, 1, nullptr), HOST_FAILED);
    EXPECT_EQ(varname(b), "one");
    EXPECT_TRUE(sim::console().empty());
}

TEST_F(ObexTest, SetNameChangesOnlyTheRecordedName)
{
    Box *b = client("one");
    sim::service_all();
    Object *x = sim::object_of(b);
    const auto attachments = sim::attachments_of(x);

    vlib_obex_set_name(x, gensym("other"));
    EXPECT_EQ(text_of(getn(b)), "other");
    const sim::Atoms got = sim::attr_get(x, "name");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(sim::to_string(got[0]), "other");
    EXPECT_EQ(varname(b), "one");
    EXPECT_EQ(sim::attachments_of(x), attachments);
    EXPECT_EQ(announced_names().size(), 1u);
}

TEST_F(ObexTest, TheClassAnswersTheFamilyMethods)
{
    Box *b = client("one");
    sim::service_all();
    Object *x = sim::object_of(b);
    const auto ask = [x](const char *m) {
        return object_method_imp(x, gensym(m), nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    };
    EXPECT_NE(ask("isvesk"), nullptr);
    EXPECT_EQ(ask("getb"), b);
    EXPECT_EQ(ask("getp"), top);
    EXPECT_EQ(ask("getn"), gensym("one"));
}

// ------------------------------------------------------ box filing --

// The first run and 10 retries look for the box: a box filed after the
// tenth service is found by the eleventh run; one filed later is not.
TEST_F(ObexTest, TheHostFilingTheBoxLateIsWaitedForTenRetries)
{
    struct Case {
        int services_before_filing;
        bool named;
    };
    const Case cases[] = {{0, true}, {4, true}, {10, true}, {11, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.services_before_filing);
        top = sim::new_patcher("top");
        sim::set_box_filing(sim::BoxFiling::AfterServices, c.services_before_filing);
        Box *b = client("late");
        vlib_obex_helper *h = helper_of(sim::object_of(b));
        ASSERT_NE(h, nullptr);
        sim::service_all();
        EXPECT_EQ(varname(b), c.named ? "late" : "<null>");
        EXPECT_EQ(console_count(kNoBox), c.named ? 0 : 1);
        if (c.named) {
            EXPECT_EQ(h->retries, 0);
        }
        namingtest::expect_clean_reset();
    }
}

TEST_F(ObexTest, ABoxDeletedBeforeTheTaskRunsWithdrawsIt)
{
    Box *b = client("early");
    EXPECT_EQ(sim::pending_work(), 1);
    sim::delete_box(b);
    EXPECT_EQ(sim::pending_work(), 0);
    EXPECT_TRUE(sim::console().empty());
}

TEST_F(ObexTest, ABoxNeverFiledIsLookedFor11TimesThenReportedOnce)
{
    sim::set_box_filing(sim::BoxFiling::Never);
    Box *b = client("lost");
    Object *x = sim::object_of(b);

    EXPECT_EQ(run_all_tasks(), 11);
    EXPECT_EQ(console_count(kNoBox), 1);
    EXPECT_EQ(varname(b), "<null>");
    EXPECT_TRUE(announced_names().empty());

    // A later setup that still finds no box reports at once, without retrying.
    vlib_obex_setup(x, gensym("again"));
    EXPECT_EQ(run_all_tasks(), 1);
    EXPECT_EQ(console_count(kNoBox), 2);
    ASSERT_NE(helper_of(x), nullptr);
    EXPECT_EQ(helper_of(x)->pending_name, gensym("again"));
}

// The retry count stops at its top: endless failures never wrap it round
// into a new series of retries.
TEST_F(ObexTest, TheRetryCountSaturates)
{
    sim::set_box_filing(sim::BoxFiling::Never);
    Box *b = client("lost");
    run_all_tasks();
    vlib_obex_helper *h = helper_of(sim::object_of(b));
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 300; ++i)
        vlib_obex_apply_name(h);
    EXPECT_EQ(h->retries, INT8_MAX);
    EXPECT_EQ(sim::pending_work(), 0);
    EXPECT_EQ(console_count(kNoBox), 301);
}

TEST_F(ObexTest, TheLowPriorityCheckRetriesThroughDeferralsOfItsOwn)
{
    sim::set_box_filing(sim::BoxFiling::Never);
    Box *b = client("lost");
    run_all_tasks();
    vlib_obex_helper *h = helper_of(sim::object_of(b));
    ASSERT_NE(h, nullptr);
    h->retries = 0;
    vlib_obex_box_check(h, nullptr, 0, nullptr);
    EXPECT_EQ(run_all_tasks(), 10);
    EXPECT_EQ(console_count(kNoBox), 2);
}

// ------------------------------------------- notifications and deletion --

TEST_F(ObexTest, OnlyAFreeFromTheHelpersBoxDefersTheCheck)
{
    Box *b = client("one");
    Box *other = sim::new_box(top, "recorder");
    sim::service_all();
    Object *x = sim::object_of(b);
    CommonSymbols *cs = common_symbols_gettable();

    vlib_obex_notify(x, nullptr, cs->sym_free, other, nullptr);
    vlib_obex_notify(x, nullptr, cs->sym_modified, b, nullptr);
    sim::notify_clients(b, cs->sym_attr_modified, nullptr);
    EXPECT_EQ(sim::pending_work(), 0);
    EXPECT_EQ(varname(b), "one");
    EXPECT_TRUE(sim::is_attached(x, b));
}

TEST_F(ObexTest, AFreeFromALiveBoxReappliesTheBoxsOwnName)
{
    Box *b = client("one");
    sim::service_all();
    ASSERT_EQ(sim::rename_box(b, "renamed"), HOST_OK);

    sim::notify_clients(b, common_symbols_gettable()->sym_free, nullptr);
    EXPECT_EQ(sim::pending_work(), 1);
    sim::service_all();
    EXPECT_EQ(text_of(getn(b)), "renamed");
    EXPECT_EQ(announced_names(), (std::vector<std::string>{"one", "renamed"}));

    // Unchanged since: the check finds nothing to do.
    sim::notify_clients(b, common_symbols_gettable()->sym_free, nullptr);
    sim::service_all();
    EXPECT_EQ(announced_names().size(), 2u);
}

// Services the queued work to the end and returns the host calls made
// meanwhile: a check that comes due for a helper that is gone makes none.
std::vector<std::string> calls_while_servicing()
{
    std::vector<std::string> calls;
    sim::set_tracer([&](const std::string &call) { calls.push_back(call); });
    sim::service_all();
    sim::set_tracer(nullptr);
    return calls;
}

// Deleting the box frees the client, and its helper with it, right after
// the box announces its free: the check asked for then is withdrawn with
// the helper, whichever the host frees first, and nothing is left to run.
TEST_F(ObexTest, DeletingTheClientsBoxWithdrawsTheCheck)
{
    Box *b = client("one");
    sim::service_all();
    // A check asked for before the deletion is pending as well.
    sim::notify_clients(b, common_symbols_gettable()->sym_free, nullptr);
    EXPECT_EQ(sim::pending_work(), 1);
    sim::delete_box(b);
    EXPECT_EQ(sim::pending_work(), 0);
    EXPECT_EQ(calls_while_servicing(), std::vector<std::string>{});
    EXPECT_EQ(sim::live_blocks(), 0u);
    EXPECT_TRUE(sim::check().empty());
}

// The other order: the box goes while the client and its helper live on.
// The check must not read the freed box, and nothing detaches from it later.
TEST_F(ObexTest, ABoxFreedBeforeItsClientIsNotTouchedByTheCheck)
{
    SIM_PINS_CHOICE("delete");
    Box *gone = sim::new_box(top, "recorder");
    auto [b, h, x] = client_following(gone);
    ASSERT_NE(h, nullptr);

    sim::delete_box(gone);
    EXPECT_EQ(sim::pending_work(), 1);
    sim::service_all();
    EXPECT_EQ(h->box, nullptr);
    EXPECT_EQ(object_method_imp(x, gensym("getb"), nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
              nullptr);
    sim::delete_box(b);
    EXPECT_TRUE(sim::check().empty());
}

// The box goes, then the client, both before the check runs, whichever of a
// deleted box and its object the host frees first.
TEST_F(ObexTest, ABoxAndThenItsClientFreedBeforeTheCheckRuns)
{
    for (const char *order : {"today", "box-first"}) {
        SCOPED_TRACE(order);
        ASSERT_TRUE(sim::set_host_choice("delete", order));
        Box *gone = sim::new_box(top, "recorder");
        const Follower f = client_following(gone);
        ASSERT_NE(f.helper, nullptr);

        sim::delete_box(gone);
        EXPECT_EQ(sim::pending_work(), 1);
        sim::delete_box(f.box);
        EXPECT_EQ(calls_while_servicing(), std::vector<std::string>{});
        EXPECT_TRUE(sim::check().empty());
    }
}

// A client whose destructor withdraws its check leaves nothing behind for
// the layer to keep, before its helper is taken down.
TEST_F(ObexTest, ReleasingAClientWithdrawsItsChecks)
{
    Box *b = client("one");
    sim::service_all();
    sim::notify_clients(b, common_symbols_gettable()->sym_free, nullptr);
    EXPECT_EQ(sim::live_blocks(), 1u); // the list of pending checks
    vlib_obex_release(sim::object_of(b));
    EXPECT_EQ(sim::live_blocks(), 0u);
    EXPECT_EQ(calls_while_servicing(), std::vector<std::string>{});
    EXPECT_EQ(varname(b), "one");
}

// A client that deletes its own box when the change of its `name` is
// announced to the box's clients, as a patch's script may do: the helper is
// freed inside the setter that its own task called.
struct DoomedClient {
    ObjectHeader header;
    void *obex;
};

void *doomed_new(Symbol *, int32_t argc, Atom *argv)
{
    auto *x = static_cast<DoomedClient *>(
        object_alloc(class_getifloaded(gensym("box"), gensym("vlibdoomed"))));
    if (x)
        vlib_obex_setup(x, argc > 0 && argv ? atom_getsym(argv) : nullptr);
    return x;
}

void doomed_free(DoomedClient *) {}

HostErr doomed_notify(DoomedClient *x, Symbol *s, Symbol *message, void *sender, void *data)
{
    vlib_obex_notify(x, s, message, sender, data);
    if (message == common_symbols_gettable()->sym_attr_modified && sender == sim::box_of(reinterpret_cast<Object *>(x)))
        sim::delete_box(static_cast<Box *>(sender));
    return HOST_OK;
}

void ensure_doomed_class()
{
    static const bool done = [] {
        Class *c = class_new("vlibdoomed", HOST_METHOD(doomed_new), HOST_METHOD(doomed_free),
                             sizeof(DoomedClient), nullptr, KIND_MESSAGE, KIND_NONE);
        class_obexoffset_set(c, offsetof(DoomedClient, obex));
        vlib_obex_addmethods(c);
        class_addmethod(c, HOST_METHOD(doomed_notify), "notify", KIND_PRIVATE, KIND_NONE);
        class_register(gensym("box"), c);
        return true;
    }();
    (void)done;
}

// Whichever task applies the name, it touches nothing of the helper once the
// setter has returned: the client and its helper may be gone by then.
TEST_F(ObexTest, AClientDeletedByItsOwnRenameIsNotTouchedAfterwards)
{
    ensure_doomed_class();
    struct Case {
        const char *what;
        bool through_check; // named first, then renamed by the low-priority check
    };
    const Case cases[] = {{"naming task", false}, {"low-priority check", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        top = sim::new_patcher("top");
        Box *b = nullptr;
        if (c.through_check) {
            // The name is set before the box learns to delete itself: a
            // plain client whose box is then renamed behind its back.
            b = sim::new_box(top, "vlibdoomed", {}, "before");
            Object *x = sim::object_of(b);
            vlib_obex_helper *h = helper_of(x);
            ASSERT_NE(h, nullptr);
            // Recorded as the box's name already, so the task changes nothing.
            vlib_obex_set_name(x, gensym("before"));
            ASSERT_EQ(sim::service(), 1);
            ASSERT_EQ(sim::rename_box(b, "after"), HOST_OK);
            ASSERT_EQ(object_attach_byptr(x, b), HOST_OK);
            sim::notify_clients(b, common_symbols_gettable()->sym_free, nullptr);
        } else {
            b = sim::new_box(top, "vlibdoomed", {atom("doomed")});
        }
        ASSERT_NE(b, nullptr);
        sim::service_all();
        EXPECT_EQ(sim::find_box(top, "doomed"), nullptr);
        EXPECT_EQ(sim::find_box(top, "after"), nullptr);
        EXPECT_EQ(sim::pending_work(), 0);
        namingtest::expect_clean_reset();
    }
}

// ------------------------------------------------------ name attribute --

TEST_F(ObexTest, TheNameGetterAllocatesOneAtomOnlyWhenGivenNone)
{
    Box *b = client("one");
    sim::service_all();
    Object *x = sim::object_of(b);

    int32_t argc = 0;
    Atom *argv = nullptr;
    const uint64_t before = sim::blocks_allocated();
    EXPECT_EQ(vlib_obex_name_get(x, nullptr, &argc, &argv), HOST_OK);
    EXPECT_EQ(sim::blocks_allocated() - before, 1u);
    ASSERT_EQ(argc, 1);
    EXPECT_EQ(atom_getsym(argv), gensym("one"));
    sysmem_freeptr(argv);

    Atom mine[3] = {atom(1), atom(2), atom(3)};
    argc = 3;
    argv = mine;
    EXPECT_EQ(vlib_obex_name_get(x, nullptr, &argc, &argv), HOST_OK);
    EXPECT_EQ(argv, mine);
    EXPECT_EQ(argc, 1);
    EXPECT_EQ(atom_getsym(&mine[0]), gensym("one"));
    EXPECT_EQ(mine[1].a_w.w_long, 2);
    EXPECT_EQ(sim::blocks_allocated() - before, 1u);

    EXPECT_EQ(vlib_obex_name_get(x, nullptr, nullptr, &argv), HOST_OK);
    EXPECT_EQ(vlib_obex_name_get(x, nullptr, &argc, nullptr), HOST_OK);
}

TEST_F(ObexTest, TheNameGetterWithoutMemoryAnswersNoMemory)
{
    Box *b = client("one");
    sim::service_all();
    int32_t argc = 0;
    Atom *argv = nullptr;
    sim::fail_nth_allocation(1);
    EXPECT_EQ(vlib_obex_name_get(sim::object_of(b), nullptr, &argc, &argv), HOST_NOMEMORY);
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(argv, nullptr);
}

// The helper could not be made: the client still answers, with nothing.
TEST_F(ObexTest, AClientWithoutHelperAnswersNullAndCannotRename)
{
    sim::fail_nth_allocation(2); // the client's record first, then its helper
    Box *b = client("one");
    sim::clear_faults();
    ASSERT_NE(b, nullptr);
    Object *x = sim::object_of(b);
    ASSERT_EQ(helper_of(x), nullptr);
    sim::service_all();

    EXPECT_EQ(vlib_obex_getb(x), nullptr);
    EXPECT_EQ(vlib_obex_getp(x), nullptr);
    EXPECT_EQ(vlib_obex_getn(x), nullptr);
    const sim::Atoms got = sim::attr_get(x, "name");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].a_w.w_sym, nullptr);
    EXPECT_EQ(sim::attr_set(x, "name", {atom("two")}), HOST_FAILED);
    EXPECT_EQ(console_count(kNoRename), 1);
    vlib_obex_set_name(x, gensym("ignored"));
    vlib_obex_notify(x, nullptr, common_symbols_gettable()->sym_free, b, nullptr);
    EXPECT_EQ(sim::pending_work(), 0);
}

}  // namespace
