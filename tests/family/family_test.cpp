// Two modules of the family in one host: the first that loads registers the
// helper class "vesk_obex", the second adopts it, and the helpers made for
// either module's objects name their boxes.
#include <string>
#include <vector>

#include "names.h"
#include "orvosim/testing.h"

namespace {

using familytest::is_unique_name;
using familytest::varname;
using sim::atom;

class FamilyTest : public sim::testing::HostTest {};

TEST_F(FamilyTest, TheSecondModuleAdoptsTheHelperClassOfTheFirst)
{
    // The tracer is in place before the first load and stays through the second, so the final
    // count of 1 covers both: a second registration would make it 2.
    std::vector<std::string> helper_classes_made;
    sim::set_tracer([&](const std::string &call) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test. The second search leaves out the modules' own client classes.
        if (call.rfind("class_new(", 0) == 0 && call.find("vesk_obex") != std::string::npos)
            helper_classes_made.push_back(call);
    });
    load(FAMILY_A_PATH);
    // Taken between the two loads, so that the same pointer after the second load shows that the
    // registered class was not replaced.
    Class *first = class_getifloaded(gensym("nobox"), gensym("vesk_obex"));
    load(FAMILY_B_PATH);
    // The tracer writes to a local vector by reference, so it is removed before the first ASSERT,
    // which may return from the test.
    sim::set_tracer(nullptr);

    ASSERT_NE(first, nullptr);
    EXPECT_EQ(class_getifloaded(gensym("nobox"), gensym("vesk_obex")), first);
    EXPECT_EQ(helper_classes_made.size(), 1u);
}

TEST_F(FamilyTest, ObjectsOfBothModulesAreNamedAndAnnounced)
{
    SIM_SKIPS_CHOICE("filing", "never"); // the helpers name filed boxes
    load(FAMILY_A_PATH);
    load(FAMILY_B_PATH);
    Patcher *top = sim::new_patcher("top");
    Box *store = sim::new_box(top, "veskstorage");
    sim::set_label(sim::object_of(store), "store");
    Box *a = sim::new_box(top, "famclient_a", {atom("alpha")});
    Box *b = sim::new_box(top, "famclient_b", {atom("")});
    Box *c = sim::new_box(top, "famclient_b", {}, "given");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    sim::service_all();

    EXPECT_EQ(varname(a), "alpha");
    // An empty symbol as argument asks for a generated name. Its digits can't be known beforehand,
    // so only the form is checked.
    EXPECT_TRUE(is_unique_name(varname(b)));
    EXPECT_EQ(varname(c), "given");
    for (Box *x : {a, b, c}) {
        SCOPED_TRACE(varname(x));
        Object *o = sim::object_of(x);
        EXPECT_TRUE(sim::is_attached(o, x));
        EXPECT_EQ(object_method_imp(o, gensym("getb"), nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr),
                  x);
        EXPECT_NE(object_method_imp(o, gensym("isvesk"), nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr),
                  nullptr);
        const sim::Atoms name = sim::attr_get(o, "name");
        ASSERT_EQ(name.size(), 1u);
        EXPECT_EQ(sim::to_string(name[0]), varname(x));
    }
    int announcements = 0;
    for (const auto &call : sim::storage_calls())
        announcements += call.storage == "store" ? 1 : 0;
    EXPECT_EQ(announcements, 3);

    // A rename through the attribute, and a deletion with a check pending.
    EXPECT_EQ(sim::attr_set(sim::object_of(b), "name", {atom("beta")}), HOST_OK);
    // Read without servicing the host in between: the setter must have renamed the box by the time
    // it returns.
    EXPECT_EQ(varname(b), "beta");
    sim::notify_clients(c, common_symbols_gettable()->sym_free, nullptr);
    sim::delete_box(c);
    sim::delete_box(a);
    // Queued work is run only here, after both boxes are gone, so a check left from the
    // notification meets a deleted client.
    sim::service_all();
}

}  // namespace
