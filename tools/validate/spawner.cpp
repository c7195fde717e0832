// The spawner's side and the validator's side of it. A request goes over a
// socket of records with the child's three descriptors beside it, and the
// validator goes on meanwhile; the spawner forks an
// intermediate process that forks the child and ends at once, so that the
// child, an orphan, is taken in by the validator (a subreaper while the
// spawner runs); the spawner answers with the child's pid once the
// intermediate has ended, when the child is the validator's.
#include "spawner.h"

#include <algorithm>
#include <array>
#include <vector>
#include <utility>

#if defined(__linux__)
#  include <cerrno>
#  include <csignal>
#  include <cstring>
#  include <malloc.h>
#  include <sys/prctl.h>
#  include <sys/socket.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace validate {

#if defined(__linux__)

namespace {

constexpr int kDescriptors = 3;

// A request as it goes over the socket: its numbers one after another, so
// that no byte of it is padding.
using Wire = std::array<int64_t, 7>;

Wire to_wire(const SpawnRequest &q)
{
    return {static_cast<int64_t>(q.at.cls),    static_cast<int64_t>(q.at.test),   q.at.choice,
            static_cast<int64_t>(q.at.name_key), static_cast<int64_t>(q.work.unit), static_cast<int64_t>(q.work.from),
            static_cast<int64_t>(q.work.last)};
}

SpawnRequest from_wire(const Wire &w)
{
    return {UnitAddress{static_cast<size_t>(w[0]), static_cast<size_t>(w[1]), static_cast<int>(w[2]),
                        static_cast<uint64_t>(w[3])},
            ChildWork{static_cast<size_t>(w[4]), static_cast<uint64_t>(w[5]), static_cast<uint64_t>(w[6])}};
}

// A request's record as it goes over the socket, with room for the
// descriptors beside it.
struct Record {
    Wire wire{};
    iovec io{wire.data(), sizeof wire};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kDescriptors)] = {};
    msghdr m{};

    Record()
    {
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
    }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
};

