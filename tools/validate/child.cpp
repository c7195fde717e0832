// The child processes. On POSIX a child is made with fork(): it inherits
// the loaded modules and needs no arguments. On Linux it is forked by the
// spawner (spawner.h), which holds no more than the loaded modules, and
// told the address of its test; elsewhere it is forked from the validator
// and finds its test in the plan. Either way it makes the bodies of its own
// class's tests. On Windows it is
// the validator again (CreateProcess), with the same arguments and a hidden
// --child naming what to run, so that it loads the same modules and makes
// the same plan. A child tells the parent what happens over a pipe, one
// line a message:
//   S v        variant v starts
//   A n        variant 0 attempted n fallible allocations
//   F v k text a finding of kind k (its number) in variant v
//   E v        variant v ended
//   D          every variant that it was given has run
// and its stdout and stderr go to a second pipe, for what a sanitizer or the
// module prints, of which the parent keeps the last part. Its trace goes to
// memory shared with the parent, where it stays when the child dies.
//
// A child is over when its process has ended, whatever its pipes do: the
// child and whatever a module forks or starts from it form a process group
// of their own (a job on Windows), which is killed at that point, at the
// time limit, and once the child is gone, so that nothing that a module
// started outlives its test or keeps a pipe open.
#include "child.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <utility>

#include "load.h"
#include "orvosim/world.h"
#include "spawner.h"

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#else
#  include <cerrno>
#  include <csignal>
#  include <fcntl.h>
#  include <poll.h>
#  include <sys/mman.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace validate {

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
#if defined(_WIN32)
        const int k = ::_write(fd, p, static_cast<unsigned>(n));
#else
        const ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
#endif
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

namespace {

constexpr size_t kTraceBytes = size_t{4} << 20;
constexpr size_t kOutputBytes = size_t{64} << 10;  // of a child's output, the last
constexpr size_t kReadBytes = size_t{1} << 20;     // read from a pipe at one go
constexpr size_t kLineBytes = size_t{64} << 10;    // longer than any line that a child sends
constexpr int kDrainRounds = 16;                   // reads of a child's pipes once it has ended

using Clock = std::chrono::steady_clock;

}  // namespace

void TraceBuffer::add(std::string_view line)
{
    auto put = [&](const char *p, size_t n) {
        while (n > 0) {
            const size_t at = static_cast<size_t>(*written_ % capacity_);
            const size_t k = std::min(n, capacity_ - at);
            std::memcpy(data_ + at, p, k);
            *written_ += k;
            p += k;
            n -= k;
        }
    };
    put(line.data(), line.size());
    put("\n", 1);
}

std::string TraceBuffer::text() const
{
    const uint64_t w = *written_;
    if (w <= capacity_)
        return std::string(data_, static_cast<size_t>(w));
    const size_t start = static_cast<size_t>(w % capacity_);
    std::string ring(data_ + start, capacity_ - start);
    ring.append(data_, start);
    const size_t first = ring.find('\n');
    return "[the trace's first " + std::to_string(w - capacity_) + " bytes are left out]\n" +
           (first == std::string::npos ? ring : ring.substr(first + 1));
}

