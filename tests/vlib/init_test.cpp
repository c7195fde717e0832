// Layer initialisation: the shared symbols, the helper class found or
// registered in "nobox", and the interpolation modes.
#include <cstdlib>
#include <string>
#include <vector>

#include "orvosim/testing.h"
#include "vlib/vlib.h"

namespace {

// Checks what vlib_init leaves behind: the entries of vlib_symbols, the class pointer
// vlib_obex_class and the mapping between interpolation numbers and symbols. InitTest calls
// vlib_init before every test body, so its tests see a layer that is already initialised. The
// cases that depend on the state before the first init run their bodies inside EXPECT_EXIT and
// pass the verdict back as an exit code. CallLog listens to the simulator's tracer, which lets a
// test count the class calls made by one init.
class InitTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        vlib_init();
    }
};

std::string text(Symbol *s) { return s == nullptr ? "<null>" : s->s_name; }

// Host calls whose name starts with one of prefixes, as the tracer saw them.
struct CallLog {
    std::vector<std::string> calls;
    explicit CallLog(std::vector<std::string> prefixes)
    {
        // The lambda keeps its own copy of prefixes, because the parameter ends with the
        // constructor, but a raw this, so the log must stay where it is until its destructor runs.
        // There is no break after a match: overlapping prefixes would record one line twice.
        sim::set_tracer([this, prefixes](const std::string &line) {
            for (const std::string &p : prefixes)
                if (line.rfind(p, 0) == 0)
                    calls.push_back(line);
        });
    }
    // Clears the tracer instead of restoring an earlier one, so two logs must not overlap in time.
    ~CallLog() { sim::set_tracer(nullptr); }
};

TEST_F(InitTest, SymbolTableHoldsTheLayerTexts)
{
    struct Entry {
        Symbol *symbol;
        const char *expected;
    };
    const Entry entries[] = {
        {vlib_symbols.vesk_obex, "vesk_obex"}, {vlib_symbols.top, "<<top>>"},
        {vlib_symbols.isvesk, "isvesk"},       {vlib_symbols.veskstorage, "veskstorage"},
        {vlib_symbols.vesk_new, "vesk_new"},   {vlib_symbols.voxset, "voxset~"},
        {vlib_symbols.getp, "getp"},           {vlib_symbols.getn, "getn"},
    };
    for (const Entry &e : entries) {
        // Interned: the same handle as the host gives for the text.
        EXPECT_EQ(e.symbol, gensym(e.expected)) << e.expected;
    }
    // Compared with the host's own common symbol, by pointer.
    EXPECT_EQ(vlib_symbols.empty, common_symbols_gettable()->sym_nothing);
}

