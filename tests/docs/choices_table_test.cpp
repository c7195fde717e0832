// The runner's page shows the host's choices as a table: it must be the
// table that the host makes of its own list, row for row, so that a choice,
// a value or a line of help changed in the host and not on the page (or
// the other way round) fails here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvosim/world.h"
#include "page_blocks.h"

namespace {

// The table of the page's section on the host's choices: the run of lines
// that start with "|" from its header on.
std::vector<std::string> page_table(const std::vector<std::string> &page_lines)
{
    std::vector<std::string> table;
    bool in_section = false;
    for (const std::string &line : page_lines) {
        if (page::starts_with(line, "## ")) {
            in_section = line == "## The host's choices";
            continue;
        }
        if (!in_section)
            continue;
        if (page::starts_with(line, "| choice |"))
            table.push_back(line);
        else if (!table.empty() && page::starts_with(line, "|"))
            table.push_back(line);
        else if (!table.empty())
            break;
    }
    return table;
}

TEST(ChoicesTable, TheRunnersPageShowsTheHostsOwnTableOfChoices)
{
    const std::string page_path = std::string(VESK_SOURCE_DIR) + "/docs/runner.md";
    const std::vector<std::string> shown = page_table(page::lines_of(page::read_file(page_path)));
    const std::string made = sim::host_choices_table();
    const std::vector<std::string> expected = page::lines_of(made);
    ASSERT_FALSE(shown.empty()) << page_path << " has no table of the host's choices; it should be:\n" << made;
    EXPECT_EQ(shown, expected) << "the table of " << page_path << " should be:\n" << made;
}

}  // namespace
