// The child processes: fork() on POSIX, where the child inherits the loaded
// modules and the plan and needs no arguments; on Windows the tests run in
// this process. A child tells the parent what happens over a pipe, one line
// a message:
//   S v        variant v starts
//   A n        variant 0 attempted n fallible allocations
//   F v k text a finding of kind k (its number) in variant v
//   E v        variant v ended
//   D          every variant that it was given has run
// and its stdout and stderr go to a second pipe, for what a sanitizer or the
// module prints. Its trace goes to memory shared with the parent, where it
// stays when the child dies.
#include "child.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "orvosim/world.h"

#if !defined(_WIN32)
#  include <cerrno>
#  include <chrono>
#  include <csignal>
#  include <deque>
#  include <poll.h>
#  include <sys/mman.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace validate {

namespace {

constexpr size_t kTraceBytes = size_t{4} << 20;
constexpr size_t kOutputBytes = size_t{64} << 10;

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
    std::vector<char> storage(kTraceBytes);
    uint64_t written = 0;
    TraceBuffer trace(storage.data(), storage.size(), &written);
    sim::set_tracer([&trace](const std::string &line) { trace.add(line); });
    for (size_t unit = 0; unit < count; ++unit) {
        uint64_t last = 0;
        for (uint64_t v = 0; v <= last; ++v) {
            trace.clear();
            Outcome out = run(unit, v, trace);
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

#if !defined(_WIN32)

using Clock = std::chrono::steady_clock;

struct Shared {
    uint64_t written;
    char data[1];
};

size_t shared_bytes()
{
    return offsetof(Shared, data) + kTraceBytes;
}

void send_line(int fd, const std::string &line)
{
    std::string l = line + "\n";
    const char *p = l.data();
    size_t n = l.size();
    while (n > 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            _exit(3);  // the parent is gone: nobody is left to tell
        p += k;
        n -= static_cast<size_t>(k);
    }
}

[[noreturn]] void child_main(int res_fd, int out_fd, Shared *shared, size_t unit, uint64_t from, uint64_t last,
                             const RunVariant &run)
{
    ::dup2(out_fd, 1);
    ::dup2(out_fd, 2);
    ::close(out_fd);
    TraceBuffer trace(shared->data, kTraceBytes, &shared->written);
    sim::set_tracer([&trace](const std::string &line) { trace.add(line); });
    for (uint64_t v = from; v <= last; ++v) {
        send_line(res_fd, "S " + std::to_string(v));
        trace.clear();
        Outcome out = run(unit, v, trace);
        if (v == 0)
            send_line(res_fd, "A " + std::to_string(out.allocations));
        for (const Finding &f : out.findings)
            send_line(res_fd, "F " + std::to_string(v) + " " + std::to_string(static_cast<int>(f.kind)) + " " +
                                  printable(f.detail, 4000));
        send_line(res_fd, "E " + std::to_string(v));
        // What a failing variant may have broken stays in this process.
        if (!out.findings.empty())
            _exit(0);
    }
    send_line(res_fd, "D");
    _exit(0);
}

struct Running {
    pid_t pid = -1;
    int res_fd = -1;
    int out_fd = -1;
    Shared *shared = nullptr;
    size_t unit = 0;
    std::string res_buf;
    std::string output;
    size_t output_mark = 0;  // where the variant running now began in output
    bool started = false;    // a variant started and has not ended
    uint64_t current = 0;
    uint64_t next = 0;       // where a next child would start
    uint64_t last = 0;       // the last variant that this child runs
    bool done = false;
    bool timed_out = false;
    Clock::time_point deadline;
    std::vector<Finding> findings;  // of the variant running now
    std::vector<VariantReport> failed;  // reported once the child is gone and its trace is complete
};

class Pool {
public:
    Pool(size_t count, const RunOptions &o, const RunVariant &run, const ReportVariant &report)
        : o_(o), run_(run), report_(report)
    {
        for (size_t u = 0; u < count; ++u)
            queue_.push_back({u, 0, 0});
    }

    void go()
    {
        std::signal(SIGPIPE, SIG_IGN);
        const size_t jobs = static_cast<size_t>(std::max(1, o_.jobs));
        while (!queue_.empty() || !running_.empty()) {
            while (running_.size() < jobs && !queue_.empty()) {
                const Work w = queue_.front();
                queue_.pop_front();
                start(w);
            }
            wait_some();
        }
    }

private:
    const RunOptions &o_;
    const RunVariant &run_;
    const ReportVariant &report_;
    // A unit's variants from .. last: variant 0 alone first, and once it
    // has told how many allocations there are, those variants in chunks,
    // so that the children share a test with many of them.
    struct Work {
        size_t unit;
        uint64_t from;
        uint64_t last;
    };
    std::deque<Work> queue_;
    std::vector<Running> running_;

    void start(const Work &w)
    {
        int res[2], out[2];
        if (::pipe(res) != 0 || ::pipe(out) != 0) {
            std::perror("orvorun validate: pipe");
            std::exit(2);
        }
        void *mem = ::mmap(nullptr, shared_bytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED) {
            std::perror("orvorun validate: mmap");
            std::exit(2);
        }
        auto *shared = static_cast<Shared *>(mem);
        shared->written = 0;
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) {
            std::perror("orvorun validate: fork");
            std::exit(2);
        }
        if (pid == 0) {
            ::close(res[0]);
            ::close(out[0]);
            // The other children's ends stay open here, but they are read
            // ends: they keep no pipe of theirs from reaching its end.
            child_main(res[1], out[1], shared, w.unit, w.from, w.last, run_);
        }
        ::close(res[1]);
        ::close(out[1]);
        Running r;
        r.pid = pid;
        r.res_fd = res[0];
        r.out_fd = out[0];
        r.shared = shared;
        r.unit = w.unit;
        r.next = w.from;
        r.last = w.last;
        r.deadline = Clock::now() + std::chrono::seconds(o_.time_limit_seconds);
        running_.push_back(std::move(r));
    }

    void wait_some()
    {
        std::vector<pollfd> fds;
        auto now = Clock::now();
        int timeout = -1;
        for (Running &r : running_) {
            if (r.res_fd >= 0)
                fds.push_back({r.res_fd, POLLIN, 0});
            if (r.out_fd >= 0)
                fds.push_back({r.out_fd, POLLIN, 0});
            if (!r.timed_out) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.deadline - now).count();
                const int t = static_cast<int>(std::clamp<long long>(ms, 0, 1000000));
                timeout = timeout < 0 ? t : std::min(timeout, t);
            }
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            std::perror("orvorun validate: poll");
            std::exit(2);
        }
        now = Clock::now();
        for (Running &r : running_) {
            drain(r.res_fd, r.res_buf);
            handle_lines(r);
            drain(r.out_fd, r.output);
            if (r.output.size() > kOutputBytes) {
                const size_t cut = r.output.size() - kOutputBytes;
                r.output.erase(0, cut);
                r.output_mark = r.output_mark > cut ? r.output_mark - cut : 0;
            }
            if (!r.timed_out && now >= r.deadline && r.res_fd >= 0) {
                ::kill(r.pid, SIGKILL);
                r.timed_out = true;
            }
        }
        for (size_t i = 0; i < running_.size();) {
            Running &r = running_[i];
            if (r.res_fd < 0 && r.out_fd < 0) {
                finish(r);
                running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }

    // Reads what is there without waiting; closes fd at its end.
    static void drain(int &fd, std::string &into)
    {
        if (fd < 0)
            return;
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            char buf[65536];
            const ssize_t k = ::read(fd, buf, sizeof buf);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0) {
                ::close(fd);
                fd = -1;
                return;
            }
            into.append(buf, static_cast<size_t>(k));
        }
    }

