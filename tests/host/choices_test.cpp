// The host's choices: the table behind set_host_choice, its checks and its
// help, the defaults at reset and the environment variable, and what each
// value of each choice does.
#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "orvosim/testing.h"
#include "test_client.h"

namespace {

using sim::atom;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The environment variable that the host reads for its choices, as name=value pairs separated by
// commas or the word `help`.
constexpr const char *kVariable = "ORVOSIM_CHOICES";

// Null removes the variable. On Windows an empty value removes it as well, while elsewhere an
// empty string leaves a variable that is set but empty.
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
    // The header has to come first, because the host and these methods treat the same address as
    // an object and as a Probe.
    ObjectHeader header;
    // The host's slot for the extension. Its offset is given to the class at registration, so the
    // field may move but must not be dropped.
    void *obex;
    Patcher *patcher;  // where it was made ("#P")
    Box *box;          // its own box ("#B")
};

Class *probe_class = nullptr;
std::vector<std::string> probe_log;
// Each test begins with this off. Tests switch it to compare a client that cleans up with one that
// leaves its subscription to the host.
bool probes_detach = false;  // a probe that hears free detaches from the sender

// Asks by name, not by handle: this shows whether the patcher still lists the box at the moment of
// the call.
const char *resolves(Patcher *p, const char *name)
{
    return jpatcher_resolvebox(p, gensym(name), nullptr) ? "resolves" : "does not resolve";
}

void *probe_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<Probe *>(object_alloc(probe_class));
    if (x) {
        // Both handles come from the symbols' `s_thing` and not from the extension, whose `#B`
        // entry appears at a time that is itself one of the choices under test.
        x->patcher = reinterpret_cast<Patcher *>(gensym("#P")->s_thing);
        x->box = reinterpret_cast<Box *>(gensym("#B")->s_thing);
    }
    return x;
}

// Tells three states apart: no box at all, a handle whose box is gone, and a live one. The probe
// keeps its box's handle to the end, so the middle state does occur, under `delete` set to
// `box-first`.
const char *box_state(const Box *b)
{
    return !b ? "none" : sim::is_freed(b) ? "freed" : "live";
}

// Writes one line with everything the host still offers while the destructor runs: whether the
// name `target` resolves in the probe's patcher, the state of its own box and of the patcher's
// box, and how many clients still follow its box. The deletion tests compare this line whole, so
// its wording is part of their expectations.
void probe_free(Probe *x)
{
    probe_log.push_back(sim::label(x) + " freed, target " + resolves(x->patcher, "target") + ", own box " +
                        box_state(x->box) + ", patcher's box " + box_state(jpatcher_get_box(x->patcher)) +
                        ", followers " + std::to_string(sim::clients_of(x->box).size()));
}

std::vector<int64_t> probe_ints;

// Receives the number after the host has converted it, which is how the test of floats made
// integers sees the result.
void probe_int(Probe *, int64_t n)
{
    probe_ints.push_back(n);
}

HostErr probe_notify(Probe *x, Symbol *, Symbol *message, void *sender, void *)
{
    probe_log.push_back(sim::label(x) + " hears " + message->s_name + " from " + sim::label(sender) + ", target " +
                        resolves(x->patcher, "target"));
    // The line is logged first, so it shows the state before the detach. Comparing the symbol's
    // address is enough, because gensym gives one symbol for each name.
    if (probes_detach && message == gensym("free"))
        object_detach_byptr(x, sender);
    return HOST_OK;
}

void register_probe_class()
{
    // The class outlives the single test, and every SetUp calls this, so only the first call
    // registers it.
    if (probe_class)
        return;
    probe_class = class_new("choiceprobe", HOST_METHOD(probe_new), HOST_METHOD(probe_free), sizeof(Probe), nullptr,
                            KIND_MESSAGE, KIND_NONE);
    class_obexoffset_set(probe_class, offsetof(Probe, obex));
    class_addmethod(probe_class, HOST_METHOD(probe_notify), "notify", KIND_PRIVATE, KIND_NONE);
    // The typed argument kind makes the host pass an int64_t, as probe_int expects, and not a list
    // of atoms.
    class_addmethod(probe_class, HOST_METHOD(probe_int), "int", KIND_LONG, KIND_NONE);
    class_register(gensym("box"), probe_class);
}

// Each test starts without the variable, with an empty log and with probes that do not detach, so
// a choice has its default unless the test sets it. Choices are changed through `choose` or the
// host's own calls, and the closing reset undoes them.
class ChoicesTest : public sim::testing::HostTest {
protected:
    // The variable that the program was started with comes back at the end.
    void SetUp() override
    {
        const char *given = std::getenv(kVariable);
        had_variable = given != nullptr;
        // Copied into a string before the variable is changed, because the pointer that getenv
        // returns need not survive a later change of the environment.
        variable = given ? given : "";
        // Removed before the base fixture sets up, so that a reset from here on applies plain
        // defaults.
        set_variable(nullptr);
        HostTest::SetUp();
        register_probe_class();
        hosttest::register_client_class();
        hosttest::events().clear();
        probe_log.clear();
        probes_detach = false;
        probe_ints.clear();
    }

