// The scenario format's reader and checker: what each statement reads as,
// how words, quotes and atoms are read, and that every mistake is refused
// with its file, line and what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "scenario.h"

namespace runner {
// Atoms print in test failures as the scenario word that they read from.
void PrintTo(const AtomSpec &a, std::ostream *os) { *os << format_atom(a); }
}  // namespace runner

namespace {

using runner::AtomKind;
using runner::AtomSpec;

// Reads a text that has to be accepted and lists every error when it is not. The check is an
// EXPECT because gtest's ASSERT macros need a function that returns void, so after a failure the
// caller goes on with whatever was read.
runner::Scenario good(std::string_view text) {
    runner::ParseResult r = runner::parse(text, "t.scn");
    std::string all;
    for (const runner::Error &e : r.errors) all += e.text() + "\n";
    EXPECT_TRUE(r.ok()) << all;
    return r.scenario;
}

// The errors of a scenario that must be refused.
std::vector<runner::Error> bad(std::string_view text) {
    runner::ParseResult r = runner::parse(text, "t.scn");
    // An accepted text fails the test here but still returns its empty or unexpected list, so
    // callers assert the size before they index it.
    EXPECT_FALSE(r.ok()) << "accepted: " << text;
    return r.errors;
}

// Gives statement k as a T, by reference into s, which therefore has to outlive the result. A
// statement of another kind fails the test and answers a default-made T, held in a static so that
// the reference stays valid and the caller's next checks have something to compare. An index past
// the end fails the first check and then throws from at().
template <typename T>
const T &action(const runner::Scenario &s, size_t k) {
    EXPECT_LT(k, s.statements.size());
    const T *a = std::get_if<T>(&s.statements.at(k).action);
    EXPECT_NE(a, nullptr) << "statement " << k << " is of another kind: " << s.statements.at(k).source;
    static const T none{};
    return a ? *a : none;
}

// Each of these makers sets the field of its own kind and leaves the others zero or empty: num(7)
// is {Int, 7, 0.0, "", 0}. The text field also holds the name in an object reference, and the last
// field the number of a typed atom.
AtomSpec sym(std::string t) { return AtomSpec{AtomKind::Symbol, 0, 0.0, std::move(t), 0}; }
AtomSpec num(int64_t n) { return AtomSpec{AtomKind::Int, n, 0.0, {}, 0}; }
AtomSpec flt(double f) { return AtomSpec{AtomKind::Float, 0, f, {}, 0}; }

// ----------------------------------------------------------------- atoms --

TEST(ScenarioAtoms, WordsReadAsTheirKind) {
    struct Case {
        const char *word;
        // Whether the word stood in quotes in the scenario; the word itself is given without them.
        bool quoted;
        AtomSpec want;
    };
    // A dot or an exponent makes a number a float, so 5. and 1e3 are not integers. What only
    // resembles a number, such as +-5, 1.2.3, 1e or inf, is a symbol, and quotes make a symbol of
    // anything. 5e-324 is the smallest double above zero and must not be taken for an underflow.
    // 0e-999 and -0.000e999 have no digit but 0, so they are zero whatever the exponent says.
    const Case cases[] = {
        {"7", false, num(7)},
        {"-3", false, num(-3)},
        {"+4", false, num(4)},
        {"9223372036854775807", false, num(INT64_MAX)},
        {"-9223372036854775808", false, num(INT64_MIN)},
        {"2.5", false, flt(2.5)},
        {"5.", false, flt(5.0)},
        {"-.5", false, flt(-0.5)},
        {"1e3", false, flt(1000.0)},
        {"1E-2", false, flt(0.01)},
        {"5e-324", false, flt(5e-324)},
        {"-2.5e-320", false, flt(-2.5e-320)},
        {"0e-999", false, flt(0.0)},
        {"-0.000e999", false, flt(-0.0)},
        {"foo", false, sym("foo")},
        {"in3", false, sym("in3")},
        {"-", false, sym("-")},
        {"+-5", false, sym("+-5")},
        {"1.2.3", false, sym("1.2.3")},
        {"1e", false, sym("1e")},
        {"inf", false, sym("inf")},
        {"5", true, sym("5")},
        {"", true, sym("")},
        {"&x", true, sym("&x")},
        {"&target", false, AtomSpec{AtomKind::Object, 0, 0.0, "target", 0}},
        {"&h[2]", false, AtomSpec{AtomKind::Object, 0, 0.0, "h[2]", 0}},
        {"<9>", false, AtomSpec{AtomKind::Typed, 0, 0.0, {}, 9}},
        {"<0>", false, AtomSpec{AtomKind::Typed, 0, 0.0, {}, 0}},
    };
    for (const Case &c : cases) {
        AtomSpec got;
        std::string why;
        ASSERT_TRUE(runner::parse_atom(c.word, c.quoted, &got, &why)) << c.word << ": " << why;
        EXPECT_EQ(got, c.want) << c.word << " read as " << runner::format_atom(got);
    }
}

// A word with the shape of a number, a reference or a typed atom but without a usable value is an
// error; it does not fall back to a symbol as 1.2.3 does.
TEST(ScenarioAtoms, MalformedWordsAreRefusedWithTheReason) {
    struct Case {
        const char *word;
        const char *reason;
    };
    // The first two are one past either end of the 64-bit range, and are neither wrapped nor
    // turned into floats. 0.0001e-320 is 1e-324, less than half of the smallest double, so it
    // would round to 0 although 1e-320 by itself can be held. <0> is a typed atom, but <-1> is
    // not.
    const Case cases[] = {
        {"9223372036854775808", "does not fit in 64 bits"},
        {"-9223372036854775809", "does not fit in 64 bits"},
        {"1e999", "too large"},
        {"-1e999", "too large"},
        {"1e-999", "too small for a double (it would read as 0)"},
        {"-1e-400", "too small"},
        {"0.0001e-320", "too small"},
        {"&", "not an object reference"},
        {"&9x", "not an object reference"},
        {"<x>", "not a typed atom"},
        {"<40000>", "not a typed atom"},
        {"<-1>", "not a typed atom"},
        {"<3", "not a typed atom"},
    };
    for (const Case &c : cases) {
        AtomSpec got;
        std::string why;
        EXPECT_FALSE(runner::parse_atom(c.word, false, &got, &why)) << c.word;
        // Only a part of the reason is compared, so the words around it may change without
        // touching the table.
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.word << ": " << why;
    }
}

TEST(ScenarioAtoms, FormattedAtomsReadBackAsThemselves) {
    // Many of these symbols would read as something else if they were written bare: 5 and 1e3 as
    // numbers, &ref as an object, <9> as a typed atom, #P as a comment, @name as an option, and
    // 1e999 as a mistake. format_atom has to quote them for the trip back to work.
    const AtomSpec atoms[] = {
        num(0), num(-12), flt(5.0), flt(-0.0), flt(0.1), flt(1e300), flt(5e-324),
        sym("plain"), sym(""), sym("two words"), sym("5"), sym("2.5"), sym("1e3"), sym("q\"uote"),
        sym("back\\slash"), sym("&ref"), sym("<9>"), sym("#P"), sym("@name"), sym("1e999"),
        AtomSpec{AtomKind::Object, 0, 0.0, "box1", 0}, AtomSpec{AtomKind::Typed, 0, 0.0, {}, 77},
    };
    for (const AtomSpec &a : atoms) {
        // Read the formatted word back through a whole statement, as a user
        // writing the transcript's text into a scenario would.
        std::string word = runner::format_atom(a);
        // box1 is made first because a reference to a name that does not exist is refused, and one
        // of the atoms is &box1. The box under test is therefore statement 2.
        runner::Scenario s = good("patcher p\nbox box1 recorder\nbox r recorder " + word + "\n");
        const auto &box = action<runner::NewBox>(s, 2);
        // An empty symbol must not vanish and "two words" must not split, so the count is checked
        // before the value.
        ASSERT_EQ(box.args.size(), 1u) << word;
        EXPECT_EQ(box.args[0], a) << word;
    }
    // A whole float keeps its fraction in the text; written as 5 it would read back as an integer.
    EXPECT_EQ(runner::format_float(5.0), "5.0");
    EXPECT_EQ(runner::format_float(2.5), "2.5");
    EXPECT_EQ(runner::quote_symbol("set"), "set");
    EXPECT_EQ(runner::quote_symbol("7"), "\"7\"");
    EXPECT_EQ(runner::quote_symbol("a \"b\""), "\"a \\\"b\\\"\"");
}

// ------------------------------------------------------------ statements --

TEST(ScenarioStatements, BuildingStatements) {
    runner::Scenario s = good(R"(# a patch
patcher main @title doc @inlets 2
box target recorder 4 @name target
box fwd veskforward target extra 3   # only the first argument counts
subpatcher sub @title fx @name s @inlets 1
hoster voices 3 @title "voice.pat" @name v
in voices[1]
box inner value
in sub
box deep recorder
)");
    ASSERT_EQ(s.statements.size(), 9u);
    const auto &p = action<runner::NewPatcher>(s, 0);
    EXPECT_EQ(p.ref, "main");
    EXPECT_EQ(p.title, "doc");
    EXPECT_EQ(p.inlets, 2);
    EXPECT_EQ(s.statements[0].line, 2);
    EXPECT_EQ(s.statements[0].source, "patcher main @title doc @inlets 2");

    const auto &target = action<runner::NewBox>(s, 1);
    EXPECT_EQ(target.ref, "target");
    EXPECT_EQ(target.classname, "recorder");
    EXPECT_EQ(target.varname, "target");
    // The arguments end where the options begin, so @name and its value are not among them.
    EXPECT_EQ(target.args, std::vector<AtomSpec>{num(4)});

    const auto &fwd = action<runner::NewBox>(s, 2);
    // Without @name the box has no scripting name; its ref, fwd, is not used in its place.
    EXPECT_EQ(fwd.varname, "");
    // The reader keeps every argument, whatever the class makes of them. The source checked below
    // is the line without its trailing comment and the blanks before it.
    EXPECT_EQ(fwd.args, (std::vector<AtomSpec>{sym("target"), sym("extra"), num(3)}));
    EXPECT_EQ(s.statements[2].source, "box fwd veskforward target extra 3");

    const auto &sub = action<runner::NewSubpatcher>(s, 3);
    EXPECT_EQ(sub.ref, "sub");
    EXPECT_EQ(sub.title, "fx");
    EXPECT_EQ(sub.varname, "s");
    EXPECT_EQ(sub.inlets, 1);

    const auto &h = action<runner::NewHoster>(s, 4);
    EXPECT_EQ(h.ref, "voices");
    EXPECT_EQ(h.count, 3);
    EXPECT_EQ(h.title, "voice.pat");
    EXPECT_EQ(h.varname, "v");

    // Hosted patchers are counted from 0, so voices[1] is the second of three. The reference is
    // kept as it was written.
    EXPECT_EQ(action<runner::EnterPatcher>(s, 5).ref, "voices[1]");
    EXPECT_EQ(action<runner::EnterPatcher>(s, 7).ref, "sub");
}

TEST(ScenarioStatements, EventStatements) {
    runner::Scenario s = good(R"(patcher p
box r recorder 2
box f veskforward r
send f set 5 "two words" &r <9>
send f 7
send f 2.5
send f 1 2 3
send f &r
send r:1 bang
send f "5" x
attr f send = other
attr f send =
attr f send
dblclick f
assist f inlet 3
assist f outlet 1
rename r ""
rename r again
title p "new title"
notify r free
service
service all
context 15
context end
fail 3
fail every
fail off
delete f
say now the "target" goes # this is all text
)");
    // Statements 0 to 2 are the patcher and the two boxes. From here each check takes the next
    // statement through k++, so the checks have to stand in the order of the scenario's lines, and
    // a line added above needs its check at the same place below.
    size_t k = 3;
    const auto &set = action<runner::Send>(s, k++);
    EXPECT_EQ(set.ref, "f");
    // No inlet was written. -1 cannot be mistaken for a written one, because the reader refuses
    // r:-1.
    EXPECT_EQ(set.inlet, -1);
    EXPECT_EQ(set.selector, "set");
    EXPECT_EQ(set.atoms, (std::vector<AtomSpec>{num(5), sym("two words"),
                                                AtomSpec{AtomKind::Object, 0, 0.0, "r", 0},
                                                AtomSpec{AtomKind::Typed, 0, 0.0, {}, 9}}));
    // Numbers alone make int, float and list messages; so does an object.
    const std::pair<const char *, size_t> implied[] = {{"int", 1}, {"float", 1}, {"list", 3}, {"list", 1}};
    // The selector is made up from the atoms, so no word is used up for it: 7 is an int with one
    // atom, 1 2 3 a list with three, and a lone &r a list with one.
    for (auto [selector, count] : implied) {
        const auto &m = action<runner::Send>(s, k++);
        EXPECT_EQ(m.selector, selector);
        EXPECT_EQ(m.atoms.size(), count);
    }
    const auto &to_inlet = action<runner::Send>(s, k++);
    EXPECT_EQ(to_inlet.ref, "r");
    EXPECT_EQ(to_inlet.inlet, 1);
    EXPECT_EQ(to_inlet.selector, "bang");
    EXPECT_TRUE(to_inlet.atoms.empty());
    // The quotes make 5 a symbol, so it serves as the selector and x is the one atom; the bare 7
    // above made an int message instead.
    const auto &quoted_selector = action<runner::Send>(s, k++);
    EXPECT_EQ(quoted_selector.selector, "5");
    EXPECT_EQ(quoted_selector.atoms, std::vector<AtomSpec>{sym("x")});

    const auto &aset = action<runner::AttrSet>(s, k++);
    EXPECT_EQ(aset.name, "send");
    EXPECT_EQ(aset.atoms, std::vector<AtomSpec>{sym("other")});
    // An = with nothing after it sets an empty value. Without the = the same line is a question,
    // read as an AttrGet.
    EXPECT_TRUE(action<runner::AttrSet>(s, k++).atoms.empty());
    EXPECT_EQ(action<runner::AttrGet>(s, k++).name, "send");
    EXPECT_EQ(action<runner::DoubleClick>(s, k++).ref, "f");
    const auto &ain = action<runner::Assist>(s, k++);
    EXPECT_TRUE(ain.inlet);
    EXPECT_EQ(ain.index, 3);
    EXPECT_FALSE(action<runner::Assist>(s, k++).inlet);
    // Renaming to "" is accepted and takes the scripting name away.
    EXPECT_EQ(action<runner::RenameBox>(s, k++).varname, "");
    EXPECT_EQ(action<runner::RenameBox>(s, k++).varname, "again");
    EXPECT_EQ(action<runner::SetTitle>(s, k++).title, "new title");
    EXPECT_EQ(action<runner::Notify>(s, k++).message, "free");
    EXPECT_FALSE(action<runner::Service>(s, k++).all);
    EXPECT_TRUE(action<runner::Service>(s, k++).all);
    EXPECT_EQ(action<runner::BeginContext>(s, k++).type, 15);
    // EndContext has no field to compare; the call itself fails when the statement is of another
    // kind.
    action<runner::EndContext>(s, k++);
    const auto &nth = action<runner::FailAllocations>(s, k++);
    EXPECT_EQ(nth.mode, runner::FailAllocations::Mode::Nth);
    EXPECT_EQ(nth.n, 3u);
    EXPECT_EQ(action<runner::FailAllocations>(s, k++).mode, runner::FailAllocations::Mode::Every);
    EXPECT_EQ(action<runner::FailAllocations>(s, k++).mode, runner::FailAllocations::Mode::Off);
    EXPECT_EQ(action<runner::DeleteBox>(s, k++).ref, "f");
    // say takes the rest of its line as it stands, so the quotes stay and the # does not begin a
    // comment.
    EXPECT_EQ(action<runner::Say>(s, k++).text, "now the \"target\" goes # this is all text");
    // Holds when each statement was checked, so a line added at the end without a check fails
    // here.
    EXPECT_EQ(k, s.statements.size());
}

TEST(ScenarioStatements, ExpectLinesFormBlocksUntilAnotherStatement) {
    runner::Scenario s = good(R"(patcher p
box r recorder
send r bang
expect deliver: r in 0: bang
   # a comment and a blank line do not end a block

expect console: f: "this" has no inlets, must use 'inx'   # kept
say between
expect nothing
send r bang
expect deliver: r in 0: bang
)");
    ASSERT_EQ(s.statements.size(), 8u);
    const auto &first = action<runner::Expect>(s, 3);
    ASSERT_EQ(first.lines.size(), 2u);
    EXPECT_EQ(first.lines[0].line, 4);
    EXPECT_EQ(first.lines[0].text, "deliver: r in 0: bang");
    EXPECT_EQ(first.lines[1].line, 7);
    // An expected line is raw text: the # and the three blanks before it are kept, and the quotes
    // are not read as quoted words.
    EXPECT_EQ(first.lines[1].text, "console: f: \"this\" has no inlets, must use 'inx'   # kept");
    // "expect nothing" is a block without lines, not a block holding the word nothing.
    EXPECT_TRUE(action<runner::Expect>(s, 5).lines.empty());
    EXPECT_EQ(action<runner::Expect>(s, 7).lines.size(), 1u);
}

TEST(ScenarioStatements, DeletedNamesCanBeMadeAgainAndHostedPatchersAreNamedByIndex) {
    // The scenario goes back into p before it deletes h, because a deleted patcher that is still
    // the current one takes no new box. The second hoster h has one patcher, so h[0] exists again.
    runner::Scenario s = good(R"(patcher p
box target recorder
delete target
box target recorder 4 @name target
hoster h 2
in h[0]
box a recorder
in p
delete h
hoster h 1
in h[0]
)");
    // Statement 3 is the second target; its argument 4 tells it from the first, which had none.
    EXPECT_EQ(action<runner::NewBox>(s, 3).args, std::vector<AtomSpec>{num(4)});
}

// ---------------------------------------------------------------- errors --

struct BadCase {
    const char *text;
    // Counted from 1, blank lines and comments included.
    int line;
    // A part of the message, enough to tell which mistake was found.
    const char *what;
};

TEST(ScenarioErrors, EachMistakeNamesFileLineAndWhat) {
    const BadCase cases[] = {
        {"patcher p\nsned f bang\n", 2, "unknown statement 'sned'"},
        {"box r recorder\n", 1, "no patcher to put it in yet"},
        {"patcher p\n\nsend nobody bang\n", 3, "no patcher or box is called 'nobody'"},
        {"patcher p\nbox r recorder\nbox r value\n", 3, "'r' is defined already, on line 2"},
        {"patcher p\nbox r recorder\ndelete r\nsend r bang\n", 4, "'r' was deleted on line 3"},
        {"patcher p\nsubpatcher s\nin s\nbox r recorder\nin p\ndelete s\nsend r 1\n", 7,
         "'r' was deleted on line 6"},
        {"patcher p\nhoster h 2\ndelete h\nin h[1]\n", 4, "'h[1]' was deleted on line 3"},
        {"patcher p\nhoster h 2\nin h[2]\n", 3, "no patcher or box is called 'h[2]'"},
        {"patcher p\nsubpatcher s\nin s\ndelete s\nbox r recorder\n", 5,
         "the current patcher 's' was deleted on line 4"},
        {"patcher p\nbox r recorder\nin r\n", 3, "'r' is a box, not a patcher"},
        {"patcher p\ndblclick p\n", 2, "'p' is a patcher, not a box"},
        {"patcher p\nbox f veskforward x @send y\n", 2, "unknown option '@send'"},
        {"patcher p\nbox f veskforward x @name\n", 2, "option '@name' needs a value"},
        {"patcher p\nbox f veskforward @name a @name b\n", 2, "option '@name' is given twice"},
        {"patcher p\nbox f veskforward @name a extra\n", 2, "unexpected 'extra' among the options"},
        {"patcher p @inlets 65\n", 1, "@inlets must be a whole number from 0 to 64"},
        {"patcher p\nhoster h 0\n", 2, "the number of hosted patchers must be a whole number from 1"},
        {"patcher p\nbox r recorder\nsend r\n", 3, "expected: send NAME[:INLET] MESSAGE"},
        {"patcher p\nbox r recorder\nsend r:x bang\n", 3, "the inlet in 'r:x' must be a number"},
        {"patcher p\nbox r recorder\nsend r:-1 bang\n", 3, "the inlet in 'r:-1' must be a number"},
        {"patcher p\nbox r recorder\nsend r set &ghost\n", 3, "no patcher or box is called 'ghost'"},
        {"patcher p\nbox r recorder\nsend r 99999999999999999999\n", 3, "does not fit in 64 bits"},
        {"patcher p\nbox r recorder\nattr r level 5\n", 3, "expected: attr NAME ATTRIBUTE"},
        {"patcher p\nbox r recorder\nassist r middle 0\n", 3, "'inlet' or an 'outlet', not 'middle'"},
        {"patcher p\nbox r recorder\nassist r inlet x\n", 3, "the index must be a whole number"},
        {"patcher p\nservice twice\n", 2, "expected: service [all]"},
        {"patcher p\nfail 0\n", 2, "the allocation to fail must be a whole number from 1"},
        {"patcher p\ncontext\n", 2, "expected: context TYPE or context end"},
        {"patcher p\nexpect\n", 2, "expect needs a transcript line, or 'nothing'"},
        {"patcher p\nexpect nothing\nexpect show: x\n", 3, "'expect nothing' cannot share a block"},
        {"patcher p\nexpect show: x\nexpect nothing\n", 3, "'expect nothing' cannot share a block"},
        {"patcher 9p\n", 1, "'9p' cannot name a patcher or box"},
        {"patcher p\nbox \"a b\" recorder\n", 2, "'a b' cannot name a patcher or box"},
        {"patcher p\nbox r recorder \"unclosed\n", 2, "quoted word is not closed"},
        {"patcher p\nbox r recorder \"a\"b\n", 2, "a quoted word must be followed by a blank"},
        {"patcher p\nbox r recorder a\"b\"\n", 2, "a '\"' inside a word"},
        {"patcher p\nbox r recorder \"a\\nb\"\n", 2, "unknown escape in quoted word"},
        {"# nothing but a comment\n", 1, "the scenario is empty"},
    };
    for (const BadCase &c : cases) {
        std::vector<runner::Error> errors = bad(c.text);
        ASSERT_FALSE(errors.empty()) << c.text;
        EXPECT_EQ(errors[0].file, "t.scn");
        // The first error alone is compared; a text may draw further ones without failing the
        // test.
        EXPECT_EQ(errors[0].line, c.line) << c.text << "\n-> " << errors[0].text();
        EXPECT_NE(errors[0].what.find(c.what), std::string::npos) << c.text << "\n-> " << errors[0].text();
        // rfind from position 0 can only match at the start, so this asks whether the text begins
        // with file and line, as in "t.scn:2: ".
        EXPECT_EQ(errors[0].text().rfind("t.scn:" + std::to_string(c.line) + ": ", 0), 0u);
    }
}

TEST(ScenarioErrors, EveryMistakeOfAFileIsReportedInLineOrder) {
    std::vector<runner::Error> errors = bad(R"(patcher p
box r recorder
send ghost bang
frobnicate
box r value
send r "open
send r bang
)");
    std::vector<int> lines;
    for (const runner::Error &e : errors) lines.push_back(e.line);
    EXPECT_EQ(lines, (std::vector<int>{3, 4, 5, 6}));
}

TEST(ScenarioErrors, CrLfLineEndsAndAMissingLastNewlineAreFine) {
    runner::Scenario s = good("patcher p\r\nbox r recorder\r\nexpect deliver: r in 0: bang\r\nsend r bang");
    ASSERT_EQ(s.statements.size(), 4u);
    // Expected lines are kept raw, so a carriage return left over from the line end would show
    // here and match no transcript line.
    EXPECT_EQ(action<runner::Expect>(s, 2).lines[0].text, "deliver: r in 0: bang");
    EXPECT_EQ(s.statements[3].line, 4);
    EXPECT_EQ(action<runner::Send>(s, 3).selector, "bang");
}

// Old Mac line ends: the file reads as one line, so it is refused as such.
// A carriage return counts as one when no line feed follows it, and the
// file is refused when they are at least as many as the line feeds.
TEST(ScenarioErrors, LinesEndingInLoneCarriageReturnsAreOneErrorWithoutALine) {
    struct Case {
        const char *text;
        bool refused;
    };
    // The fourth text has one lone carriage return and one line feed, as many of each, so it is
    // refused. In the sixth a single one stands against three line feeds, so it passes and counts
    // as a blank between words.
    const Case cases[] = {
        {"patcher p\rbox r recorder\rsend r bang\r", true},
        {"# made on a Mac\rpatcher p\r", true},
        {"patcher p\r", true},
        {"patcher p\rbox r recorder\r\n", true},
        {"patcher p\r\nbox r recorder\r\n", false},
        {"patcher p\nbox r  \r recorder\nsend r bang\n", false},
        {"patcher p\nbox r recorder", false},
    };
    for (const Case &c : cases) {
        // The test for such files is checked by itself first, then through the whole reader, which
        // has to come to the same answer.
        EXPECT_EQ(runner::ends_lines_in_lone_cr(c.text), c.refused) << c.text;
        if (!c.refused) {
            good(c.text);
            continue;
        }
        std::vector<runner::Error> errors = bad(c.text);
        ASSERT_EQ(errors.size(), 1u) << errors.back().text();
        EXPECT_EQ(errors[0].line, 0);
        EXPECT_EQ(errors[0].what, runner::lone_cr_refusal);
    }
}

// ------------------------------------------------------------ bad bytes --

using namespace std::string_view_literals;

// Bytes that no scenario holds: one error at the first of them, and nothing
// after it is read (not the mistakes that follow, not the empty scenario).
TEST(ScenarioBytes, ANulOrAControlCharacterIsOneErrorAndTheEndOfReading) {
    struct Case {
        // A string_view made from the sv literals below, whose length includes the NUL bytes; a
        // plain C string would end at the first one.
        std::string_view text;
        int line;
        const char *what;
    };
    // Columns count bytes from 1: in box r recorder "a the quote is byte 16 and the a byte 17, so
    // the NUL after them is at 18. A NUL is refused even inside quotes. Other control characters
    // are refused outside them, which includes the raw text of say and expect, where a quote mark
    // opens no quoted word.
    const Case cases[] = {
        {"\0patcher p\n"sv, 1, "a NUL byte at column 1;"},
        {"patcher p\nbox r recorder \"a\0b\"\nsned\n"sv, 2, "a NUL byte at column 18;"},
        {"patcher p\nbox r recorder \"a\\\"\0\"\n"sv, 2, "a NUL byte at column 20;"},
        {"patcher p\nsay a\0b\n"sv, 2, "a NUL byte at column 6;"},
        {"patcher p\nbox r rec\x1b[0m\nsned\nsned\n"sv, 2,
         "control character \\x1b at column 10 outside a quoted word;"},
        {"patcher p # \x01 in a comment\n"sv, 1, "control character \\x01 at column 13"},
        {"patcher p\nbox r recorder \"a\" \x02\n"sv, 2, "control character \\x02 at column 20"},
        {"patcher p\nsay a\x07 bell\n"sv, 2, "control character \\x07 at column 6"},
        {"patcher p\nexpect deliver: \"\x0c\"\n"sv, 2, "control character \\x0c at column 18"},
        {"patcher p\n\x7f\n"sv, 2, "control character \\x7f at column 1"},
        {"patcher p\x0b\n"sv, 1, "control character \\x0b at column 10"},
    };
    for (const Case &c : cases) {
        std::vector<runner::Error> errors = bad(c.text);
        // Several texts have a misspelt statement after the bad byte or never define a patcher, so
        // a second error would mean that reading went on.
        ASSERT_EQ(errors.size(), 1u) << errors.back().text();
        EXPECT_EQ(errors[0].line, c.line) << errors[0].text();
        EXPECT_NE(errors[0].what.find(c.what), std::string::npos) << errors[0].text();
        EXPECT_NE(errors[0].what.find("reading stops here"), std::string::npos) << errors[0].text();
    }
    // Mistakes before the bad byte are still reported, in line order.
    std::vector<runner::Error> errors = bad("sned\npatcher p\nbox r recorder\x01\nfrobnicate\n"sv);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].line, 1);
    EXPECT_EQ(errors[1].line, 3);
}

