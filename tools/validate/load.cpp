// Loading the modules, guarded against what their ext_main may do to the
// process that loads them, and the validator's choice of classes.
#include "load.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <streambuf>
#include <utility>

#include "child.h"

#if defined(_WIN32)
#  include <io.h>
#  include <windows.h>
#else
#  include <csignal>
#  include <fcntl.h>
#  include <poll.h>
#  include <pthread.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace validate {

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitModule = 3;

long self_id()
{
#if defined(_WIN32)
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}

// ------------------------------------------------------ standard streams --

int kept[2] = {-1, -1};  // standard output and error as they were first

int duplicate(int fd)
{
#if defined(_WIN32)
    const int d = ::_dup(fd);
    if (d >= 0)
        SetHandleInformation(reinterpret_cast<HANDLE>(::_get_osfhandle(d)), HANDLE_FLAG_INHERIT, 0);
    return d;
#else
    // Far above the descriptors that a module opens and closes.
    const int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 200);
    return d >= 0 ? d : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
#endif
}

int descriptor_of(FILE *f)
{
#if defined(_WIN32)
    return ::_fileno(f);
#else
    return ::fileno(f);
#endif
}

// A buffer onto a descriptor, for a C++ stream whose C stream a module has
// closed under it.
class DescriptorBuf : public std::streambuf {
public:
    explicit DescriptorBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }

protected:
    int_type overflow(int_type c) override
    {
        sync();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override
    {
        write_all(fd_, pbase(), static_cast<size_t>(pptr() - pbase()));
        setp(buf_, buf_ + sizeof buf_);
        return 0;
    }

private:
    int fd_;
    char buf_[8192];
};

// ------------------------------------------------------------- exits --

const ExitGuard *armed = nullptr;
long armed_in = 0;  // the process that armed it: a fork's copy ends its own way

void guarded_exit()
{
    const ExitGuard *g = armed;
    if (!g || self_id() != armed_in)
        return;
    const std::string line = g->said() + "\n";
    write_all(kept[1] >= 0 ? kept[1] : 2, line.data(), line.size());
    std::_Exit(g->code());
}

// ------------------------------------------------------------- forks --

#if !defined(_WIN32)

long watcher = 0;     // the process that a ForkWatch watches, 0 when none does
int copies_in = -1;   // where a copy of it writes its pid
long forks_made = 0;  // by the watched process: each copy has a pid to tell

void on_fork_parent()
{
    if (watcher != 0 && self_id() == watcher)
        ++forks_made;
}

// In every child that fork() makes: a copy of the watched process goes in a
// group of its own, so that whatever it starts in turn goes with it, and
// tells its pid.
void on_fork_child()
{
    if (watcher == 0 || static_cast<long>(::getppid()) != watcher)
        return;
    ::setpgid(0, 0);
    const pid_t me = ::getpid();
    if (::write(copies_in, &me, sizeof me) < 0) {
        // Nowhere to tell it: the copy goes unseen, as one made by a raw
        // system call does.
    }
}

// Kills a copy, still a child of this process (unless the module waited
// for it already), with its group, and reaps it.
void end_copy(pid_t pid)
{
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return;  // reaped by the module: the pid may be another's by now
    kill_with_group(pid);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

#endif

// ------------------------------------------------------------ classes --

// The name of a class whose registration in "box" the host refused, from
// its trace line "class_register(box, NAME) -> RESULT".
std::optional<std::string> refused_name(const std::string &call)
{
    static const std::string prefix = "class_register(box, ";
    const size_t arrow = call.rfind(") -> ");
    if (call.compare(0, prefix.size(), prefix) != 0 || arrow == std::string::npos || arrow < prefix.size())
        return std::nullopt;
    std::string name = call.substr(prefix.size(), arrow - prefix.size());
    if (name == "?" || std::strtoll(call.c_str() + arrow + 5, nullptr, 10) == HOST_OK)
        return std::nullopt;  // not a class at all (a misuse of its own), or registered
    return name;
}

}  // namespace

void keep_standard_streams()
{
    static const bool done = [] {
        for (int s = 0; s < 2; ++s)
            kept[s] = duplicate(s + 1);
        return true;
    }();
    (void)done;
}

