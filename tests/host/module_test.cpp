// Loading a module as the host does, and dispatch of messages by kind to a
// class that the module defined.
#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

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
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // null box.
        ASSERT_NE(box, nullptr);
        // Tests compare the whole console, so anything written while loading and constructing is
        // dropped first.
        sim::clear_console();
    }

    Patcher *patcher = nullptr;
    Box *box = nullptr;
};

TEST_F(ModuleTest, EntryRunsOnceHoweverOftenTheModuleIsLoaded)
{
    // SetUp has already loaded the module, so this is at least the second load, and the entry
    // count must still be 1.
    ASSERT_TRUE(sim::load_module(PROBE_MODULE_PATH));
    EXPECT_EQ(sim::module_entry_calls(PROBE_MODULE_PATH), 1);
    EXPECT_NE(class_getifloaded(gensym("box"), gensym("probe")), nullptr);
    // The lookup goes by namespace as well as name: the same class name under another namespace
    // finds nothing.
    EXPECT_EQ(class_getifloaded(gensym("nobox"), gensym("probe")), nullptr);
}

// A module named by another path to the same file is the same module: one
// key, the one its classes give, and its entry not run again.
TEST_F(ModuleTest, AModuleIsKnownByOneKeyWhateverPathNamesIt)
{
    const std::filesystem::path path(PROBE_MODULE_PATH);
    // Goes up one directory and back down: a module in dir/mods gets the path dir/mods/../mods/
    // followed by its file name. The file is the same but the string is not, so comparing the
    // paths as text would miss the match.
    const std::string roundabout = (path.parent_path() / ".." / path.parent_path().filename() / path.filename()).string();
    EXPECT_EQ(sim::module_key(roundabout), sim::module_key(PROBE_MODULE_PATH));
    EXPECT_EQ(sim::module_key(roundabout).find(".."), std::string::npos);
    ASSERT_TRUE(sim::load_module(roundabout));
    EXPECT_EQ(sim::module_entry_calls(PROBE_MODULE_PATH), 1);
    const std::vector<sim::ClassInfo> classes = sim::module_classes(roundabout);
    ASSERT_FALSE(classes.empty());
    for (const sim::ClassInfo &c : classes)
        EXPECT_EQ(c.module, sim::module_key(PROBE_MODULE_PATH)) << c.name;
}

TEST_F(ModuleTest, LoadingAPathThatIsNoModuleFails)
{
    std::string why;
    EXPECT_FALSE(sim::load_module("/nonexistent/probe.so", &why));
    EXPECT_FALSE(why.empty());
    // Asking about a path that never loaded is allowed and gives 0.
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
    // Once the box is made both symbols are back to null, so an object that needs its patcher or
    // box later has to keep the pointers it saw in its constructor.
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
    // Atoms are converted to the kind the method takes: 2.75 sent as int arrives as 2, and 3 sent
    // as float prints as "float 3". The value -9000000000 does not fit in 32 bits, so a narrowing
    // on the way would show. The selector "set" arrives at the anything method, which gets the
    // selector and the atom count.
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
    // Symbols are interned, so comparing the pointers compares the names.
    EXPECT_EQ(object_attr_getsym(sim::object_of(box), gensym("level")), gensym("high"));
}

