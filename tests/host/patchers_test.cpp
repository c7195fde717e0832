// Patchers and boxes: the naming scheme of box resolution, unique scripting
// names, order, subpatchers, hosted patchers and inlets.
#include <gmock/gmock.h>

#include <cstring>

#include "orvosim/testing.h"
#include "test_client.h"

namespace {

using sim::atom;
using sim::testing::delivery_texts;
using ::testing::ElementsAre;

// Drives the simulated host through the patcher and box calls that a module would use and compares
// the answers with handles that the test made itself. A test begins with one patcher, top, made
// after the base fixture's own setup has run; it then adds boxes with the sim:: helpers and
// queries, renames or deletes them. Delivered messages are read back as text in the order of
// sending, so an expected list also fixes the order of the calls.
class PatcherTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        top = sim::new_patcher("top");
    }
    Patcher *top = nullptr;
};

TEST_F(PatcherTest, ResolveboxFollowsTheNamingScheme)
{
    Box *gain = sim::new_box(top, "attrholder", {}, "gain");
    Box *other = sim::new_box(top, "recorder", {}, "other::level");  // a name that merely looks like one
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(other, nullptr);
    // A symbol that none of the cases expects in the slot, so that a slot left alone can be told
    // from one set to null or to an attribute name.
    Symbol *sentinel = gensym("sentinel");
    struct Case {
        const char *name;
        Box *box;
        const char *attr;  // null: the slot stays as the caller set it
    };
    const Case cases[] = {
        {"gain", gain, nullptr},
        {"gain::level", gain, "level"},    // an attribute of the box's object
        {"gain::hidden", gain, "hidden"},  // an attribute of the box itself
        {"other::level", other, nullptr},  // a scripting name wins over the attribute form
        {"gain::nosuch", nullptr, nullptr},
        {"gain::", nullptr, nullptr},
        {"::level", nullptr, nullptr},
        {"missing", nullptr, nullptr},
        {"missing::level", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        Symbol *slot = sentinel;
        // A lookup has two results, the returned box and the slot. "gain::level" returns gain and
        // writes "level"; "gain::nosuch" returns null and leaves the sentinel, so a failed lookup
        // must not touch the slot. The slot is reset for each case.
        EXPECT_EQ(jpatcher_resolvebox(top, gensym(c.name), &slot), c.box) << c.name;
        EXPECT_EQ(slot, c.attr ? gensym(c.attr) : sentinel) << c.name;
        EXPECT_EQ(jpatcher_resolvebox(top, gensym(c.name), nullptr), c.box) << c.name << " without a slot";
    }
}

TEST_F(PatcherTest, ResolveboxLooksOnlyInTheGivenPatcher)
{
    Patcher *sub = nullptr;
    sim::new_subpatcher_box(top, "inner", "sub", &sub);
    Box *deep = sim::new_box(sub, "recorder", {}, "deep");
    EXPECT_EQ(jpatcher_resolvebox(sub, gensym("deep"), nullptr), deep);
    // The search does not go down into subpatchers: the box holding sub sits in top, but the names
    // inside sub are not top's.
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("deep"), nullptr), nullptr);
}

TEST_F(PatcherTest, ScriptingNamesStayUniqueThroughRenamesAndDeletes)
{
    // The expectations below hold for these settings: a rename onto a name in use is refused, and
    // a box without a name answers null.
    hosttest::pin_choice("rename", "refuse");
    hosttest::pin_choice("noname", "mixed");
    Box *a = sim::new_box(top, "recorder", {}, "a");
    Box *b = sim::new_box(top, "recorder", {}, "b");
    // A refused rename must change nothing: b keeps its old name and "a" still leads to the box
    // that had it first.
    EXPECT_NE(jbox_set_varname(b, gensym("a")), HOST_OK);
    EXPECT_EQ(jbox_get_varname(b), gensym("b"));
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("a"), nullptr), a);

    EXPECT_EQ(jbox_set_varname(a, gensym("a")), HOST_OK);  // its own name again
    EXPECT_EQ(jbox_set_varname(a, gensym("c")), HOST_OK);
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("a"), nullptr), nullptr);
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("c"), nullptr), a);
    EXPECT_EQ(jbox_set_varname(b, gensym("a")), HOST_OK);  // the old name is free now

    EXPECT_EQ(jbox_set_varname(a, gensym("")), HOST_OK);
    EXPECT_EQ(jbox_get_varname(a), nullptr);
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("c"), nullptr), nullptr);

    // By now b carries "a", so deleting it has to release that name; otherwise the next box could
    // not be made with it.
    sim::delete_box(b);
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("a"), nullptr), nullptr);
    Box *again = sim::new_box(top, "recorder", {}, "a");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("a"), nullptr), again);
    EXPECT_EQ(sim::new_box(top, "recorder", {}, "a"), nullptr);  // taken: the box is not made
}

