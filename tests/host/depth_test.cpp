// Patches nested far deeper than any call stack could follow level by
// level: deleting them and resetting the world take constant stack space.
#include <gtest/gtest.h>

#include "orvosim/testing.h"

namespace {

constexpr int kLevels = 200000;

enum class Shape { Subpatchers, HostersAndSubpatchers };
enum class End { DeleteOutermost, Reset };

struct Nest {
    Box *outermost = nullptr;
    Box *innermost = nullptr;  // a recorder at the bottom
};

// kLevels patchers each inside the previous one, through a subpatcher box
// or (every other level, for the mixed shape) a hoster of one patcher.
Nest build(Patcher *top, Shape shape)
{
    Nest n;
    Patcher *p = top;
    for (int level = 0; level < kLevels; ++level) {
        Box *b = nullptr;
        Patcher *inner = nullptr;
        if (shape == Shape::HostersAndSubpatchers && level % 2 == 1) {
            b = sim::new_hoster_box(p, 1, "", "");
            inner = b ? sim::hoster_patcher(b, 0) : nullptr;
        } else {
            b = sim::new_subpatcher_box(p, "", "", &inner);
        }
        if (!b || !inner)
            return n;
        if (!n.outermost)
            n.outermost = b;
        p = inner;
    }
    n.innermost = sim::new_box(p, "recorder", {}, "bottom");
    return n;
}

TEST(DepthTest, DeeplyNestedPatchesAreDeletedAndReset)
{
    struct Case {
        const char *what;
        Shape shape;
        End end;
    };
    const Case cases[] = {
        {"subpatchers, deleted", Shape::Subpatchers, End::DeleteOutermost},
        {"subpatchers, reset", Shape::Subpatchers, End::Reset},
        {"hosters and subpatchers, deleted", Shape::HostersAndSubpatchers, End::DeleteOutermost},
        {"hosters and subpatchers, reset", Shape::HostersAndSubpatchers, End::Reset},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Patcher *top = sim::new_patcher("top");
        const Nest n = build(top, c.shape);
        ASSERT_NE(n.innermost, nullptr);
        if (c.end == End::DeleteOutermost) {
            sim::delete_box(n.outermost);
            EXPECT_TRUE(sim::is_freed(n.outermost));
            EXPECT_TRUE(sim::is_freed(n.innermost));
            EXPECT_EQ(jpatcher_get_firstobject(top), nullptr);
        }
        EXPECT_EQ(sim::reset(), std::vector<std::string>{});
    }
}

}  // namespace