    void handle_lines(Running &r)
    {
        size_t nl;
        while ((nl = r.res_buf.find('\n')) != std::string::npos) {
            const std::string line = r.res_buf.substr(0, nl);
            r.res_buf.erase(0, nl + 1);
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
    }

    void finish(Running &r)
    {
        int status = 0;
        while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
        }
        TraceBuffer trace(r.shared->data, kTraceBytes, &r.shared->written);
        const std::string since = r.output.substr(std::min(r.output_mark, r.output.size()));
        for (VariantReport &rep : r.failed) {
            if (o_.keep_logs) {
                rep.trace = trace.text();
                rep.output = since;
            }
            report_(std::move(rep));
        }
        // A child that died between two variants is taken to have died in
        // the next one, which it was about to start.
        const bool died = WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0) || r.timed_out;
        if (!r.started && died && !r.done && r.failed.empty() && r.next <= r.last) {
            r.started = true;
            r.current = r.next;
        }
        if (r.started) {
            VariantReport rep{r.unit, r.current, std::move(r.findings), {}, {}};
            rep.findings.push_back(death(r, status, trace, since));
            if (o_.keep_logs) {
                rep.trace = trace.text();
                rep.output = since;
            }
            report_(std::move(rep));
            r.next = r.current + 1;
        }
        ::munmap(r.shared, shared_bytes());
        if (!r.done && r.next <= r.last)
            queue_.push_back({r.unit, r.next, r.last});
    }

    static std::string line_at(const std::string &text, size_t at)
    {
        const size_t nl = text.find('\n', at);
        return text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    }

    // What ended the variant that was running when the child went.
    Finding death(const Running &r, int status, const TraceBuffer &trace, const std::string &output) const
    {
        Finding f{Kind::Crash, {}};
        if (r.timed_out) {
            f = {Kind::Hang, "no end after " + std::to_string(o_.time_limit_seconds) + " s"};
        } else if (WIFSIGNALED(status)) {
            const int sig = WTERMSIG(status);
            f = {sig == SIGABRT ? Kind::Abort : Kind::Crash, signal_text(sig)};
        } else {
            f.detail = "the process ended with code " + std::to_string(WEXITSTATUS(status)) + " during the test";
        }
        // A sanitizer's report stands for the crash that it prevented;
        // else the last line that the child wrote says what stopped it
        // (an assertion, a message of the module's).
        const size_t summary = output.rfind("SUMMARY: ");
        if (summary != std::string::npos) {
            if (!r.timed_out)
                f.kind = Kind::Crash;
            f.detail += "; " + printable(line_at(output, summary + 9), 200);
        } else if (f.kind != Kind::Hang) {
            const size_t last = output.find_last_not_of('\n');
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

#endif

}  // namespace

std::string run_isolated(const std::function<void()> &f, int time_limit_seconds)
{
#if defined(_WIN32)
    (void)f;
    (void)time_limit_seconds;
    return {};
#else
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return {};
    if (pid == 0) {
        f();
        _exit(0);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(time_limit_seconds);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return {};
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return "did not return within " + std::to_string(time_limit_seconds) + " s";
        }
        ::usleep(2000);
    }
    if (WIFSIGNALED(status))
        return "died of " + signal_text(WTERMSIG(status));
    return {};
#endif
}

void run_units(size_t count, const RunOptions &options, const RunVariant &run, const ReportVariant &report)
{
#if defined(_WIN32)
    run_in_process(count, options, run, report);
#else
    if (options.in_process) {
        run_in_process(count, options, run, report);
        return;
    }
    Pool(count, options, run, report).go();
#endif
}

}  // namespace validate