std::vector<std::string> TraceBuffer::tail(size_t n, size_t max) const
{
    const std::string t = text();
    std::vector<std::string> lines;
    size_t end = t.size();
    if (end > 0 && t[end - 1] == '\n')
        --end;
    while (lines.size() < n && end > 0) {
        const size_t nl = t.rfind('\n', end - 1);
        const size_t begin = nl == std::string::npos ? 0 : nl + 1;
        lines.push_back(printable(std::string_view(t).substr(begin, end - begin), max));
        end = nl == std::string::npos ? 0 : nl;
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}

namespace {

void run_in_process(size_t count, const RunOptions &o, const RunVariant &run, const ReportVariant &report)
{
    // Nothing stops a module that ends this process, but an exit() does
    // not pass for a clean run, and a fork's copy runs no tests of its own.
    ExitGuard exits("orvorun validate: the process was ended (exit) during a test run in process, before the "
                    "report; without --in-process the report says which test",
                    1);
    ForkWatch forks;
    std::vector<char> storage(kTraceBytes);
    uint64_t written = 0;
    TraceBuffer trace(storage.data(), storage.size(), &written);
    sim::set_tracer([&trace, &forks](const std::string &line) {
        forks.leave_if_copy();
        trace.add(line);
    });
    for (size_t unit = 0; unit < count; ++unit) {
        uint64_t last = 0;
        for (uint64_t v = 0; v <= last; ++v) {
            trace.clear();
            Outcome out = run(unit, v, trace);
            forks.leave_if_copy();
            forks.end_copies();
            if (v == 0 && o.allocation_variants)
                last = out.allocations;
            VariantReport r{unit, v, std::move(out.findings), {}, {}};
            if (o.keep_logs && !r.findings.empty())
                r.trace = trace.text();
            report(std::move(r));
        }
    }
    sim::set_tracer(nullptr);
}

// The memory that a child's trace goes to.
struct Shared {
    uint64_t written;
    char data[1];
};

size_t shared_bytes()
{
    return offsetof(Shared, data) + kTraceBytes;
}

// ------------------------------------------------------------- the child --

// The child that runs variants (POSIX). Another process in this code is a
// copy that a module forked during a test: it leaves at once, before it
// writes anything that the parent would take for the child's.
#if !defined(_WIN32)
long variant_runner = 0;
#endif

void leave_if_copy()
{
#if !defined(_WIN32)
    if (variant_runner != 0 && static_cast<long>(::getpid()) != variant_runner)
        std::_Exit(0);
#endif
}

void send_line(int fd, const std::string &line)
{
    leave_if_copy();
    const std::string l = line + "\n";
    if (!write_all(fd, l.data(), l.size()))
        std::_Exit(3);  // the parent is gone: nobody is left to tell
}

// Runs variants from .. last of the unit and tells the parent about each;
// stops after a variant with findings, so that what it may have broken
// stays in this process.
void run_variants(int channel, Shared *shared, const ChildWork &w, const RunVariant &run)
{
    TraceBuffer trace(shared->data, kTraceBytes, &shared->written);
    sim::set_tracer([&trace](const std::string &line) {
        leave_if_copy();
        trace.add(line);
    });
    for (uint64_t v = w.from; v <= w.last; ++v) {
        send_line(channel, "S " + std::to_string(v));
        trace.clear();
        Outcome out = run(w.unit, v, trace);
        if (v == 0)
            send_line(channel, "A " + std::to_string(out.allocations));
        for (const Finding &f : out.findings)
            send_line(channel, "F " + std::to_string(v) + " " + std::to_string(static_cast<int>(f.kind)) + " " +
                                   printable(f.detail, 4000));
        send_line(channel, "E " + std::to_string(v));
        if (!out.findings.empty())
            return;
    }
    send_line(channel, "D");
}

#if !defined(_WIN32)

void signals_as_default();

// What a forked child is, from its first step: a group of its own, which
// goes when the child does; its output on the output pipe; its variants
// run and told on the channel. The descriptors it inherited besides are
// read ends of other children's pipes, which keep no pipe of theirs from
// reaching its end.
[[noreturn]] void be_child(int channel, int output, Shared *shared, const ChildWork &w, const RunVariant &run)
{
    ::setpgid(0, 0);
    signals_as_default();
    variant_runner = static_cast<long>(::getpid());
    drop_kept_streams();
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::close(output);
    run_variants(channel, shared, w, run);
    _exit(0);
}

#endif

// ------------------------------------------------ a child, from the parent --

// How a child ended, as a finding for a variant that it did not finish.
struct Ended {
    Kind kind = Kind::Crash;
    std::string detail;
};

std::string exit_text(unsigned long code)
{
    return "the module ended the process with exit code " + std::to_string(code) + " during the test";
}

#if !defined(_WIN32)

// The children's process groups, which are not the terminal's: a signal
// that ends the validator (an interrupt at the terminal, a job's time
// running out) ends them first. Up to the most jobs, and a trial child.
std::atomic<int> child_groups[1025];
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void note_group(pid_t group)
{
    for (std::atomic<int> &g : child_groups) {
        int none = 0;
        if (g.compare_exchange_strong(none, static_cast<int>(group)))
            return;
    }
}

void forget_group(pid_t group)
{
    for (std::atomic<int> &g : child_groups) {
        int was = static_cast<int>(group);
        if (g.compare_exchange_strong(was, 0))
            return;
    }
}

void end_groups_and_go(int sig)
{
    for (std::atomic<int> &g : child_groups) {
        const int group = g.load();
        if (group > 0)
            ::kill(-group, SIGKILL);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// In a child: those signals end it alone, as they would any process.
void signals_as_default()
{
    for (int sig : kEndingSignals) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == end_groups_and_go)
            ::signal(sig, SIG_DFL);
    }
}

#endif

// While one lives, those signals end the children's groups with the
// validator (on Windows a child's job goes with the validator by itself).
class GroupsEndWithThis {
public:
    GroupsEndWithThis()
    {
#if !defined(_WIN32)
        struct sigaction a {};
        a.sa_handler = end_groups_and_go;
        sigemptyset(&a.sa_mask);
        for (size_t k = 0; k < std::size(kEndingSignals); ++k) {
            ::sigaction(kEndingSignals[k], nullptr, &old_[k]);
            if (old_[k].sa_handler == SIG_DFL)  // one that is ignored stays so
                ::sigaction(kEndingSignals[k], &a, nullptr);
        }
#endif
    }
    ~GroupsEndWithThis()
    {
#if !defined(_WIN32)
        for (size_t k = 0; k < std::size(kEndingSignals); ++k)
            ::sigaction(kEndingSignals[k], &old_[k], nullptr);
#endif
    }
    GroupsEndWithThis(const GroupsEndWithThis &) = delete;
    GroupsEndWithThis &operator=(const GroupsEndWithThis &) = delete;

private:
#if !defined(_WIN32)
    struct sigaction old_[std::size(kEndingSignals)] {};
#endif
};

#if defined(_WIN32)

std::string quoted(const std::string &arg)
{
    // The C runtime's rules: backslashes are literal unless they come
    // before a quote.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');
    return out + "\"";
}

class Process {
public:
    Shared *shared = nullptr;
    std::string why;  // what failed, when start() fails

    bool failed(const char *what)
    {
        why = std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
        return false;
    }

    bool start(const ChildWork &w, const std::vector<std::string> &command)
    {
        static unsigned serial = 0;
        mapping_name_ = "orvorun-validate-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
        mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(shared_bytes()), mapping_name_.c_str());
        if (!mapping_)
            return failed("CreateFileMapping");
        shared = static_cast<Shared *>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, shared_bytes()));
        if (!shared)
            return failed("MapViewOfFile");
        shared->written = 0;
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE write_ends[2] = {};
        for (int i = 0; i < 2; ++i) {
            if (!CreatePipe(&read_[i], &write_ends[i], &inherit, 0))
                return failed("CreatePipe");
            SetHandleInformation(read_[i], HANDLE_FLAG_INHERIT, 0);
        }
        char self[MAX_PATH * 4];
        const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
        std::string line = quoted(std::string(self, n));
        for (const std::string &a : command)
            line += " " + quoted(a);
        line += " --child " + std::to_string(w.unit) + " " + std::to_string(w.from) + " " + std::to_string(w.last) +
                " " + mapping_name_;
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = write_ends[0];
        si.hStdError = write_ends[1];
        std::fflush(nullptr);
        // Started suspended, so that it is in its job before it can start
        // anything; a job that cannot be had (a system without nested jobs)
        // leaves the child on its own, as it was.
        const BOOL made = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                         nullptr, &si, &pi_);
        // Closed here at once, so that the next child does not inherit them
        // and each pipe ends with its child.
        CloseHandle(write_ends[0]);
        CloseHandle(write_ends[1]);
        if (!made)
            return failed("CreateProcess");
        job_ = CreateJobObjectA(nullptr, nullptr);
        if (job_) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            if (!SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
                !AssignProcessToJobObject(job_, pi_.hProcess)) {
                CloseHandle(job_);
                job_ = nullptr;
            }
        }
        ResumeThread(pi_.hThread);
        return true;
    }

    bool open(int stream) const { return read_[stream] != nullptr; }

    // Appends what the stream holds now, up to max bytes; closes it at its
    // end. Returns whether anything came.
    bool read(int stream, std::string &into, size_t max)
    {
        bool any = false;
        size_t got_now = 0;
        while (read_[stream] && got_now < max) {
            DWORD avail = 0;
            if (!PeekNamedPipe(read_[stream], nullptr, 0, nullptr, &avail, nullptr)) {
                CloseHandle(read_[stream]);
                read_[stream] = nullptr;
                return true;
            }
            if (avail == 0)
                return any;
            char buf[65536];
            DWORD got = 0;
            if (!ReadFile(read_[stream], buf, std::min<DWORD>(avail, sizeof buf), &got, nullptr) || got == 0) {
                CloseHandle(read_[stream]);
                read_[stream] = nullptr;
                return true;
            }
            into.append(buf, got);
            got_now += got;
            any = true;
        }
        return any;
    }

    void close_streams()
    {
        for (HANDLE &h : read_) {
            if (h)
                CloseHandle(h);
            h = nullptr;
        }
    }

    // The child and every process that it started.
    void kill()
    {
        if (!job_ || !TerminateJobObject(job_, 1))
            TerminateProcess(pi_.hProcess, 1);
    }

    bool exited() const { return WaitForSingleObject(pi_.hProcess, 0) == WAIT_OBJECT_0; }

    Ended reap()
    {
        WaitForSingleObject(pi_.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
        if (job_) {
            TerminateJobObject(job_, 1);
            CloseHandle(job_);
            job_ = nullptr;
        }
        Ended e;
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        if (code == 3) {
            e.kind = Kind::Abort;
            e.detail = "abort() (exit code 3)";
        } else if (code >= 0xC0000000u) {
            const char *name = code == 0xC0000005u   ? " (access violation)"
                               : code == 0xC00000FDu ? " (stack overflow)"
                               : code == 0xC0000094u ? " (integer division by zero)"
                               : code == 0xC000001Du ? " (illegal instruction)"
                                                     : "";
            e.detail = std::string("exception ") + hex + name;
        } else {
            e.detail = exit_text(code);
        }
        return e;
    }

    void release()
    {
        if (shared)
            UnmapViewOfFile(shared);
        if (mapping_)
            CloseHandle(mapping_);
        shared = nullptr;
        mapping_ = nullptr;
        close_streams();
    }

private:
    std::string mapping_name_;
    HANDLE mapping_ = nullptr;
    HANDLE read_[2] = {nullptr, nullptr};
    HANDLE job_ = nullptr;
    PROCESS_INFORMATION pi_{};
};