TEST(ScenarioBytes, ControlCharactersInAQuotedWordTabsAndCarriageReturnsAreText) {
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // b is one. The tab after box separates words as a space does, and the backslash before a
    // quote mark is dropped from the symbol.
    runner::Scenario s = good("patcher p\r\nbox\tr recorder \"a\x01" "b\" \"\x1b\\\"\x7f\"\r\n"sv);
    ASSERT_EQ(s.statements.size(), 2u);
    EXPECT_EQ(action<runner::NewBox>(s, 1).args,
              (std::vector<AtomSpec>{sym("a\x01" "b"), sym("\x1b\"\x7f")}));
}

// Pseudo-random bytes, the same for a seed on every run.
std::string random_bytes(size_t n, uint64_t seed) {
    std::string out(n, '\0');
    // These shifts turn a state of 0 into 0 again and would give nothing but zero bytes. The 1
    // that is added keeps seed 0 from starting there.
    uint64_t x = seed * 0x9e3779b97f4a7c15u + 1;
    for (char &c : out) {
        // The state is unsigned, so bits shifted out at the top are simply lost, and the sequence
        // is the same on every platform.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 56);
    }
    return out;
}

TEST(ScenarioBytes, RandomBytesGiveOneShortPrintableError) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        std::vector<runner::Error> errors = bad(random_bytes(1 << 20, seed));
        // A mebibyte of random bytes soon holds a NUL or a control character, and that ends the
        // reading with one error. A seed whose first lines drew errors of their own would fail
        // here.
        ASSERT_EQ(errors.size(), 1u) << "seed " << seed << ": " << errors.back().text();
        const std::string line = errors[0].text();
        // The line that holds the bad byte can be long, so the message has to stay short without
        // quoting all of it.
        EXPECT_LT(line.size(), 160u) << line;
        // Works whether char is signed or not: a byte from 0x80 up is either negative and below
        // 0x20, or above 0x7f.
        for (char c : line) ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "seed " << seed << ": " << line;
    }
}

