// The lean host's message path, in place of path.cpp in the benchmarks'
// second library (orvoapi_lean): the same entry points without the checks
// of handles, counts and depth, and without the trace, so that a module is
// measured as a production host runs it. Production hosts trust what
// modules hand them on the message path; everything else of this library
// is the strict host's.
#include "path.h"

namespace sim::detail {

namespace {

// The lean host's view of an object: its record read from the header, as a
// production host reads the class of what it is handed, without asking
// whether the handle is one it gave out or still live.
inline ObjState *lean_state(const void *x)
{
    return static_cast<ObjState *>(static_cast<const ObjectHeader *>(x)->oh_host);
}

// The world of the lean way: a receiver or a context exists only once the
// world does.
inline World &lean_world()
{
    return *the_world;
}

// A message the lean way: what any host must do to deliver it (the
// receiver's class, the method of the selector, the inlet it came in at)
// and none of the checks of handles, counts and depth, nor the trace. A box
// as the receiver, which no host delivers to, takes the strict way to be
// told. The world comes last, so that the message's arguments stay where
// they came.
[[gnu::noinline]] HostErr send_lean_full(void *x, Symbol *s, int32_t argc, Atom *argv, Atom *rv, World &w)
{
    ObjState *st = lean_state(x);
    void *receiver = x;
    int inlet = 0;
    switch (st->cls->role) {
    case Role::Plain:
        break;
    case Role::Inlet: {
        auto *in = static_cast<Inlet *>(x);
        receiver = in->owner;
        inlet = in->index;
        st = lean_state(receiver);
        break;
    }
    case Role::Patcher:
        inlet = -1;  // as the strict way takes a patcher
        break;
    case Role::Box:
        return send_checked(x, s, argc, argv, rv);
    }
    if (rv) {
        rv->a_type = ATOM_NOTHING;
        rv->a_w.w_long = 0;
    }
    const int saved_inlet = w.current_inlet;
    w.current_inlet = inlet;
    const HostErr r = deliver(receiver, st->cls, s, argc, argv);
    w.current_inlet = saved_inlet;
    return r;
}

// A level past the world's own records: out of line, so that the common
// levels need no frame. The world comes last, so that the call's own
// arguments stay where they came.
[[gnu::noinline]] EventContext *begin_lean_deep(int32_t type, int32_t flags, intptr_t data, void *owner, World &w)
{
    return push_context(w, deep_record(w, w.context_depth), type, flags, data, owner);
}

}  // namespace

}  // namespace sim::detail

using namespace sim::detail;

extern "C" {

// The common case, as a production host dispatches: the class from the
// record's header, the entry of the selector in the class's table, a
// method by its kind, the call. Only a plain class's entry is one that a
// message takes here, and its route must be a method's; the inlet 0 that a
// plain object's message comes in at is already the current one outside
// any inlet's delivery, so there is nothing to save and restore. Anything
// else (a result asked for, a selector not looked up yet, a message inside
// an inlet's delivery, atoms that need converting) takes the lean way in
// full.
HostErr object_method_typed(void *x, Symbol *s, int32_t argc, Atom *argv, Atom *rv)
{
    World &w = lean_world();
    const Class *c = lean_state(x)->cls;
    const Class::Lookup &found = c->lookups[(reinterpret_cast<uintptr_t>(s) >> 4) % Class::kLookups];
    // Neither a result asked for nor an inlet current: one test of both.
    const bool plain_message = (reinterpret_cast<uintptr_t>(rv) | static_cast<unsigned>(w.current_inlet)) == 0;
    if (found.selector != s || c->role != Role::Plain || !plain_message) [[unlikely]]
        return send_lean_full(x, s, argc, argv, rv, w);
    const HostMethod fn = found.fn;
    const int32_t route = found.route;
    // The integer first: the commonest message, and the one a numbered
    // inlet's forwarding sends.
    if (route == KIND_LONG) {
        if (argc < 1 || argv->a_type != ATOM_LONG) [[unlikely]]
            return send_lean_full(x, s, argc, argv, rv, w);
        reinterpret_cast<void (*)(void *, int64_t)>(fn)(x, argv->a_w.w_long);
        return HOST_OK;
    }
    switch (route) {
    case KIND_NONE:
        reinterpret_cast<void (*)(void *)>(fn)(x);
        return HOST_OK;
    case KIND_FLOAT:
        if (argc < 1 || argv->a_type != ATOM_FLOAT) [[unlikely]]
            break;
        reinterpret_cast<void (*)(void *, double)>(fn)(x, argv->a_w.w_float);
        return HOST_OK;
    case KIND_MESSAGE:
        reinterpret_cast<void (*)(void *, Symbol *, int32_t, Atom *)>(fn)(x, s, argc, argv);
        return HOST_OK;
    default:
        break;
    }
    return send_lean_full(x, s, argc, argv, rv, w);
}

// The inlet walk: the chain read as it is.
Inlet *object_get_firstinlet(void *x)
{
    return first_inlet(x, lean_state(x));
}

Inlet *inlet_get_next(Inlet *inlet)
{
    return inlet->next;
}

// The owner trusted and nothing traced: the next record of the stack filled
// and linked, and the depth bumped.
EventContext *eventcontext_begin(int32_t type, int32_t flags, intptr_t data, void *owner)
{
    World &w = lean_world();
    if (w.context_depth >= World::kContextRecords) [[unlikely]]
        return begin_lean_deep(type, flags, data, owner, w);
    return push_context(w, w.context_records + w.context_depth, type, flags, data, owner);
}

// Closes the current one, which the module opened, and leaves its record
// as it is: the next context opened at that depth writes over it, and
// nothing reads a closed one.
void eventcontext_end(void)
{
    World &w = lean_world();
    w.context = w.context->ec_next;
    --w.context_depth;
}

// The atom stored whole; a null one is told as under the strict way.
HostErr atom_setlong(Atom *a, int64_t n)
{
    SIM_ENTRY;
    if (!a) [[unlikely]]
        return null_atom(op);
    *a = Atom{ATOM_LONG, {.w_long = n}};
    return HOST_OK;
}

HostErr atom_setfloat(Atom *a, double f)
{
    SIM_ENTRY;
    if (!a) [[unlikely]]
        return null_atom(op);
    *a = Atom{ATOM_FLOAT, {.w_float = f}};
    return HOST_OK;
}

}  // extern "C"