// Nothing to wait on for pipes and processes at once: a short nap when no
// child had anything to say.
void wait_for_children(std::vector<Process *> &, const std::vector<int> &, int timeout_ms, bool any_news)
{
    if (!any_news)
        Sleep(static_cast<DWORD>(std::clamp(timeout_ms, 0, 2)));
}

#else

class Process {
public:
    Shared *shared = nullptr;
    std::string why;  // what failed, when start() fails

    bool failed(const char *what)
    {
        why = std::string(what) + " failed: " + std::strerror(errno);
        return false;
    }

    // A child's two pipes, its channel and its output; false, with nothing
    // left open, when they cannot be had.
    bool make_pipes(int (&res)[2], int (&out)[2], bool close_on_exec)
    {
        auto made = [close_on_exec](int (&p)[2]) {
            if (::pipe(p) != 0)
                return false;
            for (int fd : p) {
                if (close_on_exec)
                    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
            return true;
        };
        if (!made(res))
            return failed("pipe");
        if (!made(out)) {
            ::close(res[0]);
            ::close(res[1]);
            return failed("pipe");
        }
        return true;
    }

    bool start(const ChildWork &w, const RunVariant &run)
    {
        int res[2], out[2];
        if (!make_pipes(res, out, false))
            return false;
        auto close_all = [&] {
            for (int fd : {res[0], res[1], out[0], out[1]})
                ::close(fd);
        };
        void *mem = ::mmap(nullptr, shared_bytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED) {
            failed("mmap");
            close_all();
            return false;
        }
        shared = static_cast<Shared *>(mem);
        shared->written = 0;
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) {
            failed("fork");
            close_all();
            return false;
        }
        if (pid_ == 0) {
            ::close(res[0]);
            ::close(out[0]);
            be_child(res[1], out[1], shared, w, run);
        }
        take_pipes(res, out);
        adopt(pid_);
        return true;
    }

#if defined(__linux__)
    // The same child, asked of the spawner: its trace's memory is a file of
    // memory that the spawner hands on with the pipes. The child has no pid
    // here until the spawner's answer comes (adopt).
    bool start(const ChildWork &w, const UnitAddress &at, Spawner &spawner)
    {
        int res[2], out[2];
        if (!make_pipes(res, out, true))
            return false;
        auto close_all = [&] {
            for (int fd : {res[0], res[1], out[0], out[1]})
                ::close(fd);
        };
        const int memory = ::memfd_create("orvorun-trace", MFD_CLOEXEC);
        if (memory < 0 || ::ftruncate(memory, static_cast<off_t>(shared_bytes())) != 0) {
            failed("memfd_create");
            if (memory >= 0)
                ::close(memory);
            close_all();
            return false;
        }
        void *mem = ::mmap(nullptr, shared_bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
        if (mem == MAP_FAILED) {
            failed("mmap");
            ::close(memory);
            close_all();
            return false;
        }
        shared = static_cast<Shared *>(mem);
        shared->written = 0;
        std::fflush(nullptr);
        const bool asked = spawner.request(SpawnRequest{at, w}, res[1], out[1], memory, &why);
        ::close(memory);
        if (!asked) {
            close_all();
            return false;
        }
        take_pipes(res, out);
        return true;
    }
#endif

    bool open(int stream) const { return fd_[stream] >= 0; }
    int fd(int stream) const { return fd_[stream]; }

    // Appends what the stream holds now, up to max bytes; closes it at its
    // end. Returns whether anything came.
    bool read(int stream, std::string &into, size_t max)
    {
        bool any = false;
        size_t got = 0;
        pollfd p{fd_[stream], POLLIN, 0};
        while (fd_[stream] >= 0 && got < max && ::poll(&p, 1, 0) > 0) {
            char buf[65536];
            const ssize_t k = ::read(fd_[stream], buf, sizeof buf);
            if (k < 0 && errno == EINTR)
                continue;
            any = true;
            if (k <= 0) {
                ::close(fd_[stream]);
                fd_[stream] = -1;
                break;
            }
            into.append(buf, static_cast<size_t>(k));
            got += static_cast<size_t>(k);
        }
        return any;
    }

    void close_streams()
    {
        for (int &fd : fd_) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }

    // The child and its group: whatever a module forked from it; one not
    // known yet as soon as it is.
    void kill()
    {
        if (pid_ > 0)
            kill_with_group(pid_);
        else
            kill_when_known_ = true;
    }

    // The parent's side of a child that has its pid now: its group there
    // before the parent may kill it.
    void adopt(pid_t pid)
    {
        pid_ = pid;
        ::setpgid(pid_, pid_);
        note_group(pid_);
        if (kill_when_known_)
            kill_with_group(pid_);
    }

    // Whether the child has ended; it stays to be reaped, so that its pid
    // and its group's id are nobody else's meanwhile. One whose pid has not
    // come yet has not.
    bool exited() const
    {
        if (pid_ <= 0)
            return false;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno != EINTR;
        return info.si_pid == pid_;
    }

    Ended reap()
    {
        forget_group(pid_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status)) {
            const int sig = WTERMSIG(status);
            return {sig == SIGABRT ? Kind::Abort : Kind::Crash, signal_text(sig)};
        }
        return {Kind::Crash, exit_text(static_cast<unsigned long>(WEXITSTATUS(status)))};
    }