TEST(ScenarioBytes, AByteOrderMarkAtTheStartIsSkipped) {
    runner::Scenario s = good("\xef\xbb\xbfpatcher p\nbox r recorder\n"sv);
    ASSERT_EQ(s.statements.size(), 2u);
    // The three bytes of the mark are not part of the source either, and they do not move the line
    // number.
    EXPECT_EQ(s.statements[0].source, "patcher p");
    EXPECT_EQ(s.statements[0].line, 1);
    EXPECT_EQ(action<runner::NewPatcher>(s, 0).ref, "p");
    // Anywhere else it is part of a word, and a message shows its bytes.
    std::vector<runner::Error> errors = bad("patcher p\n\xef\xbb\xbfsend p bang\n"sv);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, 2);
    // The mark makes the word differ from send, although both would look alike on a screen; the
    // escapes in the message show why it is unknown.
    EXPECT_NE(errors[0].text().find("unknown statement '\\xef\\xbb\\xbfsend'"), std::string::npos)
        << errors[0].text();
}

TEST(ScenarioMessages, BytesThatWouldNotShowAreEscaped) {
    struct Case {
        std::string_view what;
        const char *shown;
    };
    // Whole UTF-8 characters that can be seen stay as they are. A sequence that is not valid is
    // escaped byte by byte, and so is a valid one that shows nothing or turns the text around. A
    // tab and a carriage return are escaped, but a line feed stays, because a message may run over
    // several lines.
    const Case cases[] = {
        {"plain ASCII ~"sv, "plain ASCII ~"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9"sv, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9"},
        {"caf\xe9"sv, "caf\\xe9"},                          // Latin-1, not UTF-8
        {"a\tb\rc\0d"sv, "a\\x09b\\x0dc\\x00d"},
        {"two\n  lines"sv, "two\n  lines"},
        {"\x1b[31m"sv, "\\x1b[31m"},
        {"\x7f"sv, "\\x7f"},
        {"\xc2\x85"sv, "\\xc2\\x85"},                       // a C1 control
        {"\xc0\xaf"sv, "\\xc0\\xaf"},                       // overlong
        {"\xe0\x80\xaf"sv, "\\xe0\\x80\\xaf"},              // overlong
        {"\xed\xa0\x80"sv, "\\xed\\xa0\\x80"},              // a surrogate
        {"\xf4\x90\x80\x80"sv, "\\xf4\\x90\\x80\\x80"},     // past U+10FFFF
        {"\xe2\x82"sv, "\\xe2\\x82"},                       // cut short
        {"x\xef\xbb\xbfy"sv, "x\\xef\\xbb\\xbfy"},          // byte-order mark
        {"\xe2\x80\x8b\xe2\x80\xae"sv, "\\xe2\\x80\\x8b\\xe2\\x80\\xae"},  // zero width, direction
    };
    for (const Case &c : cases) {
        // The error is made by hand, so this tests text() alone: what holds the raw bytes, and the
        // escaping is done when the text is put together.
        EXPECT_EQ((runner::Error{"f.scn", 3, std::string(c.what)}.text()),
                  std::string("f.scn:3: ") + c.shown);
    }
    EXPECT_EQ((runner::Error{"caf\xe9.scn", 0, "about the file"}.text()), "caf\\xe9.scn: about the file");
}

