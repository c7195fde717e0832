// The spawner: what it forks is this process's own child, made from the
// state that the spawner was forked with, with the descriptors it was
// given; the orphans that such a child leaves are reaped here; a spawner
// that has gone says so and stops.
#include "spawner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#if defined(__linux__)
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace validate {
namespace {

#if defined(__linux__)

// A child's words on its channel, to its end.
std::string read_to_end(int fd)
{
    std::string got;
    char buf[256];
    ssize_t k;
    while ((k = ::read(fd, buf, sizeof buf)) > 0 || (k < 0 && errno == EINTR)) {
        if (k > 0)
            got.append(buf, static_cast<size_t>(k));
    }
    return got;
}

// Asks for a child and waits for the answer: its pid, or -errno; -1 with
// *why when the spawner cannot be asked.
long spawn(Spawner &spawner, const SpawnRequest &request, int channel, int output, int memory, std::string *why)
{
    if (!spawner.request(request, channel, output, memory, why))
        return -1;
    long said = 0;
    while (!spawner.take_answer(&said)) {
        pollfd p{spawner.descriptor(), POLLIN, 0};
        ::poll(&p, 1, 1000);
    }
    return said;
}

struct Child {
    long pid = -1;
    std::string said;
    int status = 0;
};

// Spawns a child for the request, reads what it says on its channel and
// waits for it as for a child forked here.
Child spawn_and_wait(Spawner &spawner, const SpawnRequest &request)
{
    int channel[2], output[2], memory[2];
    EXPECT_EQ(::pipe(channel), 0);
    EXPECT_EQ(::pipe(output), 0);
    EXPECT_EQ(::pipe(memory), 0);  // any descriptor serves: the body here maps nothing
    Child c;
    std::string why;
    c.pid = spawn(spawner, request, channel[1], output[1], memory[1], &why);
    for (int fd : {channel[1], output[1], memory[1], memory[0]})
        ::close(fd);
    EXPECT_GT(c.pid, 0) << why;
    if (c.pid > 0) {
        // This process's child as soon as it is handed back, ended or not.
        siginfo_t info{};
        EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT), 0)
            << std::strerror(errno);
    }
    c.said = read_to_end(channel[0]);
    ::close(channel[0]);
    ::close(output[0]);
    if (c.pid > 0) {
        EXPECT_EQ(::waitpid(static_cast<pid_t>(c.pid), &c.status, 0), c.pid) << std::strerror(errno);
    }
    return c;
}

void say(int fd, const std::string &text)
{
    ASSERT_TRUE(write_all(fd, text.data(), text.size()));
}

