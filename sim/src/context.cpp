// The chain of event contexts: a stack of records by depth whose top is the
// current one, each linked to the one it was opened inside.
#include "internal.h"

namespace sim::detail {

namespace {

// The record for a level past the world's own, made once.
[[gnu::noinline]] EventContext *deep_record(World &w, size_t depth)
{
    const size_t deep = depth - World::kContextRecords;
    while (w.deep_contexts.size() <= deep)
        w.deep_contexts.push_back(std::make_unique<EventContext>());
    return w.deep_contexts[deep].get();
}

[[gnu::noinline, gnu::cold]] void trace_begin(const EventContext *ec)
{
    trace_emit("eventcontext_begin(%d, %d, %lld, %s) -> %p", static_cast<int>(ec->ec_type),
               static_cast<int>(ec->ec_flags), static_cast<long long>(ec->ec_data), L(ec->ec_owner),
               static_cast<const void *>(ec));
}

// Opens ec as the current context.
inline EventContext *push_context(World &w, EventContext *ec, int32_t type, int32_t flags, intptr_t data,
                                  void *owner)
{
    // Linked first, then filled field by field, each store straight from
    // its argument.
    ec->ec_next = w.context;
    w.context = ec;
    ++w.context_depth;
    ec->ec_type = type;
    ec->ec_flags = flags;
    ec->ec_data = data;
    ec->ec_owner = static_cast<Object *>(owner);
    return ec;
}

// Closes the current context ec. The record stays readable, but says
// nothing any more.
inline void pop_context(World &w, EventContext *ec)
{
    w.context = ec->ec_next;
    --w.context_depth;
    *ec = EventContext{};
}

[[gnu::noinline]] EventContext *begin_checked(int32_t type, int32_t flags, intptr_t data, void *owner)
{
    World &w = world();
    if (owner)
        live(w, owner, "eventcontext_begin");
    const size_t depth = w.context_depth;
    EventContext *ec = push_context(
        w, depth < World::kContextRecords ? &w.context_records[depth] : deep_record(w, depth), type, flags, data,
        owner);
    if (w.tracing) [[unlikely]]
        trace_begin(ec);
    return ec;
}

// The quick way: a known live owner (or none), a level with a record of
// the world's own, no trace; anything else takes the full way. Out of line,
// so that the registers it wants leave the lean way's alone.
[[gnu::noinline]] EventContext *begin_strict(int32_t type, int32_t flags, intptr_t data, void *owner)
{
    World *w = the_world;
    if (!w || w->tracing || w->context_depth >= World::kContextRecords ||
        (owner && w->hot[hot_index(owner)].key != owner)) [[unlikely]]
        return begin_checked(type, flags, data, owner);
    return push_context(*w, &w->context_records[w->context_depth], type, flags, data, owner);
}

// A level past the world's own records, the lean way: out of line, so that
// the common levels need no frame. The world comes last, so that the
// call's own arguments stay where they came.
[[gnu::noinline]] EventContext *begin_lean_deep(int32_t type, int32_t flags, intptr_t data, void *owner, World &w)
{
    return push_context(w, deep_record(w, w.context_depth), type, flags, data, owner);
}

// The lean way trusts the owner and traces nothing: the next record of the
// stack filled and linked, and the depth bumped.
[[gnu::always_inline]] inline EventContext *begin_lean(int32_t type, int32_t flags, intptr_t data, void *owner)
{
    World &w = *lean_world;
    if (w.context_depth >= World::kContextRecords) [[unlikely]]
        return begin_lean_deep(type, flags, data, owner, w);
    return push_context(w, w.context_records + w.context_depth, type, flags, data, owner);
}

// The lean way closes the current one, which the module opened, and leaves
// its record as it is: the next context opened at that depth writes over
// it, and nothing reads a closed one.
[[gnu::always_inline]] inline void end_lean()
{
    World &w = *lean_world;
    w.context = w.context->ec_next;
    --w.context_depth;
}

[[gnu::noinline]] void end_checked()
{
    World &w = world();
    SIM_TRACE("eventcontext_end()");
    EventContext *ec = w.context;
    if (!ec) {
        misuse("eventcontext_end: no event context is open");
        return;
    }
    pop_context(w, ec);
}

// The quick way: an open context and no trace. Out of line, as
// begin_strict.
[[gnu::noinline]] void end_strict()
{
    World *w = the_world;
    EventContext *ec = w ? w->context : nullptr;
    if (!ec || w->tracing) [[unlikely]] {
        end_checked();
        return;
    }
    pop_context(*w, ec);
}

}  // namespace

std::vector<const EventContext *> open_contexts(const World &w)
{
    std::vector<const EventContext *> open;
    for (const EventContext *ec = w.context; ec; ec = ec->ec_next)
        open.push_back(ec);
    return open;  // the current one first
}

void contexts_reset(World &w, std::vector<std::string> &out)
{
    for (const EventContext *ec : open_contexts(w))
        out.push_back(format("event context of type %d never closed", static_cast<int>(ec->ec_type)));
    while (w.context) {
        EventContext *ec = w.context;
        w.context = ec->ec_next;
        *ec = EventContext{};
    }
    w.context_depth = 0;
}

}  // namespace sim::detail

using namespace sim::detail;

extern "C" {

EventContext *eventcontext_begin(int32_t type, int32_t flags, intptr_t data, void *owner)
{
    if (lean_world) [[unlikely]]
        return begin_lean(type, flags, data, owner);
    return begin_strict(type, flags, data, owner);
}

void eventcontext_end(void)
{
    if (lean_world) [[unlikely]] {
        end_lean();
        return;
    }
    end_strict();
}

EventContext *eventcontext_get(void)
{
    EventContext *r = world().context;
    SIM_TRACE("eventcontext_get() -> %p", static_cast<void *>(r));
    return r;
}

}  // extern "C"

namespace sim {

void begin_context(int32_t type)
{
    eventcontext_begin(type, 0, 0, nullptr);
}

void end_context()
{
    eventcontext_end();
}

}  // namespace sim
