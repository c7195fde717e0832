// Attachment, notifications, the order of deletion, attributes and values,
// registries and hash tables.
#include <gmock/gmock.h>

#include "orvosim/testing.h"
#include "test_client.h"

namespace {

using hosttest::event_texts;
using hosttest::events;
using sim::atom;
using ::testing::ElementsAre;

// Each test starts with a patcher `top` that holds two testclient boxes, `target` and
// `client_box`. The object inside the second is kept as `client`, because most tests attach an
// object as the follower and a box as the one followed. The handles are plain pointers made anew
// in each SetUp, so a test that deletes a box must not use its handle afterwards except as an
// address.
class AttachTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // The fixture's boxes are filed in their extensions at once.
        hosttest::pin_choice("filing", "now");
        hosttest::register_client_class();
        // The log is shared by the whole program, and the tests read it by position, as in
        // `events()[0]`. Entries left by an earlier test would shift those positions.
        events().clear();
        top = sim::new_patcher("top");
        target = sim::new_box(top, "testclient", {atom(1)}, "target");
        client_box = sim::new_box(top, "testclient", {atom(2)}, "client");
        client = sim::object_of(client_box);
    }

    Patcher *top = nullptr;
    Box *target = nullptr;
    Box *client_box = nullptr;
    Object *client = nullptr;
};

TEST_F(AttachTest, DeletingABoxTellsItsClientsFirst)
{
    // The order of the steps in a deletion is a host choice, so a test that expects an exact list
    // of events fixes it first.
    hosttest::pin_choice("delete", "today");
    ASSERT_EQ(object_attach_byptr_register(client, target, gensym("box")), HOST_OK);
    // Taken while the box still exists. After the deletion it serves only as an address to compare
    // with the log.
    Object *target_object = sim::object_of(target);
    sim::delete_box(target);
    // An ASSERT, since the lines below index two events and a shorter log would be read past its
    // end.
    ASSERT_THAT(event_texts(), ElementsAre("notify free", "free"));
    EXPECT_EQ(events()[0].object, static_cast<const void *>(client));
    EXPECT_EQ(events()[0].sender, static_cast<const void *>(target));
    // The two events name different kinds of handle: the notification carries the box as its
    // sender, while `free` is logged by the object that was inside that box.
    EXPECT_EQ(events()[1].object, static_cast<const void *>(target_object));
    // The host drops the subscription to a box that is gone.
    EXPECT_TRUE(sim::attachments_of(client).empty());
}

