// A family object can tell a message that a forwarding object delivers from
// any other: the layer's context test, seen from the receiving object's
// method while the real forwarding module delivers.
#include <vector>

#include "orvosim/testing.h"
#include "vlib/vlib.h"

namespace {

using sim::atom;

struct probe {
    ObjectHeader header;
};

// What the probe saw at each message: the test's answers, and whether it
// opened a further context of its own first.
struct Seen {
    bool forwarded;
    int32_t type8;
};
std::vector<Seen> seen;
bool open_inner_context = false;

void *probe_new(Symbol *, int32_t, Atom *)
{
    return object_alloc(class_getifloaded(gensym("box"), gensym("ctxprobe")));
}

void probe_free(probe *) {}

void probe_anything(probe *, Symbol *, int32_t, Atom *)
{
    if (open_inner_context)
        eventcontext_begin(3, 0, 0, nullptr);
    seen.push_back({vlib_in_forwarded_context(), vlib_in_context_type8()});
    if (open_inner_context)
        eventcontext_end();
}

class ForwardedContextTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        static const bool defined = [] {
            Class *c = class_new("ctxprobe", HOST_METHOD(probe_new), HOST_METHOD(probe_free),
                                 sizeof(probe), nullptr, KIND_MESSAGE, KIND_NONE);
            class_addmethod(c, HOST_METHOD(probe_anything), "anything", KIND_MESSAGE, KIND_NONE);
            class_register(gensym("box"), c);
            return true;
        }();
        (void)defined;
        load(VESKFORWARD_MODULE);
        seen.clear();
        open_inner_context = false;
    }
};

TEST_F(ForwardedContextTest, TrueDuringAForwardedDeliveryOnly)
{
    Patcher *top = sim::new_patcher("top");
    Box *target = sim::new_box(top, "ctxprobe", {}, "target");
    Box *fwd = sim::new_box(top, "veskforward", {atom("target")});
    ASSERT_NE(target, nullptr);
    ASSERT_NE(fwd, nullptr);

    sim::send(fwd, "hello");
    open_inner_context = true;
    sim::send(fwd, "again");
    open_inner_context = false;
    sim::send(target, "direct");

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].forwarded);
    EXPECT_TRUE(seen[1].forwarded); // also with a context opened inside it
    EXPECT_FALSE(seen[2].forwarded);
    for (const Seen &s : seen)
        EXPECT_EQ(s.type8, 0);
    EXPECT_FALSE(vlib_in_forwarded_context());
}

}  // namespace
