// The fenced blocks of a documentation page and the marker line before each,
// read the same way by the test that checks the blocks against their files
// and by the test that follows a page from an empty folder. A marker is an
// HTML comment alone on the line before the opening fence:
//
//   <!-- file: PATH -->     the block is the whole file PATH (of the tree)
//   <!-- part of: PATH -->  the block is a run of whole lines of PATH; the
//                           parts of PATH, in the page's order and joined
//                           by one empty line (join_part), may add up to
//                           the whole file
//   <!-- variables -->      shell variables that the page's commands use,
//                           one NAME=VALUE a line, set once before them
//   <!-- commands -->       shell commands, run in the page's folder
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace page {

inline std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    std::string text = out.str();
    // A checkout with CRLF line ends reads the same.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline bool starts_with(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

inline bool ends_with(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The kinds of marker; the first two name a file of the tree.
enum class Kind { none, file, part_of, variables, commands };

struct MarkerKind {
    Kind kind;
    std::string_view word;
    bool has_path;
};

inline constexpr MarkerKind marker_kinds[] = {
    {Kind::file, "file", true},
    {Kind::part_of, "part of", true},
    {Kind::variables, "variables", false},
    {Kind::commands, "commands", false},
};

// One fenced block of a page and the marker before it.
struct Block {
    size_t line = 0;  // 1-based line of the opening fence
    std::string fence;  // the opening fence line, with its info string
    Kind kind = Kind::none;
    std::string path;  // for file and part of
    std::vector<std::string> lines;
};

// Appends a part of a file to the parts before it, after the empty line
// that separates them in the file.
inline void join_part(std::vector<std::string> &joined, const std::vector<std::string> &part)
{
    if (!joined.empty())
        joined.emplace_back();
    joined.insert(joined.end(), part.begin(), part.end());
}

// Reads a marker line "<!-- WORD -->" or "<!-- WORD: PATH -->".
inline bool read_marker(std::string_view line, Block &b)
{
    constexpr std::string_view open = "<!-- ";
    constexpr std::string_view close = " -->";
    if (!starts_with(line, open) || !ends_with(line, close) ||
        line.size() < open.size() + close.size())
        return false;
    const std::string_view inside = line.substr(open.size(), line.size() - open.size() - close.size());
    for (const MarkerKind &m : marker_kinds) {
        if (!m.has_path) {
            if (inside == m.word) {
                b.kind = m.kind;
                return true;
            }
            continue;
        }
        if (starts_with(inside, m.word) && inside.size() > m.word.size() + 2 &&
            inside.substr(m.word.size(), 2) == ": ") {
            b.kind = m.kind;
            b.path = std::string(inside.substr(m.word.size() + 2));
            return true;
        }
    }
    return false;
}

// The fenced blocks of a page (a path of the tree under root). An unclosed
// fence fails the calling test.
inline std::vector<Block> blocks_of(const std::filesystem::path &root, const std::string &page_path)
{
    const std::vector<std::string> lines = lines_of(read_file(root / page_path));
    std::vector<Block> blocks;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!starts_with(lines[i], "```"))
            continue;
        Block b;
        b.line = i + 1;
        b.fence = lines[i];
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

}  // namespace page
