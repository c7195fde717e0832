// The report: which findings of a test's runs make a line, in what form,
// and what the summary and the log say.
#include <gtest/gtest.h>

#include <sstream>

#include "report.h"

namespace {

using validate::Finding;
using validate::Kind;
using Runs = std::vector<validate::Run>;

std::vector<std::string> lines_before_summary(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l) && !l.empty() && l.rfind("summary", 0) != 0;)
        out.push_back(l);
    return out;
}

// The count in the summary's row of that label (one class).
long summary_value(const std::string &text, const std::string &label)
{
    std::istringstream in(text.substr(text.find("summary")));
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("  " + label + " ", 0) == 0)
            return std::stol(l.substr(l.find_last_of(' ') + 1));
    }
    return -1;
}

TEST(Report, EachLineIsWhatItsRunAdds)
{
    const validate::Plan plan{{"fclass"}, {{"message/set/int", "create/none"}}, {{"delete", "keep-subs"}}};
    const Finding leak8{Kind::Leak, "block of 8 bytes from sysmem_newptr never freed (allocation #1)"};
    const Finding leak16{Kind::Leak, "block of 16 bytes from sysmem_newptr never freed (allocation #2)"};
    const Finding twice{Kind::Misuse, "sysmem_freeptr(0x55d0): block freed twice"};
    const Finding stale{Kind::StaleAttachment, "vobj was freed while still attached to vtarget"};
    Runs runs = {
        // Given in no order: the report sorts them.
        {0, 0, 0, 4, {stale}, "the trace of allocation 4\n", ""},
        {0, 0, 0, 0, {leak16}, {}, {}},  // the defaults' leak again, other numbers
        {0, 0, -1, 3, {twice, twice}, "the trace of allocation 3\n", "output\n"},
        {0, 0, 0, 3, {twice}, {}, {}},  // the defaults with allocation 3 failing made it
        {0, 0, -1, 0, {leak8}, "the first trace\n", ""},
        {0, 0, -1, 1, {}, {}, {}},
        {0, 1, -1, 0, {}, {}, {}},
    };
    std::ostringstream out, log;
    EXPECT_EQ(validate::write_report(out, &log, plan, runs, false), 3u);
    const std::vector<std::string> expected = {
        "fclass: message/set/int: leak: block of 8 bytes from sysmem_newptr never freed (allocation #1)",
        "fclass: message/set/int with allocation 3 failing: misuse: sysmem_freeptr(0x55d0): block freed twice (and 1 "
        "more like it)",
        "fclass: message/set/int under delete=keep-subs with allocation 4 failing: stale attachment: vobj was freed "
        "while still attached to vtarget",
        "fclass: create/none: passed",
    };
    EXPECT_EQ(lines_before_summary(out.str()), expected);
    // Runs that repeat what another made found something all the same:
    // only the two clean runs passed.
    EXPECT_EQ(summary_value(out.str(), "runs"), 7) << out.str();
    EXPECT_EQ(summary_value(out.str(), "passed"), 2) << out.str();
    EXPECT_EQ(summary_value(out.str(), "misuse"), 1) << out.str();
    EXPECT_EQ(summary_value(out.str(), "stale attachment"), 1) << out.str();
    EXPECT_NE(log.str().find("== fclass: message/set/int with allocation 3 failing\n" + expected[1] +
                             "\n-- output\noutput\n-- trace\nthe trace of allocation 3\n"),
              std::string::npos)
        << log.str();
    EXPECT_EQ(log.str().find("-- output\n\n"), std::string::npos) << "an empty output is left out";
}

TEST(Report, OnlyFailedLeavesOutPassingTests)
{
    const validate::Plan plan{{"fclass"}, {{"create/none"}}, {}};
    std::ostringstream out;
    EXPECT_EQ(validate::write_report(out, nullptr, plan, {{0, 0, -1, 0, {}, {}, {}}}, true), 0u);
    EXPECT_TRUE(lines_before_summary(out.str()).empty()) << out.str();
}

}  // namespace
