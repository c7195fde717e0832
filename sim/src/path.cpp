// The message path, the host's own way: object_method_typed, the event
// contexts around it, the inlet walk and the setting of a number atom, each
// with every check and its trace, and a quick way for the common case that
// leaves for the full one before anything has changed.
#include "path.h"

namespace sim::detail {

namespace {

// The entry points that open and close an event context, for the checks
// and the traces of their full ways.
constexpr const char *kBegin = "eventcontext_begin";
constexpr const char *kEnd = "eventcontext_end";

[[gnu::noinline, gnu::cold]] void trace_inlet(const char *op, const void *x, const Inlet *r)
{
    trace_emit("%s(%s) -> %s", op, L(x), L(r));
}

[[gnu::noinline, gnu::cold]] void trace_begin(const EventContext *ec)
{
    trace_emit("%s(%d, %d, %lld, %s) -> %p", kBegin, static_cast<int>(ec->ec_type),
               static_cast<int>(ec->ec_flags), static_cast<long long>(ec->ec_data), L(ec->ec_owner),
               static_cast<const void *>(ec));
}

[[gnu::noinline]] EventContext *begin_checked(int32_t type, int32_t flags, intptr_t data, void *owner)
{
    World &w = world();
    if (owner)
        live(w, owner, kBegin);
    const size_t depth = w.context_depth;
    EventContext *ec = push_context(
        w, depth < World::kContextRecords ? &w.context_records[depth] : deep_record(w, depth), type, flags, data,
        owner);
    if (w.tracing) [[unlikely]]
        trace_begin(ec);
    return ec;
}

[[gnu::noinline]] void end_checked()
{
    World &w = world();
    SIM_TRACE("%s()", kEnd);
    EventContext *ec = w.context;
    if (!ec) {
        misuse("%s: no event context is open", kEnd);
        return;
    }
    pop_context(w, ec);
}

}  // namespace

}  // namespace sim::detail

using namespace sim::detail;

extern "C" {

HostErr object_method_typed(void *x, Symbol *s, int32_t argc, Atom *argv, Atom *rv)
{
    // The quick way: a recently used live object of a plain class, a
    // selector whose route its class has looked up, well-formed atoms, no
    // result asked for and no trace. Anything else takes the full way, which
    // makes the same checks with their reports; each step here leaves for it
    // before anything has changed.
    World *w = the_world;
    if (!w || w->tracing || !s || argc < 0 || (argc > 0 && !argv) || rv) [[unlikely]]
        return send_checked(x, s, argc, argv, rv);
    const World::HotSlot &h = w->hot[hot_index(x)];
    if (h.key != x || h.st->cls->role != Role::Plain || w->depth >= kMaxDispatchDepth) [[unlikely]]
        return send_checked(x, s, argc, argv, rv);
    const Class::Lookup &found = h.st->cls->lookups[(reinterpret_cast<uintptr_t>(s) >> 4) % Class::kLookups];
    if (found.selector != s || found.route < 0) [[unlikely]]
        return send_checked(x, s, argc, argv, rv);
    const HostMethod fn = found.fn;
    const int32_t route = found.route;
    ++w->depth;
    const int saved_inlet = w->current_inlet;
    w->current_inlet = 0;
    call_method(fn, route, x, s, argc, argv);
    w->current_inlet = saved_inlet;
    --w->depth;
    return HOST_OK;
}

Inlet *object_get_firstinlet(void *x)
{
    SIM_ENTRY;
    World &w = world();
    Inlet *r = nullptr;
    if (ObjState *st = live(w, x, op))
        r = first_inlet(x, st);
    if (w.tracing) [[unlikely]]
        trace_inlet(entry_name.text, x, r);
    return r;
}

Inlet *inlet_get_next(Inlet *inlet)
{
    SIM_ENTRY;
    World &w = world();
    Inlet *r = nullptr;
    if (ObjState *st = live(w, inlet, op)) {
        if (st->cls->role != Role::Inlet) [[unlikely]]
            SIM_ENTRY_MISUSE(": %s is not an inlet", L(inlet));
        else
            r = inlet->next;
    }
    if (w.tracing) [[unlikely]]
        trace_inlet(entry_name.text, inlet, r);
    return r;
}

EventContext *eventcontext_begin(int32_t type, int32_t flags, intptr_t data, void *owner)
{
    // The quick way: a known live owner (or none), a level with a record of
    // the world's own, no trace; anything else takes the full way.
    World *w = the_world;
    if (!w || w->tracing || w->context_depth >= World::kContextRecords ||
        (owner && w->hot[hot_index(owner)].key != owner)) [[unlikely]]
        return begin_checked(type, flags, data, owner);
    return push_context(*w, &w->context_records[w->context_depth], type, flags, data, owner);
}

void eventcontext_end(void)
{
    // The quick way: an open context and no trace.
    World *w = the_world;
    EventContext *ec = w ? w->context : nullptr;
    if (!ec || w->tracing) [[unlikely]] {
        end_checked();
        return;
    }
    pop_context(*w, ec);
}

HostErr atom_setlong(Atom *a, int64_t n)
{
    SIM_ENTRY;
    if (!a) [[unlikely]]
        return null_atom(op);
    a->a_type = ATOM_LONG;
    a->a_w.w_long = n;
    SIM_ENTRY_TRACE("(%p, %lld) -> 0", static_cast<void *>(a), static_cast<long long>(n));
    return HOST_OK;
}

HostErr atom_setfloat(Atom *a, double f)
{
    SIM_ENTRY;
    if (!a) [[unlikely]]
        return null_atom(op);
    a->a_type = ATOM_FLOAT;
    a->a_w.w_float = f;
    SIM_ENTRY_TRACE("(%p, %g) -> 0", static_cast<void *>(a), f);
    return HOST_OK;
}

}  // extern "C"
