// Atom fences (sim::set_atom_fences): a read past the atoms that the host
// handed a module, or of atoms that it kept after the call, faults at once
// and is told in one line; reads within bounds get what they got without
// fences, and with fences off nothing changes.
//
// The faults are death tests, in the suite FenceDeathTest, which CTest
// labels memory-fault (the module reads where it must not, on purpose).
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "orvosim/testing.h"

namespace {

using sim::atom;
using ::testing::ElementsAre;

// A class of the test's own, whose every call that takes atoms notes them
// and then reads (or writes) where the test says.
struct Fenced {
    ObjectHeader header;
    void *obj;
};

Class *fenced_class = nullptr;

struct Reading {
    int past = 0;           // how many atoms past the count each call reads
    bool write = false;     // writes one atom past the count instead
    bool before = false;    // reads the atom before the first
    bool keep = false;      // list keeps its argv; bang reads it
    bool nested = false;    // list sets the attribute level through the world API, then reads its atoms again
    void *forward = nullptr;  // where list forwards its atoms (unless to itself), or null
};
Reading reading;
std::vector<std::string> seen;  // "list: 1 2.5 x" for each call
std::vector<const Atom *> argvs;  // the argv of each call
const Atom *kept = nullptr;
volatile int64_t sink = 0;

void take(const char *what, int32_t argc, Atom *argv)
{
    std::string text = what;
    text += ":";
    for (int32_t i = 0; i < argc; ++i) {
        text += ' ';
        text += sim::to_string(argv[i]);
    }
    seen.push_back(text);
    argvs.push_back(argv);
    if (!argv)  // no atoms: nothing to read past
        return;
    for (int32_t i = argc; i < argc + reading.past; ++i)
        sink = sink + argv[i].a_type;
    if (reading.write)
        argv[argc].a_type = ATOM_LONG;
    if (reading.before)
        sink = sink + argv[-1].a_type;
}

void *fenced_new(Symbol *, int32_t argc, Atom *argv)
{
    take("new", argc, argv);
    return object_alloc(fenced_class);
}

void fenced_free(Fenced *)
{
}

void fenced_list(Fenced *x, Symbol *s, int32_t argc, Atom *argv)
{
    take("list", argc, argv);
    if (reading.keep)
        kept = argv;
    if (reading.forward && reading.forward != x)
        object_method_typed(reading.forward, s, argc, argv, nullptr);
    if (reading.nested) {
        sim::attr_set(x, "level", {atom(9)});
        take("list again", argc, argv);
    }
}

void fenced_bang(Fenced *)
{
    seen.push_back("bang:");
    argvs.push_back(nullptr);
    if (kept)
        sink = sink + kept[0].a_type;
}

void fenced_deferred(Fenced *, Symbol *, int32_t argc, Atom *argv)
{
    take("deferred", argc, argv);
}

void fenced_later(Fenced *x, Symbol *s, int32_t argc, Atom *argv)
{
    take("later", argc, argv);
    defer_low(x, HOST_METHOD(fenced_deferred), s, argc, argv);
}

HostErr fenced_level_get(Fenced *, Object *, int32_t *argc, Atom **)
{
    *argc = 0;
    return HOST_OK;
}

HostErr fenced_level_set(Fenced *, Object *, int32_t argc, Atom *argv)
{
    take("level", argc, argv);
    return HOST_OK;
}

void register_fenced_class()
{
    if (fenced_class)
        return;
    fenced_class = class_new("fencetest", HOST_METHOD(fenced_new), HOST_METHOD(fenced_free), sizeof(Fenced),
                             nullptr, KIND_MESSAGE, KIND_NONE);
    class_addmethod(fenced_class, HOST_METHOD(fenced_list), "list", KIND_MESSAGE, KIND_NONE);
    class_addmethod(fenced_class, HOST_METHOD(fenced_bang), "bang", KIND_NONE);
    class_addmethod(fenced_class, HOST_METHOD(fenced_later), "later", KIND_MESSAGE, KIND_NONE);
    class_addattr(fenced_class, attr_offset_new("level", common_symbols_gettable()->sym_symbol, 0,
                                                HOST_METHOD(fenced_level_get), HOST_METHOD(fenced_level_set), 0));
    class_register(gensym("box"), fenced_class);
}

class FenceTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        register_fenced_class();
        reading = {};
        seen.clear();
        argvs.clear();
        kept = nullptr;
        top = sim::new_patcher("top");
    }

    void TearDown() override
    {
        sim::set_atom_fences(false);
        HostTest::TearDown();
    }

    // The object of a new fencetest box, made without atoms.
    void *make()
    {
        Box *b = sim::new_box(top, "fencetest", {}, "f");
        return b ? sim::object_of(b) : nullptr;
    }

    Patcher *top = nullptr;
};