// The host ends every subscription to a deleted box once its clients have
// heard `free`: an object that follows its own box, or one that follows a
// box it sits beside inside the deleted subpatcher, is not freed while still
// attached.
TEST_F(AttachTest, ClientsFreedWithTheDeletedBoxAreNoLongerAttachedToIt)
{
    hosttest::pin_choice("delete", "today");
    struct Case {
        const char *name;
        bool own_box;  // the client follows its own box, else the subpatcher's
    };
    const Case cases[] = {{"own box", true}, {"subpatcher box", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events().clear();
        Patcher *sub = nullptr;
        Box *deleted = nullptr;
        Object *x = nullptr;
        if (c.own_box) {
            // Follower and followed go together here: the object that hears `free` is the one
            // freed a moment later.
            deleted = sim::new_box(top, "testclient", {atom(3)});
            x = sim::object_of(deleted);
        } else {
            deleted = sim::new_subpatcher_box(top, "inner", {}, &sub);
            // The client sits inside the subpatcher whose box it follows, so deleting that box
            // takes the client along with the contents.
            x = sim::object_of(sim::new_box(sub, "testclient", {atom(4)}));
        }
        ASSERT_EQ(object_attach_byptr(x, deleted), HOST_OK);
        sim::delete_box(deleted);
        // Both cases give the same two lines. In the second, `free` comes from the client inside,
        // as the subpatcher's own box holds no testclient that could log one.
        EXPECT_THAT(event_texts(), ElementsAre("notify free", "free"));
        // The events alone would not show a subscription left open at the moment of freeing. The
        // empty report does.
        EXPECT_EQ(sim::check(), std::vector<std::string>{});
    }
}

TEST_F(AttachTest, AttachingTwiceOrDetachingWhatIsNotAttachedChangesNothing)
{
    // Needed for the count of one below: under `counted` the second attach would add a second
    // subscription.
    hosttest::pin_choice("attach", "once");
    EXPECT_EQ(object_attach_byptr(client, target), HOST_OK);
    EXPECT_EQ(object_attach_byptr(client, target), HOST_OK);
    EXPECT_EQ(sim::clients_of(target).size(), 1u);
    EXPECT_EQ(object_detach_byptr(client, target), HOST_OK);
    EXPECT_FALSE(sim::is_attached(client, target));
    // Two attaches made one subscription, so one detach used it up and the next has nothing left
    // to end.
    EXPECT_NE(object_detach_byptr(client, target), HOST_OK);
    sim::notify_clients(target, gensym("modified"), nullptr);
    EXPECT_TRUE(events().empty());
}

// Clients hear in the order they attached, and a detach takes one out of the
// middle of that order without disturbing the others. Where attachments are
// counted, a client holds a place per subscription and a detach ends the
// pair's oldest, so that the younger keeps its later place.
TEST_F(AttachTest, ClientsAndAttachmentsKeepTheOrderOfAttaching)
{
    struct Case {
        const char *attach;
        std::vector<std::string> clients;      // of target, at the end
        std::vector<std::string> attachments;  // of a, at the end
    };
    const Case cases[] = {
        {"once", {"c", "b"}, {"other"}},
        {"counted", {"c", "a", "b"}, {"other", "target"}},
    };
    // A second box for `a` to follow, so that the order of `a`'s own attachments can be seen as
    // well as the order of the target's clients.
    Box *other = sim::new_box(top, "testclient", {}, "other");
    Object *a = client;
    Object *b = sim::object_of(sim::new_box(top, "testclient", {}, "b"));
    Object *c = sim::object_of(sim::new_box(top, "testclient", {}, "c"));
    // Turns handles into letters so that a mismatch prints readable lists. A handle that is none
    // of the five becomes "?" and fails the comparison instead of being passed over.
    const auto names = [&](const std::vector<const void *> &handles) {
        std::vector<std::string> out;
        for (const void *h : handles)
            out.push_back(h == a ? "a" : h == b ? "b" : h == c ? "c" : h == target ? "target" : h == other ? "other" : "?");
        return out;
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.attach);
        hosttest::pin_choice("attach", k.attach);
        // Under `once` the target's clients go a, b, then a b c. The second attach of a changes
        // nothing, b leaves and returns at the end (a c b), and the detach of a leaves c b.
        ASSERT_EQ(object_attach_byptr(a, target), HOST_OK);
        ASSERT_EQ(object_attach_byptr(b, target), HOST_OK);
        ASSERT_EQ(object_attach_byptr(a, other), HOST_OK);
        ASSERT_EQ(object_attach_byptr(c, target), HOST_OK);
        // Under `counted` this gives a second place: a b c a. Then b leaves and returns (a c a b),
        // and the detach of a removes the older of its places, leaving c a b. For `a` itself the
        // list target, other, target becomes other, target.
        ASSERT_EQ(object_attach_byptr(a, target), HOST_OK);
        ASSERT_EQ(object_detach_byptr(b, target), HOST_OK);
        ASSERT_EQ(object_attach_byptr(b, target), HOST_OK);
        ASSERT_EQ(object_detach_byptr(a, target), HOST_OK);
        EXPECT_EQ(names(sim::clients_of(target)), k.clients);
        EXPECT_EQ(names(sim::attachments_of(a)), k.attachments);
        events().clear();
        sim::notify_clients(target, gensym("modified"), nullptr);
        // The order in which clients really hear is taken from the log and held against the same
        // list, so that `clients_of` and the delivery cannot disagree unnoticed.
        std::vector<const void *> heard;
        for (const hosttest::Event &e : events())
            heard.push_back(e.object);
        EXPECT_EQ(names(heard), k.clients);
        for (Object *x : {a, b, c}) {
            // Detaches until it fails, because the number of places a pair still holds depends on
            // the case. The next case needs both lists empty.
            while (object_detach_byptr(x, target) == HOST_OK) {}
        }
        object_detach_byptr(a, other);
        EXPECT_TRUE(sim::clients_of(target).empty());
        EXPECT_TRUE(sim::attachments_of(a).empty());
    }
}

