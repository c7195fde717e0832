// Patcher and box naming: the names of patchers, boxed and hosted, with and
// without assignment; automatic and bracketed names; file extensions.
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "orvosim/testing.h"
#include "vlib/vlib.h"

namespace {

// Exercises the layer's naming functions, from text rules on single names up to the names of whole
// patchers. The NamingRules tests need only symbols and buffers; the NamingTest ones build
// simulated patchers and boxes, call the layer, and read back the returned symbols, box names,
// dirty marks or block counts. Where a test asks vlib_patcher_name both with and without
// assignment, it asks without first, because an assigning call can name the box and so change the
// route that later calls take.
std::string text(Symbol *s) { return s == nullptr ? "<null>" : s->s_name; }

class NamingTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        vlib_init();
        top = sim::new_patcher("top");
    }
    // Made anew for each test. It sits in no box, so the layer names it <<top>> whatever text it
    // was created with.
    Patcher *top = nullptr;
};

// ------------------------------------------------------------ pure rules --

TEST(NamingRules, AutoNamesAreUAndExactlyNineDigits)
{
    struct Case {
        const char *name;
        bool automatic;
    };
    // The rule is a lower-case u, nine digits, and then anything but a tenth digit. So
    // "u123456789x" and "u123456789[2]" pass, while "u1234567890" fails on its last character and
    // "u12345678x9" on its ninth place after the u.
    const Case cases[] = {
        {"u123456789", true},   {"u123456789x", true}, {"u000000000", true},
        {"u123456789[2]", true}, {"u12345678", false}, {"u1234567890", false},
        {"U123456789", false},  {" u123456789", false}, {"u", false},
        {"", false},            {"x123456789", false}, {"u12345678x9", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vlib_is_auto_name(gensym(c.name)), c.automatic) << c.name;
}

TEST(NamingRules, NamesMatchUpToTheirBracketSuffixes)
{
    struct Case {
        const char *a;
        const char *b;
        int32_t match;
    };
    // Only the parts before the first bracket are compared, and they must be equal in full.
    // "lev[el" and "lev[x" both reduce to "lev", so the bracket needs neither a number nor a
    // closing partner. "ab" and "a[" reduce to "ab" and "a" and differ; "" and "[x" both reduce to
    // nothing and match.
    const Case cases[] = {
        {"gain", "gain", 1},       {"gain", "gain[3]", 1}, {"gain[3]", "gain", 1},
        {"gain[1]", "gain[7]", 1}, {"gain", "gain2", 0},   {"gain2", "gain", 0},
        {"a[1]", "b[1]", 0},       {"", "[x", 1},          {"[x", "", 1},
        {"level", "levels", 0},    {"lev[el", "lev[x", 1}, {"", "x", 0},
        {"ab", "a[", 0},           {"a", "a[b", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vlib_names_match(gensym(c.a), gensym(c.b)), c.match) << c.a << " / " << c.b;
}

TEST(NamingRules, StripExtensionCutsOnlyKnownOnes)
{
    struct Case {
        const char *in;
        const char *out;
    };
    // Only the last extension is looked at, as a whole and without regard to case. "voice.tar.txt"
    // loses just ".txt"; "a.pat.dat" stays whole because ".dat" is unknown, even though a known
    // one stands before it; ".jav" is not taken for ".java". A name that is all extension, ".js",
    // becomes empty.
    const Case cases[] = {
        {"voice.pat", "voice"},        {"voice.tar.txt", "voice.tar"}, {".js", ""},
        {"voice.dat", "voice.dat"},    {"voice.pat2", "voice.pat2"},   {"voice.", "voice."},
        {"voice", "voice"},            {"", ""},                       {"voice.PAT", "voice"},
        {"a.Help", "a"},               {"a.ovb", "a"},                 {"a.ovt", "a"},
        {"a.java", "a"},               {"a.xml", "a"},                 {"a.j", "a.j"},
        {"a.pat.dat", "a.pat.dat"},    {"a.jav", "a.jav"},             {"x.JS", "x"},
    };
    for (const Case &c : cases) {
        char buf[64];
        // The function cuts in place, so it needs a writable copy of the literal.
        std::strcpy(buf, c.in);
        vlib_strip_extension(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(NamingRules, CopyExtensionNeverWritesPastItsBuffer)
{
    struct Case {
        const char *in;
        size_t size;
        const char *out; // null: nothing written at all
    };
    // The extension includes its dot and must fit together with the terminator, or the result is
    // empty rather than shortened. ".help" takes 6 bytes: size 6 receives it, size 5 gets "". Size
    // 0 leaves no room even for a terminator.
    const Case cases[] = {
        {"a.b.help", 16, ".help"}, {"a.b.help", 6, ".help"}, {"a.b.help", 5, ""},
        {"a.b.help", 1, ""},       {"a.b.help", 0, nullptr}, {"abc", 16, ""},
        {"abc.", 16, "."},         {"abc.", 2, "."},         {"", 16, ""},
        {".x", 3, ".x"},
    };
    for (const Case &c : cases) {
        char buf[32];
        // A known filler makes every stray write visible, and shows in the size 0 case that the
        // first byte was left alone.
        std::memset(buf, '#', sizeof buf);
        vlib_copy_extension(c.in, buf, c.size);
        if (c.out == nullptr) {
            EXPECT_EQ(buf[0], '#') << c.in;
        } else {
            EXPECT_STREQ(buf, c.out) << c.in << " in " << c.size;
        }
        // Checks the bytes from the stated size to the end of the real buffer; for size 0 that is
        // all 32.
        for (size_t i = c.size; i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], '#') << c.in << " in " << c.size << ": byte " << i << " written";
    }
}

// --------------------------------------------------------- index suffix --

TEST_F(NamingTest, AppendIndexBuildsTheSuffixAndFreesItsBlock)
{
    struct Case {
        const char *name;
        int32_t index;
        const char *out;
    };
    // The index is written in signed decimal, and zero gets its suffix like any other number.
    // INT32_MIN gives the longest suffix, twelve characters with the dot. An empty name still
    // takes one and becomes ".7".
    const Case cases[] = {
        {"synth", 0, "synth.0"},   {"synth", 3, "synth.3"},
        {"synth", -1, "synth.-1"}, {"s", INT32_MIN, "s.-2147483648"},
        {"s", INT32_MAX, "s.2147483647"}, {"", 7, ".7"},
    };
    const uint64_t live = sim::live_blocks();
    for (const Case &c : cases) {
        Symbol *s = gensym(c.name);
        vlib_append_index(&s, c.index);
        EXPECT_EQ(text(s), c.out);
    }
    EXPECT_EQ(sim::live_blocks(), live);

    // No symbol at all, unlike the empty one above, stays null and does not become ".4".
    Symbol *none = nullptr;
    vlib_append_index(&none, 4);
    EXPECT_EQ(none, nullptr);
}

TEST_F(NamingTest, AppendIndexKeepsTheNameWithoutMemory)
{
    Symbol *s = gensym("synth");
    // Armed after gensym, so that the allocation that fails is the one in vlib_append_index. The
    // fault is cleared before the comparison, whose own gensym must work.
    sim::fail_nth_allocation(1);
    vlib_append_index(&s, 5);
    sim::clear_faults();
    EXPECT_EQ(s, gensym("synth"));
}

// ------------------------------------------------------------ box names --

TEST_F(NamingTest, BoxNameIsNoneForNoOrEmptyName)
{
    Box *named = sim::new_box(top, "value", {}, "knob");
    Box *plain = sim::new_box(top, "value");
    EXPECT_EQ(vlib_box_name(named), gensym("knob"));
    EXPECT_EQ(vlib_box_name(plain), nullptr);
    // A box with the empty symbol as its name counts as unnamed, so callers have only null to test
    // for.
    jbox_set_varname(named, gensym(""));
    EXPECT_EQ(vlib_box_name(named), nullptr);
}

TEST_F(NamingTest, BoxAnswersToItsNameUpToBrackets)
{
    Box *gain = sim::new_box(top, "value", {}, "gain");
    struct Case {
        Symbol *requested;
        bool answers;
    };
    // The answer is the name the box holds, not the one requested: "gain[3]" yields "gain". A null
    // or empty request asks for no particular name and accepts whatever the box has.
    const Case cases[] = {
        {gensym("gain[3]"), true}, {gensym("gain"), true},     {nullptr, true},
        {gensym(""), true},        {gensym("gain2"), false},   {gensym("u123456789"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vlib_box_name_matches(top, gain, c.requested), c.answers ? gensym("gain") : nullptr)
            << text(c.requested);
    // Without a patcher, a box or a box name there is nothing to answer with, even when no
    // particular name is requested.
    EXPECT_EQ(vlib_box_name_matches(nullptr, gain, nullptr), nullptr);
    EXPECT_EQ(vlib_box_name_matches(top, nullptr, nullptr), nullptr);
    EXPECT_EQ(vlib_box_name_matches(top, sim::new_box(top, "value"), nullptr), nullptr);
}

TEST_F(NamingTest, LiveAutomaticNameAnswersToAnyAutomaticName)
{
    Box *mine = sim::new_box(top, "value", {}, "u123456789");
    Symbol *v = gensym("u123456789");
    // The two names share no stem. They match because both are automatic and top finds this very
    // box under the name it holds. A request that is not automatic, such as "knob", gets no such
    // leniency.
    EXPECT_EQ(vlib_box_name_matches(top, mine, gensym("u987654321")), v);
    EXPECT_EQ(vlib_box_name_matches(top, mine, v), v);
    EXPECT_EQ(vlib_box_name_matches(top, mine, gensym("knob")), nullptr);
}

TEST_F(NamingTest, AutomaticNameHeldElsewhereAnswersToNothing)
{
    // The same automatic name in two patchers: seen from top, it is the other
    // box's.
    Patcher *other = sim::new_patcher("other");
    sim::new_box(top, "value", {}, "u111111111");
    Box *stray = sim::new_box(other, "value", {}, "u111111111");
    // Looking the name up from top finds the other box, so stray is refused even under its own
    // name and even when nothing is requested.
    EXPECT_EQ(vlib_box_name_matches(top, stray, gensym("u111111111")), nullptr);
    EXPECT_EQ(vlib_box_name_matches(top, stray, nullptr), nullptr);
    EXPECT_EQ(vlib_box_name_matches(top, stray, gensym("u222222222")), nullptr);

    // Not live anywhere seen from top: answers to its own name only.
    Box *elsewhere = sim::new_box(other, "value", {}, "u333333333");
    EXPECT_EQ(vlib_box_name_matches(top, elsewhere, gensym("u333333333")), gensym("u333333333"));
    EXPECT_EQ(vlib_box_name_matches(top, elsewhere, gensym("u444444444")), nullptr);
}

TEST_F(NamingTest, AutoNameTakenSetsTheFlagOnlyForItself)
{
    Box *a = sim::new_box(top, "value", {}, "u123456789");
    Box *b = sim::new_box(top, "value", {}, "knob");
    struct Case {
        Box *box;
        Symbol *name;
        bool taken;
        uint8_t flag_after;
    };
    // The flag is written only when the box itself holds the name. It stays 7 in the first row
    // too, where the result is true, so a caller has to initialise it and cannot read it as the
    // opposite of the result.
    const Case cases[] = {
        {b, gensym("u123456789"), true, 7},  // held by another box
        {a, gensym("u123456789"), false, 1}, // held by the box itself
        {a, gensym("u999999999"), false, 7}, // held by nobody
        {a, gensym("knob"), false, 7},       // not automatic: not even looked up
    };
    for (const Case &c : cases) {
        // Neither 0 nor 1, so an untouched flag can be told from one that was written.
        uint8_t flag = 7;
        EXPECT_EQ(vlib_auto_name_taken(top, c.box, c.name, &flag), c.taken) << text(c.name);
        EXPECT_EQ(flag, c.flag_after) << text(c.name);
    }
}

// ------------------------------------------------------- boxed patchers --

TEST_F(NamingTest, TopLevelPatcherIsTop)
{
    EXPECT_EQ(vlib_patcher_name(top, 0), vlib_symbols.top);
    // Assigning finds no box to name here, so nothing is marked dirty.
    EXPECT_EQ(vlib_patcher_name(top, 1), vlib_symbols.top);
    EXPECT_TRUE(sim::dirty_marks().empty());
}

TEST_F(NamingTest, NamedBoxGivesItsNameAndNothingIsAssigned)
{
    Patcher *sub = nullptr;
    Box *box = sim::new_subpatcher_box(top, "fx", "mixer", &sub);
    for (int32_t assign : {0, 1}) {
        // The name of the box wins over "fx", the patcher's own.
        EXPECT_EQ(vlib_patcher_name(sub, assign), gensym("mixer"));
        EXPECT_EQ(vlib_box_name(box), gensym("mixer"));
    }
    EXPECT_TRUE(sim::dirty_marks().empty());
}

TEST_F(NamingTest, UnnamedBoxTakesThePatchersNameOnAssignment)
{
    Patcher *sub = nullptr;
    Box *box = sim::new_subpatcher_box(top, "fx", "", &sub);

    // Asking without assignment must leave the box unnamed; otherwise the assigning call below
    // would have nothing left to do.
    EXPECT_EQ(vlib_patcher_name(sub, 0), gensym("fx"));
    EXPECT_EQ(vlib_box_name(box), nullptr);
    EXPECT_TRUE(sim::dirty_marks().empty());

    EXPECT_EQ(vlib_patcher_name(sub, 1), gensym("fx"));
    EXPECT_EQ(vlib_box_name(box), gensym("fx"));
    // The mark falls on top, the patcher that holds the box, and not on sub, whose name was asked
    // for.
    EXPECT_EQ(sim::dirty_marks(), std::vector<Patcher *>{top});

    // Named now: later calls assign nothing more.
    sim::clear_marks();
    EXPECT_EQ(vlib_patcher_name(sub, 1), gensym("fx"));
    EXPECT_TRUE(sim::dirty_marks().empty());
}

TEST_F(NamingTest, PatcherWithoutNameIsNamedPatcher)
{
    Patcher *sub = nullptr;
    Box *box = sim::new_subpatcher_box(top, "", "", &sub);
    Symbol *patcher = common_symbols_gettable()->sym_patcher;
    EXPECT_EQ(vlib_patcher_name(sub, 0), patcher);
    // The fallback is assigned like a real name, as the box shows afterwards.
    EXPECT_EQ(vlib_patcher_name(sub, 1), patcher);
    EXPECT_EQ(vlib_box_name(box), patcher);
}

TEST_F(NamingTest, RefusedAssignmentReturnsWhatTheBoxReports)
{
    SIM_PINS_CHOICE("rename");
    // Another box of top holds "fx" already, so the host refuses the name.
    sim::new_box(top, "value", {}, "fx");
    Patcher *sub = nullptr;
    Box *box = sim::new_subpatcher_box(top, "fx", "", &sub);
    // After an assignment the answer is what the box then holds, not the name that was tried. A
    // caller that passes 1 must therefore expect null, although the same patcher has "fx" to
    // offer.
    EXPECT_EQ(vlib_patcher_name(sub, 1), nullptr);
    EXPECT_EQ(vlib_box_name(box), nullptr);
}

// ------------------------------------------------------ hosted patchers --

struct HostedCase {
    const char *label;   // the case's name in test listings
    const char *title;   // of the hosted patchers
    const char *varname; // of the hosting object's box
    int index;
    const char *name;       // the patcher's name, assign 0 and 1
    const char *box_after;  // the hoster box's name after assign 1
};

// GoogleTest finds this by argument-dependent lookup. Without it the parameter would be printed as
// raw bytes, pointers included.
void PrintTo(const HostedCase &c, std::ostream *os) { *os << c.label; }

// WithParamInterface adds GetParam to a fixture that already has a base class of its own.
class HostedNaming : public NamingTest, public ::testing::WithParamInterface<HostedCase> {};

TEST_P(HostedNaming, NameFromTheHostingBoxOrTitle)
{
    const HostedCase &c = GetParam();
    // Four hosted patchers, so the index of a case must lie between 0 and 3.
    Box *hoster = sim::new_hoster_box(top, 4, c.title, c.varname);
    Patcher *p = sim::hoster_patcher(hoster, c.index);
    const bool named = c.varname[0] != '\0';

    // The first call must change neither the box nor the marks; it also leaves the box unnamed for
    // the assigning call that follows.
    EXPECT_EQ(text(vlib_patcher_name(p, 0)), c.name);
    EXPECT_EQ(text(vlib_box_name(hoster)), named ? c.varname : "<null>");
    EXPECT_TRUE(sim::dirty_marks().empty());

    EXPECT_EQ(text(vlib_patcher_name(p, 1)), c.name);
    // The box takes the name without the index, which belongs to the single patcher: with
    // "voice.pat" and index 2 the patcher is "voice.2" and the box "voice".
    EXPECT_EQ(text(vlib_box_name(hoster)), c.box_after);
    if (named)
        EXPECT_TRUE(sim::dirty_marks().empty());
    else
        EXPECT_EQ(sim::dirty_marks(), std::vector<Patcher *>{top});
}

// Index 0 depends on the source of the name. A named box gives plain "synth", while a title gives
// "voice.0", in the assigning call as well. Without a title the stem is "voxset~". Only a known
// last extension is removed before the index is added, hence "voice.dat.1" but "a.b.3".
INSTANTIATE_TEST_SUITE_P(
    Cases, HostedNaming,
    ::testing::Values(HostedCase{"NamedBox", "voice.pat", "synth", 2, "synth.2", "synth"},
                      HostedCase{"NamedBoxIndexZero", "voice.pat", "synth", 0, "synth", "synth"},
                      HostedCase{"Title", "voice.pat", "", 2, "voice.2", "voice"},
                      HostedCase{"TitleUpperCase", "voice.PAT", "", 2, "voice.2", "voice"},
                      HostedCase{"TitleIndexZero", "voice.pat", "", 0, "voice.0", "voice"},
                      HostedCase{"NoTitle", "", "", 2, "voxset~.2", "voxset~"},
                      HostedCase{"UnknownExtension", "voice.dat", "", 1, "voice.dat.1", "voice.dat"},
                      HostedCase{"LastExtensionOnly", "a.b.txt", "", 3, "a.b.3", "a.b"}),
    [](const ::testing::TestParamInfo<HostedCase> &param) { return std::string(param.param.label); });

TEST_F(NamingTest, LongTitleIsCutToTheCopyWithoutSplittingACharacter)
{
    // 1022 ASCII bytes, then a two-byte character across the copy's end.
    const std::string title = std::string(1022, 'a') + "\xC3\xA9" + std::string(40, 'b') + ".pat";
    // The copy holds 1023 bytes of text. The two-byte character would fill bytes 1023 and 1024, so
    // it is dropped whole and 1022 remain. The ".pat" goes with the cut tail, not through the
    // extension rule.
    Box *hoster = sim::new_hoster_box(top, 2, title);
    EXPECT_EQ(text(vlib_patcher_name(sim::hoster_patcher(hoster, 1), 0)),
              std::string(1022, 'a') + ".1");

    // Cut at exactly 1023 bytes when no character straddles the end.
    const std::string plain = std::string(1500, 'v') + ".pat";
    // Here too ".pat" lies beyond the cut: 1023 of the 1500 letters are left, with no extension to
    // remove.
    Box *second = sim::new_hoster_box(top, 1, plain);
    EXPECT_EQ(text(vlib_patcher_name(sim::hoster_patcher(second, 0), 0)),
              std::string(1023, 'v') + ".0");

    // A title that fits exactly keeps its extension rule.
    const std::string fits = std::string(1019, 'w') + ".pat";
    // 1019 letters and the 4 bytes of ".pat" make exactly 1023, so nothing is cut and the
    // extension is still recognised and removed.
    Box *third = sim::new_hoster_box(top, 1, fits);
    EXPECT_EQ(text(vlib_patcher_name(sim::hoster_patcher(third, 0), 0)),
              std::string(1019, 'w') + ".0");
}

TEST_F(NamingTest, TitleChangesReachTheNameUntilTheBoxIsNamed)
{
    Box *hoster = sim::new_hoster_box(top, 2, "voice.pat");
    Patcher *p = sim::hoster_patcher(hoster, 1);
    // The title is changed on patcher 0, while the name asked for is that of patcher 1: the stem
    // comes from the first hosted patcher, the index from the one in question.
    sim::set_patcher_title(sim::hoster_patcher(hoster, 0), "drum.help");
    EXPECT_EQ(text(vlib_patcher_name(p, 0)), "drum.1");
    // A title whose text is empty is no title either.
    sim::set_patcher_title(sim::hoster_patcher(hoster, 0), std::string_view("\0x.pat", 6));
    // The explicit length of 6 keeps the leading zero byte in the title. Read as a C string it is
    // empty, so the fallback applies although the title has a length.
    EXPECT_EQ(text(vlib_patcher_name(p, 0)), "voxset~.1");
    sim::set_patcher_title(sim::hoster_patcher(hoster, 0), "");
    EXPECT_EQ(text(vlib_patcher_name(p, 1)), "voxset~.1");
    // Named by the assignment: the title no longer matters.
    sim::set_patcher_title(sim::hoster_patcher(hoster, 0), "drum.help");
    // The previous call stored "voxset~" in the box, and a box name goes before any title.
    EXPECT_EQ(text(vlib_patcher_name(p, 0)), "voxset~.1");
}

TEST_F(NamingTest, HostedNamingFreesEveryBlock)
{
    Box *hoster = sim::new_hoster_box(top, 3, "voice.pat");
    // Taken once the patchers exist, so only blocks left by the naming calls count. With i % 2
    // they run unnamed, assigning and then on the box just named, which covers the three routes in
    // turn.
    const uint64_t live = sim::live_blocks();
    for (int i = 0; i < 3; ++i)
        vlib_patcher_name(sim::hoster_patcher(hoster, i), i % 2);
    EXPECT_EQ(sim::live_blocks(), live);
}

} // namespace

// ------------------------------------------------------------ null guards --

// Each operation given no patcher or no box answers its fallback without
// asking the host anything about null.
TEST_F(NamingTest, NullPatcherOrBoxGivesTheFallbackWithoutAHostCall)
{
    // The box itself holds the automatic name. A lookup that did take place would find it and set
    // found to 1, which the last check rules out.
    Box *b = sim::new_box(top, "value", {}, "u123456789");
    Symbol *automatic = gensym("u123456789");
    uint8_t found = 0;
    struct Case {
        const char *what;
        std::function<std::string()> run;
        const char *expected;
    };
    // Each call is wrapped to return text, so that functions with different signatures and results
    // fit one table.
    const Case cases[] = {
        {"patcher name of no patcher", [] { return text(vlib_patcher_name(nullptr, 0)); }, "<<top>>"},
        {"patcher name of no patcher, assigning", [] { return text(vlib_patcher_name(nullptr, 1)); },
         "<<top>>"},
        {"box name of no box", [] { return text(vlib_box_name(nullptr)); }, "<null>"},
        {"automatic name in no patcher",
         [&] { return std::string(vlib_auto_name_taken(nullptr, b, automatic, &found) ? "taken" : "free"); },
         "free"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> calls;
        // Set only around the call under test, so the setup above is not recorded. It is removed
        // before the checks because the lambda refers to calls, which ends with this pass of the
        // loop.
        sim::set_tracer([&](const std::string &call) { calls.push_back(call); });
        const std::string answer = c.run();
        sim::set_tracer(nullptr);
        EXPECT_EQ(answer, c.expected);
        EXPECT_TRUE(calls.empty()) << calls.front();
    }
    EXPECT_EQ(found, 0);
}
