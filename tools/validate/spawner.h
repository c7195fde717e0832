// A process that makes the children and nothing else (Linux). A child
// forked from the validator itself copies the page tables of everything the
// validator holds by then, the whole plan and all that the run has gathered,
// and its first allocations land in pages of that heap, each a page to
// copy: its cost grows with the module and with the run. The spawner is
// forked once, after the modules are loaded and before the plan is made,
// and forks every child from that small, still state; the child is handed
// back to the validator as a child of its own (the validator reaps the
// orphans of its descendants while a spawner runs), so that waiting for
// it, killing its group and reaping it work as for a child forked directly.
//
// Several spawners may run side by side, each answering its own requests,
// so that forks for many jobs do not wait on one another. Elsewhere, or when
// a spawner cannot be had, running() is false and the children are forked
// from the validator as before.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "child.h"

namespace validate {

// What a spawned child is to run: the variants of work.from .. work.last of
// the test at `at`.
struct SpawnRequest {
    UnitAddress at;
    ChildWork work;
};

class Spawner {
public:
    // What a spawned child does with its request and the descriptors it was
    // given (its channel to the validator, its output, the memory of its
    // trace); it does not return.
    using Body = std::function<void(const SpawnRequest &, int channel, int output, int trace_memory)>;

    // Forks the spawner now, with body as it stands.
    explicit Spawner(Body body);
    ~Spawner();
    Spawner(const Spawner &) = delete;
    Spawner &operator=(const Spawner &) = delete;

    bool running() const { return pid_ > 0; }
    long pid() const { return pid_; }

    // Asks for a child for the request, with the three descriptors (which
    // stay the caller's to close), without waiting for it: the answers come
    // in the order of the requests (take_answer). False, with what failed in
    // *why, when the spawner cannot be asked; it is stopped then.
    bool request(const SpawnRequest &request, int channel, int output, int trace_memory, std::string *why);
    // The next answer when one has come (without waiting): the child's pid,
    // a child of this process by then, or -errno when its fork failed. A
    // spawner that has gone answers every request left with -EPIPE, and is
    // stopped.
    bool take_answer(long *said);
    // Requests not answered yet, and the descriptor to wait on for them.
    size_t waiting() const { return waiting_; }
    int descriptor() const { return socket_; }

    // Reaps every ended process that is this one's child only because its
    // parent went before it (what a module forked from a spawned child),
    // up to the first that is_known (the children being run, reaped in
    // their turn, and the other spawners) or that none is left; this
    // spawner, ended, is stopped. Nothing when it does not run.
    void reap_orphans(const std::function<bool(long pid)> &is_known);

private:
    void stop();
    long pid_ = -1;
    int socket_ = -1;
    bool subreaper_ = false;
    size_t waiting_ = 0;
    std::string got_;  // an answer's bytes as they come
};

}  // namespace validate
