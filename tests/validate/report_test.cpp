// The report: which findings of a test's runs make a line, in what form,
// and what the summary and the log say.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>

#include "findings.h"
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

// The words of each line of the summary's blocks, a block's header first.
std::vector<std::vector<std::vector<std::string>>> summary_blocks(const std::string &text)
{
    std::vector<std::vector<std::vector<std::string>>> blocks;
    std::istringstream in(text.substr(std::min(text.size(), text.find("\nsummary ") + 1)));
    for (std::string l; std::getline(in, l);) {
        std::istringstream words(l);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        if (!w.empty() && w[0] == "summary")
            blocks.emplace_back();
        else if (w.empty() || blocks.empty() || w.size() != blocks.back().front().size())
            continue;  // between blocks, or the legend
        blocks.back().push_back(std::move(w));
    }
    return blocks;
}

// The count in the summary's column of that heading in the row of that
// class; -1 when it has no such column or row.
long summary_value(const std::string &text, const std::string &cls, const std::string &heading)
{
    for (const auto &block : summary_blocks(text)) {
        const auto &head = block.front();
        const auto column = std::find(head.begin(), head.end(), heading);
        if (column == head.end())
            continue;
        for (const auto &row : block) {
            if (row.front() == cls)
                return std::stol(row[static_cast<size_t>(column - head.begin())]);
        }
    }
    return -1;
}

// The lines from the summary's first on.
std::vector<std::string> summary_lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    bool in_summary = false;
    for (std::string l; std::getline(in, l);) {
        in_summary = in_summary || l.rfind("summary ", 0) == 0;
        if (in_summary)
            out.push_back(l);
    }
    return out;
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
    EXPECT_EQ(summary_value(out.str(), "fclass", "tests"), 2) << out.str();
    EXPECT_EQ(summary_value(out.str(), "fclass", "runs"), 7) << out.str();
    EXPECT_EQ(summary_value(out.str(), "fclass", "passed"), 2) << out.str();
    EXPECT_EQ(summary_value(out.str(), "fclass", "leak"), 1) << out.str();
    EXPECT_EQ(summary_value(out.str(), "fclass", "misuse"), 1) << out.str();
    EXPECT_EQ(summary_value(out.str(), "fclass", "stale"), 1) << out.str();
    // Only the kinds found have a column, and a short heading its meaning.
    EXPECT_EQ(summary_value(out.str(), "fclass", "open"), -1) << out.str();
    EXPECT_NE(out.str().find("\nstale = stale attachment\n"), std::string::npos) << out.str();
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

// A module of many classes, with long names and names of odd bytes, and a
// finding of every kind: a row per class, each name shown escaped and cut,
// and no line wider than a terminal.
TEST(Report, SummaryOfManyClassesFitsATerminal)
{
    validate::Plan plan;
    Runs runs;
    for (size_t c = 0; c < 100; ++c) {
        plan.classes.push_back(c % 2 ? "class" + std::to_string(c) : std::string(10000, '\xff') + std::to_string(c));
        plan.tests.push_back({"create/none", "message/" + std::string(300, 's') + "/int"});
        std::vector<Finding> found;
        for (int k = 0; k < validate::kKinds; ++k) {
            if (validate::is_finding(static_cast<Kind>(k)))
                found.push_back({static_cast<Kind>(k), "what " + std::to_string(k)});
        }
        runs.push_back({c, 0, -1, 0, found, {}, {}});
        runs.push_back({c, 1, -1, 0, {}, {}, {}});
    }
    std::ostringstream out;
    validate::write_report(out, nullptr, plan, runs, false);
    const std::string text = out.str();

    std::string escaped;  // an escape is 4 characters of the 200
    for (size_t i = 0; i < validate::kModuleTextMax / 4; ++i)
        escaped += "\\xff";
    EXPECT_NE(text.find("\n" + escaped + "...: create/none: crash: what 0\n"), std::string::npos)
        << text.substr(0, 2000);
    EXPECT_NE(text.find("\nclass1: message/" + std::string(validate::kModuleTextMax, 's') + ".../int: passed\n"),
              std::string::npos);
    const std::vector<std::string> summary = summary_lines(text);
    ASSERT_FALSE(summary.empty()) << text;
    for (const std::string &l : summary)
        EXPECT_LE(validate::text_width(l), 80u) << l;
    for (int k = 0; k < validate::kKinds; ++k) {
        const validate::KindInfo &info = validate::kind_info(static_cast<Kind>(k));
        if (!validate::is_finding(info.kind))
            continue;
        EXPECT_EQ(summary_value(text, "class99", info.heading), 1) << info.heading << "\n" << text;
        if (std::string_view(info.heading) != info.name) {
            EXPECT_NE(text.find(std::string(info.heading) + " = " + info.name), std::string::npos) << info.name;
        }
    }
    EXPECT_EQ(summary_value(text, "class99", "tests"), 2);
    EXPECT_EQ(summary_value(text, "class99", "passed"), 1);
    // The names are cut to their column with an ellipsis, escapes and all.
    EXPECT_NE(std::find_if(summary.begin(), summary.end(),
                           [](const std::string &l) {
                               return l.rfind("\\xff\\xff\\xff\\xff\\xff...      2     2       1      1", 0) == 0;
                           }),
              summary.end())
        << text.substr(text.find("\nsummary"));
}

}  // namespace