class FenceDeathTest : public FenceTest {};

// Death by the fault itself, after the line.
#if defined(_WIN32)
#  define EXPECT_FENCE_DEATH(statement, line) EXPECT_EXIT(statement, ::testing::ExitedWithCode(static_cast<int>(0xC0000005u)), line)
#else
#  define EXPECT_FENCE_DEATH(statement, line) EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGSEGV), line)
#endif

#if (defined(__linux__) && defined(__x86_64__)) || defined(_WIN32)
#  define READ_AT "read at atom "
#else
#  define READ_AT "at atom "
#endif

TEST_F(FenceTest, AreOffAtFirstAndKeptAcrossReset)
{
    EXPECT_FALSE(sim::atom_fences());
    sim::set_atom_fences(true);
    EXPECT_TRUE(sim::atom_fences());
    EXPECT_TRUE(sim::reset().empty());
    EXPECT_TRUE(sim::atom_fences());
    sim::set_atom_fences(false);
    EXPECT_FALSE(sim::atom_fences());
}

#if GTEST_HAS_DEATH_TEST

TEST_F(FenceDeathTest, AReadPastAMessagesAtomsIsTold)
{
    void *x = make();
    sim::set_atom_fences(true);
    reading.past = 1;
    EXPECT_FENCE_DEATH(sim::send(x, "list", {atom(1), atom(2), atom(3)}),
                       "^orvosim: read past the atoms it was given \\(3 atoms, " READ_AT "3, message \"list\"\\)\n$");
}

TEST_F(FenceDeathTest, AReadPastTheAtomsOfAMessageToABoxIsTold)
{
    Box *b = sim::new_box(top, "fencetest", {}, "f");
    sim::set_atom_fences(true);
    reading.past = 1;
    EXPECT_FENCE_DEATH(sim::send(b, "list", {atom("x")}),
                       "read past the atoms it was given \\(1 atom, " READ_AT "1, message \"list\"\\)");
}

TEST_F(FenceDeathTest, AReadPastTheCreationArgumentsIsTold)
{
    sim::set_atom_fences(true);
    reading.past = 1;
    EXPECT_FENCE_DEATH(sim::new_box(top, "fencetest", {atom(7), atom(2.5)}),
                       "read past the atoms it was given \\(2 atoms, " READ_AT "2, creation of \"fencetest\"\\)");
}

TEST_F(FenceDeathTest, AReadPastAnAttributesAtomsIsTold)
{
    void *x = make();
    sim::set_atom_fences(true);
    reading.past = 1;
    EXPECT_FENCE_DEATH(sim::attr_set(x, "level", {atom("a"), atom("b")}),
                       "read past the atoms it was given \\(2 atoms, " READ_AT "2, attribute \"level\"\\)");
    // The one atom of object_attr_setsym too.
    EXPECT_FENCE_DEATH(object_attr_setsym(x, gensym("level"), gensym("a")),
                       "read past the atoms it was given \\(1 atom, " READ_AT "1, attribute \"level\"\\)");
    // And of a message named like the attribute, which sets it.
    EXPECT_FENCE_DEATH(sim::send(x, "level", {atom("a")}),
                       "read past the atoms it was given \\(1 atom, " READ_AT "1, message \"level\"\\)");
}

TEST_F(FenceDeathTest, AReadPastADeferralsAtomsIsTold)
{
    void *x = make();
    sim::set_atom_fences(true);
    sim::send(x, "later", {atom(1), atom(2)});
    reading.past = 1;
    EXPECT_FENCE_DEATH(sim::service(), "read past the atoms it was given \\(2 atoms, " READ_AT "2, deferred call\\)");
    reading.past = 0;
    sim::service();
}