TEST(ScenarioMessages, ALongWordIsShortened) {
    const std::string word(100000, 'x');
    std::vector<runner::Error> errors = bad("patcher p\n" + word + "\n");
    ASSERT_EQ(errors.size(), 1u);
    // The bound covers the whole message, which lists the known statements besides the shortened
    // word.
    EXPECT_LT(errors[0].what.size(), 400u);
    EXPECT_NE(errors[0].what.find("unknown statement '" + std::string(60, 'x') + "...'"),
              std::string::npos)
        << errors[0].what;
    // Not inside a UTF-8 character: 59 bytes, then two-byte characters.
    std::string accented(59, 'a');
    // Each accented letter has two bytes, so byte 60 is the first half of one. Cutting there would
    // leave a broken character; the cut moves back to the 59 letters before it.
    for (int k = 0; k < 10; ++k) accented += "\xc3\xa9";
    errors = bad("patcher p\n" + accented + "\n");
    ASSERT_EQ(errors.size(), 1u);
    const std::string kept(59, 'a');
    EXPECT_NE(errors[0].text().find("'" + kept + "...'"), std::string::npos)
        << errors[0].text();
}

TEST(ScenarioErrors, AfterTheFirstTwentyMistakesOnlyTheirNumberIsGiven) {
    struct Case {
        int mistakes;
        const char *last;  // the last error's text
    };
    const Case cases[] = {
        {20, "t.scn:21: unknown statement 'bad20'"},
        {21, "t.scn: 1 more mistake not listed (only the first 20 are)"},
        {5000, "t.scn: 4980 more mistakes not listed (only the first 20 are)"},
    };
    for (const Case &c : cases) {
        std::string text = "patcher p\n";
        for (int k = 1; k <= c.mistakes; ++k) text += "bad" + std::to_string(k) + "\n";
        std::vector<runner::Error> errors = bad(text);
        // Twenty-one entries are the twenty listed mistakes and the closing count.
        ASSERT_EQ(errors.size(), c.mistakes > 20 ? 21u : 20u);
        EXPECT_EQ(errors[19].line, 21);
        EXPECT_EQ(errors.back().text().rfind(c.last, 0), 0u) << errors.back().text();
    }
}

