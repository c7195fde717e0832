// The reference pages cannot drift from what they describe. Every fenced
// block of a page carries, on the line just before it, the file that it
// shows:
//
//   <!-- file: docs/examples/plain.scn -->     the block is the whole file
//   <!-- part of: examples/family/x.cpp -->    the block is a run of whole
//                                              lines of the file
//
// and the scenarios that the page shows are run by CTest, so a change to the
// module that changes what they print fails them, and a change to a shown
// file that the page does not follow fails here. Commands and other text
// that shows no file go in indented blocks, which are not checked.
//
// A page's table of console texts, between <!-- console texts --> and
// <!-- end console texts -->, names each text in a code span at the start
// of a row; each must be a string literal of the sources that print it and,
// for the forwarding object, every text that it writes must be there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path root{VESK_SOURCE_DIR};

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    std::string text = out.str();
    // A checkout with CRLF line ends reads the same.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// One fenced block of a page and the marker before it.
struct Block {
    size_t line = 0;  // 1-based line of the opening fence
    std::string marker_kind;  // "file" or "part of"; empty when there is no marker
    std::string path;
    std::vector<std::string> lines;
};

// Reads a marker line "<!-- KIND: PATH -->".
bool read_marker(const std::string &line, Block &b)
{
    for (const std::string kind : {"file", "part of"}) {
        const std::string open = "<!-- " + kind + ": ";
        const std::string close = " -->";
        if (starts_with(line, open) && line.size() > open.size() + close.size() &&
            line.compare(line.size() - close.size(), close.size(), close) == 0) {
            b.marker_kind = kind;
            b.path = line.substr(open.size(), line.size() - open.size() - close.size());
            return true;
        }
    }
    return false;
}

// The fenced blocks of a page. An unclosed fence fails the test.
std::vector<Block> blocks_of(const std::string &page_path)
{
    const std::vector<std::string> lines = lines_of(read_file(root / page_path));
    std::vector<Block> blocks;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!starts_with(lines[i], "```"))
            continue;
        Block b;
        b.line = i + 1;
        if (i > 0)
            read_marker(lines[i - 1], b);
        size_t end = i + 1;
        while (end < lines.size() && lines[end] != "```")
            ++end;
        if (end == lines.size()) {
            ADD_FAILURE() << page_path << ":" << b.line << ": the fence is never closed";
            break;
        }
        b.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                       lines.begin() + static_cast<std::ptrdiff_t>(end));
        blocks.push_back(b);
        i = end;
    }
    return blocks;
}

// Whether needle is a run of consecutive lines of hay.
bool contains_run(const std::vector<std::string> &hay, const std::vector<std::string> &needle)
{
    if (needle.empty())
        return false;
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Checks every block of the page against its file; returns the files shown
// whole.
std::set<std::string> check_blocks(const std::string &page_path)
{
    std::set<std::string> whole;
    const std::vector<Block> blocks = blocks_of(page_path);
    EXPECT_FALSE(blocks.empty()) << page_path << " shows no file";
    for (const Block &b : blocks) {
        const std::string where = page_path + ":" + std::to_string(b.line) + ": ";
        if (b.marker_kind.empty()) {
            ADD_FAILURE() << where
                          << "a fenced block needs <!-- file: PATH --> or <!-- part of: PATH --> on "
                             "the line before it (commands go in indented blocks)";
            continue;
        }
        const fs::path file = root / b.path;
        if (!fs::is_regular_file(file)) {
            ADD_FAILURE() << where << b.path << " is not a file";
            continue;
        }
        const std::vector<std::string> file_lines = lines_of(read_file(file));
        if (b.marker_kind == "file") {
            const auto [in_block, in_file] = std::mismatch(b.lines.begin(), b.lines.end(),
                                                           file_lines.begin(), file_lines.end());
            if (in_block != b.lines.end() || in_file != file_lines.end()) {
                const auto n = in_file - file_lines.begin();
                ADD_FAILURE() << where << "the block differs from " << b.path << " at its line "
                              << n + 1 << ": the page has "
                              << (in_block == b.lines.end() ? "nothing more" : "\"" + *in_block + "\"")
                              << ", the file "
                              << (in_file == file_lines.end() ? "nothing more" : "\"" + *in_file + "\"");
            }
            whole.insert(b.path);
        } else {
            EXPECT_TRUE(contains_run(file_lines, b.lines))
                << where << "the block is not a run of lines of " << b.path;
        }
    }
    return whole;
}

// The files of dir (relative to the root) with the extension, sorted.
std::vector<std::string> files_in(const std::string &dir, const std::string &extension)
{
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(root / dir))
        if (entry.is_regular_file() && entry.path().extension() == extension)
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
    const std::set<std::string> whole = check_blocks("docs/veskforward.md");
    for (const std::string &scn : files_in("docs/examples", ".scn"))
        EXPECT_TRUE(whole.count(scn)) << "docs/veskforward.md does not show " << scn << " whole";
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

TEST(FamilyGuide, EveryBlockIsAFileAndTheExampleIsShown)
{
    const std::set<std::string> whole = check_blocks("docs/family.md");
    EXPECT_TRUE(whole.count("examples/family/probe.scn"))
        << "docs/family.md does not show the example's scenario whole";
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
