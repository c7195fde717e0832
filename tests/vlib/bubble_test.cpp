// Announcements to the storage objects up the patcher hierarchy, through the
// simulated host's storage stand-ins.
#include <algorithm>
#include <string>
#include <vector>

#include "orvosim/testing.h"
#include "naming_client.h"

namespace {

using sim::atom;

class BubbleTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        namingtest::ensure_classes();
    }

    // A named client in p whose first announcement (after naming) is done.
    Box *named_client(Patcher *p, const char *name)
    {
        Box *b = sim::new_box(p, "vlibclient", {atom(name)});
        // Naming an object leads to an announcement of its own that is still pending here. Running
        // it now keeps it out of the calls a test counts after its mark.
        sim::service_all();
        return b;
    }

    Box *storage(Patcher *p, bool accept, const char *label)
    {
        Box *b = sim::new_box(p, "veskstorage", {atom(accept ? 1 : 0)});
        sim::set_label(b, label);
        sim::set_label(sim::object_of(b), label);
        return b;
    }

    // Storage calls made since mark.
    std::vector<sim::StorageCall> calls_since(size_t mark)
    {
        // The log keeps growing, so a test notes its size as the mark and gets copies of the
        // entries from that index on. The mark must not exceed the current size, or the range
        // would be invalid.
        const auto &all = sim::storage_calls();
        return {all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()};
    }

    static void announce(Box *client, Symbol *message = nullptr)
    {
        vlib_bubble_now(sim::object_of(client), message);
    }
};

TEST_F(BubbleTest, StorageBesideTheObjectInATopLevelPatcher)
{
    SIM_SKIPS_CHOICE("filing", "never"); // named objects announce themselves
    Patcher *top = sim::new_patcher("top");
    storage(top, true, "store");
    Box *me = named_client(top, "me");

    const size_t mark = sim::storage_calls().size();
    announce(me);
    const auto calls = calls_since(mark);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].storage, "store");
    EXPECT_EQ(calls[0].message, "vesk_new");
    // The count is the object's own patcher plus the closing entry for the top. A name stands at
    // the same index as the patcher it belongs in: "me" in top, then "<<top>>" beside
    // vlib_symbols.top.
    EXPECT_EQ(calls[0].count, 2);
    EXPECT_EQ(calls[0].accepted, 0);
    ASSERT_EQ(calls[0].patchers.size(), 2u);
    EXPECT_EQ(calls[0].patchers[0], top);
    EXPECT_EQ(calls[0].patchers[1], vlib_symbols.top);
    EXPECT_EQ(calls[0].names, (std::vector<std::string>{"me", "<<top>>"}));
}

TEST_F(BubbleTest, EveryPatcherOnTheWayIsNamedEvenWithoutStorage)
{
    Patcher *top = sim::new_patcher("top");
    Patcher *outer = nullptr;
    Patcher *inner = nullptr;
    Box *outer_box = sim::new_subpatcher_box(top, "outer", "", &outer);
    Box *inner_box = sim::new_subpatcher_box(outer, "inner", "", &inner);
    Box *me = named_client(inner, "me");
    // The client's first announcement named them already: start again.
    ASSERT_EQ(sim::rename_box(inner_box, ""), HOST_OK);
    ASSERT_EQ(sim::rename_box(outer_box, ""), HOST_OK);
    // Renaming and the first announcement may have left dirty marks. They are cleared here so that
    // the marks checked below come from the announcement under test.
    sim::clear_marks();

    const size_t mark = sim::storage_calls().size();
    announce(me);
    EXPECT_TRUE(calls_since(mark).empty());
    EXPECT_EQ(namingtest::varname(inner_box), "inner");
    EXPECT_EQ(namingtest::varname(outer_box), "outer");
    // The patcher that holds a renamed box is the one marked: outer holds inner_box, and top holds
    // outer_box.
    const auto &dirty = sim::dirty_marks();
    EXPECT_NE(std::find(dirty.begin(), dirty.end(), outer), dirty.end());
    EXPECT_NE(std::find(dirty.begin(), dirty.end(), top), dirty.end());
}

