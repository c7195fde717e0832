// The host's choices: the table behind set_host_choice, its checks and its
// help, the defaults at reset and the environment variable, and what each
// value of each choice does.
#include <gmock/gmock.h>

#include <cstdlib>

#include "orvosim/testing.h"
#include "test_client.h"

namespace {

using sim::atom;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char *kVariable = "ORVOSIM_CHOICES";

void set_variable(const char *value)
{
#if defined(_WIN32)
    _putenv_s(kVariable, value ? value : "");
#else
    if (value)
        setenv(kVariable, value, 1);
    else
        unsetenv(kVariable);
#endif
}

// A box class that reports, when it hears from a box and when it is freed,
// what the host still offers at that moment.
struct Probe {
    ObjectHeader header;
    void *obex;
    Patcher *patcher;  // where it was made ("#P")
    Box *box;          // its own box ("#B")
};

Class *probe_class = nullptr;
std::vector<std::string> probe_log;
bool probes_detach = false;  // a probe that hears free detaches from the sender

const char *resolves(Patcher *p, const char *name)
{
    return jpatcher_resolvebox(p, gensym(name), nullptr) ? "resolves" : "does not resolve";
}

void *probe_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<Probe *>(object_alloc(probe_class));
    if (x) {
        x->patcher = reinterpret_cast<Patcher *>(gensym("#P")->s_thing);
        x->box = reinterpret_cast<Box *>(gensym("#B")->s_thing);
    }
    return x;
}

const char *box_state(const Box *b)
{
    return !b ? "none" : sim::is_freed(b) ? "freed" : "live";
}

void probe_free(Probe *x)
{
    probe_log.push_back(sim::label(x) + " freed, target " + resolves(x->patcher, "target") + ", own box " +
                        box_state(x->box) + ", patcher's box " + box_state(jpatcher_get_box(x->patcher)) +
                        ", followers " + std::to_string(sim::clients_of(x->box).size()));
}

HostErr probe_notify(Probe *x, Symbol *, Symbol *message, void *sender, void *)
{
    probe_log.push_back(sim::label(x) + " hears " + message->s_name + " from " + sim::label(sender) + ", target " +
                        resolves(x->patcher, "target"));
    if (probes_detach && message == gensym("free"))
        object_detach_byptr(x, sender);
    return HOST_OK;
}

void register_probe_class()
{
    if (probe_class)
        return;
    probe_class = class_new("choiceprobe", HOST_METHOD(probe_new), HOST_METHOD(probe_free), sizeof(Probe), nullptr,
                            KIND_MESSAGE, KIND_NONE);
    class_obexoffset_set(probe_class, offsetof(Probe, obex));
    class_addmethod(probe_class, HOST_METHOD(probe_notify), "notify", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), probe_class);
}

class ChoicesTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        set_variable(nullptr);
        HostTest::SetUp();
        register_probe_class();
        hosttest::register_client_class();
        hosttest::events().clear();
        probe_log.clear();
        probes_detach = false;
    }

    void TearDown() override
    {
        HostTest::TearDown();
        set_variable(nullptr);
        sim::set_reset_host_choices("");
        sim::reset();
    }

    void choose(const char *name, const char *value)
    {
        std::string why;
        ASSERT_TRUE(sim::set_host_choice(name, value, &why)) << why;
    }
};

// ------------------------------------------------------------ the table --

TEST_F(ChoicesTest, EveryChoiceStartsAtItsDefaultAndTakesEachOfItsValues)
{
    const std::vector<sim::HostChoiceInfo> all = sim::host_choices();
    std::vector<std::string> names;
    for (const sim::HostChoiceInfo &c : all)
        names.push_back(c.name);
    EXPECT_THAT(names, ElementsAre("attach", "noname", "rename", "delete", "attr-sender", "service", "filing",
                                   "zero-block", "unique"));
    for (const sim::HostChoiceInfo &c : all) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sim::host_choice(c.name), c.default_value);
        for (const std::string &v : c.values) {
            const std::string value = v == "after:N" ? "after:4" : v;
            std::string why;
            EXPECT_TRUE(sim::set_host_choice(c.name, value, &why)) << why;
            EXPECT_EQ(sim::host_choice(c.name), value);
        }
    }
    EXPECT_TRUE(sim::reset().empty());
    for (const sim::HostChoiceInfo &c : all)
        EXPECT_EQ(sim::host_choice(c.name), c.default_value) << c.name;
}