TEST_F(PatcherTest, BoxesKeepTheirOrder)
{
    Box *a = sim::new_box(top, "recorder");
    Box *b = sim::new_box(top, "value");
    Box *c = sim::new_box(top, "attrholder");
    EXPECT_EQ(jpatcher_get_firstobject(top), a);
    EXPECT_EQ(jbox_get_nextobject(a), b);
    EXPECT_EQ(jbox_get_nextobject(b), c);
    EXPECT_EQ(jbox_get_nextobject(c), nullptr);
    sim::delete_box(b);
    EXPECT_EQ(jbox_get_nextobject(a), c);
    sim::delete_box(a);
    EXPECT_EQ(jpatcher_get_firstobject(top), c);
    EXPECT_EQ(jbox_get_orvoclass(c), gensym("attrholder"));
    EXPECT_EQ(jbox_get_patcher(c), top);
    EXPECT_TRUE(object_classname_compare(c, common_symbols_gettable()->sym_newobj));
}

TEST_F(PatcherTest, SubpatchersSitInBoxes)
{
    // Under this setting a patcher without a name answers the empty symbol, where a box without
    // one answers null.
    hosttest::pin_choice("noname", "mixed");
    Patcher *sub = nullptr;
    Box *box = sim::new_subpatcher_box(top, "fx", "", &sub);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(jbox_get_object(box), reinterpret_cast<Object *>(sub));
    EXPECT_TRUE(jpatcher_is_patcher(sub));
    EXPECT_FALSE(jpatcher_is_patcher(box));
    EXPECT_EQ(jpatcher_get_box(sub), box);
    EXPECT_EQ(jpatcher_get_parentpatcher(sub), top);
    EXPECT_EQ(jpatcher_get_parentpatcher(top), nullptr);
    EXPECT_EQ(jpatcher_get_box(top), nullptr);
    EXPECT_EQ(jpatcher_get_name(sub), gensym("fx"));
    EXPECT_EQ(jpatcher_get_name(sim::new_patcher()), gensym(""));
    EXPECT_EQ(jbox_get_orvoclass(box), gensym("patcher"));

    // The index is a cursor that the call moves on. A patcher counts as its own single subpatcher:
    // the first call gives sub, the second null. The cursor goes back to 0 before the recorder,
    // which has none at all.
    int32_t index = 0;
    EXPECT_EQ(object_subpatcher(sub, &index, nullptr), sub);
    EXPECT_EQ(object_subpatcher(sub, &index, nullptr), nullptr);
    index = 0;
    EXPECT_EQ(object_subpatcher(sim::object_of(sim::new_box(top, "recorder")), &index, nullptr), nullptr);

    // The answer comes back through the first argument; the remaining nulls fill the fixed
    // argument places. A patcher in an ordinary box has no hoster, so assoc stays null.
    Object *assoc = nullptr;
    object_method_imp(sub, gensym("getassoc"), &assoc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr);
    EXPECT_EQ(assoc, nullptr);
}

TEST_F(PatcherTest, DeletingASubpatcherBoxDeletesItsContents)
{
    Patcher *sub = nullptr;
    Box *box = sim::new_subpatcher_box(top, "fx", "", &sub);
    Box *inner = sim::new_box(sub, "recorder", {}, "inner");
    sim::delete_box(box);
    sim::testing::expect_misuse("has been freed", [&] { jbox_get_object(inner); });
    sim::testing::expect_misuse("has been freed", [&] { jpatcher_get_firstobject(sub); });
    EXPECT_EQ(jpatcher_get_firstobject(top), nullptr);
}