TEST_F(FenceDeathTest, AReadFarPastTheAtomsIsTold)
{
    void *x = make();
    sim::set_atom_fences(true);
    reading.past = 3;  // atoms 2, 3 and 4 of 2: the first faults
    EXPECT_FENCE_DEATH(sim::send(x, "list", {atom(1), atom(2)}), "\\(2 atoms, " READ_AT "2, message \"list\"\\)");
}

TEST_F(FenceDeathTest, AtomsKeptAfterTheCallAreTold)
{
    void *x = make();
    sim::set_atom_fences(true);
    reading.keep = true;
    sim::send(x, "list", {atom(1), atom(2)});
    EXPECT_FENCE_DEATH(sim::send(x, "bang"),
                       "^orvosim: atoms used after the call \\(2 atoms, " READ_AT "0, message \"list\"\\)\n$");
    // As are the creation arguments, kept by a later call of their own.
    kept = nullptr;
    reading.keep = false;
    sim::new_box(top, "fencetest", {atom(5)});
    kept = argvs.back();
    EXPECT_FENCE_DEATH(sim::send(x, "bang"),
                       "atoms used after the call \\(1 atom, " READ_AT "0, creation of \"fencetest\"\\)");
}

TEST_F(FenceDeathTest, AtomsKeptFromAMessageThousandsOfMessagesAgoAreTold)
{
    void *x = make();
    sim::set_atom_fences(true);
    reading.keep = true;
    sim::send(x, "list", {atom(1)});
    reading.keep = false;
    for (int i = 0; i < 4000; ++i)
        sim::send(x, "list", {atom(i), atom("many")});
    EXPECT_FENCE_DEATH(sim::send(x, "bang"), "atoms used after the call \\(1 atom, " READ_AT "0, message \"list\"\\)");
}

#if (defined(__linux__) && defined(__x86_64__)) || defined(_WIN32)
TEST_F(FenceDeathTest, AWritePastTheAtomsIsToldAsAWrite)
{
    void *x = make();
    sim::set_atom_fences(true);
    reading.write = true;
    EXPECT_FENCE_DEATH(sim::send(x, "list", {atom(1)}),
                       "wrote past the atoms it was given \\(1 atom, written at atom 1, message \"list\"\\)");
}
#endif

TEST_F(FenceDeathTest, AReadBeforeAtomsThatStartAPageIsTold)
{
    void *x = make();
    sim::set_atom_fences(true);
    reading.before = true;
    // 256 atoms of 16 bytes fill a page of 4 KiB (the least page size of
    // the systems built for), and so start one.
    sim::Atoms many;
    for (int i = 0; i < 256; ++i)
        many.push_back(atom(i));
    EXPECT_FENCE_DEATH(sim::send(x, "list", many),
                       "read before the atoms it was given \\(256 atoms, " READ_AT "-1, message \"list\"\\)");
}

#if !defined(_WIN32)
#  if defined(__SANITIZE_ADDRESS__)
#    define SIM_TEST_ASAN 1
#  elif defined(__has_feature)
#    if __has_feature(address_sanitizer)
#      define SIM_TEST_ASAN 1
#    endif
#  endif
TEST_F(FenceDeathTest, AFaultElsewhereGoesToTheHandlerBefore)
{
    void *x = make();
    sim::set_atom_fences(true);
    sim::send(x, "list", {atom(1)});
    // A pointer into nothing: the fault is the process's own, told by the
    // handler that was there before (AddressSanitizer's), or by no one.
    kept = reinterpret_cast<const Atom *>(static_cast<uintptr_t>(64));
#  ifdef SIM_TEST_ASAN
    EXPECT_DEATH(sim::send(x, "bang"), "AddressSanitizer: SEGV on unknown address");
#  else
    EXPECT_FENCE_DEATH(sim::send(x, "bang"), "^$");
#  endif
}
#endif

#endif  // GTEST_HAS_DEATH_TEST

