// Deferred work: queue elements and low-priority deferrals, run only when a
// test or tool services the queue.
#include <algorithm>

#include "fence.h"
#include "internal.h"

namespace sim::detail {

namespace {

// Looks the pointer up in the index before any field is read, so a pointer the host never made is
// reported without being dereferenced. Freed elements stay in the index, which is how a later use
// of one can be named by its serial.
Qelem *valid_qelem(Qelem *q, const char *op)
{
    World &w = world();
    if (!q) {
        misuse("%s: null queue element", op);
        return nullptr;
    }
    if (!w.qelem_index.find(q)) {
        misuse("%s: %p is not a queue element that the host gave out", op, static_cast<void *>(q));
        return nullptr;
    }
    if (q->freed) {
        misuse("%s: queue element #%llu (of %s) has been freed", op, static_cast<unsigned long long>(q->serial),
               L(q->obj));
        return nullptr;
    }
    return q;
}

void withdraw(Qelem *q)
{
    // Its entry in the queue goes stale.
    q->set = false;
}

// An entry counts only if it carries its element's latest setting. Set, unset and set again
// leaves, say, (q, 1) and (q, 2) in the queue with q->setting at 2: the first is skipped and the
// task runs once.
bool pending(const std::pair<Qelem *, uint64_t> &entry)
{
    return entry.first->set && !entry.first->freed && entry.first->setting == entry.second;
}

// A task whose object has been freed is not run: the host reports it.
bool object_gone(void *obj, const char *what)
{
    ObjState *st = state_of(obj);
    if (st && st->life == Life::Dead) {
        problem("%s for %s (class \"%s\") not run: the object was freed first", what, L(obj),
                st->cls->name.c_str());
        return true;
    }
    return false;
}

// Files the boxes with no services left. One with services_left at 1 passes the undecremented call
// at the start of a service, drops to 0 in the call at its end and is filed there.
void file_due(World &w, bool decrement)
{
    std::vector<PendingFiling> keep;
    // The list is taken out first, so a filing added during the loop cannot disturb the iteration.
    for (PendingFiling &f : std::exchange(w.filings, {})) {
        if (decrement)
            --f.services_left;
        if (f.services_left <= 0)
            file_box(f.object, f.box);
        else
            keep.push_back(f);
    }
    w.filings.insert(w.filings.end(), keep.begin(), keep.end());
}

}  // namespace

void pending_work_problems(World &w, std::vector<std::string> &out)
{
    for (const auto &entry : w.queue) {
        if (pending(entry))
            out.push_back(format("queue element #%llu of %s set but never run",
                                 static_cast<unsigned long long>(entry.first->serial), L(entry.first->obj)));
    }
    for (const Deferral &d : w.deferrals)
        out.push_back(format("low-priority call for %s never run", L(d.obj)));
}

// Queue entries point at the elements deleted here, so the queue is emptied in the same pass;
// pending_work_problems has to read it before this.
void deferred_reset(World &w, std::vector<std::string> &out)
{
    for (Qelem *q : w.qelems) {
        if (!q->freed)
            out.push_back(format("queue element #%llu of %s never freed", static_cast<unsigned long long>(q->serial),
                                 L(q->obj)));
        delete q;
    }
    w.qelems.clear();
    w.qelem_index.clear();
    w.queue.clear();
    w.deferrals.clear();
    w.qelem_serial = 0;
}

}  // namespace sim::detail

using namespace sim::detail;