TEST_F(PatcherTest, HostedPatchersAnswerThroughTheirHoster)
{
    Box *hb = sim::new_hoster_box(top, 3, "voice.pat", "poly");
    Object *hoster = jbox_get_object(hb);
    CommonSymbols *cs = common_symbols_gettable();

    int32_t index = 0;
    std::vector<Patcher *> walked;
    // Each hit moves index on by one and the null that ends the walk does not, so three patchers
    // leave it at 3.
    while (Patcher *p = object_subpatcher(hoster, &index, nullptr))
        walked.push_back(p);
    ASSERT_EQ(walked.size(), 3u);
    EXPECT_EQ(index, 3);
    for (int i = 0; i < 3; ++i) {
        Patcher *p = walked[static_cast<size_t>(i)];
        EXPECT_EQ(p, sim::hoster_patcher(hb, i));
        EXPECT_EQ(jpatcher_get_box(p), nullptr);
        EXPECT_EQ(jpatcher_get_parentpatcher(p), top);
        Object *assoc = nullptr;
        object_method_imp(p, gensym("getassoc"), &assoc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
        EXPECT_EQ(assoc, hoster);
        // A method fetched as a bare pointer must be cast to its exact signature before the call.
        // The number comes back in a pointer-sized result, hence the narrowing through intptr_t.
        auto getindex = reinterpret_cast<void *(*)(void *, Patcher *)>(zgetfn(hoster, gensym("getindex")));
        ASSERT_NE(getindex, nullptr);
        EXPECT_EQ(static_cast<int32_t>(reinterpret_cast<intptr_t>(getindex(hoster, p))), i);
        EXPECT_EQ(object_attr_getsym(p, gensym("title")), gensym("voice.pat"));
    }
    auto parent = reinterpret_cast<void *(*)(void *, Patcher **)>(zgetfn(hoster, cs->sym_parentpatcher));
    ASSERT_NE(parent, nullptr);
    Patcher *found = nullptr;
    parent(hoster, &found);
    EXPECT_EQ(found, top);
    auto subpatcher = reinterpret_cast<void *(*)(void *, intptr_t, void *)>(zgetfn(hoster, cs->sym_subpatcher));
    ASSERT_NE(subpatcher, nullptr);
    // Called directly, the method takes the index by value: 0 to 2 give a patcher, 3 is one past
    // the end and gives null.
    EXPECT_EQ(subpatcher(hoster, 0, nullptr), walked[0]);
    EXPECT_EQ(subpatcher(hoster, 3, nullptr), nullptr);

    sim::set_patcher_title(walked[1], "");
    EXPECT_EQ(object_attr_getsym(walked[1], gensym("title")), gensym(""));
    EXPECT_EQ(object_attr_getsym(sim::new_patcher(), gensym("title")), gensym(""));
}

TEST_F(PatcherTest, PlainObjectInletsFollowTheLeftmost)
{
    // Three inlets, but only two in the chain: inlet 0 is the object itself, first is inlet 1 and
    // second is inlet 2.
    Box *rec = sim::new_box(top, "recorder", {atom(3)}, "rec");
    Object *x = jbox_get_object(rec);
    Inlet *first = object_get_firstinlet(x);
    ASSERT_NE(first, nullptr);
    Inlet *second = inlet_get_next(first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(inlet_get_next(second), nullptr);
    EXPECT_EQ(sim::inlet(x, 0), static_cast<void *>(x));
    EXPECT_EQ(sim::inlet(x, 1), static_cast<void *>(first));
    EXPECT_EQ(sim::inlet(x, 3), nullptr);

    Atom seven = atom(7);
    object_method_typed(x, gensym("int"), 1, &seven, nullptr);
    object_method_typed(second, gensym("int"), 1, &seven, nullptr);
    object_method_typed(first, gensym("bang"), 0, nullptr, nullptr);
    EXPECT_THAT(delivery_texts(), ElementsAre("rec in 0: int 7", "rec in 2: int 7", "rec in 1: bang"));
    EXPECT_EQ(object_get_firstinlet(jbox_get_object(sim::new_box(top, "recorder"))), nullptr);
}

TEST_F(PatcherTest, PatcherInletsAreItsInletBoxes)
{
    Patcher *sub = nullptr;
    sim::new_subpatcher_box(top, "", "sub", &sub);
    // Unlike a plain object, a patcher has no leftmost inlet of its own: without inlet boxes the
    // chain is empty, and the first box added becomes inlet 0.
    EXPECT_EQ(object_get_firstinlet(sub), nullptr);
    Box *in0 = sim::new_inlet_box(sub);
    sim::new_inlet_box(sub);
    Box *in2 = sim::new_inlet_box(sub);
    Inlet *i0 = object_get_firstinlet(sub);
    ASSERT_NE(i0, nullptr);
    Inlet *i1 = inlet_get_next(i0);
    ASSERT_NE(i1, nullptr);
    Inlet *i2 = inlet_get_next(i1);
    ASSERT_NE(i2, nullptr);
    EXPECT_EQ(inlet_get_next(i2), nullptr);

    sim::set_label(sub, "sub");
    Atom five = atom(5);
    object_method_typed(i0, gensym("set"), 1, &five, nullptr);
    object_method_typed(i2, gensym("int"), 1, &five, nullptr);
    object_method_typed(sub, gensym("set"), 1, &five, nullptr);
    EXPECT_THAT(delivery_texts(), ElementsAre("sub in 0: set 5", "sub in 2: int 5", "sub: set 5"));
    // A message to the patcher itself came through no inlet, which is recorded as -1 and leaves
    // the "in" part out of the text.
    EXPECT_EQ(sim::deliveries()[2].inlet, -1);

    // Deleting an inlet box closes the gap in the chain.
    sim::delete_box(in0);
    EXPECT_EQ(object_get_firstinlet(sub), i1);
    sim::clear_deliveries();
    // The handle i2 stays good but its number drops from 2 to 1, because the position is counted
    // from the boxes left.
    object_method_typed(i2, gensym("bang"), 0, nullptr, nullptr);
    EXPECT_THAT(delivery_texts(), ElementsAre("sub in 1: bang"));
    (void)in2;
}

TEST_F(PatcherTest, UniqueSymbolsAreFreshAutomaticNames)
{
    // A box takes a name of the automatic form first, so that a generator that ignored names in
    // use could hand it out.
    sim::new_box(top, "recorder", {}, "u000000001");
    std::vector<Symbol *> seen;
    for (int i = 0; i < 50; ++i) {
        Symbol *u = symbol_unique();
        ASSERT_EQ(std::strlen(u->s_name), 10u);
        EXPECT_EQ(u->s_name[0], 'u');
        for (int d = 1; d < 10; ++d)
            EXPECT_TRUE(u->s_name[d] >= '0' && u->s_name[d] <= '9') << u->s_name;
        EXPECT_EQ(jpatcher_resolvebox(top, u, nullptr), nullptr);
        for (Symbol *s : seen)
            EXPECT_NE(s, u);
        seen.push_back(u);
    }
}

TEST_F(PatcherTest, ShownBoxesAndDirtyMarksAreRecorded)
{
    Box *a = sim::new_box(top, "recorder");
    Box *b = sim::new_box(top, "recorder");
    Box *both[] = {a, b};
    EXPECT_EQ(object_show(2, both, 0), HOST_OK);
    EXPECT_THAT(sim::shown_boxes(), ElementsAre(a, b));
    jpatcher_set_dirty(top, 1);
    jpatcher_set_dirty(top, 0);
    EXPECT_THAT(sim::dirty_marks(), ElementsAre(top));
    sim::clear_marks();
    EXPECT_TRUE(sim::shown_boxes().empty());
}

TEST_F(PatcherTest, LabelsNameBoxesAndPatchers)
{
    Box *named = sim::new_box(top, "recorder", {}, "knob");
    Box *plain = sim::new_box(top, "value");
    EXPECT_EQ(sim::label(named), "knob");
    EXPECT_EQ(sim::label(jbox_get_object(named)), "knob");
    // Without a name the label is the class and a number counted per class: the value box is 1
    // although a recorder came before it, and the second patcher is 2.
    EXPECT_EQ(sim::label(plain), "value#1");
    EXPECT_EQ(sim::label(top), "top");
    EXPECT_EQ(sim::label(sim::new_patcher()), "patcher#2");
    sim::rename_box(plain, "v");
    EXPECT_EQ(sim::label(jbox_get_object(plain)), "v");
}

}  // namespace