TEST_F(ChoicesTest, TheHelpGivesEachChoiceItsValuesAndItsDefaultOneALine)
{
    const std::string help = sim::host_choices_help();
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = help.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(help.substr(at, nl - at));
    const std::vector<sim::HostChoiceInfo> all = sim::host_choices();
    ASSERT_EQ(lines.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        std::string values;
        for (const std::string &v : all[i].values)
            values += (values.empty() ? "" : "|") + v;
        EXPECT_EQ(lines[i].rfind(all[i].name + " ", 0), 0u) << lines[i];
        EXPECT_THAT(lines[i], HasSubstr(" " + values + " "));
        EXPECT_THAT(lines[i], HasSubstr(" default " + all[i].default_value + " "));
        EXPECT_THAT(lines[i], HasSubstr(all[i].help));
    }
    EXPECT_THAT(help, HasSubstr("today|unlink-first|keep-subs|box-first"));
    EXPECT_THAT(help, HasSubstr("now|after:N|never"));
}

TEST_F(ChoicesTest, AChoiceOrAValueThatDoesNotExistIsRefusedWithTheList)
{
    struct Case {
        const char *name;
        const char *value;
        const char *says;
    };
    const Case cases[] = {
        {"atach", "once", "no host choice \"atach\""},
        {"", "once", "no host choice \"\""},
        {"attach", "twice", "\"attach\" has no value \"twice\" (its values: once|counted)"},
        {"attach", "", "has no value \"\""},
        {"attach", "Once", "has no value \"Once\""},
        {"filing", "after:", "has no value \"after:\""},
        {"filing", "after:-1", "has no value \"after:-1\""},
        {"filing", "after:2x", "has no value \"after:2x\""},
        {"filing", "after:N", "has no value \"after:N\""},
        {"filing", "after", "has no value \"after\""},
        {"delete", "box-first ", "has no value \"box-first \""},
    };
    choose("attach", "counted");
    choose("filing", "after:2");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        std::string why;
        EXPECT_FALSE(sim::set_host_choice(c.name, c.value, &why));
        EXPECT_THAT(why, HasSubstr(c.says));
        EXPECT_THAT(why, HasSubstr(sim::host_choices_help()));
        EXPECT_FALSE(sim::set_host_choice(c.name, c.value));  // no text asked for
    }
    // Nothing was changed by a refusal.
    EXPECT_EQ(sim::host_choice("attach"), "counted");
    EXPECT_EQ(sim::host_choice("filing"), "after:2");
    EXPECT_EQ(sim::host_choice("no such"), "");
}

TEST_F(ChoicesTest, AListIsTakenWholeOrNotAtAll)
{
    std::string why;
    EXPECT_TRUE(sim::set_host_choices(" attach=counted, ,unique = sequential,", &why)) << why;
    EXPECT_EQ(sim::host_choice("attach"), "counted");
    EXPECT_EQ(sim::host_choice("unique"), "sequential");
    struct Case {
        const char *list;
        const char *says;
    };
    const Case cases[] = {
        {"delete=box-first,attach=thrice", "\"attach\" has no value \"thrice\""},
        {"delete=box-first,nochoice=1", "no host choice \"nochoice\""},
        {"delete=box-first,attach", "\"attach\" is not name=value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_FALSE(sim::set_host_choices(c.list, &why));
        EXPECT_THAT(why, HasSubstr(c.says));
        EXPECT_FALSE(sim::set_reset_host_choices(c.list, &why));
        EXPECT_THAT(why, HasSubstr(c.says));
        EXPECT_EQ(sim::host_choice("delete"), "today");
    }
    // The last of two settings of one choice wins.
    EXPECT_TRUE(sim::set_host_choices("noname=null,noname=empty"));
    EXPECT_EQ(sim::host_choice("noname"), "empty");
}

TEST_F(ChoicesTest, ResetAppliesTheDefaultsThenTheVariableThenTheKeptList)
{
    set_variable("attach=counted, delete=keep-subs");
    ASSERT_TRUE(sim::set_reset_host_choices("delete=box-first,unique=sequential"));
    // The kept list takes effect at once, too.
    EXPECT_EQ(sim::host_choice("unique"), "sequential");
    choose("noname", "null");
    EXPECT_TRUE(sim::reset().empty());
    EXPECT_EQ(sim::host_choice("attach"), "counted");     // the variable
    EXPECT_EQ(sim::host_choice("delete"), "box-first");   // the kept list over the variable
    EXPECT_EQ(sim::host_choice("unique"), "sequential");  // the kept list
    EXPECT_EQ(sim::host_choice("noname"), "mixed");       // set for one run only
    set_variable(nullptr);
    ASSERT_TRUE(sim::set_reset_host_choices(""));
    EXPECT_TRUE(sim::reset().empty());
    for (const sim::HostChoiceInfo &c : sim::host_choices())
        EXPECT_EQ(sim::host_choice(c.name), c.default_value) << c.name;
}

TEST_F(ChoicesTest, TheBoxFilingCallIsTheFilingChoice)
{
    struct Case {
        sim::BoxFiling mode;
        int services;
        const char *value;
    };
    const Case cases[] = {
        {sim::BoxFiling::AfterServices, 3, "after:3"},
        {sim::BoxFiling::AfterServices, -2, "after:0"},
        {sim::BoxFiling::Never, 5, "never"},
        {sim::BoxFiling::AtOnce, 0, "now"},
    };
    for (const Case &c : cases) {
        sim::set_box_filing(c.mode, c.services);
        EXPECT_EQ(sim::host_choice("filing"), c.value);
    }
}

#if defined(GTEST_HAS_DEATH_TEST) && GTEST_HAS_DEATH_TEST && !defined(_WIN32)
using ChoicesDeathTest = ChoicesTest;

// The variable is read when the host starts and at every reset; "help" and
// a mistake end the program there.
TEST_F(ChoicesDeathTest, TheVariableHoldingHelpOrAMistakeEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            set_variable("help");
            sim::reset();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            set_variable("attach=counted,delete=sideways");
            sim::reset();
        },
        ::testing::ExitedWithCode(2), "ORVOSIM_CHOICES: the host choice \"delete\" has no value \"sideways\"");
    EXPECT_EXIT(
        {
            set_variable("colour=red");
            sim::reset();
        },
        ::testing::ExitedWithCode(2), "no host choice \"colour\".*\nattach +once\\|counted +default once");
}
#endif