TEST_F(BubbleTest, StorageTwoPatchersUpSeesThePathDownToTheObject)
{
    SIM_SKIPS_CHOICE("filing", "never"); // named objects announce themselves
    Patcher *top = sim::new_patcher("top");
    Patcher *outer = nullptr;
    Patcher *inner = nullptr;
    sim::new_subpatcher_box(top, "outer", "", &outer);
    sim::new_subpatcher_box(outer, "", "mid", &inner);
    storage(top, true, "high");
    Box *me = named_client(inner, "me");

    const size_t mark = sim::storage_calls().size();
    announce(me);
    const auto calls = calls_since(mark);
    ASSERT_EQ(calls.size(), 1u);
    // The four entries are inner, outer, top and the closing one. Each subpatcher is named by its
    // box in the patcher above, so "mid", the box of inner, stands beside outer, and "outer"
    // stands beside top.
    EXPECT_EQ(calls[0].count, 4);
    ASSERT_EQ(calls[0].patchers.size(), 4u);
    EXPECT_EQ(calls[0].patchers[0], inner);
    EXPECT_EQ(calls[0].patchers[1], outer);
    EXPECT_EQ(calls[0].patchers[2], top); // its own patcher: entry count - 2
    EXPECT_EQ(calls[0].patchers[3], vlib_symbols.top);
    // The box of inner already had a scripting name: it is used as it is.
    EXPECT_EQ(calls[0].names, (std::vector<std::string>{"me", "mid", "outer", "<<top>>"}));
}

// The first storage object met decides: a decline ends the announcement, an
// acceptance lets every later one hear of it with accepted 1.
TEST_F(BubbleTest, TheFirstStorageObjectMetDecides)
{
    struct Case {
        bool first_accepts;
        std::vector<std::string> called;
        std::vector<int64_t> accepted;
    };
    // Storage a and b sit in sub and c in top. In the second row b declines, yet c is still
    // called: once a has accepted, later answers no longer end the walk. Only a hears accepted 0,
    // as nobody has answered before it.
    const Case cases[] = {
        {false, {"a"}, {0}},
        {true, {"a", "b", "c"}, {0, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first_accepts ? "first accepts" : "first declines");
        Patcher *top = sim::new_patcher("top");
        Patcher *sub = nullptr;
        sim::new_subpatcher_box(top, "sub", "", &sub);
        storage(sub, c.first_accepts, "a");
        storage(sub, false, "b");
        storage(top, true, "c");
        Box *me = named_client(sub, "me");

        const size_t mark = sim::storage_calls().size();
        announce(me);
        std::vector<std::string> called;
        std::vector<int64_t> accepted;
        for (const auto &call : calls_since(mark)) {
            called.push_back(call.storage);
            accepted.push_back(call.accepted);
        }
        EXPECT_EQ(called, c.called);
        EXPECT_EQ(accepted, c.accepted);
        namingtest::expect_clean_reset();
    }
}

TEST_F(BubbleTest, TheMessageIsTheOneGivenOrTheDefault)
{
    sim::add_storage_message("vesk_custom");
    Patcher *top = sim::new_patcher("top");
    storage(top, true, "store");
    Box *me = named_client(top, "me");

    const size_t mark = sim::storage_calls().size();
    // Both announcements come from the same object, so the second also shows that a message given
    // once does not stay in force for a later call without one.
    announce(me, gensym("vesk_custom"));
    announce(me);
    const auto calls = calls_since(mark);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].message, "vesk_custom");
    EXPECT_EQ(calls[1].message, "vesk_new");
}

TEST_F(BubbleTest, AStorageObjectIsNeverCalledByItsOwnAnnouncement)
{
    Patcher *top = sim::new_patcher("top");
    Box *self = storage(top, true, "self");
    storage(top, true, "other");

    // The caller fills entry 0 and passes a count of 1; the closing entry is added on the way,
    // which makes the 2 seen below. The arrays have the full length because the walk writes
    // further entries into them.
    void *patchers[VLIB_BUBBLE_ENTRIES] = {top};
    Symbol *names[VLIB_BUBBLE_ENTRIES] = {gensym("self")};
    const size_t mark = sim::storage_calls().size();
    // The object announced is itself a storage object in the patcher where the walk starts, and it
    // would accept. A single call, to other, shows that it was passed over.
    vlib_bubble_up_first(sim::object_of(self), top, patchers, names, 1, vlib_symbols.vesk_new);
    const auto calls = calls_since(mark);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].storage, "other");
    EXPECT_EQ(calls[0].count, 2);
}

TEST_F(BubbleTest, BubbleUpCarriesTheAcceptedFlagItIsGiven)
{
    Patcher *top = sim::new_patcher("top");
    storage(top, false, "decliner");
    storage(top, true, "after");

    void *patchers[VLIB_BUBBLE_ENTRIES] = {top};
    Symbol *names[VLIB_BUBBLE_ENTRIES] = {gensym("someone")};
    const size_t mark = sim::storage_calls().size();
    // The flag starts at 1, as if an earlier storage object had accepted. The decliner is met
    // first but cannot end the walk, and both calls carry 1.
    vlib_bubble_up(nullptr, top, patchers, names, 1, vlib_symbols.vesk_new, 1);
    const auto calls = calls_since(mark);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].accepted, 1);
    EXPECT_EQ(calls[1].accepted, 1);
}