extern "C" {

// Answers null for a null task or an object that fails live(); a null object is accepted.
Qelem *qelem_new(void *obj, HostMethod fn)
{
    SIM_ENTRY;
    World &w = world();
    Qelem *q = nullptr;
    if (!fn)
        SIM_ENTRY_MISUSE(": null task");
    else if (!obj || live(obj, op)) {
        q = new Qelem{kQelemMagic, obj, fn, false, false, ++w.qelem_serial, 0};
        w.qelems.push_back(q);
        w.qelem_index.put(q, 1);
    }
    SIM_ENTRY_TRACE("(%s) -> %p", L(obj), static_cast<void *>(q));
    return q;
}

void qelem_set(Qelem *q)
{
    SIM_ENTRY;
    SIM_ENTRY_TRACE("(%p)", static_cast<void *>(q));
    // Setting an element that is already set changes nothing: it keeps its place and runs once.
    if (!valid_qelem(q, op) || q->set)
        return;
    World &w = world();
    q->set = true;
    q->setting = ++w.settings;
    w.queue.emplace_back(q, q->setting);
}

void qelem_unset(Qelem *q)
{
    SIM_ENTRY;
    SIM_ENTRY_TRACE("(%p)", static_cast<void *>(q));
    if (valid_qelem(q, op))
        withdraw(q);
}

void qelem_free(Qelem *q)
{
    SIM_ENTRY;
    SIM_ENTRY_TRACE("(%p)", static_cast<void *>(q));
    if (!valid_qelem(q, op))
        return;
    withdraw(q);
    // Only marked, not deleted: stale queue entries may still point here, and pending() reads
    // them. The memory goes in deferred_reset.
    q->freed = true;
    q->magic = 0;
}

void defer_low(void *obj, HostMethod fn, Symbol *s, int32_t argc, Atom *argv)
{
    SIM_ENTRY;
    World &w = world();
    SIM_ENTRY_TRACE("(%s, %s, %d)", L(obj), s ? s->s_name : "null", static_cast<int>(argc));
    if (!fn) {
        SIM_ENTRY_MISUSE(": null function");
        return;
    }
    if (argc < 0 || (argc > 0 && !argv)) {
        SIM_ENTRY_MISUSE(": %d atoms %s", static_cast<int>(argc), argc < 0 ? "(a negative count)" : "without an array");
        return;
    }
    if (obj && !live(obj, op))
        return;
    // The atoms are copied, so the caller's array need not outlive this call. The number comes
    // from the counter qelem_set also uses, which lets service() order the two kinds of work.
    w.deferrals.push_back(Deferral{obj, fn, s, std::vector<Atom>(argv, argv + argc), ++w.settings});
}

}  // extern "C"

namespace sim {

// Answers how many tasks ran; stale entries and tasks of freed objects are not counted.
int service()
{
    World &w = world();
    // Only work made before this call runs now.
    std::vector<std::pair<Qelem *, uint64_t>> batch = std::exchange(w.queue, {});
    std::vector<Deferral> later = std::exchange(w.deferrals, {});
    // Boxes whose services are all done (those due after none) are filed
    // before this service's tasks run.
    file_due(w, false);
    int ran = 0;
    auto run_element = [&](const std::pair<Qelem *, uint64_t> &entry) {
        // Tested as each turn comes, since an earlier task of the same batch may have unset or
        // freed this element.
        if (!pending(entry))
            return;
        Qelem *q = entry.first;
        // Cleared before the task runs, so that the task can set its own element again for the
        // next service; qelem_set would ignore it otherwise.
        q->set = false;
        if (object_gone(q->obj, "queue element task"))
            return;
        reinterpret_cast<void (*)(void *)>(q->fn)(q->obj);
        ++ran;
    };
    auto run_deferral = [&](Deferral &d) {
        if (object_gone(d.obj, "low-priority call"))
            return;
        using Fn = void (*)(void *, Symbol *, int32_t, Atom *);
        auto call = [&](int32_t argc, Atom *argv) { reinterpret_cast<Fn>(d.fn)(d.obj, d.s, argc, argv); };
        // The deferral's symbol is the module's, which the host does not
        // read: the line of a fault does without it.
        if (fences_on) [[unlikely]]
            with_fenced_atoms(FencedCall::Deferred, nullptr, d.atoms.data(), d.atoms.size(), call);
        else
            call(static_cast<int32_t>(d.atoms.size()), d.atoms.empty() ? nullptr : d.atoms.data());
        ++ran;
    };
    if (w.choices.service == ServiceChoice::QelemFirst) {
        for (const auto &entry : batch)
            run_element(entry);
        for (Deferral &d : later)
            run_deferral(d);
    } else {
        // Both lists are in the order of their settings: merged by it.
        size_t i = 0, j = 0;
        // Elements set at 1 and 4 and deferrals made at 2 and 3 run as 1, 2, 3, 4.
        while (i < batch.size() || j < later.size()) {
            if (j == later.size() || (i < batch.size() && batch[i].second < later[j].setting))
                run_element(batch[i++]);
            else
                run_deferral(later[j++]);
        }
    }
    ++w.services_done;
    file_due(w, true);
    return ran;
}

// The bound matters because a task may queue itself again each round. Filings alone also keep the
// rounds going, as each service counts them down.
int service_all(int max_rounds)
{
    int rounds = 0;
    while (rounds < max_rounds && (pending_work() > 0 || !world().filings.empty())) {
        service();
        ++rounds;
    }
    return rounds;
}

// Stale queue entries are left out, but a deferral counts even if its object has been freed.
int pending_work()
{
    World &w = world();
    int n = 0;
    for (const auto &entry : w.queue)
        n += pending(entry);
    return n + static_cast<int>(w.deferrals.size());
}

}  // namespace sim
