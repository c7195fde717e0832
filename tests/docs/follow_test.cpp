// The family guide followed as a reader follows it: in an empty folder, each
// file that the page shows goes in under its own name (its parts joined as
// they add up), and each block of commands runs there, in the page's order,
// once the files above it are written. The page's variables are given this
// build's paths: the layer's package installed from this build, the
// simulated host's API library and the runner. The commands build the
// module with this build's compiler and flags, given to CMake through its
// environment (CXX, CXXFLAGS, LDFLAGS, CMAKE_GENERATOR, CMAKE_BUILD_TYPE),
// so they run as the page writes them; the last one runs the scenario that
// the page ends with, which the runner checks against its transcript.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "page_blocks.h"

namespace {

namespace fs = std::filesystem;

using page::Block;
using page::Kind;

const fs::path root{VESK_SOURCE_DIR};
const fs::path work{FOLLOW_WORK_DIR};

// Single-quotes a word for the shell.
std::string quoted(const std::string &word)
{
    std::string out = "'";
    for (const char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

// Runs a shell command line with its output in the log; its exit code, or
// -1 when it did not exit.
int run(const std::string &command, const fs::path &log)
{
    std::string line = command;
    line += " >";
    line += quoted(log.string());
    line += " 2>&1";
    const int status = std::system(line.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_lines(const fs::path &path, const std::vector<std::string> &lines)
{
    std::ofstream out(path, std::ios::binary);
    for (const std::string &line : lines)
        out << line << '\n';
}

// Reads a line "NAME=VALUE", with an optional "# comment" after it, and
// gives the name; empty when the line is not one.
std::string variable_name(const std::string &line)
{
    const size_t equals = line.find('=');
    if (equals == 0 || equals == std::string::npos)
        return {};
    const std::string name = line.substr(0, equals);
    for (const char c : name)
        if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return {};
    return name;
}

TEST(FamilyGuide, FollowedInAnEmptyFolderItBuildsTheModuleAndRunsItsScenario)
{
    if (const char *choices = std::getenv("ORVOSIM_CHOICES"); choices != nullptr && *choices != '\0')
        GTEST_SKIP() << "the page's commands do not depend on the host's choices; "
                        "docs.family.example_scenario runs its scenario under them";

    fs::remove_all(work);
    const fs::path folder = work / "folder";
    const fs::path prefix = work / "prefix";
    fs::create_directories(folder);

    std::string install = quoted(FOLLOW_CMAKE);
    install += " --install ";
    install += quoted(VESK_BUILD_DIR);
    install += " --component vlib --prefix ";
    install += quoted(prefix.string());
    ASSERT_EQ(run(install, work / "install.log"), 0)
        << "the layer's package did not install:\n" << page::read_file(work / "install.log");

    // What the page's variables stand for here.
    const std::map<std::string, std::string> variables{
        {"VLIB_PREFIX", prefix.string()},
        {"ORVOAPI_LIBRARY", FOLLOW_ORVOAPI_LIBRARY},
        {"ORVORUN", FOLLOW_ORVORUN},
    };
    const std::map<std::string, std::string> build_environment{
        {"CXX", FOLLOW_CXX},
        {"CXXFLAGS", FOLLOW_CXXFLAGS},
        {"LDFLAGS", FOLLOW_LDFLAGS},
        {"CMAKE_GENERATOR", FOLLOW_GENERATOR},
        {"CMAKE_BUILD_TYPE", FOLLOW_BUILD_TYPE},
    };
    for (const auto &[name, value] : variables)
        setenv(name.c_str(), value.c_str(), 1);
    for (const auto &[name, value] : build_environment)
        setenv(name.c_str(), value.c_str(), 1);
    // The page's cmake is this build's.
    std::string path = fs::path(FOLLOW_CMAKE).parent_path().string();
    if (const char *old = std::getenv("PATH")) {
        path += ':';
        path += old;
    }
    setenv("PATH", path.c_str(), 1);

    const std::string page_path = "docs/family.md";
    std::set<std::string> set_by_page;
    bool variables_seen = false;
    std::map<std::string, std::string> file_of_name;  // a name in the folder, the file of the tree
    std::map<std::string, std::vector<std::string>> contents;
    int steps = 0;
    const Block *last_commands = nullptr;
    std::string last_log;
    const std::vector<Block> blocks = page::blocks_of(root, page_path);
    for (const Block &b : blocks) {
        const std::string where = page_path + ":" + std::to_string(b.line) + ": ";
        switch (b.kind) {
        case Kind::none:
            ADD_FAILURE() << where << "a fenced block without a marker";
            break;
        case Kind::variables:
            EXPECT_FALSE(variables_seen) << where << "the variables are set once";
            EXPECT_EQ(steps, 0) << where << "the variables come before the commands";
            variables_seen = true;
            for (const std::string &line : b.lines) {
                const std::string name = variable_name(line);
                if (name.empty()) {
                    ADD_FAILURE() << where << "not a line NAME=VALUE: " << line;
                    continue;
                }
                set_by_page.insert(name);
                EXPECT_TRUE(variables.count(name)) << where << "the test has no value for " << name;
            }
            break;
        case Kind::file:
        case Kind::part_of: {
            const std::string name = fs::path(b.path).filename().string();
            const auto [known, added] = file_of_name.emplace(name, b.path);
            EXPECT_EQ(known->second, b.path) << where << "two files of the page are named " << name;
            if (b.kind == Kind::file) {
                EXPECT_TRUE(added) << where << name << " is shown whole after it was shown before";
                contents[name] = b.lines;
            } else {
                page::join_part(contents[name], b.lines);
            }
            write_lines(folder / name, contents[name]);
            break;
        }
        case Kind::commands: {
            ++steps;
            std::string step = "step-";
            step += std::to_string(steps);
            write_lines(work / (step + ".sh"), b.lines);
            std::string command = "cd ";
            command += quoted(folder.string());
            command += " && bash -eux -o pipefail ";
            command += quoted((work / (step + ".sh")).string());
            const fs::path log = work / (step + ".log");
            const int code = run(command, log);
            last_log = page::read_file(log);
            ASSERT_EQ(code, 0) << where << "the commands failed with exit code " << code << ":\n"
                               << last_log;
            last_commands = &b;
            break;
        }
        }
    }

    EXPECT_TRUE(variables_seen) << page_path << " sets no variables";
    for (const auto &[name, value] : variables)
        EXPECT_TRUE(set_by_page.count(name)) << page_path << " does not set " << name;
    ASSERT_NE(last_commands, nullptr) << page_path << " has no commands";
    // The last commands run the page's scenario, checked against the whole
    // transcript that the page shows beside it.
    std::string scenario;
    for (const auto &[name, file] : file_of_name)
        if (fs::path(name).extension() == ".scn")
            scenario = name;
    ASSERT_FALSE(scenario.empty()) << page_path << " shows no scenario";
    EXPECT_TRUE(file_of_name.count(fs::path(scenario).replace_extension(".expected").string()))
        << page_path << " does not show the transcript of " << scenario;
    std::string ran;
    for (const std::string &line : last_commands->lines) {
        ran += line;
        ran += '\n';
    }
    EXPECT_NE(ran.find("\"$ORVORUN\""), std::string::npos) << page_path << " ends with no run";
    EXPECT_NE(ran.find(scenario), std::string::npos)
        << page_path << " ends with commands that do not run " << scenario;
    // The run as the page's reader sees it; a skipped scenario shows here.
    std::cout << last_log;
}

}  // namespace