// A hierarchy deeper than the arrays: the announcement reaches the patcher
// whose entries fill the arrays and ends there, without writing past them.
TEST_F(BubbleTest, AHierarchyDeeperThanTheArraysEndsWhereTheyAreFull)
{
    constexpr int kDepth = 300;
    std::vector<Patcher *> chain{sim::new_patcher("top")};
    for (int i = 1; i < kDepth; ++i) {
        Patcher *sub = nullptr;
        sim::new_subpatcher_box(chain.back(), "", "", &sub);
        chain.push_back(sub);
    }
    Patcher *own = chain.back();
    // Levels counted from the object's own patcher (level 0).
    const auto at_level = [&](int level) { return chain[kDepth - 1 - level]; };
    // The chain runs from the top down, so level 0 is chain[299] and level 2 is chain[297]. kDepth
    // has to be larger than VLIB_BUBBLE_ENTRIES for the levels used here to exist below the top.
    storage(at_level(0), true, "level0");
    // Storage at level n is told of n + 2 entries: levels 0 to n and one more above. Level
    // VLIB_BUBBLE_ENTRIES - 2 is therefore the last whose entries fit, and it fills the arrays
    // exactly.
    storage(at_level(VLIB_BUBBLE_ENTRIES - 2), true, "last");
    storage(at_level(VLIB_BUBBLE_ENTRIES - 1), true, "beyond");
    storage(chain.front(), true, "top");
    Box *me = named_client(own, "me");

    const size_t mark = sim::storage_calls().size();
    announce(me);
    const auto calls = calls_since(mark);
    // All four storage objects would accept, so no decline cuts the walk short; it ends because
    // the arrays are full.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].storage, "level0");
    EXPECT_EQ(calls[1].storage, "last");
    EXPECT_EQ(calls[1].count, VLIB_BUBBLE_ENTRIES);
    EXPECT_EQ(calls[1].patchers[VLIB_BUBBLE_ENTRIES - 2], at_level(VLIB_BUBBLE_ENTRIES - 2));
    // The last entry is the next patcher up and not vlib_symbols.top, since the hierarchy goes on
    // above this level.
    EXPECT_EQ(calls[1].patchers[VLIB_BUBBLE_ENTRIES - 1], at_level(VLIB_BUBBLE_ENTRIES - 1));
}

// An object that cannot name its patcher (its helper could not be made) is
// announced to nobody.
TEST_F(BubbleTest, AnObjectWithoutPatcherIsAnnouncedToNobody)
{
    Patcher *top = sim::new_patcher("top");
    storage(top, true, "store");
    // The client's record, then its helper: the helper's creation fails.
    sim::fail_nth_allocation(2);
    // The box must be made straight after the fault is set, as any allocation in between would
    // shift the count. The two assertions below confirm that the failure hit the helper and not
    // the client.
    Box *me = sim::new_box(top, "vlibclient", {atom("me")});
    sim::clear_faults();
    ASSERT_NE(me, nullptr);
    ASSERT_EQ(namingtest::helper_of(sim::object_of(me)), nullptr);

    const size_t mark = sim::storage_calls().size();
    announce(me);
    EXPECT_TRUE(calls_since(mark).empty());
}

TEST_F(BubbleTest, TheBubbleNowMethodAnnounces)
{
    Patcher *top = sim::new_patcher("top");
    storage(top, true, "store");
    Box *me = named_client(top, "me");

    const size_t mark = sim::storage_calls().size();
    // The announcement is reached through the object's method table, without arguments, so it goes
    // out with no message given.
    EXPECT_EQ(object_method_imp(sim::object_of(me), gensym("bubble_now"), nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(calls_since(mark).size(), 1u);
}

TEST_F(BubbleTest, DisconnectSendsFourAtomsWithSignedNumbers)
{
    Patcher *top = sim::new_patcher("top");
    Box *rec = sim::new_box(top, "recorder");
    Box *a = sim::new_box(top, "recorder");
    Box *b = sim::new_box(top, "recorder");
    sim::clear_deliveries();

    // The atoms follow the argument order: object, number, object, number. The -3 checks that a
    // negative number keeps its sign in the long atom.
    EXPECT_EQ(vlib_send_disconnect(sim::object_of(rec), sim::object_of(a), 7, sim::object_of(b),
                                   -3),
              HOST_OK);
    const auto &d = sim::deliveries();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].selector, "disconnect");
    ASSERT_EQ(d[0].atoms.size(), 4u);
    EXPECT_EQ(d[0].atoms[0].a_type, ATOM_OBJ);
    EXPECT_EQ(d[0].atoms[0].a_w.w_obj, sim::object_of(a));
    EXPECT_EQ(d[0].atoms[1].a_type, ATOM_LONG);
    EXPECT_EQ(d[0].atoms[1].a_w.w_long, 7);
    EXPECT_EQ(d[0].atoms[2].a_w.w_obj, sim::object_of(b));
    EXPECT_EQ(d[0].atoms[3].a_w.w_long, -3);
}

}  // namespace