TEST(ScenarioHelp, TheFormatTextGivesTheLimitsThatTheReaderKeeps) {
    const std::string_view help = runner::format_text();
    // The limits are written out from the constants, so a changed constant fails here until the
    // help says the same; 16777216 >> 20 gives the 16 of "16 MiB". The second text includes the
    // help's own line break after "first", so wrapping that paragraph differently needs a change
    // here.
    const std::string limits[] = {
        std::to_string(runner::max_file_bytes >> 20) + " MiB (" + std::to_string(runner::max_file_bytes) +
            " bytes)",
        "first\n" + std::to_string(runner::max_errors) + " mistakes are listed",
    };
    for (const std::string &l : limits) EXPECT_NE(help.find(l), std::string_view::npos) << l;
}

// ----------------------------------------------------------------- kinds --

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        // Without a newline find gives npos, and min turns it into the size, so a last line that
        // is not ended still counts.
        const size_t end = std::min(text.find('\n'), text.size());
        std::string line(text.substr(0, end));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        // Steps over the newline as well, but not past the end, which remove_prefix does not
        // allow. For "a\nb" it removes 2, and then for the unended b min(2, 1) = 1. A newline at
        // the very end adds no empty line.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

// The rows of the runner's page's table under the heading row head (empty,
// with a failure, when the page has no such table).
std::vector<std::string> page_table(std::string_view head) {
    // Read as bytes; lines_of drops the carriage returns of a page saved with CRLF ends.
    std::ifstream in(RUNNER_PAGE, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << RUNNER_PAGE;
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<std::string> lines = lines_of(text.str());
    const auto at = std::find(lines.begin(), lines.end(), head);
    std::vector<std::string> rows;
    // A heading on the last line counts as no table too, which keeps at + 2 below from passing the
    // end.
    if (at == lines.end() || at + 1 == lines.end()) {
        ADD_FAILURE() << RUNNER_PAGE << " has no table under " << head;
        return rows;
    }
    // Starts two lines down, past the heading and the rule under it, and stops at the first line
    // that does not begin with a bar.
    for (auto it = at + 2; it != lines.end() && it->rfind("|", 0) == 0; ++it) rows.push_back(*it);
    return rows;
}

TEST(ScenarioKinds, TheRunnersPageHasTheTableOfStatements) {
    const std::vector<std::string> page = page_table("| statement | what it does |");
    ASSERT_FALSE(page.empty());

    const std::vector<std::string> rows = runner::statement_table_rows();
    // The two loops name the rows that one side lacks, which is easier to act on than two unequal
    // lists. The comparison after them also catches a wrong order and a row given twice.
    for (const std::string &r : rows) {
        EXPECT_NE(std::find(page.begin(), page.end(), r), page.end()) << "the page lacks the row\n" << r;
    }
    for (const std::string &r : page) {
        EXPECT_NE(std::find(rows.begin(), rows.end(), r), rows.end()) << "the page has a row of no statement\n" << r;
    }
    EXPECT_EQ(page, rows) << "the page's rows are not those of the reader, in its order";
}

// A result: line names each code of the runner's table, on the page and in
// the help alike, and gives any other code as its number alone.
TEST(ScenarioResults, EveryNamedCodeIsOnThePageAndInTheHelp) {
    EXPECT_EQ(page_table("| code | name | what it means |"), runner::result_table_rows());
    const std::string_view help = runner::format_text();
    ASSERT_FALSE(runner::result_codes().empty());
    for (const runner::ResultCode &r : runner::result_codes()) {
        std::string named = std::to_string(r.code);
        named.append(" (").append(r.name).append(")");
        EXPECT_EQ(runner::result_text(r.code), named);
        // The line feed and two blanks in front tie the code to the start of a line, so 1 is not
        // found at the end of 11. The blank after the name keeps it from matching a longer name.
        std::string listed = "\n  ";
        listed.append(std::to_string(r.code)).append(" ").append(r.name).append(" ");
        EXPECT_NE(help.find(listed), std::string_view::npos) << "the help does not list " << r.name;
    }
    // These numbers must stay out of the runner's table. If one of them is ever given a name, the
    // loop needs another in its place.
    for (int64_t other : {int64_t{-7}, int64_t{1}, INT64_MIN}) {
        EXPECT_EQ(runner::result_text(other), std::to_string(other));
    }
}

TEST(ScenarioKinds, TheHelpListsEveryFormWithItsHelp) {
    const std::vector<std::string> help = lines_of(runner::format_text());
    // The help's second column, read on from line to line.
    constexpr size_t column = 42;
    std::string beside;
    for (const std::string &l : help) {
        // True when offsets 40 and 41 are blank and 42 is not, which tells the start of the second
        // column from a long form that runs across it. The size test comes first because a short
        // line has no such column.
        if (l.size() > column && l.find_first_not_of(' ', column - 2) == column) {
            beside += l.substr(column) + " ";
        }
    }
    for (const runner::StatementKind &k : runner::statement_kinds()) {
        std::string_view args = k.arguments;
        // The arguments hold one form to a line. The body runs once even when they are empty, so a
        // keyword that takes nothing is still looked for.
        do {
            const size_t end = std::min(args.find('\n'), args.size());
            std::string form(k.keyword);
            if (end > 0) form.append(" ").append(args.substr(0, end));
            std::string line_start = "  ";  // appended: g++ 12 at -O3 warns inside "  " + form
            line_start += form;
            const bool listed = std::any_of(help.begin(), help.end(), [&](const std::string &l) {
                // The form has to fill the first column: after it comes the end of the line or two
                // blanks. A longer form with the same beginning, such as "context end" for
                // "context", does not count.
                return l.rfind(line_start, 0) == 0 &&
                       (l.size() == line_start.size() || l.substr(line_start.size(), 2) == "  ");
            });
            EXPECT_TRUE(listed) << "no line of the help starts with " << form;
            args.remove_prefix(std::min(end + 1, args.size()));
        } while (!args.empty());
        // The help of a statement marks words with backticks, which the printed help leaves out,
        // so they are dropped before the two are compared.
        std::string plain;
        for (char c : k.help) {
            if (c != '`') plain += c;
        }
        // beside has its wrapped lines joined by single blanks, so an explanation is found
        // wherever its lines break; the added blank makes it end at the end of a word.
        EXPECT_NE(beside.find(plain + " "), std::string::npos) << "the help lacks: " << plain;
    }
}

TEST(ScenarioKinds, AnUnknownStatementIsToldEveryKeyword) {
    std::string known;
    for (const runner::StatementKind &k : runner::statement_kinds()) {
        // The same order and separators as in the message, because the whole message is compared
        // below.
        known += (known.empty() ? "" : ", ") + std::string(k.keyword);
    }
    const std::vector<runner::Error> errors = bad("patcher p\nsned f bang\n\"send\" f bang\n");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].what, "unknown statement 'sned' (known: " + known + ")");
    // A quoted first word is never a keyword.
    EXPECT_EQ(errors[1].what, "unknown statement 'send' (known: " + known + ")");
}

