// orvorun validate: loads modules as the host does and runs a battery of
// tests on every class that they register, each test in a child process of
// its own, and reports what the strict host finds.
#pragma once

#include <string>

namespace validate {

// Where the forwarding module is, as the runner finds it (empty when it is
// not found), and its file name, by which a module under test is known to
// be that module.
struct Forwarder {
    std::string path;
    std::string file_name;
};

// argv[0] is "validate". Returns the exit code: 0 nothing found, 1
// findings, 2 usage, 3 a module that cannot be loaded or registers no class.
int main(int argc, char **argv, const Forwarder &forwarder);

}  // namespace validate