// -------------------------------------------------------------- delete --

// A box holding a probe is deleted while another probe follows it: what
// each hears and finds, and what is left, in each order of deletion.
TEST_F(ChoicesTest, DeleteOrdersTheStepsOfADeletion)
{
    struct Case {
        const char *value;
        std::vector<std::string> log;
        bool subscription_ends;
    };
    const Case cases[] = {
        {"today",
         {"watcher hears free from target, target resolves",
          "target freed, target resolves, own box live, patcher's box none, followers 0"},
         true},
        {"unlink-first",
         {"watcher hears free from target, target does not resolve",
          "target freed, target does not resolve, own box live, patcher's box none, followers 0"},
         true},
        {"keep-subs",
         {"watcher hears free from target, target resolves",
          "target freed, target resolves, own box live, patcher's box none, followers 1"},
         false},
        {"box-first",
         {"watcher hears free from target, target resolves",
          "target freed, target does not resolve, own box freed, patcher's box none, followers 0"},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        choose("delete", c.value);
        probe_log.clear();
        Patcher *top = sim::new_patcher("top");
        Box *target = sim::new_box(top, "choiceprobe", {}, "target");
        Object *watcher = sim::object_of(sim::new_box(top, "choiceprobe", {}, "watcher"));
        ASSERT_EQ(object_attach_byptr_register(watcher, target, gensym("box")), HOST_OK);
        sim::delete_box(target);
        EXPECT_EQ(probe_log, c.log);
        EXPECT_EQ(sim::find_box(top, "target"), nullptr);
        EXPECT_TRUE(sim::attachments_of(watcher).empty());
        // A subscription that the host keeps is stale: the watcher did not
        // detach when it heard free.
        const std::vector<std::string> found = sim::reset();
        if (c.subscription_ends)
            EXPECT_THAT(found, ElementsAre());
        else
            EXPECT_THAT(found, ElementsAre("watcher still held a stale attachment to target when the box was deleted"));
    }
}

// A client that detaches when it hears free leaves nothing stale, whatever
// the order; and the contents of a deleted subpatcher go first in every
// order, while its box still exists.
TEST_F(ChoicesTest, DeleteInEveryOrderEndsCleanlyForAClientThatDetaches)
{
    probes_detach = true;
    struct Case {
        const char *value;
        const char *inside;
    };
    const Case cases[] = {
        {"today", "inside freed, target does not resolve, own box live, patcher's box live, followers 0"},
        {"unlink-first", "inside freed, target does not resolve, own box live, patcher's box live, followers 0"},
        {"keep-subs", "inside freed, target does not resolve, own box live, patcher's box live, followers 0"},
        {"box-first", "inside freed, target does not resolve, own box freed, patcher's box live, followers 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        choose("delete", c.value);
        probe_log.clear();
        Patcher *top = sim::new_patcher("top");
        Patcher *sub = nullptr;
        Box *subbox = sim::new_subpatcher_box(top, "inner", "target", &sub);
        sim::new_box(sub, "choiceprobe", {}, "inside");
        Object *watcher = sim::object_of(sim::new_box(top, "choiceprobe", {}, "watcher"));
        ASSERT_EQ(object_attach_byptr(watcher, subbox), HOST_OK);
        sim::delete_box(subbox);
        EXPECT_THAT(probe_log, ElementsAre(HasSubstr("watcher hears free from target"), c.inside));
        EXPECT_TRUE(sim::attachments_of(watcher).empty());
        EXPECT_THAT(sim::reset(), ElementsAre());
    }
}

}  // namespace
