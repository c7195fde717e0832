// The validator's page shows its tables as the validator declares them: the
// argument lists, the families of tests and the kinds of finding, row for
// row and in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "battery.h"
#include "findings.h"

namespace {

std::vector<std::string> page_lines()
{
    // Binary mode hands over the bytes as stored, so a page saved with CRLF line ends keeps its
    // carriage returns on any platform and the loop below strips them itself. A file that cannot
    // be opened leaves no lines, which the first test reports as a failure of its own.
    std::ifstream in(VALIDATE_PAGE, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines;
    for (std::string l; std::getline(text, l);) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

// The rows of the table under the header line, up to the first line that
// is not a row.
std::vector<std::string> table(const std::vector<std::string> &lines, const std::string &header)
{
    const auto head = std::find(lines.begin(), lines.end(), header);
    std::vector<std::string> rows;
    if (head == lines.end() || head + 1 == lines.end())
        return rows;
    // The search matches the header line as a whole, and head + 2 then steps over it and the
    // separator line beneath it. The check of head + 1 above keeps this iterator from starting
    // past the end.
    for (auto it = head + 2; it != lines.end() && it->rfind("|", 0) == 0; ++it)
        rows.push_back(*it);
    return rows;
}

struct Table {
    const char *header;
    std::vector<std::string> (*rows)();
};

TEST(ValidatePage, ShowsEachTableAsDeclared)
{
    const std::vector<std::string> lines = page_lines();
    ASSERT_FALSE(lines.empty()) << "cannot read " << VALIDATE_PAGE;
    const Table tables[] = {
        {"| list | atoms | suits | from |", validate::argument_list_rows},
        {"| test | from | what it does |", validate::family_rows},
        {"| kind | what the host saw |", validate::kind_rows},
        {"| kind | usual cause | usual mend |", validate::mend_rows},
    };
    for (const Table &t : tables) {
        const std::vector<std::string> page = table(lines, t.header);
        const std::vector<std::string> rows = t.rows();
        ASSERT_FALSE(page.empty()) << VALIDATE_PAGE << " has no table " << t.header;
        // The two membership loops name each row that is missing or extra; the comparison after
        // them also catches rows in another order or repeated on one side.
        for (const std::string &r : rows)
            EXPECT_NE(std::find(page.begin(), page.end(), r), page.end()) << "the page lacks the row\n" << r;
        for (const std::string &r : page)
            EXPECT_NE(std::find(rows.begin(), rows.end(), r), rows.end()) << "the page has a row of its own\n" << r;
        EXPECT_EQ(page, rows) << "the rows of " << t.header << " are not in the battery's order";
    }
}

TEST(ValidatePage, GivesEachLevelAsTheHelpDoes)
{
    const std::vector<std::string> page = table(page_lines(), "| level | what it adds |");
    std::vector<std::string> expected;
    for (const std::string &l : validate::level_summary()) {
        // The first space parts the level from its text, and later spaces stay in the text: "a b
        // c" becomes "| a | b c |".
        const size_t space = l.find(' ');
        expected.push_back("| " + l.substr(0, space) + " | " + l.substr(space + 1) + " |");
    }
    EXPECT_EQ(page, expected);
}

}  // namespace
