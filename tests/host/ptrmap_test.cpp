// The host's table of handles: a handle that was never put in is never
// found, whatever the table went through, so that a bogus handle is
// reported and never read through.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/src/ptrmap.h"

namespace {

using sim::detail::PtrMap;

const void *key(uintptr_t n)
{
    return reinterpret_cast<const void *>(n * 16);
}

TEST(PtrMapTest, KeysNeverPutAreNotFoundAfterRemovals)
{
    struct Case {
        const char *name;
        int keys;    // put, from key(1) on
        int erased;  // of those, the first ones erased again
    };
    const Case cases[] = {
        {"empty table", 0, 0},
        {"no removals", 40, 0},
        {"some removed", 40, 20},
        {"all removed", 40, 40},
        {"many removed after growth", 500, 499},
    };
    // The small numbers a table may use for its own marks, and null.
    const uintptr_t bogus[] = {0, 1, 2, 3, 8, 15};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PtrMap<int> map;
        for (int i = 1; i <= c.keys; ++i)
            map.put(key(static_cast<uintptr_t>(i)), i);
        for (int i = 1; i <= c.erased; ++i)
            EXPECT_TRUE(map.erase(key(static_cast<uintptr_t>(i))));
        EXPECT_EQ(map.size(), static_cast<size_t>(c.keys - c.erased));
        for (uintptr_t b : bogus) {
            SCOPED_TRACE(b);
            const void *k = reinterpret_cast<const void *>(b);
            EXPECT_EQ(map.find(k), nullptr);
            EXPECT_FALSE(map.erase(k));
        }
        for (int i = 1; i <= c.keys; ++i) {
            int *v = map.find(key(static_cast<uintptr_t>(i)));
            if (i <= c.erased) {
                EXPECT_EQ(v, nullptr) << i;
            } else {
                ASSERT_NE(v, nullptr) << i;
                EXPECT_EQ(*v, i);
            }
        }
        EXPECT_EQ(map.size(), static_cast<size_t>(c.keys - c.erased));
    }
}

}  // namespace
