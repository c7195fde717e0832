// The family example built from the installed layer package: what its
// scenario cannot show, the announcement that storage objects receive, and
// that a deleted probe leaves no subscription behind.
#include <string>

#include "orvosim/testing.h"

namespace {

using sim::atom;

class ProbeTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // A box that is never filed is never named, and its object never
        // announced.
        SIM_SKIPS_CHOICE("filing", "never");
        load(PROBE_MODULE_PATH);
    }
};

TEST_F(ProbeTest, AnnouncesItselfToEachStorageObjectWithTheNamesOnItsWayUp)
{
    Patcher *top = sim::new_patcher("top");
    sim::new_box(top, "veskstorage");
    Patcher *fx = nullptr;
    Box *fx_box = sim::new_subpatcher_box(top, "effects", {}, &fx);
    sim::new_box(fx, "veskstorage");
    ASSERT_NE(sim::new_box(fx, "veskprobe", {atom("knob"), atom("level")}), nullptr);
    EXPECT_TRUE(sim::storage_calls().empty()) << "announced before its box was named";
    sim::service_all();

    const auto &calls = sim::storage_calls();
    ASSERT_EQ(calls.size(), 2u);
    // The storage object beside the probe first, then the one above.
    EXPECT_EQ(calls[0].message, "vesk_new");
    EXPECT_EQ(calls[0].count, 2);
    EXPECT_EQ(calls[0].accepted, 0);
    EXPECT_EQ(calls[0].names, (std::vector<std::string>{"level", "effects"}));
    EXPECT_EQ(calls[0].patchers.at(0), fx);
    EXPECT_EQ(calls[0].patchers.at(1), top);
    EXPECT_EQ(calls[1].count, 3);
    EXPECT_EQ(calls[1].accepted, 1);
    EXPECT_EQ(calls[1].names, (std::vector<std::string>{"level", "effects", "<<top>>"}));
    // On its way up the announcement gave the subpatcher's box its name.
    Symbol *fx_name = jbox_get_varname(fx_box);
    ASSERT_NE(fx_name, nullptr);
    EXPECT_STREQ(fx_name->s_name, "effects");
}

TEST_F(ProbeTest, ADeletedProbeLeavesNoSubscriptionOnItsBoundBox)
{
    Patcher *top = sim::new_patcher("top");
    Patcher *sub = nullptr;
    sim::new_subpatcher_box(top, "", "sub", &sub);
    Box *knob = sim::new_box(sub, "value", {atom(5)}, "knob");
    Box *probe = sim::new_box(top, "veskprobe", {atom("sub:knob")});
    ASSERT_NE(probe, nullptr);
    sim::service_all();

    Atom *argv = nullptr;
    int32_t argc = 0;
    ASSERT_EQ(object_attr_getvalueof(sim::object_of(probe), gensym("value"), &argc, &argv), HOST_OK);
    ASSERT_EQ(argc, 1);
    EXPECT_EQ(argv[0].a_w.w_long, 5);
    sysmem_freeptr(argv);
    EXPECT_TRUE(sim::is_attached(sim::object_of(probe), knob));

    sim::delete_box(probe);
    sim::service_all();
    EXPECT_TRUE(sim::clients_of(knob).empty());
}

}  // namespace
