// A module that fights the program that loads it: one act each, chosen
// when it is built (HOSTILE_ACT), done in its ext_main or in its bang
// method. Its class (HOSTILE_CLASS) is a plain object otherwise, with no
// fault that the validator could find.
//
// The process that does the act appends its pid to the file named by the
// environment variable HOSTILE_PIDS, and that of every process that the act
// makes, so that the test can tell that the act was done and that no
// process of it is left.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "host/host.h"

#define HOSTILE_NONE 0
#define HOSTILE_EXIT 1         // exit(0)
#define HOSTILE_UNDER_EXIT 2   // _exit(0)
#define HOSTILE_FORK_SLEEP 3   // fork(); the copy sleeps, holding every descriptor
#define HOSTILE_FORK_RETURN 4  // fork(); both go on
#define HOSTILE_CLOSE 5        // close(1) and close(2)
#define HOSTILE_FCLOSE 6       // fclose(stdout) and fclose(stderr)
#define HOSTILE_CHDIR 7        // chdir("/")
#define HOSTILE_FLOOD 8        // 512 MiB to standard output

#if !defined(HOSTILE_ACT) || !defined(HOSTILE_IN_MAIN) || !defined(HOSTILE_CLASS)
#  error "HOSTILE_ACT, HOSTILE_IN_MAIN and HOSTILE_CLASS are given by the build"
#endif

namespace {

struct fhostile {
    ObjectHeader header;
};

Class *hostile_class;

void note_pid(long pid)
{
    const char *file = std::getenv("HOSTILE_PIDS");
    if (!file || !*file)
        return;
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return;
    const std::string line = std::to_string(pid) + "\n";
    if (::write(fd, line.data(), line.size()) < 0) {
        // The test finds fewer pids than it needs and says so.
    }
    ::close(fd);
}

void act()
{
    note_pid(static_cast<long>(::getpid()));
    switch (HOSTILE_ACT) {
    case HOSTILE_EXIT:
        std::exit(0);
    case HOSTILE_UNDER_EXIT:
        _exit(0);
    case HOSTILE_FORK_SLEEP:
    case HOSTILE_FORK_RETURN: {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid > 0)
            note_pid(static_cast<long>(pid));
        if (pid == 0) {
            if (HOSTILE_ACT == HOSTILE_FORK_SLEEP) {
                // Long past any test's time: only a kill ends it.
                for (;;)
                    ::sleep(600);
            }
        }
        break;
    }
    case HOSTILE_CLOSE:
        ::close(1);
        ::close(2);
        break;
    case HOSTILE_FCLOSE:
        std::fclose(stdout);
        std::fclose(stderr);
        break;
    case HOSTILE_CHDIR:
        if (::chdir("/") != 0)
            std::abort();
        break;
    case HOSTILE_FLOOD: {
        static char line[1 << 20];
        std::memset(line, 'x', sizeof line - 1);
        line[sizeof line - 1] = '\n';
        for (int k = 0; k < 512; ++k) {
            if (::write(1, line, sizeof line) < 0)
                std::abort();
        }
        break;
    }
    default:
        break;
    }
}

void *hostile_new(Symbol *, int32_t, Atom *)
{
    return object_alloc(hostile_class);
}

void hostile_bang(fhostile *)
{
    if (!HOSTILE_IN_MAIN)
        act();
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new(HOSTILE_CLASS, HOST_METHOD(hostile_new), nullptr, sizeof(fhostile), nullptr,
                         KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(hostile_bang), "bang", KIND_NONE);
    class_register(gensym("box"), c);
    hostile_class = c;
    if (HOSTILE_IN_MAIN)
        act();
}