TEST(ScenarioKinds, EveryActionKnowsTheKindThatItIsReadFrom) {
    runner::Scenario s = good(R"(patcher p
subpatcher sub
hoster h 1
in p
box r recorder
send r bang
attr r x = 1
attr r x
dblclick r
assist r inlet 0
rename r q
title p t
notify r free
service
pin rename
context 3
context end
fail off
say hello
expect nothing
delete r
)");
    // Covers what the scenario above contains and no more, so a new kind of statement needs a line
    // there.
    for (const runner::Statement &st : s.statements) {
        const runner::StatementKind &k = runner::kind_of(st.action);
        // The keyword is what stands before the first blank. For a statement of one word, such as
        // service, find gives npos and substr keeps it whole.
        EXPECT_EQ(st.source.substr(0, st.source.find(' ')), k.keyword) << st.source;
        EXPECT_EQ(k.expectation, std::holds_alternative<runner::Expect>(st.action)) << st.source;
    }
}

TEST(ScenarioKinds, AStatementOfRawTextKeepsItsCommentsAndQuotes) {
    for (const runner::StatementKind &k : runner::statement_kinds()) {
        if (!k.raw_text) continue;
        // The quote is not closed and a # follows a blank, so a reader that split this line into
        // words would refuse it or cut it off.
        const std::string line = std::string(k.keyword) + " a \"b # c";
        runner::Scenario s = good("patcher p\n" + line + "\n");
        ASSERT_EQ(s.statements.size(), 2u) << line;
        EXPECT_EQ(s.statements[1].source, line);
        EXPECT_EQ(runner::kind_of(s.statements[1].action).keyword, k.keyword);
    }
}

