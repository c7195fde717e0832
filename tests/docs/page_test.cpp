// The reference pages cannot drift from what they describe. Every fenced
// block of a page carries, on the line just before it, a marker
// (page_blocks.h): the file of the tree that it shows, whole or in part, or
// that it is a page's shell variables or commands, which the test that
// follows a page runs (follow_test.cpp):
//
//   <!-- file: docs/examples/plain.scn -->     the block is the whole file
//   <!-- part of: examples/family/x.cpp -->    the block is a run of whole
//                                              lines of the file
//   <!-- variables -->, <!-- commands -->      a fenced sh block
//
// and the scenarios that the page shows are run by CTest, so a change to the
// module that changes what they print fails them, and a change to a shown
// file that the page does not follow fails here. A file's parts, in the
// page's order and joined by one empty line, that add up to the whole file
// show it whole. Commands that
// no test runs, and other text that shows no file, go in indented blocks,
// which are not checked.
//
// A page's table of console texts, between <!-- console texts --> and
// <!-- end console texts -->, names each text in a code span at the start
// of a row; each must be a string literal of the sources that print it and,
// for the forwarding object, every text that it writes must be there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "page_blocks.h"

namespace {

namespace fs = std::filesystem;

const fs::path root{VESK_SOURCE_DIR};

using page::Block;
using page::Kind;
using page::lines_of;
using page::starts_with;

std::string read_file(const fs::path &path)
{
    return page::read_file(path);
}

// Whether needle is a run of consecutive lines of hay.
bool contains_run(const std::vector<std::string> &hay, const std::vector<std::string> &needle)
{
    if (needle.empty())
        return false;
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// A line of a text in a failure's words, or "nothing more" past its end.
// Appended piece by piece: g++ 12 at -O3 warns of "lit" + std::string
// (-Wrestrict, a false positive).
std::string quoted_line(std::vector<std::string>::const_iterator line,
                        std::vector<std::string>::const_iterator end)
{
    if (line == end)
        return "nothing more";
    std::string out = "\"";
    out += *line;
    out += '"';
    return out;
}

// Where two texts first differ, in the words of a failure: empty when they
// are the same.
std::string first_difference(const std::vector<std::string> &shown,
                             const std::vector<std::string> &file_lines)
{
    const auto [in_shown, in_file] =
        std::mismatch(shown.begin(), shown.end(), file_lines.begin(), file_lines.end());
    if (in_shown == shown.end() && in_file == file_lines.end())
        return {};
    std::string out = "at the file's line ";
    out += std::to_string(in_file - file_lines.begin() + 1);
    out += ": the page has ";
    out += quoted_line(in_shown, shown.end());
    out += ", the file ";
    out += quoted_line(in_file, file_lines.end());
    return out;
}

// What a page shows of the files of the tree.
struct Shown {
    std::set<std::string> whole;  // in one block, or in parts that add up to the file
    std::map<std::string, std::string> partly;  // shown in parts, and where they first differ
};

// Checks every block of the page against its file.
Shown check_blocks(const std::string &page_path)
{
    Shown shown;
    std::map<std::string, std::vector<std::string>> parts;  // a file's parts, joined in page order
    const std::vector<Block> blocks = page::blocks_of(root, page_path);
    EXPECT_FALSE(blocks.empty()) << page_path << " shows no file";
    for (const Block &b : blocks) {
        const std::string where = page_path + ":" + std::to_string(b.line) + ": ";
        if (b.kind == Kind::none) {
            ADD_FAILURE() << where
                          << "a fenced block needs <!-- file: PATH -->, <!-- part of: PATH -->, "
                             "<!-- variables --> or <!-- commands --> on the line before it "
                             "(other commands go in indented blocks)";
            continue;
        }
        if (b.kind == Kind::variables || b.kind == Kind::commands) {
            EXPECT_EQ(b.fence, "```sh") << where << "shell lines go in a fenced sh block";
            continue;
        }
        const fs::path file = root / b.path;
        if (!fs::is_regular_file(file)) {
            ADD_FAILURE() << where << b.path << " is not a file";
            continue;
        }
        const std::vector<std::string> file_lines = lines_of(read_file(file));
        if (b.kind == Kind::file) {
            const std::string difference = first_difference(b.lines, file_lines);
            EXPECT_TRUE(difference.empty())
                << where << "the block differs from " << b.path << " " << difference;
            shown.whole.insert(b.path);
        } else {
            EXPECT_TRUE(contains_run(file_lines, b.lines))
                << where << "the block is not a run of lines of " << b.path;
            page::join_part(parts[b.path], b.lines);
        }
    }
    for (const auto &[path, joined] : parts) {
        std::string difference = first_difference(joined, lines_of(read_file(root / path)));
        if (difference.empty())
            shown.whole.insert(path);
        else
            shown.partly[path] = std::move(difference);
    }
    return shown;
}

// The files of dir (relative to the root) with the extension (any, when
// empty), sorted.
std::vector<std::string> files_in(const std::string &dir, const std::string &extension)
{
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(root / dir))
        if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension))
            files.push_back(dir + "/" + entry.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The texts of a page's console table: the first code span of each row
// between the two markers.
std::set<std::string> console_table(const std::string &page_path)
{
    const std::vector<std::string> lines = lines_of(read_file(root / page_path));
    std::set<std::string> texts;
    bool inside = false;
    bool seen = false;
    for (const std::string &line : lines) {
        if (line == "<!-- console texts -->") {
            inside = seen = true;
        } else if (line == "<!-- end console texts -->") {
            inside = false;
        } else if (inside && starts_with(line, "| `")) {
            const size_t end = line.find("` |", 3);
            if (end == std::string::npos) {
                ADD_FAILURE() << page_path << ": a console row without a closed text: " << line;
                continue;
            }
            texts.insert(line.substr(3, end - 3));
        }
    }
    EXPECT_TRUE(seen) << page_path << " has no <!-- console texts --> table";
    return texts;
}

// Reads the C++ string literal that starts at text[pos] (a '"'), with its
// escapes resolved; pos ends after the closing quote.
std::string read_literal(const std::string &text, size_t &pos)
{
    std::string value;
    for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
        if (text[pos] == '\\' && pos + 1 < text.size()) {
            ++pos;
            switch (text[pos]) {
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            default: value += text[pos]; break;
            }
        } else {
            value += text[pos];
        }
    }
    ++pos;
    return value;
}