    void TearDown() override
    {
        HostTest::TearDown();
        set_variable(had_variable ? variable.c_str() : nullptr);
        sim::set_reset_host_choices("");
        // Has to come last. A reset applies the variable and the kept list, so the variable must
        // be back and the list emptied before the host's choices are worked out again.
        sim::reset();
    }

    // Kept apart from the text, as a variable that was not set and one that was set to nothing are
    // restored differently.
    bool had_variable = false;
    std::string variable;

    // The value lasts until the next reset. A failed ASSERT in here leaves only this function, so
    // the test goes on with the old value and is marked as failed.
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
    ASSERT_FALSE(all.empty());
    for (const sim::HostChoiceInfo &c : all) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sim::host_choice(c.name), c.default_value);
        ASSERT_FALSE(c.values.empty());
        EXPECT_EQ(c.values.front(), c.default_value);  // the default first
        for (const std::string &v : c.values) {
            // Turns a value such as `after:N` into `after:4`, which the host accepts, and leaves
            // the values without a count as they are.
            const std::string value = sim::host_choice_value(v, 4);
            std::string why;
            EXPECT_TRUE(sim::set_host_choice(c.name, value, &why)) << why;
            EXPECT_EQ(sim::host_choice(c.name), value);
        }
    }
    // With no variable and no kept list in the way, a reset puts each choice back to its default.
    // The empty result means it had nothing to report.
    EXPECT_TRUE(sim::reset().empty());
    for (const sim::HostChoiceInfo &c : all)
        EXPECT_EQ(sim::host_choice(c.name), c.default_value) << c.name;
}

