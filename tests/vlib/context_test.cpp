// Whether the current chain of event contexts holds a forwarded-message
// context (type 15) or one of type 8, anywhere in the chain.
#include <vector>

#include "orvosim/testing.h"
#include "naming_client.h"

namespace {

class ContextTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        namingtest::ensure_classes();
    }

    // Opens the contexts, outermost first; closes them when the test ends.
    void open(const std::vector<int32_t> &types)
    {
        for (int32_t t : types) {
            sim::begin_context(t);
            ++opened;
        }
    }

    void TearDown() override
    {
        while (opened-- > 0)
            sim::end_context();
        HostTest::TearDown();
    }

    int opened = 0;
};

TEST_F(ContextTest, AnEmptyChainHoldsNeither)
{
    EXPECT_FALSE(vlib_in_forwarded_context());
    EXPECT_EQ(vlib_in_context_type8(), 0);
}

TEST_F(ContextTest, AContextAnywhereInTheChainCounts)
{
    struct Case {
        std::vector<int32_t> chain; // outermost first
        bool forwarded;
        int32_t type8;
    };
    const Case cases[] = {
        {{15}, true, 0},
        {{15, 3, 4}, true, 0},   // further contexts opened inside a forwarded one
        {{8}, false, 1},
        {{8, 2}, false, 1},
        {{15, 8}, true, 1},
        {{1, 2, 14, 16}, false, 0},
    };
    for (const Case &c : cases) {
        open(c.chain);
        EXPECT_EQ(vlib_in_forwarded_context(), c.forwarded) << "chain of " << c.chain.size();
        EXPECT_EQ(vlib_in_context_type8(), c.type8) << "chain of " << c.chain.size();
        while (opened > 0) {
            sim::end_context();
            --opened;
        }
        EXPECT_FALSE(vlib_in_forwarded_context());
        EXPECT_EQ(vlib_in_context_type8(), 0);
    }
}

}  // namespace