// Every string literal of a C++ source, outside comments and character
// literals; adjacent literals are joined, as the compiler joins them.
std::vector<std::string> literals_of(const std::string &text)
{
    std::vector<std::string> out;
    bool joining = false;
    for (size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        if (text.compare(pos, 2, "//") == 0) {
            pos = text.find('\n', pos);
        } else if (text.compare(pos, 2, "/*") == 0) {
            pos = text.find("*/", pos + 2);
            pos = pos == std::string::npos ? pos : pos + 2;
        } else if (c == '\'') {
            for (++pos; pos < text.size() && text[pos] != '\''; ++pos)
                if (text[pos] == '\\')
                    ++pos;
            ++pos;
            joining = false;
        } else if (c == '"') {
            std::string value = read_literal(text, pos);
            if (joining)
                out.back() += value;
            else
                out.push_back(value);
            joining = true;
            continue;
        } else {
            if (c != ' ' && c != '\n' && c != '\t')
                joining = false;
            ++pos;
        }
        if (pos == std::string::npos)
            break;
    }
    return out;
}

// The format texts of every object_error call in a C++ source: the first
// string literal after "object_error(".
std::set<std::string> object_error_texts(const std::string &text)
{
    std::set<std::string> out;
    const std::string call = "object_error(";
    for (size_t pos = text.find(call); pos != std::string::npos; pos = text.find(call, pos)) {
        pos = text.find('"', pos + call.size());
        if (pos == std::string::npos)
            break;
        out.insert(read_literal(text, pos));
    }
    return out;
}

std::set<std::string> all_literals(const std::vector<std::string> &sources)
{
    std::set<std::string> out;
    for (const std::string &source : sources)
        for (const std::string &literal : literals_of(read_file(root / source)))
            out.insert(literal);
    return out;
}

TEST(LiteralReader, ReadsEscapesJoinsAdjacentLiteralsAndSkipsComments)
{
    const std::string source = "f(\"a \\\"b\\\" c\");  // \"not this\"\n"
                               "/* \"nor this\" */ g('\"', \"one \"\n  \"two\");";
    const std::vector<std::string> expected{"a \"b\" c", "one two"};
    EXPECT_EQ(literals_of(source), expected);
    EXPECT_EQ(object_error_texts("object_error(x,\n  \"(%s): bad\", s); object_error(y, \"ok\");"),
              (std::set<std::string>{"(%s): bad", "ok"}));
}

TEST(LiteralReader, ContainsRunNeedsConsecutiveWholeLines)
{
    const std::vector<std::string> file{"a", "b", "c"};
    EXPECT_TRUE(contains_run(file, {"b", "c"}));
    EXPECT_FALSE(contains_run(file, {"a", "c"}));
    EXPECT_FALSE(contains_run(file, {"b "}));
    EXPECT_FALSE(contains_run(file, {}));
}

TEST(ForwardReference, EveryBlockIsAFileAndEveryScenarioIsShown)
{
    const Shown shown = check_blocks("docs/veskforward.md");
    for (const std::string &scn : files_in("docs/examples", ".scn"))
        EXPECT_TRUE(shown.whole.count(scn)) << "docs/veskforward.md does not show " << scn << " whole";
}

TEST(ForwardReference, TheConsoleTableHoldsExactlyTheTextsOfTheModule)
{
    std::set<std::string> module_texts;
    for (const std::string &source : files_in("forward", ".cpp"))
        for (const std::string &text : object_error_texts(read_file(root / source)))
            module_texts.insert(text);
    ASSERT_FALSE(module_texts.empty());
    EXPECT_EQ(console_table("docs/veskforward.md"), module_texts);
}

// The guide is followed from an empty folder (follow_test.cpp), so it shows
// every file of the example whole: its build, its source, its scenario and
// the scenario's transcript.
TEST(FamilyGuide, EveryBlockIsAFileAndEveryFileOfTheExampleIsShownWhole)
{
    const Shown shown = check_blocks("docs/family.md");
    const std::vector<std::string> files = files_in("examples/family", "");
    for (const std::string &file : files) {
        if (shown.whole.count(file))
            continue;
        const auto partly = shown.partly.find(file);
        if (partly == shown.partly.end())
            ADD_FAILURE() << "docs/family.md does not show " << file;
        else
            ADD_FAILURE() << "the parts of " << file << " on docs/family.md do not add up to it, "
                          << partly->second;
    }
}

TEST(FamilyGuide, EveryConsoleTextIsOneOfTheLayerOrTheExample)
{
    std::vector<std::string> sources = files_in("vlib/src", ".cpp");
    sources.push_back("examples/family/veskprobe.cpp");
    const std::set<std::string> literals = all_literals(sources);
    const std::set<std::string> table = console_table("docs/family.md");
    EXPECT_FALSE(table.empty());
    for (const std::string &text : table)
        EXPECT_TRUE(literals.count(text)) << "no source prints \"" << text << "\"";
}

}  // namespace