    void release()
    {
        if (shared)
            ::munmap(shared, shared_bytes());
        shared = nullptr;
        close_streams();
    }

private:
    pid_t pid_ = -1;
    int fd_[2] = {-1, -1};

    bool kill_when_known_ = false;

    // The read ends kept, the write ends closed here so that each pipe ends
    // with its child.
    void take_pipes(const int (&res)[2], const int (&out)[2])
    {
        ::close(res[1]);
        ::close(out[1]);
        fd_[0] = res[0];
        fd_[1] = out[0];
    }

public:
    pid_t pid() const { return pid_; }
};

// Waits until a child says something or a spawner answers (the
// descriptors to wait on for those that owe answers), or for a moment: the pool sees a
// child's end by asking (exited()), soon after its pipes end, and within
// the 100 ms that a wait lasts at most while a process that the child
// forked holds them open.
void wait_for_children(std::vector<Process *> &children, const std::vector<int> &spawners, int timeout_ms,
                       bool any_news)
{
    if (any_news)
        return;
    std::vector<pollfd> fds;
    for (int fd : spawners)
        fds.push_back({fd, POLLIN, 0});  // an answer: a child has its pid
    int wait_ms = timeout_ms < 0 ? 100 : std::min(timeout_ms, 100);
    for (Process *p : children) {
        if (!p->open(0) && !p->open(1))
            wait_ms = std::min(wait_ms, 1);
        for (int s = 0; s < 2; ++s) {
            if (p->open(s))
                fds.push_back({p->fd(s), POLLIN, 0});
        }
    }
    if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) {
        std::perror("orvorun validate: poll");
        std::exit(2);
    }
}

