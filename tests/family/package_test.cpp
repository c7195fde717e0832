// A client module built against the installed layer package loads into the
// host and names its box.
#include <string>

#include "orvosim/testing.h"

namespace {

using sim::atom;

class PackageTest : public sim::testing::HostTest {};

TEST_F(PackageTest, TheClientBuiltFromThePackageNamesItsBox)
{
    SIM_SKIPS_CHOICE("filing", "never"); // the helper names a filed box
    load(PACKAGE_CLIENT_PATH);
    Patcher *top = sim::new_patcher("top");
    sim::new_box(top, "veskstorage");
    Box *b = sim::new_box(top, "pkgclient", {atom("packaged")});
    ASSERT_NE(b, nullptr);
    sim::service_all();

    Symbol *name = jbox_get_varname(b);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->s_name, "packaged");
    EXPECT_TRUE(sim::is_attached(sim::object_of(b), b));
    ASSERT_EQ(sim::storage_calls().size(), 1u);
    EXPECT_EQ(sim::storage_calls()[0].names.at(0), "packaged");
}

}  // namespace