TEST(Spawner, ItsChildIsThisProcesssAndSeesTheStateItWasForkedWith)
{
    int state = 1;
    Spawner spawner([&state](const SpawnRequest &q, int channel, int, int) {
        say(channel, std::to_string(state) + " " + std::to_string(q.at.cls) +
                         " " + std::to_string(q.at.test) + " " + std::to_string(q.at.choice) + " " +
                         std::to_string(q.work.from) + "-" + std::to_string(q.work.last));
        _exit(7);
    });
    ASSERT_TRUE(spawner.running());
    state = 2;  // after the spawner was forked: its children never see it
    const Child c = spawn_and_wait(spawner, SpawnRequest{UnitAddress{3, 5, -1, 0}, ChildWork{9, 2, 4}});
    EXPECT_EQ(c.said, "1 3 5 -1 2-4");
    ASSERT_TRUE(WIFEXITED(c.status));
    EXPECT_EQ(WEXITSTATUS(c.status), 7);

    // One after another, each a child of its own; several asked at once
    // are answered in the order asked.
    std::vector<int> ends;
    std::vector<long> asked;
    for (size_t k = 0; k < 3; ++k) {
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        std::string why;
        ASSERT_TRUE(spawner.request(SpawnRequest{UnitAddress{k, 0, -1, 0}, ChildWork{0, 0, 0}}, channel[1], channel[1],
                                    channel[1], &why))
            << why;
        ::close(channel[1]);
        ends.push_back(channel[0]);
    }
    EXPECT_EQ(spawner.waiting(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        long said = 0;
        while (!spawner.take_answer(&said)) {
            pollfd p{spawner.descriptor(), POLLIN, 0};
            ::poll(&p, 1, 1000);
        }
        ASSERT_GT(said, 0);
        EXPECT_EQ(read_to_end(ends[k]), "1 " + std::to_string(k) + " 0 -1 0-0");
        int status = 0;
        EXPECT_EQ(::waitpid(static_cast<pid_t>(said), &status, 0), said);
        ::close(ends[k]);
    }
    EXPECT_EQ(spawner.waiting(), 0u);

    const Child d = spawn_and_wait(spawner, SpawnRequest{UnitAddress{0, 0, 2, 0}, ChildWork{1, 0, 0}});
    EXPECT_NE(d.pid, c.pid);
    EXPECT_EQ(d.said, "1 0 0 2 0-0");
}

TEST(Spawner, TheOrphansOfItsChildrenAreReapedHere)
{
    Spawner spawner([](const SpawnRequest &, int channel, int, int) {
        // What a module forks and leaves behind when its test ends.
        const pid_t copy = ::fork();
        if (copy == 0)
            _exit(0);
        say(channel, std::to_string(copy));
        _exit(0);
    });
    ASSERT_TRUE(spawner.running());
    const Child c = spawn_and_wait(spawner, SpawnRequest{UnitAddress{0, 0, -1, 0}, ChildWork{0, 0, 0}});
    const pid_t copy = static_cast<pid_t>(std::stol(c.said));
    // The copy, its parent gone, is this process's to reap; until then it
    // stays, ended.
    siginfo_t info{};
    for (int tries = 0; tries < 2000; ++tries) {
        info = {};
        if (::waitid(P_PID, static_cast<id_t>(copy), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == copy)
            break;
        ::usleep(1000);
    }
    ASSERT_EQ(info.si_pid, copy) << "the copy never became this process's child";
    spawner.reap_orphans([](long) { return false; });
    errno = 0;
    EXPECT_EQ(::waitpid(copy, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(spawner.running());
}

TEST(Spawner, AKnownChildStopsTheReapingAtIt)
{
    Spawner spawner([](const SpawnRequest &, int, int, int) { _exit(0); });
    int channel[2], output[2];
    ASSERT_EQ(::pipe(channel), 0);
    ASSERT_EQ(::pipe(output), 0);
    std::string why;
    const long pid = spawn(spawner, SpawnRequest{UnitAddress{0, 0, -1, 0}, ChildWork{0, 0, 0}}, channel[1], output[1],
                           output[1], &why);
    ASSERT_GT(pid, 0) << why;
    for (int fd : {channel[1], output[1]})
        ::close(fd);
    read_to_end(channel[0]);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    // A child being run is reaped in its turn, with its status, by whoever
    // runs it: not here.
    spawner.reap_orphans([pid](long p) { return p == pid; });
    int status = -1;
    EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    for (int fd : {channel[0], output[0]})
        ::close(fd);
}

TEST(Spawner, SeveralSideBySideEachAnswerAndEachEndWithItsSocket)
{
    auto body = [](const SpawnRequest &q, int channel, int, int) {
        say(channel, std::to_string(q.at.cls));
        _exit(0);
    };
    auto first = std::make_unique<Spawner>(body);
    auto second = std::make_unique<Spawner>(body);
    ASSERT_TRUE(first->running());
    ASSERT_TRUE(second->running());
    EXPECT_EQ(spawn_and_wait(*second, SpawnRequest{UnitAddress{2, 0, -1, 0}, ChildWork{0, 0, 0}}).said, "2");
    EXPECT_EQ(spawn_and_wait(*first, SpawnRequest{UnitAddress{1, 0, -1, 0}, ChildWork{0, 0, 0}}).said, "1");
    // The first one's socket is not held open by the second, forked after
    // it: it leaves when this process lets go of it, and is reaped.
    const pid_t gone = static_cast<pid_t>(first->pid());
    first.reset();
    errno = 0;
    EXPECT_EQ(::kill(gone, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(second->running());
    EXPECT_EQ(spawn_and_wait(*second, SpawnRequest{UnitAddress{3, 0, -1, 0}, ChildWork{0, 0, 0}}).said, "3");
}

TEST(Spawner, OneThatHasGoneSaysSoAndStops)
{
    Spawner spawner([](const SpawnRequest &, int, int, int) { _exit(0); });
    ASSERT_TRUE(spawner.running());
    ASSERT_EQ(::kill(static_cast<pid_t>(spawner.pid()), SIGKILL), 0);
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    std::string why;
    // Asked before it is seen to have gone, it answers that it has.
    const bool asked = spawner.request(SpawnRequest{UnitAddress{0, 0, -1, 0}, ChildWork{0, 0, 0}}, channel[1],
                                       channel[1], channel[1], &why);
    if (asked) {
        long said = 0;
        while (!spawner.take_answer(&said)) {
            pollfd p{spawner.descriptor(), POLLIN, 0};
            ::poll(&p, 1, 1000);
        }
        EXPECT_EQ(said, -EPIPE);
    } else {
        EXPECT_EQ(why.rfind("the spawner cannot be asked: ", 0), 0u) << why;
    }
    EXPECT_FALSE(spawner.running());
    EXPECT_EQ(spawner.waiting(), 0u);
    // From then on it cannot be asked.
    EXPECT_FALSE(spawner.request(SpawnRequest{}, channel[1], channel[1], channel[1], &why));
    ::close(channel[0]);
    ::close(channel[1]);
}

#else

TEST(Spawner, NoneWhereThereAreNoForks)
{
    Spawner spawner([](const SpawnRequest &, int, int, int) {});
    EXPECT_FALSE(spawner.running());
    std::string why;
    EXPECT_FALSE(spawner.request(SpawnRequest{}, -1, -1, -1, &why));
    EXPECT_FALSE(why.empty());
}

#endif

}  // namespace
}  // namespace validate