bool send_request(int sock, const SpawnRequest &q, const int (&fds)[kDescriptors])
{
    Record r;
    r.wire = to_wire(q);
    cmsghdr *c = CMSG_FIRSTHDR(&r.m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    ssize_t sent;
    while ((sent = ::sendmsg(sock, &r.m, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent == static_cast<ssize_t>(sizeof r.wire);
}

// False at the socket's end (the validator is gone) or on a message that
// is not a request with its descriptors.
bool receive_request(int sock, SpawnRequest *q, int (&fds)[kDescriptors])
{
    Record r;
    ssize_t got;
    while ((got = ::recvmsg(sock, &r.m, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    cmsghdr *c = got == static_cast<ssize_t>(sizeof r.wire) ? CMSG_FIRSTHDR(&r.m) : nullptr;
    if (!c || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(sizeof fds))
        return false;
    std::memcpy(fds, CMSG_DATA(c), sizeof fds);
    *q = from_wire(r.wire);
    return true;
}

bool read_all(int fd, void *into, size_t n)
{
    auto *p = static_cast<char *>(into);
    while (n > 0) {
        const ssize_t k = ::read(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Forks the intermediate, which forks the child; returns the child's pid
// once the intermediate is gone, or -errno.
int64_t spawn_one(int sock, const SpawnRequest &q, const int (&fds)[kDescriptors], const Spawner::Body &body)
{
    int told[2];
    if (::pipe(told) != 0)
        return -errno;
    const pid_t between = ::fork();
    if (between == 0) {
        ::close(told[0]);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(told[1]);
            ::close(sock);
            // The descriptors were received close-on-exec; a module that
            // starts a program must not hand them on.
            body(q, fds[0], fds[1], fds[2]);
            _exit(0);
        }
        const int64_t said = child < 0 ? -int64_t{errno} : int64_t{child};
        _exit(write_all(told[1], reinterpret_cast<const char *>(&said), sizeof said) ? 0 : 1);
    }
    const int fork_error = errno;
    ::close(told[1]);
    int64_t said = -EPIPE;
    if (between < 0)
        said = -int64_t{fork_error};
    else if (!read_all(told[0], &said, sizeof said))
        said = -EPIPE;
    ::close(told[0]);
    if (between > 0) {
        while (::waitpid(between, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    return said;
}

[[noreturn]] void serve(int sock, pid_t validator, const Spawner::Body &body)
{
    // Gone with the validator, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != validator)
        _exit(0);
    std::signal(SIGPIPE, SIG_IGN);
    // Free chunks scattered over the heap would each be a page for a child
    // to copy when its first allocations split them: merged and given back
    // here once, they are not.
    ::malloc_trim(0);
    for (;;) {
        SpawnRequest q{};
        int fds[kDescriptors] = {-1, -1, -1};
        if (!receive_request(sock, &q, fds))
            _exit(0);
        const int64_t said = spawn_one(sock, q, fds, body);
        for (int fd : fds)
            ::close(fd);
        if (!write_all(sock, reinterpret_cast<const char *>(&said), sizeof said))
            _exit(0);
    }
}

// Spawners running: the validator is a subreaper while there is one.
int spawners_running = 0;
// The validator's ends of their sockets, which a spawner forked later must
// not hold: a spawner leaves when its socket ends.
std::vector<int> validator_ends;

}  // namespace

Spawner::Spawner(Body body)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    if (spawners_running == 0 && ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return;
    }
    ++spawners_running;
    subreaper_ = true;
    const pid_t validator = ::getpid();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pair[0]);
        for (int fd : validator_ends)
            ::close(fd);
        serve(pair[1], validator, body);
    }
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        stop();
        return;
    }
    pid_ = pid;
    socket_ = pair[0];
    validator_ends.push_back(socket_);
}

Spawner::~Spawner()
{
    stop();
}

void Spawner::stop()
{
    if (socket_ >= 0) {
        validator_ends.erase(std::remove(validator_ends.begin(), validator_ends.end(), socket_), validator_ends.end());
        ::close(socket_);  // the spawner's end of the socket: it leaves
    }
    socket_ = -1;
    if (pid_ > 0) {
        while (::waitpid(static_cast<pid_t>(pid_), nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    if (subreaper_ && --spawners_running == 0)
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    subreaper_ = false;
}

bool Spawner::request(const SpawnRequest &request, int channel, int output, int trace_memory, std::string *why)
{
    if (!running()) {
        *why = "no spawner";
        return false;
    }
    const int fds[kDescriptors] = {channel, output, trace_memory};
    if (!send_request(socket_, request, fds)) {
        *why = std::string("the spawner cannot be asked: ") + std::strerror(errno);
        stop();
        return false;
    }
    ++waiting_;
    return true;
}

bool Spawner::take_answer(long *said)
{
    if (waiting_ == 0)
        return false;
    if (socket_ >= 0) {
        char buf[256];
        ssize_t k;
        while ((k = ::recv(socket_, buf, sizeof buf, MSG_DONTWAIT)) < 0 && errno == EINTR) {
        }
        if (k > 0)
            got_.append(buf, static_cast<size_t>(k));
        else if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            stop();  // gone: what is left is answered here
    }
    if (got_.size() >= sizeof(int64_t)) {
        int64_t v;
        std::memcpy(&v, got_.data(), sizeof v);
        got_.erase(0, sizeof v);
        --waiting_;
        *said = static_cast<long>(v);
        return true;
    }
    if (socket_ < 0) {
        --waiting_;
        *said = -EPIPE;
        return true;
    }
    return false;
}

void Spawner::reap_orphans(const std::function<bool(long pid)> &is_known)
{
    if (!running())
        return;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
            return;
        if (info.si_pid == pid_) {
            // The spawner itself has ended: what it was asked is answered
            // as such, and nothing more is asked of it.
            stop();
            return;
        }
        if (is_known(info.si_pid))
            return;
        while (::waitpid(info.si_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

#else

Spawner::Spawner(Body) {}
Spawner::~Spawner() = default;
void Spawner::stop() {}

bool Spawner::request(const SpawnRequest &, int, int, int, std::string *why)
{
    *why = "no spawner here";
    return false;
}

bool Spawner::take_answer(long *)
{
    return false;
}

void Spawner::reap_orphans(const std::function<bool(long pid)> &) {}

#endif

}  // namespace validate