#endif

// ------------------------------------------------------------- the pool --

struct Running {
    Process process;
    size_t unit = 0;
    std::string res_buf;
    std::string output;
    size_t output_mark = 0;  // where the variant running now began in output
    bool started = false;    // a variant started and has not ended
    uint64_t current = 0;
    uint64_t next = 0;  // where a next child would start
    uint64_t last = 0;  // the last variant that this child runs
    bool done = false;
    bool timed_out = false;
    Clock::time_point deadline;
    std::vector<Finding> findings;      // of the variant running now
    std::vector<VariantReport> failed;  // reported once the child is gone and its trace is complete
};

class Pool {
public:
    Pool(size_t count, const RunOptions &o, const RunVariant &run, const ReportVariant &report,
         const Spawned *spawned)
        : o_(o), run_(run), report_(report), spawned_(spawned)
    {
        if (spawned_)
            awaiting_.resize(spawned_->spawners.size());
        for (size_t u = 0; u < count; ++u)
            queue_.push_back({u, 0, 0});
    }

    void go()
    {
#if !defined(_WIN32)
        std::signal(SIGPIPE, SIG_IGN);
#endif
        const GroupsEndWithThis groups;
        const size_t jobs = static_cast<size_t>(std::max(1, o_.jobs));
        bool news = false;
        while (!queue_.empty() || !running_.empty()) {
            while (running_.size() < jobs && !queue_.empty()) {
                const ChildWork w = queue_.front();
                queue_.pop_front();
                start(w);
            }
            std::vector<Process *> children;
            for (auto &r : running_)
                children.push_back(&r->process);
            std::vector<int> answering;
            for (size_t k = 0; k < awaiting_.size(); ++k) {
                if (!awaiting_[k].empty())
                    answering.push_back(spawned_->spawners[k]->descriptor());
            }
            wait_for_children(children, answering, timeout_ms(), news);
            news = serve();
        }
    }

private:
    const RunOptions &o_;
    const RunVariant &run_;
    const ReportVariant &report_;
    const Spawned *spawned_;
    // A unit's variants from .. last: variant 0 alone first, and once it
    // has told how many allocations there are, those variants in chunks,
    // so that the children share a test with many of them.
    std::deque<ChildWork> queue_;
    std::vector<std::unique_ptr<Running>> running_;
    // Those asked of each spawner and not answered yet, in the order asked.
    std::vector<std::deque<Running *>> awaiting_;