void restore_standard_streams()
{
    std::fflush(nullptr);
    for (int s = 0; s < 2; ++s) {
        if (kept[s] < 0)
            continue;
#if defined(_WIN32)
        ::_dup2(kept[s], s + 1);
        SetStdHandle(s == 0 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(s + 1)));
#else
        ::dup2(kept[s], s + 1);
#endif
    }
    // A C stream that a module closed stays closed: the C++ stream over it
    // writes to the descriptor instead. Never freed, as the streams outlive
    // every other object.
    static DescriptorBuf *bufs[2] = {};
    std::ostream *streams[2] = {&std::cout, &std::cerr};
    FILE *files[2] = {stdout, stderr};
    for (int s = 0; s < 2; ++s) {
        if (kept[s] >= 0 && !bufs[s] && descriptor_of(files[s]) < 0) {
            bufs[s] = new DescriptorBuf(s + 1);
            streams[s]->rdbuf(bufs[s]);
            streams[s]->clear();
        }
    }
}

void drop_kept_streams()
{
    for (int &fd : kept) {
        if (fd >= 0) {
#if defined(_WIN32)
            ::_close(fd);
#else
            ::close(fd);
#endif
        }
        fd = -1;
    }
}

ExitGuard::ExitGuard(std::string said, int code) : outer_(armed), said_(std::move(said)), code_(code)
{
    // Registered before the first module loads: a module's own handlers,
    // registered later, run before this one.
    static const bool registered = [] {
        std::atexit(guarded_exit);
#if !defined(_WIN32)
        std::at_quick_exit(guarded_exit);
#endif
        return true;
    }();
    (void)registered;
    armed = this;
    armed_in = self_id();
}

ExitGuard::~ExitGuard()
{
    armed = outer_;
}

ForkWatch::ForkWatch()
{
#if !defined(_WIN32)
    static const bool hooked = ::pthread_atfork(nullptr, on_fork_parent, on_fork_child) == 0;
    (void)hooked;
    self_ = self_id();
    if (::pipe(pids_) == 0) {
        for (int fd : pids_) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
        }
    } else {
        pids_[0] = pids_[1] = -1;
    }
    outer_self_ = watcher;
    outer_pids_ = copies_in;
    outer_forks_ = forks_made;
    watcher = self_;
    copies_in = pids_[1];
    forks_made = 0;
#endif
}

ForkWatch::~ForkWatch()
{
#if !defined(_WIN32)
    if (self_id() != self_)
        return;
    end_copies();
    watcher = outer_self_;
    copies_in = outer_pids_;
    forks_made = outer_forks_;
    for (int fd : pids_) {
        if (fd >= 0)
            ::close(fd);
    }
#endif
}

void ForkWatch::leave_if_copy() const
{
#if !defined(_WIN32)
    if (self_id() != self_)
        std::_Exit(0);
#endif
}

void ForkWatch::end_copies()
{
#if !defined(_WIN32)
    if (self_id() != self_ || pids_[0] < 0)
        return;
    // Each copy tells its pid as soon as it is made, though perhaps after
    // the fork has returned here: waited for, a while, as a copy that dies
    // first never tells.
    for (; told_ < forks_made; ++told_) {
        pollfd p{pids_[0], POLLIN, 0};
        int ready = 0;
        do
            ready = ::poll(&p, 1, 5000);
        while (ready < 0 && errno == EINTR);
        pid_t pid = 0;
        if (ready <= 0 || ::read(pids_[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid))
            break;
        end_copy(pid);
    }
    told_ = forks_made;
#endif
}

void kill_with_group(long pid)
{
#if defined(_WIN32)
    (void)pid;
#else
    const auto p = static_cast<pid_t>(pid);
    const pid_t group = ::getpgid(p);
    if (group == p && group != ::getpgrp())
        ::kill(-group, SIGKILL);
    ::kill(p, SIGKILL);
#endif
}

std::string module_path(const std::string &given)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(given, ec);
    return ec || given.empty() ? given : p.string();
}

bool load_guarded(const std::string &path, const std::string &who, std::vector<std::string> *refused,
                  std::string *why)
{
    keep_standard_streams();
    // The world made first: making it reads the host's environment, which
    // may end the process on purpose (ORVOSIM_CHOICES=help).
    (void)sim::box_classes();
    std::vector<std::string> taken;
    sim::set_tracer([&taken](const std::string &call) {
        if (std::optional<std::string> name = refused_name(call))
            taken.push_back(std::move(*name));
    });
    bool loaded = false;
    {
        ExitGuard exits(who + ": its " EXT_MAIN_NAME " ended the process (exit) instead of returning", kExitModule);
        ForkWatch forks;
        loaded = sim::load_module(path, why);
        forks.leave_if_copy();  // a second tool would go on from here
    }
    sim::set_tracer(nullptr);
    restore_standard_streams();
    if (!loaded || !refused)
        return loaded;
    const std::vector<sim::ClassInfo> now = sim::box_classes();
    const std::vector<sim::ClassInfo> mine = sim::module_classes(path);
    for (const std::string &name : taken) {
        auto named = [&name](const sim::ClassInfo &c) { return c.name == name; };
        const auto holder = std::find_if(now.begin(), now.end(), named);
        std::string line = "its class " + printable(name, 80) + " is refused: ";
        if (std::any_of(mine.begin(), mine.end(), named))
            line += "it registers a class of that name twice";
        else if (holder == now.end() || holder->module.empty())
            line += "the host has a class of that name";
        else
            line += holder->module + " registers a class of that name";
        refused->push_back(std::move(line));
    }
    return true;
}