TEST_F(InitTest, InterpSymbolOfEachNumber)
{
    struct Case {
        int32_t mode;
        const char *name;
    };
    // Numbers 0 to 6 have a name of their own; everything outside, on either side, falls back to
    // "linear". The INT32 extremes cover an index used without a range check.
    const Case cases[] = {
        {0, "off"},      {1, "linear"},   {2, "thresh"},   {3, "ithresh"},
        {4, "pow"},      {5, "exp"},      {6, "table"},    {7, "linear"},
        {-1, "linear"},  {100, "linear"}, {INT32_MIN, "linear"}, {INT32_MAX, "linear"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vlib_interp_symbol(c.mode), gensym(c.name)) << c.mode;
}

TEST_F(InitTest, InterpModeAndTestOfEachSymbol)
{
    struct Case {
        Symbol *symbol;
        int32_t mode;
        bool is_mode;
    };
    // Mode 1 is both the answer for "linear" and the fallback, so only is_mode tells "cubic" from
    // "linear". Case and trailing blanks count: "Linear" and "exp " are unknown.
    const Case cases[] = {
        {gensym("off"), 0, true},      {gensym("linear"), 1, true}, {gensym("thresh"), 2, true},
        {gensym("ithresh"), 3, true},  {gensym("pow"), 4, true},    {gensym("exp"), 5, true},
        {gensym("table"), 6, true},    {gensym("cubic"), 1, false}, {gensym("Linear"), 1, false},
        {gensym("exp "), 1, false},    {gensym(""), 1, false},      {nullptr, 1, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vlib_interp_mode(c.symbol), c.mode) << text(c.symbol);
        EXPECT_EQ(vlib_is_interp_symbol(c.symbol), c.is_mode) << text(c.symbol);
    }
}

TEST_F(InitTest, ModeNumbersRoundTripThroughTheirSymbols)
{
    for (int32_t n = -3; n < VLIB_INTERP_MODES + 3; ++n) {
        const int32_t expected = (n >= 0 && n < VLIB_INTERP_MODES) ? n : 1;
        EXPECT_EQ(vlib_interp_mode(vlib_interp_symbol(n)), expected) << n;
    }
}

TEST_F(InitTest, HelperClassIsTheOneRegisteredInNobox)
{
    // Must stop the test here: if both the pointer and the lookup were null, the comparison below
    // would pass.
    ASSERT_NE(vlib_obex_class, nullptr);
    EXPECT_EQ(class_getifloaded(gensym("nobox"), gensym("vesk_obex")), vlib_obex_class);
}

TEST_F(InitTest, SecondInitRegistersNothingAndKeepsEveryEntry)
{
    // A copy, not a reference, since a reference would compare the global table with itself.
    const vlib_symbol_table before = vlib_symbols;
    Class *const cls = vlib_obex_class;
    CallLog log({"class_new", "class_register"});
    vlib_init();
    // calls.front() is evaluated only when the expectation fails, and then the list has an entry.
    EXPECT_TRUE(log.calls.empty()) << log.calls.front();
    EXPECT_EQ(vlib_obex_class, cls);
    EXPECT_EQ(vlib_symbols.top, before.top);
    EXPECT_EQ(vlib_symbols.empty, before.empty);
    for (int m = 0; m < VLIB_INTERP_MODES; ++m)
        EXPECT_EQ(vlib_symbols.interp[m], before.interp[m]);
}

// Whether a class "vesk_obex" is in "nobox" depends on what ran before in the
// process, so the two first-load cases run in a process of their own (the
// death-test machinery re-runs this one test in a fresh process).
class FirstLoadTest : public sim::testing::HostTest {
protected:
    // Does not call vlib_init, unlike InitTest: this also runs in the child process, where the
    // class must still be absent when the body starts.
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        HostTest::SetUp();
    }
};

// Exits with 0 when check() holds, else with 1.
void exit_with(bool ok) { std::_Exit(ok ? 0 : 1); }

void *foreign_new(void *, void *, void *, void *, void *, void *, void *, void *) { return nullptr; }
void foreign_free(void *) {}

TEST_F(FirstLoadTest, FirstModuleMakesAndRegistersTheHelperClass)
{
    // A failed expectation inside the child would not reach the parent, so every condition is
    // folded into ok. The size test comes before calls[0] and calls[1] and guards them by
    // short-circuit.
    EXPECT_EXIT(
        {
            Symbol *nobox = gensym("nobox");
            Symbol *name = gensym("vesk_obex");
            bool ok = class_getifloaded(nobox, name) == nullptr;
            std::vector<std::string> calls;
            {
                CallLog log({"class_new", "class_register", "class_addmethod", "class_addattr"});
                vlib_init();
                calls = log.calls;
            }
            ok = ok && vlib_obex_class != nullptr &&
                 class_getifloaded(nobox, name) == vlib_obex_class;
            // One class made and registered; it gets no methods or attributes.
            ok = ok && calls.size() == 2 && calls[0].rfind("class_new", 0) == 0 &&
                 calls[1].rfind("class_register", 0) == 0;
            exit_with(ok);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FirstLoadTest, LaterModuleAdoptsTheRegisteredClass)
{
    // The log opens after the test's own class_new and class_register, so an empty list means that
    // vlib_init made neither call. The check of top shows that the symbols are filled on the
    // adopting path too.
    EXPECT_EXIT(
        {
            // Another module of the family got there first.
            Class *theirs = class_new("vesk_obex", HOST_METHOD(foreign_new),
                                      HOST_METHOD(foreign_free),
                                      static_cast<int64_t>(sizeof(vlib_obex_helper)), nullptr,
                                      KIND_PRIVATE, KIND_NONE);
            bool ok = theirs != nullptr && class_register(gensym("nobox"), theirs) == HOST_OK;
            std::vector<std::string> calls;
            {
                CallLog log({"class_new", "class_register"});
                vlib_init();
                calls = log.calls;
            }
            ok = ok && calls.empty() && vlib_obex_class == theirs &&
                 vlib_symbols.top == gensym("<<top>>");
            exit_with(ok);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
