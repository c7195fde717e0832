// Deferred work: queue elements and low-priority deferrals run only when the
// queue is serviced, in order; the box is filed in the extension when the
// test says; work left behind or aimed at a freed object is reported.
#include <gmock/gmock.h>

#include "orvosim/testing.h"
#include "test_client.h"

namespace {

using sim::atom;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Shared log of the callbacks below. It outlives each test, so SetUp empties it; the tests compare
// it whole, which checks both what ran and in what order.
std::vector<std::string> ran;

void task(void *obj)
{
    ran.push_back("task " + sim::label(obj));
}

void late(void *obj, Symbol *s, int32_t argc, Atom *argv)
{
    ran.push_back("late " + sim::label(obj) + " " + sim::message_text(s, argc, argv));
}

// A queue element's callback gets only the object, so the element that requeue sets again reaches
// it through this global. A test must assign it before it services the queue.
Qelem *requeue_target = nullptr;

void requeue(void *obj)
{
    ran.push_back("requeue " + sim::label(obj));
    qelem_set(requeue_target);
    defer_low(obj, HOST_METHOD(late), gensym("again"), 0, nullptr);
}

class DeferredTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // The fixture's boxes are filed at once, and no filing is left to
        // come with the queue's work.
        hosttest::pin_choice("filing", "now");
        hosttest::register_client_class();
        ran.clear();
        top = sim::new_patcher("top");
        a = sim::object_of(sim::new_box(top, "testclient", {}, "a"));
        b = sim::object_of(sim::new_box(top, "testclient", {}, "b"));
    }

    Patcher *top = nullptr;
    Object *a = nullptr;
    Object *b = nullptr;
};

TEST_F(DeferredTest, NothingRunsUntilServicedThenInOrder)
{
    // Pinned because the list expected below has both tasks ahead of the deferral, although
    // defer_low is called before either element is set.
    hosttest::pin_choice("service", "qelem-first");
    Qelem *qa = qelem_new(a, HOST_METHOD(task));
    Qelem *qb = qelem_new(b, HOST_METHOD(task));
    Atom args[] = {atom(1), atom("x")};
    defer_low(a, HOST_METHOD(late), gensym("m"), 2, args);
    args[0] = atom(99);  // the host copied the atoms
    qelem_set(qb);
    qelem_set(qa);
    // The repeat neither adds an entry nor moves the first one: b keeps its place ahead of a, and
    // three pieces of work are pending, not four.
    qelem_set(qb);  // set already: runs once
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(sim::pending_work(), 3);
    EXPECT_EQ(sim::service(), 3);
    EXPECT_THAT(ran, ElementsAre("task b", "task a", "late a m 1 x"));
    EXPECT_EQ(sim::service(), 0);
    qelem_free(qa);
    qelem_free(qb);
}

TEST_F(DeferredTest, AnElementSetAgainRunsInTheOrderOfItsLastSetting)
{
    Qelem *qa = qelem_new(a, HOST_METHOD(task));
    Qelem *qb = qelem_new(b, HOST_METHOD(task));
    qelem_set(qa);
    qelem_set(qb);
    // Unsetting gives up qa's place, so the next setting puts it behind qb. Without this line the
    // second qelem_set would change nothing and a would still run first.
    qelem_unset(qa);
    qelem_set(qa);
    EXPECT_EQ(sim::pending_work(), 2);
    EXPECT_EQ(sim::service(), 2);
    EXPECT_THAT(ran, ElementsAre("task b", "task a"));
    qelem_free(qa);
    qelem_free(qb);
}

TEST_F(DeferredTest, WorkQueuedWhileServicingWaitsForTheNextService)
{
    hosttest::pin_choice("service", "qelem-first");
    Qelem *q = qelem_new(a, HOST_METHOD(requeue));
    requeue_target = q;
    qelem_set(q);
    EXPECT_EQ(sim::service(), 1);
    EXPECT_THAT(ran, ElementsAre("requeue a"));
    // These two are the element set again and the deferral, both queued by requeue while it ran.
    // Neither is in the count of 1 that the service returned.
    EXPECT_EQ(sim::pending_work(), 2);
    // Left set, requeue would run in the next service and queue two more pieces of work, and the
    // counts of 1 and 0 below would not hold.
    qelem_unset(q);
    EXPECT_EQ(sim::service(), 1);
    EXPECT_THAT(ran, ElementsAre("requeue a", "late a again"));
    EXPECT_EQ(sim::service_all(), 0);
    qelem_free(q);
}

TEST_F(DeferredTest, WithdrawnOrFreedElementsDoNotRun)
{
    Qelem *q1 = qelem_new(a, HOST_METHOD(task));
    Qelem *q2 = qelem_new(b, HOST_METHOD(task));
    qelem_set(q1);
    qelem_set(q2);
    qelem_unset(q1);
    // Freed while still set: this alone must withdraw its work, with no qelem_unset before it.
    qelem_free(q2);
    EXPECT_EQ(sim::service(), 0);
    EXPECT_TRUE(ran.empty());
    sim::testing::expect_misuse("has been freed", [&] { qelem_set(q2); });
    qelem_free(q1);
}