TEST_F(ChoicesTest, TheHelpGivesEachChoiceItsValuesAndItsDefaultOneALine)
{
    const std::string help = sim::host_choices_help();
    std::vector<std::string> lines;
    // Splits the help at its newlines. Text after the last newline would be dropped, so the help
    // has to end with one: "a\nb\n" gives two lines, but "a\nb" only one.
    for (size_t at = 0, nl; (nl = help.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(help.substr(at, nl - at));
    const std::vector<sim::HostChoiceInfo> all = sim::host_choices();
    ASSERT_EQ(lines.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        std::string values;
        for (const std::string &v : all[i].values)
            values += (values.empty() ? "" : "|") + v;
        EXPECT_EQ(lines[i].rfind(all[i].name + " ", 0), 0u) << lines[i];
        // The spaces on both sides make this a match of the whole list. A line that offered a
        // further value would not contain it.
        EXPECT_THAT(lines[i], HasSubstr(" " + values + " "));
        EXPECT_THAT(lines[i], HasSubstr(" default " + all[i].default_value + " "));
        EXPECT_THAT(lines[i], HasSubstr(all[i].help));
    }
    // The loop above compares the help with the host's own table, which would agree even if a
    // value vanished from both. These two lists are fixed here.
    EXPECT_THAT(help, HasSubstr("today|unlink-first|keep-subs|box-first"));
    EXPECT_THAT(help, HasSubstr("now|after:N|never"));
}

// A value written with ":N" stands for one with a count; the host says
// which values take one and writes the count in, so that no caller parses
// the mark itself.
TEST_F(ChoicesTest, AValueThatTakesACountIsWrittenWithItsCount)
{
    struct Case {
        const char *value;
        int count;
        bool takes;
        const char *written;
    };
    // The mark counts only after a word. A value that already has its number keeps it, so
    // `after:3` with 5 stays `after:3`, and a bare `:N` comes back unchanged.
    const Case cases[] = {
        {"after:N", 3, true, "after:3"},
        {"after:N", 0, true, "after:0"},
        {"now", 3, false, "now"},
        {"after:3", 5, false, "after:3"},
        {":N", 2, false, ":N"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(sim::host_choice_takes_count(c.value), c.takes);
        EXPECT_EQ(sim::host_choice_value(c.value, c.count), c.written);
    }
    choose("filing", sim::host_choice_value("after:N", 7).c_str());
    EXPECT_EQ(sim::host_choice("filing"), "after:7");
}

TEST_F(ChoicesTest, AChoiceOrAValueThatDoesNotExistIsRefusedWithTheList)
{
    struct Case {
        const char *name;
        const char *value;
        const char *says;
    };
    // Names and values must match exactly: a capital letter, a trailing blank or a count that is
    // missing, negative or followed by other text is refused. The mark `after:N` is a form to be
    // filled in, not a value to set.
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
        // The lean message path is a library of its own, never a choice.
        {"checking", "lean", "no host choice \"checking\""},
    };
    // Both are moved off their defaults first. A refusal that fell back to the default would
    // otherwise look like one that changed nothing.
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
    // Asking for a choice that does not exist gives an empty string and no error.
    EXPECT_EQ(sim::host_choice("no such"), "");
}

TEST_F(ChoicesTest, AListIsTakenWholeOrNotAtAll)
{
    std::string why;
    // Blanks around items, names and values are ignored, and so are empty items between or after
    // commas. A single value passed to set_host_choice gets no such trimming.
    EXPECT_TRUE(sim::set_host_choices(" attach=counted, ,unique = sequential,", &why)) << why;
    EXPECT_EQ(sim::host_choice("attach"), "counted");
    EXPECT_EQ(sim::host_choice("unique"), "sequential");
    struct Case {
        const char *list;
        const char *says;
    };
    // Each list begins with a valid setting that a reader working item by item would already have
    // applied. `delete` must still be `today` afterwards, so the whole list has to be checked
    // before the first change.
    const Case cases[] = {
        {"delete=box-first,attach=thrice", "\"attach\" has no value \"thrice\""},
        {"delete=box-first,nochoice=1", "no host choice \"nochoice\""},
        {"delete=box-first,attach", "\"attach\" is not name=value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_FALSE(sim::set_host_choices(c.list, &why));
        EXPECT_THAT(why, HasSubstr(c.says));
        // The list kept for later resets goes through the same checks, so a mistake shows when it
        // is given and not at some later reset.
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
    // `delete` is the one choice that both sources set, and so the one that shows which of them
    // wins. `attach` comes from the variable alone and `unique` from the list alone.
    ASSERT_TRUE(sim::set_reset_host_choices("delete=box-first,unique=sequential"));
    // The kept list takes effect at once, too.
    EXPECT_EQ(sim::host_choice("unique"), "sequential");
    // Set directly, belonging to neither source, so the reset must forget it.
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
    // A negative number of services counts as none, giving `after:0`, and the number is ignored by
    // the two modes that do not wait for services.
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
    // In this style the child process runs the test program again instead of continuing from a
    // fork. The variable is set inside the child, so the parent's environment stays as it was.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Asking for help ends the program with code 0, while a mistake in the variable ends it with
    // code 2. The empty pattern accepts whatever is written to the error stream.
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
    // The message must be followed by the list of choices. The pattern finds the line for `attach`
    // in it and allows any number of spaces between the columns.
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
    // `log` holds the two lines the probes write, the watcher's on hearing and the target's on
    // being freed. `subscription_ends` tells whether the host itself ends the watcher's
    // subscription.
    struct Case {
        const char *value;
        std::vector<std::string> log;
        bool subscription_ends;
    };
    // Read against `today`, each other value changes one thing. With `unlink-first` the name is
    // gone before the watcher hears. With `keep-subs` the freed object still counts one follower.
    // With `box-first` the box and its name are gone by the time the object inside is freed.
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
        // Holds under `keep-subs` as well, although the target still counted a follower while it
        // was freed. What was left over shows only in the report of the reset below.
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
        // The first log line is matched in part, the second, `inside`, as a whole.
        const char *value;
        const char *inside;
    };
    // `target` never resolves here for a reason unrelated to the order: the inner probe asks its
    // own patcher, `sub`, while the box of that name sits in `top`. The `box-first` line differs
    // only in the probe's own box, as the subpatcher's box outlasts its contents there too.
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
        // The watcher comes first in each order: clients of the subpatcher's box hear `free`
        // before anything inside it is freed.
        EXPECT_THAT(probe_log, ElementsAre(HasSubstr("watcher hears free from target"), c.inside));
        EXPECT_TRUE(sim::attachments_of(watcher).empty());
        EXPECT_THAT(sim::reset(), ElementsAre());
    }
}

// -------------------------------------------------------------- attach --

TEST_F(ChoicesTest, AttachOnceOrCountedTellsHowManySubscriptionsTwoAttachesMake)
{
    struct Case {
        const char *value;
        size_t subscriptions;  // after two attaches
    };
    const Case cases[] = {{"once", 1}, {"counted", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        choose("attach", c.value);
        hosttest::events().clear();
        Patcher *top = sim::new_patcher("top");
        // A recorder and not a testclient, so that the log of events holds only what the client
        // hears.
        Box *target = sim::new_box(top, "recorder", {}, "target");
        Object *client = sim::object_of(sim::new_box(top, "testclient"));
        ASSERT_EQ(object_attach_byptr_register(client, target, gensym("box")), HOST_OK);
        ASSERT_EQ(object_attach_byptr_register(client, target, gensym("box")), HOST_OK);
        EXPECT_EQ(sim::clients_of(target).size(), c.subscriptions);
        EXPECT_EQ(sim::attachments_of(client).size(), c.subscriptions);
        sim::notify_clients(target, gensym("modified"), nullptr);
        // A client hears once for each subscription, so under `counted` a single notification
        // reaches it twice.
        EXPECT_EQ(hosttest::events().size(), c.subscriptions);
        // Each detach ends one subscription; one more than there are fails.
        for (size_t left = c.subscriptions; left > 0; --left) {
            // Still attached before each detach, including the last one: under `counted` the first
            // detach leaves the pair connected.
            EXPECT_TRUE(sim::is_attached(client, target));
            EXPECT_EQ(object_detach_byptr(client, target), HOST_OK);
        }
        EXPECT_FALSE(sim::is_attached(client, target));
        EXPECT_NE(object_detach_byptr(client, target), HOST_OK);
        hosttest::events().clear();
        sim::notify_clients(target, gensym("modified"), nullptr);
        EXPECT_TRUE(hosttest::events().empty());
        EXPECT_THAT(sim::reset(), ElementsAre());
    }
}

// A client with two subscriptions hears a notification twice, but one that
// ends one of them while it hears holds one, which it has heard through
// already: it hears no more. A client freed while it holds two is reported
// for each.
TEST_F(ChoicesTest, CountedSubscriptionsEndOneAtATime)
{
    choose("attach", "counted");
    Patcher *top = sim::new_patcher("top");
    Box *target = sim::new_box(top, "recorder", {}, "target");
    Object *watcher = sim::object_of(sim::new_box(top, "choiceprobe", {}, "watcher"));
    object_attach_byptr(watcher, target);
    object_attach_byptr(watcher, target);
    // The probe's only detach comes while it hears the first of its two turns. One subscription
    // remains, which counts as heard, so the log has one line, not two, and the host ends the
    // remainder with the box.
    probes_detach = true;  // on free, one detach: one subscription is left
    sim::delete_box(target);
    EXPECT_THAT(probe_log, ElementsAre(HasSubstr("watcher hears free")));
    EXPECT_TRUE(sim::attachments_of(watcher).empty());
    probe_log.clear();
    Box *twice = sim::new_box(top, "recorder", {}, "twice");
    object_attach_byptr(watcher, twice);
    object_attach_byptr(watcher, twice);
    // Without a detach in between, both subscriptions deliver. The message is `modified`, which a
    // probe would not detach on anyway.
    probes_detach = false;
    sim::notify_clients(twice, gensym("modified"), nullptr);
    EXPECT_THAT(probe_log, ElementsAre(HasSubstr("watcher hears modified"), HasSubstr("watcher hears modified")));
    // Two attaches need two detaches here, or the report at the end would also list `twice`.
    object_detach_byptr(watcher, twice);
    object_detach_byptr(watcher, twice);

    Box *other = sim::new_box(top, "recorder", {}, "other");
    object_attach_byptr(watcher, other);
    object_attach_byptr(watcher, other);
    Box *watcher_box = sim::box_of(watcher);
    choose("delete", "today");
    sim::delete_box(watcher_box);
    EXPECT_TRUE(sim::clients_of(other).empty());
    // The same line twice is intended: the report has one for each subscription that was open, not
    // one for each pair.
    EXPECT_THAT(sim::reset(), ElementsAre("watcher was freed while still attached to other",
                                          "watcher was freed while still attached to other"));
}

// -------------------------------------------------------------- noname --

TEST_F(ChoicesTest, NoNameIsTheEmptySymbolOrNullAsChosen)
{
    struct Case {
        const char *value;
        Symbol *patcher;
        Symbol *box;
    };
    Symbol *empty = gensym("");
    // Under `mixed` the two getters differ: a patcher without a name answers with the empty
    // symbol, a box with null. The other two values make both answer alike.
    const Case cases[] = {{"mixed", empty, nullptr}, {"null", nullptr, nullptr}, {"empty", empty, empty}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        choose("noname", c.value);
        Patcher *unnamed = sim::new_patcher();
        Patcher *named = sim::new_patcher("main");
        Box *plain = sim::new_box(named, "recorder");
        Box *called = sim::new_box(named, "recorder", {}, "rec");
        EXPECT_EQ(jpatcher_get_name(unnamed), c.patcher);
        EXPECT_EQ(jbox_get_varname(plain), c.box);
        // A name is a name under every value.
        EXPECT_EQ(jpatcher_get_name(named), gensym("main"));
        EXPECT_EQ(jbox_get_varname(called), gensym("rec"));
        // So is a name taken away again.
        EXPECT_EQ(jbox_set_varname(called, nullptr), HOST_OK);
        EXPECT_EQ(jbox_get_varname(called), c.box);
        sim::reset();
    }
}

// -------------------------------------------------------------- rename --

TEST_F(ChoicesTest, RenameToATakenNameIsRefusedOrMadeUnique)
{
    struct Case {
        const char *value;
        HostErr second, third;
        const char *second_name, *third_name;
    };
    // Under `refuse` the call fails and the old name stays. Under `unique` it succeeds with a name
    // other than the one asked for, so a caller has to read the name back.
    const Case cases[] = {
        {"refuse", HOST_FAILED, HOST_FAILED, "second", "third"},
        {"unique", HOST_OK, HOST_OK, "gain[1]", "gain[2]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        choose("rename", c.value);
        Patcher *top = sim::new_patcher("top");
        Box *first = sim::new_box(top, "recorder", {}, "gain");
        Box *second = sim::new_box(top, "recorder", {}, "second");
        Box *third = sim::new_box(top, "recorder", {}, "third");
        EXPECT_EQ(jbox_set_varname(second, gensym("gain")), c.second);
        EXPECT_EQ(jbox_set_varname(third, gensym("gain")), c.third);
        EXPECT_EQ(jbox_get_varname(first), gensym("gain"));
        EXPECT_EQ(jbox_get_varname(second), gensym(c.second_name));
        EXPECT_EQ(jbox_get_varname(third), gensym(c.third_name));
        // The name still leads to its first holder, and the other two boxes are found under
        // whichever name they ended up with.
        EXPECT_EQ(jpatcher_resolvebox(top, gensym("gain"), nullptr), first);
        EXPECT_EQ(jpatcher_resolvebox(top, gensym(c.second_name), nullptr), second);
        EXPECT_EQ(jpatcher_resolvebox(top, gensym(c.third_name), nullptr), third);
        // A box that asks again for the name keeps the variant it has.
        EXPECT_EQ(jbox_set_varname(second, gensym("gain")), c.second);
        EXPECT_EQ(jbox_get_varname(second), gensym(c.second_name));
        // The world API's boxes get the name they ask for or none.
        EXPECT_EQ(sim::new_box(top, "recorder", {}, "gain"), nullptr);
        sim::reset();
    }
}

// The name that a box asking for `name` gets where taken names are made
// unique, found the slow way: name itself when no other box holds it, else
// the first of name[1], name[2], ... that no other box holds.
std::string expected_unique_name(Patcher *p, Box *asking, const std::string &name)
{
    // A name held by the asking box itself counts as free. That is why a box that holds gain[1]
    // and asks for `gain` again gets gain[1] back and not gain[2].
    auto free_for = [&](const std::string &n) {
        Box *holder = jpatcher_resolvebox(p, gensym(n.c_str()), nullptr);
        return !holder || holder == asking;
    };
    if (free_for(name))
        return name;
    // Needs no upper limit, as a patcher holds a finite number of boxes. With `gain` and gain[1]
    // held by others, the second round returns gain[2].
    for (int k = 1;; ++k) {
        std::string v = name + "[" + std::to_string(k) + "]";
        if (free_for(v))
            return v;
    }
}

TEST_F(ChoicesTest, IndexedNamesReuseTheLowestFreedIndex)
{
    choose("rename", "unique");
    Patcher *top = sim::new_patcher("top");
    std::vector<Box *> boxes;
    enum Op { New, Name, Delete };
    struct Step {
        Op op;
        // For the other two steps this is the index of a box made earlier in the table.
        size_t box;  // New: the box it makes is the next one
        const char *name;
        const char *gets;  // Name: the name the box then holds
    };
    // The steps build on each other, so a new one belongs at the end or needs the later names
    // worked out again. For example, box 7 gets gain[4] because 1, 2 and 3 are held, and box 8
    // then has to pass over gain[5], which box 5 asked for by name, and gets gain[6].
    const Step steps[] = {
        {New, 0, "", ""}, {New, 1, "", ""}, {New, 2, "", ""}, {New, 3, "", ""}, {New, 4, "", ""},
        {Name, 0, "gain", "gain"},
        {Name, 1, "gain", "gain[1]"},
        {Name, 2, "gain", "gain[2]"},
        {Name, 3, "gain", "gain[3]"},
        {Name, 1, "other", "other"},       // frees 1
        {Name, 4, "gain", "gain[1]"},      // the lowest freed index first
        {Delete, 2, "", ""},               // frees 2
        {New, 5, "", ""},
        {Name, 5, "gain[5]", "gain[5]"},   // an indexed name asked for as it is
        {New, 6, "", ""}, {New, 7, "", ""}, {New, 8, "", ""},
        {Name, 6, "gain", "gain[2]"},
        {Name, 7, "gain", "gain[4]"},
        {Name, 8, "gain", "gain[6]"},      // past the one asked for
        {Name, 3, "gain", "gain[3]"},      // a box keeps the variant it holds
        {Name, 4, "x", "x"}, {Name, 6, "y", "y"},  // free 1 and 2
        {Name, 3, "gain", "gain[1]"},      // a lower one than its own is free
        {Name, 7, "gain", "gain[2]"},
        {Name, 5, "gain[01]", "gain[01]"},  // not an index as the host writes them: frees 5
        {Name, 8, "gain", "gain[3]"},      // the freed 3 is lower than its own
        {Delete, 0, "", ""},               // the base name itself is free again
        {Name, 6, "gain", "gain"},
        {Name, 4, "gain[1]", "gain[1][1]"},  // an indexed name taken has indices of its own
        {Name, 7, "gain[1]", "gain[1][2]"},
        {Delete, 3, "", ""},               // frees gain[1]
        {Name, 5, "gain[1]", "gain[1]"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "box " << s.box << " " << s.op << " " << s.name);
        switch (s.op) {
        case New:
            // Guards the table itself: the number written beside `New` must be the index the box
            // really gets, or the later steps would name the wrong boxes.
            ASSERT_EQ(boxes.size(), s.box);
            boxes.push_back(sim::new_box(top, "recorder"));
            break;
        case Name:
            // Checks the table against the slow rule before the host is asked. It must run before
            // the renaming, which changes who holds what.
            ASSERT_EQ(expected_unique_name(top, boxes[s.box], s.name), s.gets);
            EXPECT_EQ(jbox_set_varname(boxes[s.box], gensym(s.name)), HOST_OK);
            EXPECT_EQ(jbox_get_varname(boxes[s.box]), gensym(s.gets));
            EXPECT_EQ(jpatcher_resolvebox(top, gensym(s.gets), nullptr), boxes[s.box]);
            break;
        case Delete:
            // The handle stays in the vector so that the later indices keep their meaning. No step
            // may use this index again.
            sim::delete_box(boxes[s.box]);
            break;
        }
    }
}

TEST_F(ChoicesTest, IndexedNamesAgreeWithTryingEachIndexInAnyOrder)
{
    choose("rename", "unique");
    Patcher *top = sim::new_patcher("top");
    std::vector<Box *> boxes;
    // The plain name is listed three times to be drawn more often and so collide more. The others
    // cover names that are indexed already, an index on an index, a number with a leading zero, an
    // unrelated name and, last, taking the name away.
    const char *const names[] = {"gain", "gain", "gain", "gain[1]", "gain[2]", "gain[3]", "gain[1][1]", "gain[07]",
                                 "level", ""};
    // The standard fixes the sequence of this generator. The remainders below keep the walk the
    // same everywhere, which a library's distribution would not promise.
    std::mt19937 pick(20260101);  // a fixed walk: the same steps every run
    for (int step = 0; step < 1500; ++step) {
        const unsigned r = pick() % 10;
        // About one step in ten makes a box, one in ten deletes one and the rest rename. Below
        // four boxes a new one is always made, so the remainder by the size never divides by zero.
        if (boxes.size() < 4 || r == 0) {
            boxes.push_back(sim::new_box(top, "recorder"));
            continue;
        }
        const size_t i = pick() % boxes.size();
        if (r == 1) {
            sim::delete_box(boxes[i]);
            // Unlike in the fixed table, the deleted handle is removed here, since a later step
            // could draw it.
            boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        const std::string name = names[pick() % std::size(names)];
        SCOPED_TRACE(testing::Message() << "step " << step << ": " << name);
        // Worked out before the renaming, while the patcher still shows the state in which the
        // host has to decide.
        const std::string gets = name.empty() ? "" : expected_unique_name(top, boxes[i], name);
        // A wrong name would carry into later steps, so the walk stops at the first failure, whose
        // step number is in the trace.
        ASSERT_EQ(jbox_set_varname(boxes[i], gensym(name.c_str())), HOST_OK);
        // Null and the empty symbol both count as no name, so the comparison does not depend on
        // the `noname` choice.
        Symbol *held = jbox_get_varname(boxes[i]);
        ASSERT_EQ(held ? std::string(held->s_name) : std::string(), gets);
    }
}

// ---------------------------------------------------------- attr-sender --

TEST_F(ChoicesTest, AttrSenderNamesWhoAnnouncesAChangedAttribute)
{
    struct Case {
        const char *value;
        bool object_clients_hear_the_box;
    };
    // The client of the box sees the box as sender under both values. Only the client of the
    // object sees a difference: the object under `both`, the box under `box`.
    const Case cases[] = {{"both", false}, {"box", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        choose("attr-sender", c.value);
        hosttest::events().clear();
        Patcher *top = sim::new_patcher("top");
        Box *holder = sim::new_box(top, "attrholder", {}, "holder");
        Object *x = sim::object_of(holder);
        Object *of_object = sim::object_of(sim::new_box(top, "testclient", {atom(1)}));
        Object *of_box = sim::object_of(sim::new_box(top, "testclient", {atom(2)}));
        object_attach_byptr(of_object, x);
        object_attach_byptr(of_box, holder);
        ASSERT_EQ(sim::attr_set(x, "level", {atom(3)}), HOST_OK);
        // One change is heard by both clients, and the object's client hears before the box's. The
        // indices below rely on that order.
        ASSERT_THAT(hosttest::event_texts(), ElementsAre("notify attr_modified", "notify attr_modified"));
        EXPECT_EQ(hosttest::events()[0].object, static_cast<const void *>(of_object));
        EXPECT_EQ(hosttest::events()[0].sender,
                  c.object_clients_hear_the_box ? static_cast<const void *>(holder) : static_cast<const void *>(x));
        EXPECT_EQ(hosttest::events()[1].object, static_cast<const void *>(of_box));
        EXPECT_EQ(hosttest::events()[1].sender, static_cast<const void *>(holder));
        object_detach_byptr(of_object, x);
        object_detach_byptr(of_box, holder);
        sim::reset();
    }
}

// ------------------------------------------------------------- service --

std::vector<std::string> serviced;

// Both queue elements log the same word, so the test shows where they run among the deferred calls
// but not which of the two ran.
void queued(void *)
{
    serviced.push_back("qelem");
}

// The symbol passed to defer_low serves as a label, so that each deferred call can be recognised
// in the order.
void deferred(void *, Symbol *s, int32_t, Atom *)
{
    serviced.push_back(s->s_name);
}

TEST_F(ChoicesTest, ServiceRunsQueueElementsFirstOrAllInOrder)
{
    struct Case {
        const char *value;
        std::vector<std::string> order;
    };
    // The calls are made as one, a, two, b, a again, three. `qelem-first` moves both elements to
    // the front, and `in-order` keeps the order of the calls. In both, the deferred calls keep
    // their order among themselves.
    const Case cases[] = {
        {"qelem-first", {"qelem", "qelem", "one", "two", "three"}},
        {"in-order", {"one", "qelem", "two", "qelem", "three"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        choose("service", c.value);
        serviced.clear();
        Qelem *a = qelem_new(nullptr, HOST_METHOD(queued));
        Qelem *b = qelem_new(nullptr, HOST_METHOD(queued));
        defer_low(nullptr, HOST_METHOD(deferred), gensym("one"), 0, nullptr);
        qelem_set(a);
        defer_low(nullptr, HOST_METHOD(deferred), gensym("two"), 0, nullptr);
        qelem_set(b);
        qelem_set(a);  // set already: keeps its place
        defer_low(nullptr, HOST_METHOD(deferred), gensym("three"), 0, nullptr);
        // Three deferred calls and two queue elements. Setting `a` a second time while it waits
        // adds no sixth run.
        EXPECT_EQ(sim::service(), 5);
        EXPECT_EQ(serviced, c.order);
        qelem_free(a);
        qelem_free(b);
    }
}

// -------------------------------------------------------------- filing --

TEST_F(ChoicesTest, FilingTellsWhenTheBoxIsFiledUnderB)
{
    struct Case {
        const char *value;
        // Position 0 is the look taken right after the box is made, before any service.
        std::vector<bool> filed;  // after 0, 1, 2, 3 services
    };
    // `after:0` is not the same as `now`: the box is still missing straight after it is made and
    // appears with the first service. Under `after:2` it appears with the second, at position 2.
    const Case cases[] = {
        {"now", {true, true, true, true}},
        {"after:0", {false, true, true, true}},
        {"after:2", {false, false, true, true}},
        {"never", {false, false, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        choose("filing", c.value);
        Box *b = sim::new_box(sim::new_patcher(), "choiceprobe");
        Object *x = sim::object_of(b);
        std::vector<bool> filed;
        for (int services = 0; services < 4; ++services) {
            if (services > 0)
                sim::service();
            Object *found = nullptr;
            // The status alone would not be enough: the entry must also lead to this very box.
            filed.push_back(object_obex_lookup(x, gensym("#B"), &found) == HOST_OK && found == reinterpret_cast<Object *>(b));
        }
        EXPECT_EQ(filed, c.filed);
        sim::reset();
    }
}

// ---------------------------------------------------------- zero-block --

TEST_F(ChoicesTest, ZeroBlockIsABlockOfItsOwnOrNull)
{
    for (const char *value : {"block", "null"}) {
        SCOPED_TRACE(value);
        choose("zero-block", value);
        const uint64_t attempts = sim::allocation_attempts();
        void *p = sysmem_newptr(0);
        // The attempt counts either way, so that a fault aimed at the nth
        // allocation finds the same one.
        EXPECT_EQ(sim::allocation_attempts(), attempts + 1);
        EXPECT_EQ(p != nullptr, std::string(value) == "block");
        // A block of size zero is a real block that has to be freed like any other, so it counts
        // as live. Under `null` there is nothing to count.
        EXPECT_EQ(sim::live_blocks(), p ? 1u : 0u);
        // Under `null` this passes a null pointer, which must be accepted and leave the count at
        // zero.
        sysmem_freeptr(p);
        EXPECT_EQ(sim::live_blocks(), 0u);
        // Other sizes are blocks under both.
        void *q = sysmem_newptr(1);
        EXPECT_NE(q, nullptr);
        sysmem_freeptr(q);
    }
}

// -------------------------------------------------------------- unique --

long unique_number(Symbol *u)
{
    // The form is the letter u and nine digits. Base 10 is given when reading them, so leading
    // zeros do no harm: u000000012 gives 12.
    EXPECT_EQ(std::strlen(u->s_name), 10u) << u->s_name;
    EXPECT_EQ(u->s_name[0], 'u') << u->s_name;
    return std::strtol(u->s_name + 1, nullptr, 10);
}

TEST_F(ChoicesTest, UniqueWalksScrambledOrInOrderSkippingTakenNames)
{
    choose("unique", "sequential");
    const long first = unique_number(symbol_unique());
    // The walk starts at the bottom of the space (past the few names that
    // are taken already).
    EXPECT_GE(first, 1);
    EXPECT_LT(first, 1000);
    // Takes the next name in the walk before the host reaches it, padded to the same nine digits.
    // If `first` is 12, u000000013 is now in use, and the next two calls must give 14 and 15.
    std::string taken = std::to_string(first + 1);
    gensym(("u" + std::string(9 - taken.size(), '0') + taken).c_str());
    EXPECT_EQ(unique_number(symbol_unique()), first + 2);
    EXPECT_EQ(unique_number(symbol_unique()), first + 3);

    choose("unique", "scrambled");
    const long a = unique_number(symbol_unique());
    const long b = unique_number(symbol_unique());
    // Tests only that the numbers do not run in order and have left the bottom of the space. The
    // scrambled order itself is not fixed here.
    EXPECT_NE(b, a + 1);
    EXPECT_GE(a, 1000);
}

// ------------------------------------------- answers stricter by default --

TEST_F(ChoicesTest, ChuckingARegisteredTableIsMisuseAndTheTableStays)
{
    Hashtab *table = sim::new_registry("voices");
    ASSERT_NE(table, nullptr);
    // The table holds itself as the value, which gives the lookup after the refused chuck
    // something known to find.
    hashtab_storeflags(table, gensym("k"), table, 1);
    sim::testing::expect_misuse("is still registered as \"voices\" in \"nobox\"; unregister it first",
                                [&] { EXPECT_NE(hashtab_chuck(table), HOST_OK); });
    Object *got = nullptr;
    // The refusal must leave both sides alone: the contents can still be read, and the name still
    // leads to the table.
    EXPECT_EQ(hashtab_lookup(table, gensym("k"), &got), HOST_OK);
    EXPECT_EQ(object_findregistered(gensym("nobox"), gensym("voices")), static_cast<void *>(table));
    EXPECT_EQ(object_unregister(table), HOST_OK);
    EXPECT_EQ(hashtab_chuck(table), HOST_OK);
    EXPECT_TRUE(sim::is_freed(table));
}

TEST_F(ChoicesTest, AConsoleFormatWithPercentNIsMisuseAndNotWritten)
{
    Object *x = sim::object_of(sim::new_box(sim::new_patcher(), "recorder", {}, "rec"));
    // The target of two of the formats. If it is still zero at the end, nothing was written
    // through it.
    int count = 0;
    struct Case {
        const char *needle;
        std::function<void()> say;
    };
    // The mark is looked for wherever it can stand: at the end of text, after another directive,
    // with a length prefix, and after a literal percent sign. In `%%%hhn` the first two characters
    // are text and the directive begins at the third.
    const Case cases[] = {
        {"error: the format \"ab%n\"", [&] { error("ab%n", &count); }},
        {"object_error: the format \"%d%n\"", [&] { object_error(x, "%d%n", 5, &count); }},
        {"error: the format \"%-5s%lln\"", [&] {
             // A variable of the exact size that the length prefix names, local to the call.
             long long wide = 0;
             error("%-5s%lln", "a", &wide);
         }},
        {"object_error: the format \"%%%hhn\"", [&] {
             signed char tiny = 0;
             object_error(x, "%%%hhn", &tiny);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.needle);
        sim::testing::expect_misuse(c.needle, c.say);
    }
    // A refused message is dropped whole. Not even the text before the directive, such as `ab`,
    // reaches the console.
    EXPECT_TRUE(sim::console().empty());
    EXPECT_EQ(count, 0);
    // A %n that is no directive, or that comes in an argument, is text.
    error("100%%n");
    object_error(x, "%s", "%n");
    EXPECT_THAT(sim::testing::console_texts(), ElementsAre("100%n", "%n"));
}

// ------------------------------------------------ floats made integers --

TEST_F(ChoicesTest, AFloatMadeAnIntegerIsClampedAndNaNIsZero)
{
    Box *b = sim::new_box(sim::new_patcher(), "choiceprobe");
    constexpr int64_t top = std::numeric_limits<int64_t>::max();
    constexpr int64_t bottom = std::numeric_limits<int64_t>::min();
    struct Case {
        double f;
        int64_t n;
    };
    // A plain C++ cast of a value outside the range is undefined, so the host has to test the
    // range first. The numbers around 2^63 matter most: the largest int64_t has no double of its
    // own and rounds up to 2^63, so a test for "greater than the top" would let 2^63 itself
    // through. The nearest double below it is 1024 less and converts exactly. Inside the range the
    // fraction is cut off towards zero, so -2.9 gives -2 and not -3.
    const Case cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {1e300, top},
        {-1e300, bottom},
        {9223372036854775808.0, top},      // 2^63, one past the top
        {-9223372036854775808.0, bottom},  // -2^63, the bottom itself
        {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
        {std::numeric_limits<double>::infinity(), top},
        {-std::numeric_limits<double>::infinity(), bottom},
        {std::nan(""), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.f);
        probe_ints.clear();
        // The number goes through the conversion on its way to probe_int, whose argument kind asks
        // for an integer.
        sim::send(b, "int", {atom(c.f)});
        EXPECT_THAT(probe_ints, ElementsAre(c.n));
        // An integer attribute set with a float alike.
        ASSERT_EQ(sim::attr_set(b, "hidden", {atom(c.f)}), HOST_OK);
        // The attribute is read back as an integer and must hold the same number as the message
        // gave, so the two ways into the host follow one rule.
        const sim::Atoms hidden = sim::attr_get(b, "hidden");
        ASSERT_EQ(hidden.size(), 1u);
        EXPECT_EQ(hidden[0].a_w.w_long, c.n);
    }
}

}  // namespace