int load_modules(const LoadRequest &request, const Forwarder &forwarder, LoadedModules *out)
{
    keep_standard_streams();
    // What an ext_main gets wrong is found by the reset after it.
    sim::set_misuse_handler([](const std::string &) {});
    // Every path taken from the current folder before any ext_main runs.
    std::vector<std::string> paths;
    for (const std::string &m : request.modules)
        paths.push_back(module_path(m));
    std::vector<sim::ClassInfo> classes;
    std::vector<std::vector<Finding>> load_findings;
    bool forwarder_under_test = false;
    std::vector<std::string> seen;
    std::string why;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string &m = request.modules[i];
        const std::string &path = paths[i];
        std::error_code ec;
        const std::string key = sim::module_key(path);
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;  // named twice: validated once
        seen.push_back(key);
        if (!std::filesystem::is_regular_file(path, ec)) {
            std::cerr << "orvorun validate: " << m
                      << (std::filesystem::exists(path, ec) ? ": not a file" : ": no such file") << "\n";
            return kExitModule;
        }
        // Tried in a child first, so that an ext_main that crashes, ends
        // the process or never returns is reported as a module that cannot
        // be loaded.
        const std::string died = run_isolated([&] { sim::load_module(path); }, request.time_limit_seconds);
        if (!died.empty()) {
            std::cerr << "orvorun validate: " << m << ": its " << EXT_MAIN_NAME << " " << died << "\n";
            return kExitModule;
        }
        std::vector<std::string> refused;
        if (!load_guarded(path, "orvorun validate: " + m, &refused, &why)) {
            std::cerr << "orvorun validate: " << m << " is not a module the host can load: " << why << "\n";
            return kExitModule;
        }
        // Its class would not be the one tested under that name.
        for (const std::string &line : refused)
            std::cerr << "orvorun validate: " << m << ": " << line << "\n";
        if (!refused.empty())
            return kExitModule;
        std::vector<Finding> found;
        for (const std::string &text : sim::reset())
            found.push_back(classify(text));
        std::vector<sim::ClassInfo> mine = sim::module_classes(path);
        if (mine.empty()) {
            std::cerr << "orvorun validate: " << m << " registers no class in \"box\"\n";
            return kExitModule;
        }
        forwarder_under_test =
            forwarder_under_test || std::filesystem::path(path).filename() == forwarder.file_name;
        for (sim::ClassInfo &c : mine) {
            classes.push_back(std::move(c));
            load_findings.push_back(found);
        }
    }
    if (!forwarder_under_test && !forwarder.path.empty()) {
        // A module under test that holds the name veskforward already is
        // the one that the tests through forwarders use.
        std::vector<std::string> refused;
        if (!load_guarded(module_path(forwarder.path), "orvorun validate: " + forwarder.path, &refused, &why))
            std::cerr << "orvorun validate: cannot load " << forwarder.path << ": " << why << "\n";
        sim::reset();
    }
    const std::vector<sim::ClassInfo> all = sim::box_classes();
    out->have_forwarder =
        std::any_of(all.begin(), all.end(), [](const sim::ClassInfo &c) { return c.name == "veskforward"; });
    if (!out->have_forwarder && !request.child)
        std::cerr << "orvorun validate: the forwarding module veskforward is not loaded: the tests life/reentry "
                     "and life/nesting are left out\n";

    for (const std::string &name : request.classes) {
        if (std::none_of(classes.begin(), classes.end(), [&](const sim::ClassInfo &c) { return c.name == name; })) {
            std::cerr << "orvorun validate: --class " << printable(name, 80)
                      << ": no module given registers a class of that name\n";
            return kExitUsage;
        }
    }
    for (size_t i = 0; i < classes.size(); ++i) {
        if (request.classes.empty() ||
            std::find(request.classes.begin(), request.classes.end(), classes[i].name) != request.classes.end()) {
            out->classes.push_back(classes[i]);
            out->load_findings.push_back(load_findings[i]);
        }
    }
    return 0;
}

}  // namespace validate