TEST_F(AttachTest, RegistrationNamesTheSubscription)
{
    object_attach_byptr_register(client, target, gensym("box"));
    sim::notify_clients(target, gensym("modified"), nullptr);
    ASSERT_EQ(events().size(), 1u);
    // The test never chooses this name. The client learns it from the notification, and it is the
    // key under which the box can be looked up.
    Symbol *regname = events()[0].regname;
    ASSERT_NE(regname, nullptr);
    EXPECT_EQ(object_findregistered(gensym("box"), regname), static_cast<void *>(target));
    EXPECT_EQ(reg_object_namespace_lookup(gensym("box"), regname), static_cast<void *>(target));
    // A second client finds the box registered already.
    Object *second = sim::object_of(sim::new_box(top, "testclient"));
    object_attach_byptr_register(second, target, gensym("box"));
    sim::notify_clients(target, gensym("modified"), nullptr);
    // The log was not cleared, so entry 0 is from the first notification, and entries 1 and 2 are
    // the two clients hearing the second one. Both must carry the name given at the first
    // registration.
    EXPECT_EQ(events()[1].regname, regname);
    EXPECT_EQ(events()[2].regname, regname);
    object_detach_byptr(client, target);
    object_detach_byptr(second, target);
}

// A refused attachment changes nothing: the box is not registered either.
TEST_F(AttachTest, ARefusedRegisteredAttachmentRegistersNothing)
{
    Box *gone = sim::new_box(top, "testclient");
    // Kept past the deletion on purpose: this is the freed handle that the first case passes as a
    // client.
    Object *dead = sim::object_of(gone);
    sim::delete_box(gone);
    struct Case {
        const char *needle;
        void *client;
    };
    const Case cases[] = {
        {"has been freed", dead},
        {"null object", nullptr},
        {"cannot attach to itself", target},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.needle);
        // A refusal has two sides, and both are checked: the misuse report contains the needle,
        // and the call returns something other than HOST_OK.
        sim::testing::expect_misuse(c.needle, [&] {
            EXPECT_NE(object_attach_byptr_register(c.client, target, gensym("box")), HOST_OK);
        });
        // Were the box registered, a client would hear its registered name.
        object_attach_byptr(client, target);
        // Drops the `free` logged when `gone` was deleted, and whatever an earlier case left, so
        // that the count of one below belongs to this notification.
        events().clear();
        sim::notify_clients(target, gensym("modified"), nullptr);
        ASSERT_EQ(events().size(), 1u);
        EXPECT_EQ(events()[0].regname, gensym(""));
        // Without this the client would still be following the target when the next case begins.
        object_detach_byptr(client, target);
    }
}