TEST_F(DeferredTest, WorkForAFreedObjectIsReportedAndNotRun)
{
    Box *c = sim::new_box(top, "testclient", {}, "c");
    Object *x = sim::object_of(c);
    Qelem *q = qelem_new(x, HOST_METHOD(task));
    qelem_set(q);
    defer_low(x, HOST_METHOD(late), nullptr, 0, nullptr);
    sim::delete_box(c);
    EXPECT_EQ(sim::service(), 0);
    EXPECT_TRUE(ran.empty());
    // The element is not freed along with its object. Left allocated, it would add a "never freed"
    // line to what reset finds.
    qelem_free(q);
    std::vector<std::string> found = sim::reset();
    EXPECT_THAT(found, ElementsAre(HasSubstr("queue element task for c (class \"testclient\") not run"),
                                   HasSubstr("low-priority call for c (class \"testclient\") not run")));
}

TEST_F(DeferredTest, WorkLeftAtTheEndIsListed)
{
    Qelem *q = qelem_new(a, HOST_METHOD(task));
    qelem_set(q);
    defer_low(b, HOST_METHOD(late), nullptr, 0, nullptr);
    // Never set, so it has no work to report; reset must list it only as an element that was not
    // freed.
    Qelem *never_freed = qelem_new(b, HOST_METHOD(task));
    qelem_free(q);
    // A second element for the same object, again freed while set, must leave no trace in the list
    // either.
    qelem_set(q = qelem_new(a, HOST_METHOD(task)));
    qelem_free(q);
    std::vector<std::string> found = sim::reset();
    EXPECT_THAT(found, ElementsAre("low-priority call for b never run", HasSubstr("never freed")));
    (void)never_freed;
}

TEST_F(DeferredTest, TheBoxIsFiledWhenTheTestSays)
{
    Symbol *hash_b = gensym("#B");
    Object *found = nullptr;
    EXPECT_EQ(object_obex_lookup(a, hash_b, &found), HOST_OK);  // at once, by default
    EXPECT_EQ(found, reinterpret_cast<Object *>(sim::box_of(a)));

    // With a count of 2 the lookup fails before any service and after the first, and succeeds
    // after the second.
    sim::set_box_filing(sim::BoxFiling::AfterServices, 2);
    Box *later = sim::new_box(top, "testclient");
    Object *x = sim::object_of(later);
    found = nullptr;
    EXPECT_NE(object_obex_lookup(x, hash_b, &found), HOST_OK);
    sim::service();
    EXPECT_NE(object_obex_lookup(x, hash_b, &found), HOST_OK);
    sim::service();
    EXPECT_EQ(object_obex_lookup(x, hash_b, &found), HOST_OK);
    EXPECT_EQ(found, reinterpret_cast<Object *>(later));

    sim::set_box_filing(sim::BoxFiling::Never);
    Object *y = sim::object_of(sim::new_box(top, "testclient"));
    EXPECT_EQ(sim::service_all(), 0);
    EXPECT_NE(object_obex_lookup(y, hash_b, &found), HOST_OK);
}

// A box filed after n services is seen by the tasks of service n + 1,
// whatever was serviced before the box was made.
Object *filed_object = nullptr;
Qelem *filed_look = nullptr;

// Makes one attempt per service: on failure it sets its own element again, and work queued during
// a service waits for the next one. The object comes from the global, not from the argument.
void look_for_box(void *)
{
    Object *found = nullptr;
    if (object_obex_lookup(filed_object, gensym("#B"), &found) == HOST_OK)
        ran.push_back("found");
    else
        qelem_set(filed_look);
}

TEST_F(DeferredTest, TheBoxIsFiledAfterItsServicesWhateverRanBefore)
{
    struct Case {
        int services_before;
        int n;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {3, 0}, {0, 2}, {1, 2}, {2, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.services_before << " services before, filed after " << c.n);
        // These services run before the box exists and must not count towards its filing: {3, 0}
        // still expects 1 service afterwards, and {2, 1} expects 2.
        for (int i = 0; i < c.services_before; ++i)
            sim::service();
        sim::set_box_filing(sim::BoxFiling::AfterServices, c.n);
        Box *late_box = sim::new_box(top, "testclient");
        filed_object = sim::object_of(late_box);
        filed_look = qelem_new(filed_object, HOST_METHOD(look_for_box));
        qelem_set(filed_look);
        ran.clear();
        int services = 0;
        // The limit of 10 ends the loop if the box is never found; services is then 10 and the
        // check below fails instead of the test hanging.
        while (ran.empty() && services < 10) {
            sim::service();
            ++services;
        }
        // For n = 2 the looks in services 1 and 2 fail and the one in service 3 finds the box, so
        // 3 are counted.
        EXPECT_EQ(services, c.n + 1);
        qelem_free(filed_look);
        sim::set_box_filing(sim::BoxFiling::AtOnce);
        sim::delete_box(late_box);
    }
}

}  // namespace
