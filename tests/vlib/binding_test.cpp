// Binding records: initialise, release, read and write, re-check, compare a
// leaf, and sort the real notifications of a bound box.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "binding_classes.h"
#include "orvosim/testing.h"
#include "vlib/vlib.h"

namespace {

using vlibtest::Client;

class BindingTest : public sim::testing::HostTest {
protected:
    // The simulated host is set up before the layer is initialised and the classes are registered.
    // The patcher made last is the one the tests hand to release and reset, which look up a
    // record's name in it.
    void SetUp() override
    {
        HostTest::SetUp();
        vlib_init();
        vlibtest::register_classes();
        cs = common_symbols_gettable();
        top = sim::new_patcher("top");
    }

    // A record bound to box by value, or to attr of owner.
    vlib_binding bound(const char *name, Box *box, Object *owner = nullptr,
                       const char *attr = "") const
    {
        // With the defaults the owner is null and the attribute name is the empty symbol, which
        // makes a value binding. The box may be null too, for a record that has a name but is
        // unbound.
        return vlib_binding{gensym(name), box, owner, gensym(attr)};
    }

    // Counts the host's value calls that the tracer sees.
    int value_calls(const std::function<void()> &body)
    {
        int calls = 0;
        // The tracer holds a reference to the local count, so it has to be taken off before this
        // method returns. The opening bracket added to each name makes the match cover the whole
        // function name, and a line can match one name at most.
        sim::set_tracer([&calls](const std::string &line) {
            for (const char *op : {"object_getvalueof", "object_setvalueof",
                                   "object_attr_getvalueof", "object_attr_setvalueof"})
                if (line.rfind(std::string(op) + "(", 0) == 0)
                    ++calls;
        });
        body();
        sim::set_tracer(nullptr);
        return calls;
    }

