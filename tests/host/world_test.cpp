// The world API's own texts and readings: atoms, messages, deliveries,
// check() without teardown.
#include <gmock/gmock.h>

#include "orvosim/testing.h"

namespace {

using sim::atom;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class WorldTest : public sim::testing::HostTest {};

TEST_F(WorldTest, AtomsHaveStableTexts)
{
    Box *b = sim::new_box(sim::new_patcher(), "recorder", {}, "rec");
    struct Case {
        Atom a;
        const char *text;
    };
    // The second number lies below the 32-bit range, so it shows that an integer atom keeps all 64
    // bits.
    const Case cases[] = {
        {atom(7), "7"},
        {atom(int64_t{-9000000000}), "-9000000000"},
        {atom(2.5), "2.5"},
        {atom(0.1), "0.1"},
        {atom(1e300), "1e+300"},
        {atom("foo"), "foo"},
        {atom(""), ""},
        {sim::atom_object(sim::object_of(b)), "<obj rec>"},
        {sim::atom_typed(9), "<type 9>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sim::to_string(c.a), c.text);
    Atom list[] = {atom(1), atom(2.5), atom("x")};
    EXPECT_EQ(sim::message_text(gensym("list"), 3, list), "list 1 2.5 x");
    EXPECT_EQ(sim::message_text(gensym("bang"), 0, nullptr), "bang");
    // These compare Symbol pointers, not texts, so gensym has to give the same pointer for the
    // same text. An atom of another type and a null atom both read as the empty symbol.
    EXPECT_EQ(atom_getsym(&list[2]), gensym("x"));
    EXPECT_EQ(atom_getsym(&list[0]), gensym(""));
    EXPECT_EQ(atom_getsym(nullptr), gensym(""));
}

TEST_F(WorldTest, DeliveriesCarryTheOpenContextsCurrentFirst)
{
    Box *b = sim::new_box(sim::new_patcher(), "recorder", {}, "rec");
    // Context 8 is opened first and the forwarded one inside it, so the int arrives with both open
    // and lists the inner one first. The end_context between the sends closes the inner one alone:
    // the bang still arrives inside 8, but is not forwarded.
    sim::begin_context(8);
    sim::begin_context(EVENTCONTEXT_FORWARDED);
    sim::send(b, "int", {atom(3)});
    sim::end_context();
    sim::send(b, "bang");
    sim::end_context();
    ASSERT_EQ(sim::deliveries().size(), 2u);
    EXPECT_THAT(sim::deliveries()[0].contexts, ElementsAre(EVENTCONTEXT_FORWARDED, 8));
    EXPECT_TRUE(sim::deliveries()[0].forwarded());
    EXPECT_FALSE(sim::deliveries()[1].forwarded());
    EXPECT_THAT(sim::testing::delivery_texts(), ElementsAre("rec in 0: int 3 [forwarded]", "rec in 0: bang"));
    // The recorder answers its last message's atoms as its value.
    int32_t argc = 0;
    Atom *argv = nullptr;
    object_getvalueof(sim::object_of(b), &argc, &argv);
    // The bang was last and has no atoms, so the int's 3 must be gone from the value.
    EXPECT_EQ(argc, 0);
    sysmem_freeptr(argv);
}

TEST_F(WorldTest, TheDeliveryLogCanBeSwitchedOffUntilReset)
{
    Box *b = sim::new_box(sim::new_patcher(), "recorder", {}, "rec");
    sim::set_delivery_log(false);
    sim::send(b, "int", {atom(3)});
    EXPECT_TRUE(sim::deliveries().empty());
    // The message still arrived: the recorder keeps its atoms.
    int32_t argc = 0;
    Atom *argv = nullptr;
    object_getvalueof(sim::object_of(b), &argc, &argv);
    EXPECT_EQ(argc, 1);
    sysmem_freeptr(argv);
    // reset() answers the problems it finds, here none, and switches the log on again: the bang to
    // a new box is the one delivery listed.
    EXPECT_TRUE(sim::reset().empty());
    sim::send(sim::new_box(sim::new_patcher(), "recorder"), "bang");
    EXPECT_EQ(sim::deliveries().size(), 1u);
}

TEST_F(WorldTest, CheckListsProblemsWithoutTearingDown)
{
    Patcher *p = sim::new_patcher("p");
    void *block = sysmem_newptr(3);
    sim::begin_context(4);
    // The open context is listed before the block, although the block was made first, and
    // ElementsAre holds check() to that order.
    std::vector<std::string> found = sim::check();
    EXPECT_THAT(found, ElementsAre(HasSubstr("type 4 never closed"), HasSubstr("block of 3 bytes")));
    EXPECT_EQ(jpatcher_get_name(p), gensym("p"));  // still there
    sim::end_context();
    sysmem_freeptr(block);
    // With the context closed and the block freed nothing is left to list: check() reads the
    // present state and does not repeat earlier findings.
    EXPECT_TRUE(sim::check().empty());
}

TEST_F(WorldTest, UnknownClassesAreReportedOnTheConsole)
{
    EXPECT_EQ(sim::new_box(sim::new_patcher(), "nosuchclass"), nullptr);
    EXPECT_THAT(sim::testing::console_texts(), ElementsAre("nosuchclass: no such object"));
}

}  // namespace