    void start(const ChildWork &w)
    {
        auto r = std::make_unique<Running>();
        // A system short of processes for a moment (Wine, now and then,
        // after thousands of them) gets a few more tries.
        for (int attempt = 1;; ++attempt) {
#if defined(_WIN32)
            const bool made = r->process.start(w, o_.child_command);
#elif defined(__linux__)
            const size_t k = least_waiting();
            const bool asked = k < awaiting_.size();
            const bool made = asked ? r->process.start(w, spawned_->address_of(w.unit), *spawned_->spawners[k])
                                    : r->process.start(w, run_);
            if (made && asked)
                awaiting_[k].push_back(r.get());
#else
            const bool made = r->process.start(w, run_);
#endif
            if (made)
                break;
            r->process.release();
            if (attempt == 10) {
                std::fprintf(stderr, "orvorun validate: cannot start a child process: %s\n", r->process.why.c_str());
                std::exit(2);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
            r->process = Process{};
        }
        r->unit = w.unit;
        r->next = w.from;
        r->last = w.last;
        r->deadline = Clock::now() + std::chrono::seconds(o_.time_limit_seconds);
        running_.push_back(std::move(r));
    }

    int timeout_ms() const
    {
        const auto now = Clock::now();
        long long ms = -1;
        for (const auto &r : running_) {
            if (r->timed_out)
                continue;
            const long long t = std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(r->deadline - now).count());
            ms = ms < 0 ? t : std::min(ms, t);
        }
        return static_cast<int>(std::min<long long>(ms, 1000000));
    }

    // Reads what the children said, ends those past their time and
    // reaps those that are gone. Returns whether anything happened.
    bool serve()
    {
        bool news = answers();
        const auto now = Clock::now();
        for (auto &r : running_) {
            news = take(*r) || news;
            if (!r->timed_out && now >= r->deadline) {
                r->process.kill();
                r->timed_out = true;
                news = true;
            }
        }
        for (size_t i = 0; i < running_.size();) {
            Running &r = *running_[i];
            if (r.process.exited()) {
                // The rest of its group killed first; what the child wrote
                // before it went is in its pipes, and what the group writes
                // meanwhile is not its own.
                r.process.kill();
                for (int round = 0; round < kDrainRounds && take(r); ++round) {
                }
                r.process.close_streams();
                finish(r);
                running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
                news = true;
            } else {
                ++i;
            }
        }
#if !defined(_WIN32)
        if (spawned_) {
            auto known = [this](long pid) {
                return std::any_of(running_.begin(), running_.end(),
                                   [pid](const auto &r) { return static_cast<long>(r->process.pid()) == pid; }) ||
                       std::any_of(spawned_->spawners.begin(), spawned_->spawners.end(),
                                   [pid](const Spawner *s) { return s->pid() == pid; });
            };
            for (Spawner *s : spawned_->spawners)
                s->reap_orphans(known);
        }
#endif
        return news;
    }

    // The spawner's answers that have come: each child asked for has its
    // pid; one that it could not fork is asked for again (from here, once
    // the spawner is gone). Returns whether any came.
    bool answers()
    {
#if defined(__linux__)
        bool any = false;
        for (size_t k = 0; k < awaiting_.size(); ++k)
            any = answers(k) || any;
        return any;
#else
        return false;
#endif
    }

    // The running spawner with the fewest answers owed, or none (the count).
    size_t least_waiting() const
    {
        size_t best = awaiting_.size();
        for (size_t k = 0; k < awaiting_.size(); ++k) {
            if (spawned_->spawners[k]->running() && (best == awaiting_.size() || awaiting_[k].size() < awaiting_[best].size()))
                best = k;
        }
        return best;
    }

#if defined(__linux__)
    bool answers(size_t k)
    {
        long said = 0;
        bool any = false;
        std::deque<Running *> &awaiting = awaiting_[k];
        while (!awaiting.empty() && spawned_->spawners[k]->take_answer(&said)) {
            Running *r = awaiting.front();
            awaiting.pop_front();
            any = true;
            if (said > 0) {
                r->process.adopt(static_cast<pid_t>(said));
                continue;
            }
            // No child: its work goes back to the queue, as it was.
            r->process.release();
            queue_.push_front({r->unit, r->next, r->last});
            running_.erase(std::find_if(running_.begin(), running_.end(),
                                        [r](const std::unique_ptr<Running> &x) { return x.get() == r; }));
            if (said != -EPIPE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (++spawn_failures_ == 10) {
                    std::fprintf(stderr, "orvorun validate: cannot start a child process: fork failed: %s\n",
                                 std::strerror(static_cast<int>(-said)));
                    std::exit(2);
                }
            }
        }
        return any;
    }
#endif

    int spawn_failures_ = 0;  // forks that failed in the spawner, one after another