TEST_F(FenceTest, ReadsWithinTheAtomsGetWhatTheyGetWithoutFences)
{
    Box *r = sim::new_box(top, "recorder", {}, "r");
    reading.forward = sim::object_of(r);
    const sim::Atoms atoms = {atom(7), atom(2.5), atom("vtarget"), sim::atom_object(sim::object_of(r)),
                              sim::atom_typed(99), atom("")};
    auto run = [&] {
        Box *b = sim::new_box(top, "fencetest", atoms, "g");
        void *x = sim::object_of(b);
        sim::send(x, "list", atoms);
        sim::send(b, "list", {atom(1)});
        sim::attr_set(x, "level", atoms);
        object_attr_setsym(x, gensym("level"), gensym("z"));
        sim::send(x, "later", atoms);
        sim::service_all();
        sim::send(x, "bang");
        sim::delete_box(b);
    };
    run();
    const std::vector<std::string> unfenced = seen;
    const std::vector<std::string> delivered = sim::testing::delivery_texts();
    seen.clear();
    sim::clear_deliveries();
    sim::set_atom_fences(true);
    run();
    EXPECT_EQ(seen, unfenced);
    EXPECT_EQ(sim::testing::delivery_texts(), delivered);
    EXPECT_THAT(unfenced, ElementsAre("new: 7 2.5 vtarget <obj r> <type 99> ", "list: 7 2.5 vtarget <obj r> <type 99> ",
                                      "list: 1", "level: 7 2.5 vtarget <obj r> <type 99> ", "level: z",
                                      "later: 7 2.5 vtarget <obj r> <type 99> ", "deferred: 7 2.5 vtarget <obj r> <type 99> ",
                                      "bang:"));
}

TEST_F(FenceTest, EndWhereTheAtomsEndAndACallWithoutAtomsGetsNull)
{
    void *x = make();
    sim::set_atom_fences(true);
    sim::send(x, "list", {atom(1), atom(2), atom(3)});
    sim::send(x, "list");
    sim::attr_set(x, "level", {});
    ASSERT_EQ(argvs.size(), 4u);  // the creation's too
    EXPECT_EQ(argvs[0], nullptr);
    // The atoms end at a page's end.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(argvs[1] + 3) % 4096, 0u);
    EXPECT_EQ(argvs[2], nullptr);
    EXPECT_EQ(argvs[3], nullptr);
}

TEST_F(FenceTest, AMessageFromAModuleCarriesTheSendersOwnAtoms)
{
    void *x = make();
    Box *other = sim::new_box(top, "fencetest", {}, "o");
    reading.forward = sim::object_of(other);
    sim::set_atom_fences(true);
    sim::send(x, "list", {atom(1), atom(2)});
    ASSERT_EQ(argvs.size(), 4u);
    EXPECT_EQ(argvs[2], argvs[3]);
    EXPECT_THAT(seen, ElementsAre("new:", "new:", "list: 1 2", "list: 1 2"));
}

TEST_F(FenceTest, ACallInsideAFencedCallHasItsOwnAndLeavesTheOuterOnesAtoms)
{
    void *x = make();
    reading.nested = true;
    sim::set_atom_fences(true);
    sim::send(x, "list", {atom(1), atom(2)});
    EXPECT_THAT(seen, ElementsAre("new:", "list: 1 2", "level: 9", "list again: 1 2"));
    ASSERT_EQ(argvs.size(), 4u);
    EXPECT_EQ(argvs[1], argvs[3]);
    EXPECT_NE(argvs[1], argvs[2]);
}

TEST_F(FenceTest, TheQuarantineIsBounded)
{
    void *x = make();
    sim::set_atom_fences(true);
    for (int i = 0; i < 20000; ++i)
        sim::send(x, "list", {atom(i)});
    EXPECT_EQ(seen.size(), 20001u);
    EXPECT_EQ(seen.back(), "list: 19999");
    // The 20000 calls' atoms sit in no more than the 4096 regions kept.
    std::vector<const Atom *> pages;
    for (const Atom *a : argvs) {
        if (a)
            pages.push_back(reinterpret_cast<const Atom *>(reinterpret_cast<uintptr_t>(a) / 4096));
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    EXPECT_LE(pages.size(), 4096u);
}

TEST_F(FenceTest, SwitchedOffTheHostPassesItsCopyAsBefore)
{
    void *x = make();
    sim::set_atom_fences(true);
    sim::send(x, "list", {atom(1)});
    sim::set_atom_fences(false);
    EXPECT_FALSE(sim::atom_fences());
    sim::send(x, "list", {atom(2)});
    sim::send(x, "list");
    EXPECT_THAT(seen, ElementsAre("new:", "list: 1", "list: 2", "list:"));
    EXPECT_EQ(argvs.back(), nullptr);
}

}  // namespace