// A nest of subpatchers, each holding a box, with a hoster halfway down,
// and things beside it at the top.
struct Nest {
    std::string text;
    std::vector<std::string> inside;  // what a deletion of s1 takes along
    std::vector<std::string> beside;  // what stays
    // The line of "delete s1", which later errors have to name.
    int deleted_on = 0;
};

// Builds the text and, along with it, the two lists of names, which have to be kept in step with
// the lines added. It ends with the current patcher p and s1 deleted, so callers can append
// statements at the top level.
Nest deep_nest(int depth) {
    Nest n;
    n.text = "patcher p\nbox top recorder\nsubpatcher side\nin side\nbox beside recorder\nin p\n";
    n.beside = {"p", "top", "side", "beside"};
    for (int k = 1; k <= depth; ++k) {
        // Appended: g++ 12 at -O3 warns (-Wrestrict) inside "text" + s.
        const std::string s = std::string("s").append(std::to_string(k)),
                          r = std::string("r").append(std::to_string(k));
        n.text.append("subpatcher ").append(s).append("\nin ").append(s).append("\nbox ").append(r).append(
            " recorder\n");
        n.inside.insert(n.inside.end(), {s, r});
        // With a depth of 200 this happens at s100. Nothing leads back out of h[1], so s101 and
        // all below it are made inside the hosted patcher, and a deletion has to pass through the
        // hoster to reach them.
        if (k == depth / 2) {
            n.text += "hoster h 2\nin h[1]\nbox hosted recorder\n";
            // Each hosted patcher has a name of its own and is deleted with its hoster, h[0] too,
            // which holds nothing.
            n.inside.insert(n.inside.end(), {"h", "h[0]", "h[1]", "hosted"});
        }
    }
    // Made deep inside, deleted, and made again at the top: it is not inside
    // any more, though it was.
    n.text += "box moved recorder\ndelete moved\nin p\nbox moved recorder\n";
    n.beside.push_back("moved");
    n.text += "delete s1\n";
    // Every line ends in a newline, so their number is the number of the last line, which is the
    // deletion.
    n.deleted_on = static_cast<int>(std::count(n.text.begin(), n.text.end(), '\n'));
    return n;
}