    // What the child's pipes hold now: its lines handled, of its output the
    // last kOutputBytes kept as it comes. Returns whether anything came.
    bool take(Running &r)
    {
        bool news = r.process.read(0, r.res_buf, kReadBytes);
        handle_lines(r);
        news = r.process.read(1, r.output, kReadBytes) || news;
        if (r.output.size() > kOutputBytes) {
            const size_t cut = r.output.size() - kOutputBytes;
            r.output.erase(0, cut);
            r.output_mark = r.output_mark > cut ? r.output_mark - cut : 0;
        }
        return news;
    }

    void handle_lines(Running &r)
    {
        size_t nl;
        while ((nl = r.res_buf.find('\n')) != std::string::npos) {
            std::string line = r.res_buf.substr(0, nl);
            r.res_buf.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            const char what = line[0];
            const char *rest = line.c_str() + std::min<size_t>(2, line.size());
            char *end = nullptr;
            const uint64_t n = std::strtoull(rest, &end, 10);
            if (what == 'S') {
                r.started = true;
                r.current = n;
                r.output_mark = r.output.size();
                r.findings.clear();
                r.deadline = Clock::now() + std::chrono::seconds(o_.time_limit_seconds);
            } else if (what == 'A' && o_.allocation_variants && n > 0) {
                const uint64_t jobs = static_cast<uint64_t>(std::max(1, o_.jobs));
                const uint64_t chunk = std::max<uint64_t>(8, (n + jobs - 1) / jobs);
                for (uint64_t from = 1; from <= n; from += chunk)
                    queue_.push_back({r.unit, from, std::min(n, from + chunk - 1)});
            } else if (what == 'F' && end && *end == ' ') {
                char *after = nullptr;
                const long k = std::strtol(end + 1, &after, 10);
                const std::string detail = after && *after == ' ' ? after + 1 : "";
                r.findings.push_back(Finding{static_cast<Kind>(std::clamp<long>(k, 0, kKinds - 1)), detail});
            } else if (what == 'E') {
                r.started = false;
                r.next = n + 1;
                VariantReport rep{r.unit, n, std::exchange(r.findings, {}), {}, {}};
                if (rep.findings.empty())
                    report_(std::move(rep));
                else
                    r.failed.push_back(std::move(rep));
            } else if (what == 'D') {
                r.done = true;
            }
        }
        if (r.res_buf.size() > kLineBytes)
            r.res_buf.clear();  // no line of the child's: somebody else's bytes
    }

    void finish(Running &r)
    {
        const Ended ended = r.process.reap();
        TraceBuffer trace(r.process.shared->data, kTraceBytes, &r.process.shared->written);
        const std::string since = r.output.substr(std::min(r.output_mark, r.output.size()));
        for (VariantReport &rep : r.failed) {
            if (o_.keep_logs) {
                rep.trace = trace.text();
                rep.output = since;
            }
            report_(std::move(rep));
        }
        // A child that ended between two variants, with variants left and
        // none of them failing, is taken to have died in the next one, which
        // it was about to start: every child that ends early moves its unit
        // on.
        if (!r.started && !r.done && r.failed.empty() && r.next <= r.last) {
            r.started = true;
            r.current = r.next;
        }
        if (r.started) {
            VariantReport rep{r.unit, r.current, std::move(r.findings), {}, {}};
            rep.findings.push_back(death(r, ended, trace, since));
            if (o_.keep_logs) {
                rep.trace = trace.text();
                rep.output = since;
            }
            report_(std::move(rep));
            r.next = r.current + 1;
        }
        r.process.release();
        if (!r.done && r.next <= r.last)
            queue_.push_back({r.unit, r.next, r.last});
    }

    static std::string line_at(const std::string &text, size_t at)
    {
        const size_t nl = text.find('\n', at);
        std::string l = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        return l;
    }

    // What ended the variant that was running when the child went.
    Finding death(const Running &r, const Ended &ended, const TraceBuffer &trace, const std::string &output) const
    {
        Finding f{ended.kind, ended.detail};
        if (r.timed_out)
            f = {Kind::Hang, "no end after " + std::to_string(o_.time_limit_seconds) + " s"};
        // A sanitizer's report stands for the crash that it prevented;
        // else the last line that the child wrote says what stopped it
        // (an assertion, a message of the module's).
        const size_t summary = output.rfind("SUMMARY: ");
        if (summary != std::string::npos) {
            if (!r.timed_out)
                f.kind = Kind::Crash;
            f.detail += "; " + printable(line_at(output, summary + 9), 200);
        } else if (f.kind != Kind::Hang) {
            const size_t last = output.find_last_not_of("\r\n");
            if (last != std::string::npos) {
                const size_t nl = output.rfind('\n', last);
                f.detail += "; it wrote: " + printable(line_at(output, nl == std::string::npos ? 0 : nl + 1), 200);
            }
        }
        const std::vector<std::string> last = trace.tail(3, 160);
        if (!last.empty()) {
            f.detail += "; last host calls: ";
            for (size_t i = 0; i < last.size(); ++i)
                f.detail += (i ? " | " : "") + last[i];
        }
        return f;
    }
};

}  // namespace

