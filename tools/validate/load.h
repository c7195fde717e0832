// Loading the modules under test, and keeping the tool whole while their
// code runs in its own process: standard streams that a module closes, an
// exit() from a module's code, a fork that would run a second copy of the
// tool, a class name that another module holds already.
#pragma once

#include <string>
#include <vector>

#include "findings.h"
#include "orvosim/world.h"
#include "validate.h"

namespace validate {

// Keeps duplicates of standard output and error where a module's use of
// descriptors does not reach them (high-numbered, closed on exec). The
// first call keeps them; later calls change nothing.
void keep_standard_streams();
// Puts the kept streams back on descriptors 1 and 2, and under std::cout
// and std::cerr when a module closed the C streams.
void restore_standard_streams();
// Closes the kept duplicates: for a child process, whose standard streams
// are pipes to the parent.
void drop_kept_streams();

// While one lives, a process ended by exit() or quick_exit() writes said
// to standard error and ends with code instead: only a module's code calls
// them meanwhile, and the tool must not end as though it had run cleanly.
class ExitGuard {
public:
    ExitGuard(std::string said, int code);
    ~ExitGuard();
    ExitGuard(const ExitGuard &) = delete;
    ExitGuard &operator=(const ExitGuard &) = delete;
    const std::string &said() const { return said_; }
    int code() const { return code_; }

private:
    const ExitGuard *outer_;
    std::string said_;
    int code_;
};

// While one lives, every process that this one forks (a module's doing)
// is put in a process group of its own and made known here. A copy that
// comes back into the tool's code is no tool: leave_if_copy() ends it
// there and then, silently. end_copies() kills the copies with their
// groups (never this process's own group). Nothing on Windows, where no
// process is a copy of another.
class ForkWatch {
public:
    ForkWatch();
    ~ForkWatch();
    ForkWatch(const ForkWatch &) = delete;
    ForkWatch &operator=(const ForkWatch &) = delete;
    void leave_if_copy() const;
    void end_copies();

private:
    long self_ = 0;
    int pids_[2] = {-1, -1};  // the copies' pids come through this pipe
    long told_ = 0;  // copies told so far
    long outer_self_ = 0;
    int outer_pids_ = -1;
    long outer_forks_ = 0;
};

// Kills the process, still a child of this one and not yet reaped, and
// with it its process group when it leads one: never this process's own.
// Nothing on Windows.
void kill_with_group(long pid);

// A module's path as the tools load it: absolute, taken from the current
// folder, so that a bare file name is that file and not a library found on
// the search path, and an ext_main that changes the working directory
// changes nothing for the modules after it.
std::string module_path(const std::string &given);

// Loads the module at path (absolute: module_path) in this process, as
// sim::load_module does, guarded: an exit() from its ext_main ends the
// tool with exit code 3 and a line that starts with who (what the tool's
// lines about the module start with, "orvorun: mymod.so"); a fork from it
// leaves no copy running; the standard streams are put back after it.
// False, with the host's reason in *why, when the host cannot load it.
// Each class that its ext_main tried to register in "box" under a name
// that was taken, which the host refuses, gives a line in *refused: which
// class, and who holds the name. The host's tracer is left unset.
bool load_guarded(const std::string &path, const std::string &who, std::vector<std::string> *refused,
                  std::string *why);

// What orvorun validate asks for: the modules as given, the --class names,
// the time an ext_main may take, and whether this process is a child that
// the validator started again (Windows), which loads the modules quietly.
struct LoadRequest {
    std::vector<std::string> modules;
    std::vector<std::string> classes;
    int time_limit_seconds = 10;
    bool child = false;
};

struct LoadedModules {
    std::vector<sim::ClassInfo> classes;              // those chosen, in the modules' order
    std::vector<std::vector<Finding>> load_findings;  // what each one's ext_main got wrong
    bool have_forwarder = false;                      // the class veskforward is loaded
};

// Loads the modules under test, each tried in a child first (POSIX) so that
// an ext_main that dies, exits or never returns is a module that cannot be
// loaded, then the forwarding module when it is not among them, and picks
// the classes. Returns 0, or the exit code (2 usage, 3 a module that cannot
// be validated) once it has said why on standard error.
int load_modules(const LoadRequest &request, const Forwarder &forwarder, LoadedModules *out);

}  // namespace validate
