// The message path's parts that every way of taking it builds on: how a
// message reaches its receiver's method, how an event context is opened and
// closed, where an object's inlet chain starts. The host's own way
// (path.cpp) makes every check and traces around them; a host built for
// the benchmarks from the same sources takes its own unit in place of
// path.cpp and calls the same parts without the checks.
#pragma once

#include "internal.h"

namespace sim::detail {

// The first argument as an integer or a float, as a KIND_LONG or
// KIND_FLOAT method takes it: a float truncated and clamped, an integer
// made a float, anything else 0.
inline int64_t long_of(int32_t argc, const Atom *argv)
{
    if (argc < 1 || !argv)
        return 0;
    if (argv[0].a_type == ATOM_LONG)
        return argv[0].a_w.w_long;
    if (argv[0].a_type == ATOM_FLOAT)
        return int64_of(argv[0].a_w.w_float);
    return 0;
}

inline double float_of(int32_t argc, const Atom *argv)
{
    if (argc < 1 || !argv)
        return 0;
    if (argv[0].a_type == ATOM_FLOAT)
        return argv[0].a_w.w_float;
    if (argv[0].a_type == ATOM_LONG)
        return static_cast<double>(argv[0].a_w.w_long);
    return 0;
}

// The routes that a message rarely takes (an attribute's setter, a private
// method, nothing), out of line so that the common ones need no more than
// the call itself.
[[gnu::noinline, gnu::cold]] HostErr dispatch_rare(void *x, AttrRec *attr, int32_t route, Symbol *s,
                                                   int32_t argc, Atom *argv);

// Calls a message method by its route (a kind of message method) with the
// signature of that kind.
[[gnu::always_inline]] inline void call_method(HostMethod fn, int32_t route, void *x, Symbol *s, int32_t argc,
                                               Atom *argv)
{
    switch (route) {
    case KIND_NONE:
        reinterpret_cast<void (*)(void *)>(fn)(x);
        return;
    case KIND_LONG:
        reinterpret_cast<void (*)(void *, int64_t)>(fn)(x, long_of(argc, argv));
        return;
    case KIND_FLOAT:
        reinterpret_cast<void (*)(void *, double)>(fn)(x, float_of(argc, argv));
        return;
    default:
        reinterpret_cast<void (*)(void *, Symbol *, int32_t, Atom *)>(fn)(x, s, argc, argv);
        return;
    }
}

// The message's delivery to its receiver's method, or to the rare routes.
[[gnu::always_inline]] inline HostErr deliver(void *x, const Class *c, Symbol *s, int32_t argc, Atom *argv)
{
    // What the entry says is read before any call: calls may refill it.
    const Class::Lookup &found = lookup(c, s);
    if (found.route < 0) [[unlikely]]
        return dispatch_rare(x, found.attr, found.route, s, argc, argv);
    call_method(found.fn, found.route, x, s, argc, argv);
    return HOST_OK;
}

// A message with every check made in full, and its trace: the host's way
// of any message that its quick way does not take, and of a message to a
// box, which no host delivers.
[[gnu::noinline]] HostErr send_checked(void *x, Symbol *s, int32_t argc, Atom *argv, Atom *rv);

// The first inlet of an object whose record is st: a patcher's chain, or a
// plain object's further inlets.
inline Inlet *first_inlet(void *x, const ObjState *st)
{
    if (st->cls->role == Role::Patcher)
        return static_cast<Patcher *>(x)->inlets;
    return st->inlets.empty() ? nullptr : st->inlets.front();
}

// The record for a level of event contexts past the world's own, made once.
[[gnu::noinline]] EventContext *deep_record(World &w, size_t depth);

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

// Told when an atom to set is null: misuse in op's name, and failure.
[[gnu::noinline, gnu::cold]] HostErr null_atom(const char *op);

}  // namespace sim::detail