TEST_F(AttachTest, AttributeChangesAreAnnouncedWithTheAttribute)
{
    Box *holder = sim::new_box(top, "attrholder", {}, "holder");
    object_attach_byptr(client, holder);
    // The attribute is set on the object inside the box, yet the client, which follows the box,
    // hears of it with the box as the sender.
    EXPECT_EQ(sim::attr_set(sim::object_of(holder), "level", {atom(3), atom(4.5)}), HOST_OK);
    ASSERT_THAT(event_texts(), ElementsAre("notify attr_modified"));
    EXPECT_EQ(events()[0].sender, static_cast<const void *>(holder));
    // The data is the attribute object, which answers getname.
    Object *attr = object_attr_get(sim::object_of(holder), gensym("level"));
    ASSERT_NE(attr, nullptr);
    // The method takes no arguments, so the remaining places of the call are filled with nulls.
    // The answer comes back as an untyped pointer and is compared as a symbol handle.
    EXPECT_EQ(object_method_imp(attr, gensym("getname"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
              static_cast<void *>(gensym("level")));
    sim::Atoms level = sim::attr_get(sim::object_of(holder), "level");
    ASSERT_EQ(level.size(), 2u);
    EXPECT_EQ(sim::to_string(level[1]), "4.5");

    EXPECT_EQ(object_attr_setsym(sim::object_of(holder), gensym("label"), gensym("hi")), HOST_OK);
    EXPECT_EQ(object_attr_getsym(sim::object_of(holder), gensym("label")), gensym("hi"));
    // A message with the attribute's name sets the attribute too, so this must be announced like
    // the direct call before it.
    sim::send(holder, "label", {atom("there")});
    EXPECT_EQ(object_attr_getsym(sim::object_of(holder), gensym("label")), gensym("there"));
    // One announcement for each of the three changes: `level`, `label` by the direct call and
    // `label` by the message.
    EXPECT_EQ(events().size(), 3u);
    // Boxes carry attributes of their own.
    EXPECT_NE(object_attr_get(holder, gensym("hidden")), nullptr);
    // Box and object hold separate sets of attributes: a name found on the box is not found by
    // asking the object inside it.
    EXPECT_EQ(object_attr_get(sim::object_of(holder), gensym("hidden")), nullptr);
    object_detach_byptr(client, holder);
}

TEST_F(AttachTest, ValueChangesAreAnnounced)
{
    Box *v = sim::new_box(top, "value", {atom(1)}, "v");
    object_attach_byptr(client, v);
    Atom two[] = {atom(2), atom(3)};
    EXPECT_EQ(object_setvalueof(sim::object_of(v), 2, two), HOST_OK);
    sim::send(v, "int", {atom(9)});
    // Setting the value by call and sending it an int each give exactly one announcement.
    EXPECT_THAT(event_texts(), ElementsAre("notify modified", "notify modified"));
    int32_t argc = 0;
    Atom *argv = nullptr;
    // Count and pointer go in as zero and null, and the atoms come back in memory that the caller
    // must release with sysmem_freeptr. Only the 9 is left, since the int replaced the 2 and 3 set
    // before.
    ASSERT_EQ(object_getvalueof(sim::object_of(v), &argc, &argv), HOST_OK);
    ASSERT_EQ(argc, 1);
    EXPECT_EQ(argv[0].a_w.w_long, 9);
    sysmem_freeptr(argv);
    EXPECT_EQ(object_getvalueof(sim::object_of(sim::new_box(top, "attrholder")), &argc, &argv), HOST_FAILED);
    object_detach_byptr(client, v);
}

TEST_F(AttachTest, RegistriesLiveInNamespaces)
{
    Hashtab *reg = sim::new_registry("things");
    ASSERT_NE(reg, nullptr);
    // The registry is itself a registered object, found by its name in the namespace `nobox`.
    EXPECT_EQ(object_findregistered(gensym("nobox"), gensym("things")), static_cast<void *>(reg));
    Object *x = sim::object_of(target);
    EXPECT_EQ(hashtab_storeflags(reg, gensym("k"), x, 1), HOST_OK);
    Object *got = nullptr;
    EXPECT_EQ(hashtab_lookup(reg, gensym("k"), &got), HOST_OK);
    EXPECT_EQ(got, x);
    // Set back to null so that the check after the failed lookup shows that nothing was written to
    // it.
    got = nullptr;
    EXPECT_NE(hashtab_lookup(reg, gensym("absent"), &got), HOST_OK);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(hashtab_chuckkey(reg, gensym("k")), HOST_OK);
    EXPECT_NE(hashtab_chuckkey(reg, gensym("k")), HOST_OK);

    // Unregistering only takes the name away. The table lives on until it is chucked, which has to
    // come second, as chucking a table that is still registered is misuse.
    EXPECT_EQ(object_unregister(reg), HOST_OK);
    EXPECT_EQ(object_findregistered(gensym("nobox"), gensym("things")), nullptr);
    EXPECT_NE(object_unregister(reg), HOST_OK);
    EXPECT_EQ(hashtab_chuck(reg), HOST_OK);
    sim::testing::expect_misuse("has been freed", [&] { hashtab_lookup(reg, gensym("k"), &got); });
    // The values were the table's references only.
    EXPECT_TRUE(sim::object_of(target) != nullptr);

    EXPECT_EQ(sim::register_object("nobox", "plain", x), HOST_OK);
    EXPECT_EQ(object_findregistered(gensym("nobox"), gensym("plain")), static_cast<void *>(x));
    // Deleting the box also ends the registration of the object inside, so the lookup finds null
    // and not a freed handle.
    sim::delete_box(target);
    EXPECT_EQ(object_findregistered(gensym("nobox"), gensym("plain")), nullptr);
}

// The two names under which the host looks a registered object up: each
// finds the same, and says its own name in its misuse and its trace.
TEST_F(AttachTest, BothLookupsOfARegisteredObjectSayTheirOwnNames)
{
    // Both lookups have the same signature, so one body can run through a function pointer and the
    // name is the only thing that differs.
    struct Lookup {
        const char *name;
        void *(*find)(Symbol *, Symbol *);
    };
    const Lookup lookups[] = {{"object_findregistered", object_findregistered},
                              {"reg_object_namespace_lookup", reg_object_namespace_lookup}};
    Object *x = sim::object_of(target);
    ASSERT_EQ(sim::register_object("nobox", "kept", x), HOST_OK);
    for (const Lookup &l : lookups) {
        SCOPED_TRACE(l.name);
        std::vector<std::string> lines;
        Symbol *ns = gensym("nobox"), *kept = gensym("kept"), *absent = gensym("absent");
        sim::set_tracer([&](const std::string &line) { lines.push_back(line); });
        EXPECT_EQ(l.find(ns, kept), static_cast<void *>(x));
        EXPECT_EQ(l.find(ns, absent), nullptr);
        // The tracer holds a reference to the local `lines`, so it must be gone before that goes
        // out of scope. Removing it here also keeps later calls out of the count of two.
        sim::set_tracer(nullptr);
        ASSERT_EQ(lines.size(), 2u);
        // A search that may match only at position 0 is a test for the beginning of the line. The
        // text after the arrow stands for a handle and is not fixed, so it is left out.
        EXPECT_EQ(lines[0].rfind(std::string(l.name) + "(nobox, kept) -> ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1], std::string(l.name) + "(nobox, absent) -> null");
        sim::testing::expect_misuse(std::string(l.name) + ": null name", [&] { l.find(gensym("nobox"), nullptr); });
        sim::testing::expect_misuse(std::string(l.name) + ": null namespace", [&] { l.find(nullptr, gensym("kept")); });
    }
}

TEST_F(AttachTest, ExtensionObjectsAreFreedAfterTheDestructor)
{
    Object *x = sim::object_of(client_box);
    Object *kept = sim::object_of(sim::new_box(sim::new_patcher(), "testclient", {atom(3)}));
    // A boxless object kept in the extension goes with its owner.
    Object *helper = static_cast<Object *>(object_new_imp(gensym("box"), gensym("testclient"), nullptr, nullptr,
                                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(helper, nullptr);
    // From here the helper belongs to the extension of `x`, and the test must not free it itself.
    EXPECT_EQ(object_obex_store(x, gensym("helper"), helper), HOST_OK);
    Object *found = nullptr;
    EXPECT_EQ(object_obex_lookup(x, gensym("helper"), &found), HOST_OK);
    EXPECT_EQ(found, helper);
    // The box is found under `#B` without a service only because the fixture pinned `filing` to
    // `now`.
    EXPECT_EQ(object_obex_lookup(x, gensym("#B"), &found), HOST_OK);
    EXPECT_EQ(found, reinterpret_cast<Object *>(client_box));
    found = nullptr;
    EXPECT_NE(object_obex_lookup(x, gensym("absent"), &found), HOST_OK);
    EXPECT_EQ(found, nullptr);

    sim::delete_box(client_box);
    ASSERT_EQ(events().size(), 2u);
    // The owner logs its `free` before the helper does, so the helper is still alive while the
    // owner's destructor runs.
    EXPECT_EQ(events()[0].object, static_cast<const void *>(x));
    EXPECT_EQ(events()[1].object, static_cast<const void *>(helper));
    (void)kept;
}

// Handles that other owners hold - another box's object, another object's
// inlet, a class's attribute, a patcher - are references when kept in an
// extension: the host does not free them with the extension's owner.
TEST_F(AttachTest, ExtensionReferencesToWhatOthersOwnOutliveTheOwner)
{
    Box *other = sim::new_box(top, "recorder", {atom(2)}, "other");
    Box *holder = sim::new_box(top, "attrholder", {}, "holder");
    Object *x = sim::object_of(client_box);
    struct Case {
        const char *key;
        void *kept;
    };
    // The four kinds of handle that have another owner. The last is the very patcher that contains
    // the object keeping it, so freeing it with the extension would take down the rest of the
    // test's boxes.
    const Case cases[] = {
        {"object in a box", sim::object_of(other)},
        {"inlet", object_get_firstinlet(sim::object_of(other))},
        {"attribute", object_attr_get(sim::object_of(holder), gensym("level"))},
        {"patcher", top},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.kept, nullptr) << c.key;
        EXPECT_EQ(object_obex_store(x, gensym(c.key), c.kept), HOST_OK) << c.key;
    }
    sim::delete_box(client_box);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // Each is still what it was: a class check reads it without misuse.
        EXPECT_EQ(object_classname_compare(c.kept, gensym("nothing")), 0);
    }
    // And works as before.
    sim::clear_deliveries();
    // An int sent into inlet 1 must still reach the object behind it, which shows that the inlet
    // and the object are both working and not merely unfreed.
    sim::send(sim::inlet(other, 1), "int", {atom(5)});
    EXPECT_THAT(sim::testing::delivery_texts(), ElementsAre("other in 1: int 5"));
    EXPECT_EQ(sim::attr_set(sim::object_of(holder), "level", {atom(1)}), HOST_OK);
}

}  // namespace

namespace {

// A notify method receives nothing that could tell it which box to delete, so the test leaves the
// handle here just before the deletion it starts.
Box *box_to_delete = nullptr;

HostErr deleting_notify(void *, Symbol *, Symbol *message, void *, void *)
{
    // Only the text of this entry is compared, so its handles stay null.
    events().push_back(hosttest::Event{std::string("deleter heard ") + message->s_name, nullptr, nullptr, nullptr});
    // The exchange empties the variable before delete_box runs. A notification that arrives during
    // that nested deletion then finds null and does not start another.
    if (box_to_delete)
        sim::delete_box(std::exchange(box_to_delete, nullptr));
    return HOST_OK;
}

TEST_F(AttachTest, AClientThatDeletesBoxesWhileHearingOfADeletionIsSafe)
{
    hosttest::pin_choice("delete", "today");
    // Static, because the class is registered once for the program, and because a lambda without
    // captures, as a plain function pointer requires, can still name a static variable.
    static Class *deleter = nullptr;
    if (!deleter) {
        deleter = class_new("deleter", HOST_METHOD(+[](Symbol *, int32_t, Atom *) -> void * { return object_alloc(deleter); }),
                            nullptr, sizeof(ObjectHeader) + 8, nullptr, KIND_MESSAGE, KIND_NONE);
        class_addmethod(deleter, HOST_METHOD(deleting_notify), "notify", KIND_PRIVATE, KIND_NONE);
        class_register(gensym("box"), deleter);
    }
    Object *d = sim::object_of(sim::new_box(top, "deleter"));
    // The deleter attaches first and so hears first: its nested deletion runs before `client` has
    // heard anything.
    object_attach_byptr(d, target);
    object_attach_byptr(client, target);
    // The client deletes the very box that is being deleted, and another.
    box_to_delete = target;
    sim::delete_box(target);
    // The nested request to delete the box already being deleted must add nothing: one `free`, and
    // it still comes last, after both clients have heard.
    EXPECT_THAT(event_texts(), ElementsAre("deleter heard free", "notify free", "free"));
    box_to_delete = client_box;
    object_attach_byptr(d, sim::new_box(top, "value", {}, "v"));
    // This time the deletion of `v` makes the deleter remove a different box, `client`, in the
    // middle of it. Afterwards that box must be gone from the patcher.
    sim::delete_box(sim::find_box(top, "v"));
    EXPECT_EQ(sim::find_box(top, "client"), nullptr);
}

}  // namespace