TEST_F(ModuleTest, PrivateMethodsAreReachedDirectly)
{
    Object *x = sim::object_of(box);
    // Arguments and result travel in pointer-sized slots, with unused ones filled by null. The
    // method gets 2 and 3 and returns 5, so the call must pass both in and hand the result back. A
    // message with this selector is refused, as the table of kinds above shows.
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

// A class that has the names of the host's private calls as message
// methods: the host calls those only as messages, with the message
// signature, and never in place of a private method.
std::vector<std::string> misfiled_calls;
// Kept for the life of the process, so that the class is defined and registered only once.
Class *misfiled_class = nullptr;

void misfiled_message(void *, Symbol *s, int32_t argc, Atom *)
{
    // Only compared, never read: a wrong call passes anything here.
    for (const char *sel : {"notify", "getvalueof", "setvalueof", "subpatcher", "assist", "dblclick"}) {
        // If the host called this with a private method's signature, s might not be a symbol at
        // all. Comparing it with interned pointers is harmless, while reading its name could
        // crash.
        if (s == gensym(sel)) {
            misfiled_calls.push_back(std::string(sel) + " " + std::to_string(argc));
            return;
        }
    }
    // Reached when the second argument is none of the six names, which is how a call with another
    // signature shows up in the log.
    misfiled_calls.push_back("a call that is no message");
}

TEST_F(ModuleTest, MessageMethodsAreNeverCalledAsPrivateOnes)
{
    if (!misfiled_class) {
        // The unary plus turns the captureless lambda into a plain function pointer. Its body
        // reads misfiled_class only when a box is made, after class_new has returned and the
        // variable is set.
        misfiled_class = class_new("misfiled", HOST_METHOD(+[](Symbol *, int32_t, Atom *) -> void * {
                                       return object_alloc(misfiled_class);
                                   }),
                                   nullptr, sizeof(ObjectHeader) + 8, nullptr, KIND_MESSAGE, KIND_NONE);
        for (const char *sel : {"notify", "getvalueof", "setvalueof", "subpatcher", "assist", "dblclick"})
            class_addmethod(misfiled_class, HOST_METHOD(misfiled_message), sel, KIND_MESSAGE, KIND_NONE);
        class_register(gensym("box"), misfiled_class);
    }
    Box *mb = sim::new_box(patcher, "misfiled");
    Object *m = sim::object_of(mb);
    Box *watched = sim::new_box(patcher, "recorder");
    misfiled_calls.clear();
    struct Case {
        const char *call;
        std::function<bool()> made;  // the host's answer is that of an object without the method
    };
    const Case cases[] = {
        {"notify", [&] {
             // Without the attachment m would not be a client of watched, and the notification
             // would have no reason to reach it. The detach afterwards succeeds only if the
             // attachment was really there.
             object_attach_byptr(m, watched);
             sim::notify_clients(watched, gensym("modified"), nullptr);
             return object_detach_byptr(m, watched) == HOST_OK;
         }},
        {"object_getvalueof", [&] {
             int32_t argc = 0;
             Atom *argv = nullptr;
             return object_getvalueof(m, &argc, &argv) == HOST_FAILED && argv == nullptr;
         }},
        {"object_setvalueof", [&] {
             Atom a = atom(1);
             return object_setvalueof(m, 1, &a) == HOST_FAILED;
         }},
        {"object_subpatcher", [&] {
             int32_t index = 0;
             return object_subpatcher(m, &index, nullptr) == nullptr && index == 0;
         }},
        {"assist", [&] { return sim::assist(mb, 1, 0) == "<untouched>"; }},
        {"dblclick", [&] {
             // A double click gives no answer to compare, so only the empty call log checks this
             // case.
             sim::dblclick(mb);
             return true;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_TRUE(c.made());
        // The streamed text is evaluated only when the check fails, so front() is never called on
        // an empty vector.
        EXPECT_TRUE(misfiled_calls.empty()) << misfiled_calls.front();
        // Cleared after a failure too, so that one case's stray call is not blamed on the next.
        misfiled_calls.clear();
    }
    // As messages they are reached as any message method is.
    sim::send(mb, "getvalueof", {atom(1), atom(2)});
    sim::send(mb, "notify");
    EXPECT_THAT(misfiled_calls, ElementsAre("getvalueof 2", "notify 0"));
}

TEST_F(ModuleTest, ConsoleLinesNameTheirSource)
{
    sim::send(box, "bang");
    ASSERT_EQ(sim::console().size(), 1u);
    // The source is the object in the box, not the box, though the message was sent to the box.
    EXPECT_EQ(sim::console()[0].source, static_cast<const void *>(sim::object_of(box)));
    EXPECT_EQ(sim::console()[0].line(), "p: bang");
    // Posted without an object, so the line starts with "error" where the other has the box's
    // name.
    error("%s %d", "plain", 3);
    EXPECT_EQ(sim::console()[1].line(), "error: plain 3");
}

TEST_F(ModuleTest, AssistAndDoubleClickReachTheObject)
{
    EXPECT_EQ(sim::assist(box, 1, 3), "inlet 3 of own box");
    EXPECT_EQ(sim::assist(box, 2, 0), "<untouched>");
    // The last argument is the text present before the call. The probe writes nothing when the
    // second argument is 2, so that text comes back, or "<untouched>" when none is given.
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
    // The box pointer is no longer valid here, so the check looks for the name in the patcher
    // instead.
    EXPECT_EQ(sim::find_box(patcher, "p"), nullptr);
}

}  // namespace