    CommonSymbols *cs = nullptr;
    Patcher *top = nullptr;
};

// Reads a record's value as text, freeing the host's array.
std::string read_value(vlib_binding *r, HostErr *err = nullptr)
{
    // A count of zero with a null array asks the callee to allocate, as family_getvalueof does,
    // and the array is then the caller's to free. When the read fails without setting the count,
    // the loop does not run and the text stays empty.
    int32_t argc = 0;
    Atom *argv = nullptr;
    const HostErr e = vlib_binding_getvalue(r, &argc, &argv);
    if (err != nullptr)
        *err = e;
    std::string out;
    for (int32_t i = 0; i < argc; ++i)
        out.append(i != 0 ? " " : "").append(sim::to_string(argv[i]));
    sysmem_freeptr(argv);
    return out;
}

HostErr write_value(vlib_binding *r, const sim::Atoms &atoms)
{
    // The copy gives the call an array it may write to, while the caller's atoms, often a braced
    // temporary, stay const.
    sim::Atoms copy = atoms;
    return vlib_binding_setvalue(r, static_cast<int32_t>(copy.size()), copy.data());
}

// ------------------------------------------------------------ lifecycle --

TEST_F(BindingTest, FieldsArePointerWideInOrder)
{
    // These checks run at compile time. Four pointers in size with offsets of 0, 1, 2 and 3
    // pointers leave no room for padding or a fifth field; with 8-byte pointers that is 32 bytes,
    // at 0, 8, 16 and 24.
    static_assert(sizeof(vlib_binding) == 4 * sizeof(void *));
    static_assert(offsetof(vlib_binding, name) == 0);
    static_assert(offsetof(vlib_binding, box) == sizeof(void *));
    static_assert(offsetof(vlib_binding, attr_owner) == 2 * sizeof(void *));
    static_assert(offsetof(vlib_binding, attr_name) == 3 * sizeof(void *));
}

TEST_F(BindingTest, InitUnbindsAndEmptiesNamesOnlyWhenAsked)
{
    Box *b = sim::new_box(top, "value", {}, "knob");
    // All four fields start out filled, so that each one cleared or kept by the first call can be
    // told apart. The flag decides about the two names alone: box and owner become null even when
    // it is false.
    vlib_binding r = bound("knob", b, sim::object_of(b), "level");
    vlib_binding_init(&r, false);
    EXPECT_EQ(r.name, gensym("knob"));
    EXPECT_EQ(r.attr_name, gensym("level"));
    EXPECT_EQ(r.box, nullptr);
    EXPECT_EQ(r.attr_owner, nullptr);

    vlib_binding_init(&r, true);
    EXPECT_EQ(r.name, cs->sym_nothing);
    EXPECT_EQ(r.attr_name, cs->sym_nothing);
}

TEST_F(BindingTest, ReleaseDetachesFromTheBoxTheNameDesignatesNow)
{
    Box *client_box = sim::new_box(top, "vlibtest_client");
    Object *client = sim::object_of(client_box);
    Box *old_box = sim::new_box(top, "value", {}, "old");
    Box *now_box = sim::new_box(top, "value", {}, "knob");
    object_attach_byptr(client, old_box);
    object_attach_byptr(client, now_box);

    // The record points at old_box while its name belongs to now_box, and the client is attached
    // to both. Whichever attachment is gone afterwards shows whether release went by the stored
    // pointer or by the name looked up in top.
    vlib_binding r = bound("knob", old_box);
    vlib_binding_release(client, top, &r, false);
    EXPECT_FALSE(sim::is_attached(client, now_box));
    EXPECT_TRUE(sim::is_attached(client, old_box));
    EXPECT_EQ(r.box, nullptr);
    EXPECT_EQ(r.attr_owner, nullptr);
    EXPECT_EQ(r.name, gensym("knob"));

    // Release left this attachment in place, so the test ends it by hand.
    object_detach_byptr(client, old_box);
}

TEST_F(BindingTest, ReleaseOfAnUnknownNameStillUnbinds)
{
    Box *client_box = sim::new_box(top, "vlibtest_client");
    Object *client = sim::object_of(client_box);
    Box *b = sim::new_box(top, "attrholder", {}, "holder");
    object_attach_byptr(client, b);

    // No box in top is called "missing", so there is nothing to detach from, although the stored
    // pointer still leads to an attached box. The record is unbound all the same, and its names
    // survive because the flag is false.
    vlib_binding r = bound("missing", b, sim::object_of(b), "level");
    vlib_binding_release(client, top, &r, false);
    EXPECT_TRUE(sim::is_attached(client, b));
    EXPECT_EQ(r.box, nullptr);
    EXPECT_EQ(r.attr_owner, nullptr);
    EXPECT_EQ(r.attr_name, gensym("level"));

    // Reset: the same with both names emptied, and the real box let go.
    r.name = gensym("holder");
    // The release above has already made box and owner null, so the detachment checked next can
    // rest only on the name just put in.
    vlib_binding_reset(client, top, &r);
    EXPECT_FALSE(sim::is_attached(client, b));
    EXPECT_EQ(r.name, cs->sym_nothing);
    EXPECT_EQ(r.attr_name, cs->sym_nothing);
}

// ------------------------------------------------------ value and attribute --

TEST_F(BindingTest, ValueBindingReadsAndWritesTheBoxObject)
{
    Box *b = sim::new_box(top, "value", {}, "knob");
    vlib_binding r = bound("knob", b);
    EXPECT_EQ(write_value(&r, {sim::atom(int64_t{42})}), HOST_OK);
    HostErr err = -99;
    EXPECT_EQ(read_value(&r, &err), "42");
    EXPECT_EQ(err, HOST_OK);

    // An owner without an attribute name is still a value binding.
    r.attr_owner = reinterpret_cast<Object *>(b);
    EXPECT_EQ(read_value(&r), "42");
}

TEST_F(BindingTest, AttributeBindingReadsAndWritesTheOwnersAttribute)
{
    Box *b = sim::new_box(top, "vlibtest_family", {}, "fam");
    Object *o = sim::object_of(b);
    vlib_binding r = bound("fam", b, o, "color");
    // family_new starts the colour as "red" and the value as 0. Finding "blue" in the object's own
    // field, with the value still 0, shows that the write went to the attribute and not through
    // setvalueof.
    EXPECT_EQ(write_value(&r, {sim::atom("blue")}), HOST_OK);
    EXPECT_EQ(read_value(&r), "blue");
    EXPECT_EQ(reinterpret_cast<vlibtest::Family *>(o)->color, gensym("blue"));
    // The value itself is untouched.
    EXPECT_EQ(sim::to_string(reinterpret_cast<vlibtest::Family *>(o)->value), "0");
}

TEST_F(BindingTest, UnboundRecordFailsWithoutAHostCall)
{
    vlib_binding r = bound("knob", nullptr);
    // Both reads and the write run inside the traced body. A count of 0 means the null box is
    // noticed before any of the four host value calls is made, so HOST_FAILED is the layer's own
    // answer.
    const int calls = value_calls([&] {
        EXPECT_EQ(read_value(&r), "");
        HostErr err = 0;
        read_value(&r, &err);
        EXPECT_EQ(err, HOST_FAILED);
        EXPECT_EQ(write_value(&r, {sim::atom(int64_t{1})}), HOST_FAILED);
    });
    EXPECT_EQ(calls, 0);
}

TEST_F(BindingTest, HostFailureComesBackUnchanged)
{
    // A plain object has no value: the host's own failure is the result.
    Box *b = sim::new_box(top, "vlibtest_plain", {}, "plain");
    vlib_binding r = bound("plain", b);
    // The same call is made directly first, with the same object and no atoms, to learn which
    // error the host gives. The check that it is not HOST_OK keeps the comparison below from
    // passing on two successes.
    const HostErr direct = object_setvalueof(sim::object_of(b), 0, nullptr);
    EXPECT_NE(direct, HOST_OK);
    EXPECT_EQ(write_value(&r, {}), direct);
}

// ---------------------------------------------------------------- recheck --

TEST_F(BindingTest, RecheckFindsTheOwnerObjectFirst)
{
    Box *fam = sim::new_box(top, "vlibtest_family", {}, "fam");
    Box *holder = sim::new_box(top, "attrholder", {}, "holder");
    Box *value = sim::new_box(top, "value", {}, "knob");
    Box *plain = sim::new_box(top, "vlibtest_plain", {}, "plain");

    struct Case {
        Box *box;
        const char *attr;
        HostErr result;
        void *owner;    // expected afterwards
        Box *box_after; // expected afterwards
    };
    // The stock boxes and the family differ in where an attribute lives. For holder, "level" is
    // found on the object and the object becomes the owner; "color" is found only on its box, so
    // the box becomes the owner.
    const Case cases[] = {
        // The object and its box both carry "color": the object wins.
        {fam, "color", HOST_OK, sim::object_of(fam), fam},
        {holder, "level", HOST_OK, sim::object_of(holder), holder},
        // Only the box carries the attribute.
        {holder, "color", HOST_OK, holder, holder},
        {value, "hidden", HOST_OK, value, value},
        // Neither carries it: an attribute binding comes unbound.
        {holder, "nonesuch", HOST_FAILED, nullptr, nullptr},
        // Value bindings.
        {value, "", HOST_OK, nullptr, value},
        {fam, "", HOST_OK, nullptr, fam},
        {plain, "", HOST_FAILED, nullptr, plain}, // keeps its box
    };
    for (const Case &c : cases) {
        // Each record starts with top as its owner, an object that is never the right answer. An
        // owner of null in the value rows therefore shows that recheck clears a stale owner, and
        // one in the "nonesuch" row that a failed lookup does too.
        vlib_binding r = bound("x", c.box, reinterpret_cast<Object *>(top), c.attr);
        EXPECT_EQ(vlib_binding_recheck(nullptr, &r), c.result) << c.attr;
        EXPECT_EQ(static_cast<void *>(r.attr_owner), c.owner) << c.attr;
        EXPECT_EQ(r.box, c.box_after) << c.attr;
        // The names stay as they were in the failing rows as well, so a record that came unbound
        // still tells what it was meant for.
        EXPECT_EQ(r.attr_name, gensym(c.attr));
        EXPECT_EQ(r.name, gensym("x"));
    }
}

TEST_F(BindingTest, RecheckOfNullOrUnboundChangesNothing)
{
    EXPECT_EQ(vlib_binding_recheck(nullptr, nullptr), HOST_FAILED);
    Box *b = sim::new_box(top, "attrholder", {}, "holder");
    // This record has an owner but no box. The failure leaves the owner alone, unlike a failed
    // attribute lookup on a record that has a box, which clears both pointers.
    vlib_binding r = bound("holder", nullptr, sim::object_of(b), "level");
    EXPECT_EQ(vlib_binding_recheck(nullptr, &r), HOST_FAILED);
    EXPECT_EQ(static_cast<void *>(r.attr_owner), sim::object_of(b));
}

TEST_F(BindingTest, NullAttributeNameIsAValueBinding)
{
    Box *b = sim::new_box(top, "value", {}, "knob");
    // The attribute name here is a null pointer and not the empty symbol that the fixture's helper
    // would supply; recheck, write and read must treat the two alike.
    vlib_binding r{gensym("knob"), b, nullptr, nullptr};
    EXPECT_EQ(vlib_binding_recheck(nullptr, &r), HOST_OK);
    EXPECT_EQ(write_value(&r, {sim::atom(int64_t{3})}), HOST_OK);
    EXPECT_EQ(read_value(&r), "3");
}

// ------------------------------------------------------------------- leaf --

TEST(BindingLeaf, LeafIsTheTextAfterTheLastSeparatingColon)
{
    struct Case {
        const char *name;
        const char *symbol;
        bool is_leaf;
    };
    // A colon separates only if at least one character follows it. In "a:b:" the final colon has
    // nothing after it, so the one at index 1 counts and the leaf is "b:". In "a::" the colon at
    // index 1 is followed by another, which makes ":" the leaf. A name such as "abc:" has no
    // separating colon and is its own leaf. An empty name has no leaf, not even the empty symbol.
    const Case cases[] = {
        {"sub::knob", "knob", true}, {"knob", "knob", true},   {"a:b:", "b:", true},
        {"a:b:", "b", false},        {"abc:", "abc", false},   {"abc:", "abc:", true},
        {"", "", false},             {"a:b:c", "c", true},     {"a:b:c", "b:c", false},
        {":knob", "knob", true},     {"knob", "kno", false},   {"x:knob", "knobs", false},
        {":", ":", true},            {"a::", ":", true},
    };
    for (const Case &c : cases) {
        vlib_binding r{gensym(c.name), nullptr, nullptr, gensym("")};
        EXPECT_EQ(vlib_binding_leaf_is(&r, gensym(c.symbol)), c.is_leaf)
            << c.name << " / " << c.symbol;
    }
    // A null name and a null symbol are both answered with false, so a caller can ask about a
    // record whose names were never filled in.
    vlib_binding unnamed{nullptr, nullptr, nullptr, nullptr};
    EXPECT_FALSE(vlib_binding_leaf_is(&unnamed, gensym("")));
    vlib_binding named{gensym("knob"), nullptr, nullptr, nullptr};
    EXPECT_FALSE(vlib_binding_leaf_is(&named, nullptr));
}

// --------------------------------------------------------- notifications --

// A client attached to a bound box, with its record set up by the test.
class ClassifyTest : public BindingTest {
protected:
    Client *attach_client(Box *target, vlib_binding record)
    {
        Box *cb = sim::new_box(top, "vlibtest_client");
        Client *c = vlibtest::client_of(cb);
        // The record replaces the empty one from client_new before the client is attached, so the
        // first notification is already sorted against it. The record's box need not be the
        // target: some tests attach to one box and bind to another.
        c->binding = record;
        object_attach_byptr(c, target);
        return c;
    }
    // The codes the tests expect are 1 for a change of the bound value, 2 for a change of the
    // attribute the record follows, 3 for the deletion of the bound box and 0 for what does not
    // concern the record. client_notify keeps the first 16.
    static std::vector<int32_t> results(const Client *c)
    {
        return {c->results, c->results + c->count};
    }
};

TEST_F(ClassifyTest, ValueChangeConcernsOnlyValueBindings)
{
    Box *b = sim::new_box(top, "value", {}, "knob");
    Client *by_value = attach_client(b, bound("knob", b));
    Client *by_attr = attach_client(b, bound("knob", b, reinterpret_cast<Object *>(b), "hidden"));
    Box *other = sim::new_box(top, "value", {}, "other");
    // This client hears from other but its record names b, so a value change reaches it from the
    // wrong sender and must be sorted as 0.
    Client *elsewhere = attach_client(other, bound("knob", b));

    sim::send(b, "int", {sim::atom(int64_t{5})});
    sim::send(other, "int", {sim::atom(int64_t{6})});
    EXPECT_EQ(results(by_value), std::vector<int32_t>{1});
    EXPECT_EQ(results(by_attr), std::vector<int32_t>{0});
    EXPECT_EQ(results(elsewhere), std::vector<int32_t>{0}); // not from its box

    // setvalueof counts like modified.
    EXPECT_EQ(vlib_binding_classify(&by_value->binding, nullptr, cs->sym_setvalueof, b, nullptr), 1);
}

TEST_F(ClassifyTest, AttributeChangeOfTheBoundAttribute)
{
    Box *b = sim::new_box(top, "attrholder", {}, "holder");
    Object *o = sim::object_of(b);
    Client *level = attach_client(b, bound("holder", b, o, "level"));
    Client *label = attach_client(b, bound("holder", b, o, "label"));
    Client *value = attach_client(b, bound("holder", b));

    sim::attr_set(o, "level", {sim::atom(int64_t{3})});
    EXPECT_EQ(results(level), std::vector<int32_t>{2});
    EXPECT_EQ(results(label), std::vector<int32_t>{0});
    EXPECT_EQ(results(value), std::vector<int32_t>{0}); // not one of the family
}

TEST_F(ClassifyTest, FamilyObjectAttributeNamedLikeTheLeaf)
{
    Box *b = sim::new_box(top, "vlibtest_family", {}, "fam");
    Object *o = sim::object_of(b);
    Client *leaf_level = attach_client(b, bound("sub::level", b));
    Client *leaf_other = attach_client(b, bound("sub::fam", b));
    Client *attr_color = attach_client(b, bound("sub::level", b, o, "color"));

    // The notifications are sent by hand with the attribute object as data, and no attribute
    // changes its value. Each client thus gets two results, for "level" first and "color" second.
    // The leaf of "sub::level" is "level", so leaf_level reads 2, 0.
    sim::notify_clients(b, cs->sym_attr_modified, object_attr_get(o, gensym("level")));
    sim::notify_clients(b, cs->sym_attr_modified, object_attr_get(o, gensym("color")));
    EXPECT_EQ(results(leaf_level), (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(results(leaf_other), (std::vector<int32_t>{0, 0}));
    // An attribute binding follows its own attribute only.
    EXPECT_EQ(results(attr_color), (std::vector<int32_t>{0, 2}));
}

// The attribute's name is asked for when the change is sorted, and asked
// again before it is compared with the leaf of a value binding's name.
TEST_F(ClassifyTest, TheChangedAttributesNameIsAskedAtEachComparison)
{
    Box *fam = sim::new_box(top, "vlibtest_family", {}, "fam");
    Box *plain = sim::new_box(top, "value", {}, "val");
    Object *o = sim::object_of(fam);
    Object *level = object_attr_get(o, gensym("level"));
    ASSERT_NE(level, nullptr);
    struct Case {
        const char *what;
        vlib_binding record;
        int32_t result;
        int asked;
    };
    // The first query settles attribute bindings, whether the name matches or not. A value binding
    // needs a second one for the leaf, but only if its object is of the family: the last row stops
    // after one query although its leaf is "level".
    const Case cases[] = {
        {"its own attribute", bound("fam", fam, o, "level"), 2, 1},
        {"another attribute", bound("fam", fam, o, "color"), 0, 1},
        {"value binding of the family, the leaf", bound("sub::level", fam), 2, 2},
        {"value binding of the family, another leaf", bound("sub::fam", fam), 0, 2},
        {"value binding of another object", bound("level", plain), 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The sender is the record's own box in every row, so the sender check passes and the
        // result depends on the attribute alone.
        Box *sender = c.record.box;
        int asked = 0;
        sim::set_tracer([&asked](const std::string &line) {
            if (line.rfind("object_method_imp(", 0) == 0 && line.find(", getname)") != std::string::npos)
                ++asked;
        });
        const int32_t result =
            vlib_binding_classify(&c.record, nullptr, cs->sym_attr_modified, sender, level);
        sim::set_tracer(nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(asked, c.asked);
    }
}

TEST_F(ClassifyTest, NotificationWithoutAttributeNamesNone)
{
    Box *fam = sim::new_box(top, "vlibtest_family", {}, "fam");
    Client *value = attach_client(fam, bound("fam", fam));
    Client *nameless = attach_client(fam, vlib_binding{gensym("fam"), fam, nullptr, nullptr});
    // The null data means no attribute is named. One record has an empty attribute name and the
    // other a null one; neither may be taken to match the attribute that is absent.
    sim::notify_clients(fam, cs->sym_attr_modified, nullptr);
    EXPECT_EQ(results(value), std::vector<int32_t>{0});
    EXPECT_EQ(results(nameless), std::vector<int32_t>{0});
}

TEST_F(ClassifyTest, DeletionOfTheBoundBoxOnly)
{
    Box *b = sim::new_box(top, "value", {}, "knob");
    Box *other = sim::new_box(top, "value", {}, "other");
    Client *bound_here = attach_client(b, bound("knob", b));
    // Attached to other but bound to b, this client hears only the deletion of other. That is a
    // real deletion, yet not of its bound box, hence 0.
    Client *bound_elsewhere = attach_client(other, bound("knob", b));
    sim::delete_box(b);
    sim::delete_box(other);
    EXPECT_EQ(results(bound_here), std::vector<int32_t>{3});
    EXPECT_EQ(results(bound_elsewhere), std::vector<int32_t>{0});
}

TEST_F(ClassifyTest, UnboundRecordIsConcernedByNothing)
{
    // Box and sender are both null below, so comparing the two pointers alone would find them
    // equal. The expected 0 requires an unbound record to be ruled out for every message.
    vlib_binding r = bound("knob", nullptr);
    for (Symbol *m : {cs->sym_modified, cs->sym_setvalueof, cs->sym_attr_modified, cs->sym_free,
                      gensym("other")})
        EXPECT_EQ(vlib_binding_classify(&r, nullptr, m, nullptr, nullptr), 0) << m->s_name;
}

TEST_F(BindingTest, GetfnPassesTheLookupThrough)
{
    Box *b = sim::new_box(top, "vlibtest_family");
    Object *o = sim::object_of(b);
    EXPECT_EQ(vlib_getfn(o, gensym("isvesk")), zgetfn(o, gensym("isvesk")));
    EXPECT_NE(vlib_getfn(o, gensym("isvesk")), nullptr);
    EXPECT_EQ(vlib_getfn(o, gensym("nonesuch")), nullptr);
}

} // namespace
