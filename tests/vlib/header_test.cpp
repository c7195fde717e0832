// The interface header from C: a C unit of this test compiles it, and its
// view of the shared records is the one that C++ has.
#include <cstddef>

#include "c_header.h"
#include "orvosim/testing.h"
#include "vlib/vlib.h"

namespace {

class HeaderTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        vlib_init();
    }
};

TEST(HeaderFromC, RecordsHaveOneLayoutInBothLanguages)
{
    vlibtest_layout c{};
    vlibtest_c_layout(&c);
    EXPECT_EQ(c.binding_size, sizeof(vlib_binding));
    EXPECT_EQ(c.binding_attr_name, offsetof(vlib_binding, attr_name));
    EXPECT_EQ(c.helper_size, sizeof(vlib_obex_helper));
    EXPECT_EQ(c.helper_box, offsetof(vlib_obex_helper, box));
    EXPECT_EQ(c.helper_retries, offsetof(vlib_obex_helper, retries));
    EXPECT_EQ(c.helper_task, offsetof(vlib_obex_helper, task));
    EXPECT_EQ(c.helper_pending_name, offsetof(vlib_obex_helper, pending_name));
    EXPECT_EQ(c.symbols_size, sizeof(vlib_symbol_table));
    EXPECT_EQ(c.bubble_entries, static_cast<size_t>(VLIB_BUBBLE_ENTRIES));
}

TEST_F(HeaderTest, OperationsCalledFromCAnswerAsFromCpp)
{
    for (int32_t mode : {-1, 0, 3, 6, 7})
        EXPECT_EQ(vlibtest_c_interp_symbol(mode), vlib_interp_symbol(mode)) << mode;

    Symbol *name = gensym("knob");
    vlib_binding r{name, reinterpret_cast<Box *>(&r), reinterpret_cast<Object *>(&r), name};
    EXPECT_EQ(vlibtest_c_unbind(&r), 1);
    EXPECT_EQ(r.name, name);
    EXPECT_EQ(r.attr_name, name);
}

} // namespace