std::string run_isolated(const std::function<void()> &f, int time_limit_seconds)
{
#if defined(_WIN32)
    (void)f;
    (void)time_limit_seconds;
    return {};
#else
    // The child says that f returned with a byte on this pipe, so that an
    // exit from f, whatever its code, is not taken for a return.
    int returned[2];
    if (::pipe(returned) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(returned[0]);
        ::close(returned[1]);
        return {};
    }
    if (pid == 0) {
        // A group of its own, with whatever f forks.
        ::setpgid(0, 0);
        signals_as_default();
        ::close(returned[0]);
        // Out of the way of the descriptors that f opens and closes.
        int marker = ::fcntl(returned[1], F_DUPFD_CLOEXEC, 200);
        if (marker < 0)
            marker = returned[1];
        const pid_t self = ::getpid();
        f();
        if (::getpid() == self && ::write(marker, "R", 1) != 1)
            _exit(2);
        _exit(0);  // also a copy that a fork in f made, silently
    }
    ::setpgid(pid, pid);
    note_group(pid);
    const GroupsEndWithThis groups;
    ::close(returned[1]);
    const auto deadline = Clock::now() + std::chrono::seconds(time_limit_seconds);
    bool timed_out = false;
    for (;;) {
        siginfo_t info{};
        const int w = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((w == 0 && info.si_pid == pid) || (w != 0 && errno != EINTR))
            break;
        if (Clock::now() >= deadline) {
            timed_out = true;
            break;
        }
        ::usleep(2000);
    }
    // The child's group ends with it: what f forked, and f itself past its
    // time.
    kill_with_group(pid);
    forget_group(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::fcntl(returned[0], F_SETFL, O_NONBLOCK);
    char marker = 0;
    const bool came_back = ::read(returned[0], &marker, 1) == 1;
    ::close(returned[0]);
    if (timed_out)
        return "did not return within " + std::to_string(time_limit_seconds) + " s";
    if (WIFSIGNALED(status))
        return "died of " + signal_text(WTERMSIG(status));
    if (came_back)
        return {};
    // exit() or _exit() in f; or a sanitizer that caught a fault and ended
    // the process its own way.
    return "ended the process with exit code " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 0) +
           " instead of returning";
#endif
}

int run_child(const ChildWork &w, const std::string &shared_name, const RunVariant &run)
{
#if defined(_WIN32)
    // A crash ends the child at once, with its exception as the exit code,
    // and no dialog waits for somebody to close it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS *e) -> LONG {
        std::fflush(nullptr);
        TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
        return EXCEPTION_EXECUTE_HANDLER;
    });
    // stdout is the channel to the parent: the module's own output goes to
    // stderr with the rest.
    const int channel = _dup(1);
    _setmode(channel, _O_BINARY);
    _dup2(2, 1);
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, shared_name.c_str());
    auto *shared = mapping ? static_cast<Shared *>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, shared_bytes()))
                           : nullptr;
    if (!shared)
        return 2;
    run_variants(channel, shared, w, run);
    std::fflush(nullptr);
    // Nothing of this process is needed any more: no teardown to go wrong.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
#else
    (void)w;
    (void)shared_name;
    (void)run;
    return 2;  // a POSIX child is forked, never started this way
#endif
}

namespace {

// What a spawned child does: maps its trace's memory and runs the test at
// its address.
Spawner::Body spawner_body(const RunAt &run)
{
    return [run](const SpawnRequest &q, int channel, int output, int memory) {
#if defined(_WIN32)
        (void)q;
        (void)channel;
        (void)output;
        (void)memory;
#else
        void *mem = ::mmap(nullptr, shared_bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
        ::close(memory);
        if (mem == MAP_FAILED)
            _exit(2);
        be_child(channel, output, static_cast<Shared *>(mem), q.work,
                 [&](size_t, uint64_t v, TraceBuffer &trace) { return run(q.at, v, trace); });
#endif
    };
}

}  // namespace

std::vector<std::unique_ptr<Spawner>> start_spawners(const RunAt &run, int jobs)
{
    // A fork takes a spawner a moment, while a child that passes its test
    // runs for a few: one spawner for every two jobs keeps them all busy.
    const int count = std::clamp((jobs + 1) / 2, 1, 8);
    std::vector<std::unique_ptr<Spawner>> spawners;
    for (int k = 0; k < count; ++k) {
        spawners.push_back(std::make_unique<Spawner>(spawner_body(run)));
        if (!spawners.back()->running()) {
            spawners.pop_back();
            break;
        }
    }
    return spawners;
}


void run_units(size_t count, const RunOptions &options, const RunVariant &run, const ReportVariant &report,
               const Spawned *spawned)
{
    if (options.in_process) {
        run_in_process(count, options, run, report);
        return;
    }
    Pool(count, options, run, report, spawned).go();
}

}  // namespace validate