TEST(ScenarioStatements, DeletingABoxTakesAlongEverythingInsideItToAnyDepth) {
    const Nest n = deep_nest(200);
    // As many uses of what went as one reading lists mistakes, at a time.
    for (size_t from = 0; from < n.inside.size(); from += runner::max_errors) {
        // A reading lists only its first 20 mistakes, so the names are used in groups of that
        // size. The depth of 200 gives 400 names and 4 of the hoster, so there are 21 readings and
        // the last has 4 uses.
        const size_t to = std::min(from + runner::max_errors, n.inside.size());
        std::string uses;
        for (size_t k = from; k < to; ++k) uses += "send " + n.inside[k] + " bang\n";
        const std::vector<runner::Error> errors = bad(n.text + uses);
        ASSERT_EQ(errors.size(), to - from);
        for (size_t k = from; k < to; ++k) {
            // The line is that of s1's deletion for each name, however deep it was; nothing in
            // between was deleted by itself.
            EXPECT_EQ(errors[k - from].what,
                      "'" + n.inside[k] + "' was deleted on line " + std::to_string(n.deleted_on));
        }
    }
    std::string uses;
    for (const std::string &ref : n.beside) uses += "send " + ref + " bang\n";
    // good() already shows that every name beside the nest still exists, among them moved, which
    // was once made inside it.
    runner::Scenario s = good(n.text + uses);
    for (size_t k = 0; k < n.beside.size(); ++k) {
        // The uses are the last statements of the text, so they are found by counting back from
        // the end.
        EXPECT_EQ(action<runner::Send>(s, s.statements.size() - n.beside.size() + k).ref, n.beside[k]);
    }
    // What went can be made again, and holds nothing of what it held.
    s = good(n.text + "subpatcher s1\nbox r1 recorder\nhoster h 1\n");
    EXPECT_EQ(action<runner::NewHoster>(s, s.statements.size() - 1).count, 1);
    // The new s1 does not bring back r2, which lay inside the old one, and the error still gives
    // the line of the old deletion.
    const std::vector<runner::Error> errors = bad(n.text + "subpatcher s1\nin s1\nsend r2 bang\n");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].what, "'r2' was deleted on line " + std::to_string(n.deleted_on));
}

// ----------------------------------------------------------------- files --

class ScenarioFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder for each test, so that tests running at the same time do not share files.
        dir_ = std::filesystem::path(SCRATCH_DIR) /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Removes what an interrupted run left behind, since TearDown did not get to it.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string &name, std::string_view bytes) const {
        const std::string path = (dir_ / name).string();
        // Binary mode keeps line ends as given on every platform. The stream is a temporary that
        // closes at the end of this statement, so the file is complete when its path is returned.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(ScenarioFiles, AFileIsReadWholeUpToItsLimit) {
    // Random bytes include NULs and line ends, so a reader that stopped at one or translated the
    // other would not give the same text back.
    const std::string bytes = random_bytes(300000, 7);
    struct Case {
        size_t size;
        uint64_t limit;
        bool read;
    };
    // The limit itself is allowed: 100 bytes pass a limit of 100 and 101 do not. An empty file is
    // read even with a limit of 0.
    const Case cases[] = {{0, 0, true}, {0, 10, true}, {1, 0, false}, {100, 100, true},
                          {101, 100, false}, {300000, 299999, false}, {300000, 1 << 20, true}};
    for (const Case &c : cases) {
        const std::string path = write("f.bin", std::string_view(bytes).substr(0, c.size));
        // Starts with other content, so the empty file shows that the text is replaced and not
        // added to.
        std::string text = "old", why;
        EXPECT_EQ(runner::read_text_file(path, c.limit, &text, &why), c.read)
            << c.size << " bytes, limit " << c.limit;
        if (c.read) {
            EXPECT_EQ(text, bytes.substr(0, c.size));
        } else {
            // The shift rounds down, so the small limits here print as 0 MiB: a limit of 100 gives
            // "0 MiB (100 bytes)".
            EXPECT_EQ(why, "larger than the limit of " + std::to_string(c.limit >> 20) + " MiB (" +
                               std::to_string(c.limit) + " bytes)");
        }
    }
}

TEST_F(ScenarioFiles, WhatIsNotAReadableFileIsOneErrorWithoutALine) {
    struct Case {
        std::string path;
        const char *what;
    };
    std::filesystem::create_directories(dir_ / "folder.scn");
    // Growing the file to one byte past the limit fills it with zero bytes. The error must be
    // about the size, so the limit is applied before the NULs are looked at.
    std::filesystem::resize_file(write("big.scn", "patcher p\n"), runner::max_file_bytes + 1);
    const std::vector<Case> cases = {
        {(dir_ / "folder.scn").string(), "a directory, not a file"},
        {(dir_ / "none.scn").string(), "cannot read it: "},
        {(dir_ / "big.scn").string(), "larger than the limit of 16 MiB (16777216 bytes)"},
#ifndef _WIN32
        {"/dev/null", "not a regular file"},
#endif
    };
    for (const Case &c : cases) {
        runner::ParseResult r = runner::load(c.path);
        ASSERT_EQ(r.errors.size(), 1u) << c.path;
        EXPECT_EQ(r.errors[0].file, c.path);
        EXPECT_EQ(r.errors[0].line, 0);
        // Compared as a beginning, because more may follow, such as the cause after "cannot read
        // it: ".
        EXPECT_EQ(r.errors[0].what.rfind(c.what, 0), 0u) << r.errors[0].what;
        EXPECT_TRUE(r.scenario.statements.empty());
    }
}

TEST_F(ScenarioFiles, AGoodFileLoadsAsItsTextParses) {
    // Holds a byte-order mark, one CRLF and two plain line ends, so the bytes must come through
    // the file to the reader unchanged.
    const std::string text = "\xef\xbb\xbfpatcher p\r\nbox r recorder\nsend r 1e-9\n";
    const std::string path = write("good.scn", text);
    runner::ParseResult r = runner::load(path);
    ASSERT_TRUE(r.ok()) << r.errors.front().text();
    // load() gives the path as the scenario's file name, where the tests above hand a name to
    // parse() themselves.
    EXPECT_EQ(r.scenario.file, path);
    ASSERT_EQ(r.scenario.statements.size(), 3u);
    EXPECT_EQ(action<runner::Send>(r.scenario, 2).atoms, std::vector<AtomSpec>{flt(1e-9)});
}

}  // namespace
