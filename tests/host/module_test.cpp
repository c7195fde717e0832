// Loading a module as the host does, and dispatch of messages by kind to a
// class that the module defined.
#include <gmock/gmock.h>

#include "orvosim/testing.h"

namespace {

using sim::atom;
using sim::testing::console_texts;
using ::testing::ElementsAre;

class ModuleTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        load(PROBE_MODULE_PATH);
        patcher = sim::new_patcher("top");
        box = sim::new_box(patcher, "probe", {}, "p");
        ASSERT_NE(box, nullptr);
        sim::clear_console();
    }

    Patcher *patcher = nullptr;
    Box *box = nullptr;
};

TEST_F(ModuleTest, EntryRunsOnceHoweverOftenTheModuleIsLoaded)
{
    ASSERT_TRUE(sim::load_module(PROBE_MODULE_PATH));
    EXPECT_EQ(sim::module_entry_calls(PROBE_MODULE_PATH), 1);
    EXPECT_NE(class_getifloaded(gensym("box"), gensym("probe")), nullptr);
    EXPECT_EQ(class_getifloaded(gensym("nobox"), gensym("probe")), nullptr);
}

TEST_F(ModuleTest, LoadingAPathThatIsNoModuleFails)
{
    std::string why;
    EXPECT_FALSE(sim::load_module("/nonexistent/probe.so", &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(sim::module_entry_calls("/nonexistent/probe.so"), 0);
}

TEST_F(ModuleTest, ConstructorSeesPatcherAndBoxBoundThenRestored)
{
    Object *x = sim::object_of(box);
    EXPECT_EQ(object_method_imp(x, gensym("getp"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
              static_cast<void *>(patcher));
    EXPECT_EQ(object_method_imp(x, gensym("getb"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
              static_cast<void *>(box));
    EXPECT_EQ(gensym("#P")->s_thing, nullptr);
    EXPECT_EQ(gensym("#B")->s_thing, nullptr);
}

TEST_F(ModuleTest, MessagesReachTheMethodOfTheirKind)
{
    struct Case {
        const char *selector;
        sim::Atoms atoms;
        const char *expected;
    };
    const Case cases[] = {
        {"bang", {}, "bang"},
        {"int", {atom(7)}, "int 7"},
        {"int", {atom(int64_t{-9000000000})}, "int -9000000000"},
        {"int", {atom(2.75)}, "int 2"},
        {"float", {atom(2.5)}, "float 2.5"},
        {"float", {atom(3)}, "float 3"},
        {"list", {atom(1), atom(2)}, "list list 2"},
        {"set", {atom(5)}, "anything set 1"},
        {"secret", {}, "doesn't understand \"secret\" (a private method)"},  // never reached by a message
    };
    for (const Case &c : cases) {
        sim::clear_console();
        sim::send(box, c.selector, c.atoms);
        EXPECT_THAT(console_texts(), ElementsAre(c.expected)) << c.selector;
    }
}

TEST_F(ModuleTest, AMessageNamingAnAttributeSetsIt)
{
    sim::send(box, "level", {atom("high")});
    EXPECT_THAT(console_texts(), ElementsAre("level set to high"));
    EXPECT_EQ(object_attr_getsym(sim::object_of(box), gensym("level")), gensym("high"));
}

TEST_F(ModuleTest, PrivateMethodsAreReachedDirectly)
{
    Object *x = sim::object_of(box);
    void *r = object_method_imp(x, gensym("secret"), reinterpret_cast<void *>(2), reinterpret_cast<void *>(3),
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(reinterpret_cast<intptr_t>(r), 5);
    EXPECT_THAT(console_texts(), ElementsAre("secret"));
    EXPECT_NE(zgetfn(x, gensym("secret")), nullptr);
    EXPECT_EQ(zgetfn(x, gensym("nothing_here")), nullptr);
    EXPECT_EQ(object_method_imp(x, gensym("nothing_here"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
              nullptr);
}

TEST_F(ModuleTest, ConsoleLinesNameTheirSource)
{
    sim::send(box, "bang");
    ASSERT_EQ(sim::console().size(), 1u);
    EXPECT_EQ(sim::console()[0].source, static_cast<const void *>(sim::object_of(box)));
    EXPECT_EQ(sim::console()[0].line(), "p: bang");
    error("%s %d", "plain", 3);
    EXPECT_EQ(sim::console()[1].line(), "error: plain 3");
}

TEST_F(ModuleTest, AssistAndDoubleClickReachTheObject)
{
    EXPECT_EQ(sim::assist(box, 1, 3), "inlet 3 of own box");
    EXPECT_EQ(sim::assist(box, 2, 0), "<untouched>");
    EXPECT_EQ(sim::assist(box, 2, 0, "given"), "given");
    sim::dblclick(box);
    EXPECT_THAT(console_texts(), ElementsAre("dblclick"));
    // Objects without the methods leave the text as it was.
    EXPECT_EQ(sim::assist(sim::new_box(patcher, "recorder"), 1, 0), "<untouched>");
}

TEST_F(ModuleTest, DeletingTheBoxRunsTheDestructor)
{
    sim::delete_box(box);
    EXPECT_THAT(console_texts(), ElementsAre("free"));
    EXPECT_EQ(sim::find_box(patcher, "p"), nullptr);
}

}  // namespace
