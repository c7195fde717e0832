// Objects: allocation, handle checks, freeing (with quarantine), message
// dispatch by kind, private methods, extensions, outlets and inlets.
#include <cstdlib>

#include "guard.h"
#include "internal.h"

namespace sim::detail {

ObjState *state_searched(const void *x)
{
    if (!x)
        return nullptr;
    ObjState **st = world().objects.find(x);
    return st ? *st : nullptr;
}

bool is_live(const void *x)
{
    ObjState *st = state_of(x);
    return st && st->life != Life::Dead;
}

void hot_clear(World &w)
{
    for (size_t i = 0; i < World::kHotSlots; ++i)
        w.hot[i] = hot_empty(i);
}

ObjState *live_searched(const void *x, const char *op)
{
    if (!x) [[unlikely]] {
        misuse("%s: null object", op);
        return nullptr;
    }
    ObjState *st = state_searched(x);
    if (!st) [[unlikely]] {
        misuse("%s: %p is not an object that the host gave out", op, x);
        return nullptr;
    }
    if (st->life == Life::Dead) [[unlikely]] {
        misuse("%s: %s (class \"%s\") has been freed", op, L(x), st->cls->name.c_str());
        return nullptr;
    }
    world().hot[hot_index(x)] = World::HotSlot{x, st};
    return st;
}

void host_alloc_register(Class *c, void *mem, void (*release)(void *))
{
    World &w = world();
    auto *st = new ObjState{};
    st->self = mem;
    st->cls = c;
    st->life = Life::Live;
    st->serial = ++c->serial;
    st->release = release;
    auto *h = static_cast<ObjectHeader *>(mem);
    h->oh_magic = kLiveMagic;
    h->oh_host = st;
    w.objects.put(mem, st);
    w.object_order.push_back(st);
}

namespace {

void release_module_record(void *mem)
{
    std::free(mem);
}

}  // namespace

void *record_alloc(Class *c)
{
    const auto size = static_cast<size_t>(c->size);
    void *mem = std::calloc(1, size + guard_bytes);
    if (!mem)
        return nullptr;
    guard_set(static_cast<char *>(mem) + size);
    host_alloc_register(c, mem, release_module_record);
    ObjState *st = state_of(mem);
    if (c->obex_offset >= 0) {
        // The extension lives with the host; the slot holds its address.
        *reinterpret_cast<void **>(static_cast<char *>(mem) + c->obex_offset) = st;
    }
    return mem;
}

namespace {

bool extension_ok(ObjState *st, const char *op)
{
    if (st->cls->obex_offset < 0) {
        misuse("%s: %s (class \"%s\") has no extension (class_obexoffset_set)", op, L(st->self),
               st->cls->name.c_str());
        return false;
    }
    void *slot = *reinterpret_cast<void **>(static_cast<char *>(st->self) + st->cls->obex_offset);
    if (slot != st) {
        misuse("%s: the extension pointer of %s was overwritten", op, L(st->self));
        return false;
    }
    return true;
}

// Calls a constructor by its kind.
void *construct(Class *c, Symbol *classname, int32_t argc, Atom *argv, void *const p[8])
{
    if (c->ctor_kind == KIND_PRIVATE) {
        using Fn = void *(*)(void *, void *, void *, void *, void *, void *, void *, void *);
        return reinterpret_cast<Fn>(c->newfn)(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    }
    using Fn = void *(*)(Symbol *, int32_t, Atom *);
    return reinterpret_cast<Fn>(c->newfn)(classname, argc, argv);
}

int64_t long_of(int32_t argc, const Atom *argv)
{
    if (argc < 1 || !argv)
        return 0;
    if (argv[0].a_type == ATOM_LONG)
        return argv[0].a_w.w_long;
    if (argv[0].a_type == ATOM_FLOAT)
        return int64_of(argv[0].a_w.w_float);
    return 0;
}

double float_of(int32_t argc, const Atom *argv)
{
    if (argc < 1 || !argv)
        return 0;
    if (argv[0].a_type == ATOM_FLOAT)
        return argv[0].a_w.w_float;
    if (argv[0].a_type == ATOM_LONG)
        return static_cast<double>(argv[0].a_w.w_long);
    return 0;
}

}  // namespace

void *construct_object(Class *c, Symbol *classname, int32_t argc, Atom *argv, void *const p[8], const char *op)
{
    void *x = construct(c, classname, argc, argv, p);
    if (x && !is_live(x)) {
        misuse("%s: the constructor of class \"%s\" returned %p, not an object from object_alloc", op,
               c->name.c_str(), x);
        return nullptr;
    }
    return x;
}

ObjState *free_begin(void *x)
{
    World &w = world();
    ObjState *st = state_of(x);
    if (!st || st->life != Life::Live)
        return nullptr;
    st->life = Life::Freeing;
    // Clients of the object itself hear that it goes.
    if (!st->clients.empty() && st->cls != w.box_class)
        notify(x, w.common.sym_free, x, nullptr);
    return st;
}

// What another owner holds is a reference in an extension, not owned:
// boxes (its own is filed there), patchers, outlets and inlets (its own
// included), a class's attributes, and objects that sit in a box.
bool obex_owned(Symbol *key, void *val)
{
    World &w = world();
    ObjState *vs = state_of(val);
    if (!vs || vs->life != Life::Live || key == w.s_hash_b)
        return false;
    return !(vs->cls == w.box_class || vs->cls == w.patcher_class || vs->cls == w.outlet_class ||
             vs->cls == w.inlet_class || vs->permanent || vs->box);
}

void free_finish(void *x, ObjState *st)
{
    World &w = world();
    for (Outlet *o : std::exchange(st->outlets, {}))
        free_object(o);
    for (Inlet *in : std::exchange(st->inlets, {}))
        free_object(in);
    drop_attachments(st);
    unregister(st);
    if (st->release == release_module_record &&
        !guard_intact(static_cast<char *>(x) + st->cls->size)) [[unlikely]]
        misuse("free of %s (class \"%s\"): something wrote past the end of its record of %lld bytes", L(x),
               st->cls->name.c_str(), static_cast<long long>(st->cls->size));
    st->life = Life::Dead;
    hot_forget(w, x);
    static_cast<ObjectHeader *>(x)->oh_magic = kDeadMagic;
#ifdef SIM_ASAN
    // A module record stays in quarantine, unreadable past its header, so
    // that a use of the dead object stops at once.
    if (st->release == release_module_record && st->cls->size > static_cast<int64_t>(sizeof(ObjectHeader)))
        ASAN_POISON_MEMORY_REGION(static_cast<char *>(x) + sizeof(ObjectHeader),
                                  static_cast<size_t>(st->cls->size) - sizeof(ObjectHeader));
#endif
}

void release_quarantined(ObjState *st)
{
    hot_forget(world(), st->self);
#ifdef SIM_ASAN
    if (st->release == release_module_record)
        ASAN_UNPOISON_MEMORY_REGION(st->self, static_cast<size_t>(st->cls->size));
#endif
    st->release(st->self);
}

Box *box_of_object(const void *x)
{
    ObjState *st = state_of(x);
    return st ? st->box : nullptr;
}

void file_box(void *object, Box *box)
{
    ObjState *st = state_of(object);
    if (!st || st->life != Life::Live || st->cls->obex_offset < 0)
        return;
    World &w = world();
    for (auto &e : st->obex) {
        if (e.first == w.s_hash_b) {
            e.second = box;
            return;
        }
    }
    st->obex.emplace_back(w.s_hash_b, box);
}

namespace {

// The routes that a message rarely takes, out of line so that the common
// ones need no more than the call itself.
[[gnu::noinline, gnu::cold]] HostErr dispatch_rare(void *x, AttrRec *attr, int32_t route, Symbol *s,
                                                   int32_t argc, Atom *argv)
{
    if (route == kRouteAttr)
        return attr_setter_call(x, attr, argc, argv);
    // A private method is the host's and other code's to call, never a
    // message's: the message is not delivered, not even to "anything".
    console_line(x, route == kRoutePrivate ? format("doesn't understand \"%s\" (a private method)", s->s_name)
                                           : format("doesn't understand \"%s\"", s->s_name));
    return HOST_FAILED;
}

}  // namespace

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

namespace {

[[gnu::noinline, gnu::cold]] void trace_method_typed(void *x, Symbol *s, int32_t argc)
{
    trace_emit("object_method_typed(%s, %s) [%d atoms]", L(x), s ? s->s_name : "null", static_cast<int>(argc));
}

[[gnu::noinline, gnu::cold]] void trace_inlet(const char *op, const void *x, const Inlet *r)
{
    trace_emit("%s(%s) -> %s", op, L(x), L(r));
}

[[gnu::noinline, gnu::cold]] HostErr refuse_message(Symbol *s, int32_t argc)
{
    if (!s)
        misuse("object_method_typed: null selector");
    else
        misuse("object_method_typed(%s): %d atoms %s", s->s_name, static_cast<int>(argc),
               argc < 0 ? "(a negative count)" : "without an array");
    return HOST_FAILED;
}

[[gnu::noinline, gnu::cold]] HostErr refuse_too_deep(void *receiver, Symbol *s)
{
    console_line(receiver, format("stack overflow: \"%s\" not delivered", s->s_name));
    return HOST_FAILED;
}

// Where a message to one of the host's own objects goes: an inlet passes it
// to its owner with the inlet's number; a patcher takes it as inlet -1; a
// box takes none. Null when it goes nowhere.
[[gnu::noinline]] ObjState *receiver_of(void *x, ObjState *st, void *&receiver, int &inlet)
{
    switch (st->cls->role) {
    case Role::Plain:
        return st;
    case Role::Inlet: {
        auto *in = static_cast<Inlet *>(x);
        receiver = in->owner;
        inlet = in->index;
        return live(receiver, "object_method_typed (owner of the inlet)");
    }
    case Role::Patcher:
        inlet = -1;
        return st;
    case Role::Box:
        misuse("object_method_typed: %s is a box; messages go to the object in it (jbox_get_object)", L(x));
        return nullptr;
    }
    return nullptr;
}

}  // namespace

// A message with every check made in full: the way of any message that the
// quick way below does not take.
[[gnu::noinline]] HostErr send_checked(void *x, Symbol *s, int32_t argc, Atom *argv, Atom *rv)
{
    World &w = world();
    if (w.tracing) [[unlikely]]
        trace_method_typed(x, s, argc);
    if (!s || argc < 0 || (argc > 0 && !argv)) [[unlikely]]
        return refuse_message(s, argc);
    ObjState *st = live(w, x, "object_method_typed");
    if (!st) [[unlikely]]
        return HOST_FAILED;
    if (rv) [[unlikely]] {
        rv->a_type = ATOM_NOTHING;
        rv->a_w.w_long = 0;
    }
    void *receiver = x;
    int inlet = 0;
    if (st->cls->role != Role::Plain) [[unlikely]] {
        st = receiver_of(x, st, receiver, inlet);
        if (!st)
            return HOST_FAILED;
    }
    if (w.depth >= kMaxDispatchDepth) [[unlikely]]
        return refuse_too_deep(receiver, s);
    ++w.depth;
    const int saved_inlet = w.current_inlet;
    w.current_inlet = inlet;
    const HostErr r = deliver(receiver, st->cls, s, argc, argv);
    w.current_inlet = saved_inlet;
    --w.depth;
    return r;
}

// The lean host's view of an object: its record read from the header, as a
// production host reads the class of what it is handed, without asking
// whether the handle is one it gave out or still live.
inline ObjState *lean_state(const void *x)
{
    return static_cast<ObjState *>(static_cast<const ObjectHeader *>(x)->oh_host);
}

// The first inlet of an object whose record is st: a patcher's chain, or a
// plain object's further inlets.
inline Inlet *first_inlet(void *x, const ObjState *st)
{
    if (st->cls->role == Role::Patcher)
        return static_cast<Patcher *>(x)->inlets;
    return st->inlets.empty() ? nullptr : st->inlets.front();
}

// The inlet walk the lean way: the chain read as it is, out of the strict
// way's frame.
[[gnu::noinline]] Inlet *first_inlet_lean(void *x)
{
    return first_inlet(x, lean_state(x));
}

[[gnu::noinline]] Inlet *next_inlet_lean(const Inlet *inlet)
{
    return inlet->next;
}

// The strict way, out of line, so that its frame is not the lean way's.
[[gnu::noinline]] Inlet *next_inlet_checked(Inlet *inlet)
{
    World &w = world();
    Inlet *r = nullptr;
    if (ObjState *st = live(w, inlet, "inlet_get_next")) {
        if (st->cls->role != Role::Inlet) [[unlikely]]
            misuse("inlet_get_next: %s is not an inlet", L(inlet));
        else
            r = inlet->next;
    }
    if (w.tracing) [[unlikely]]
        trace_inlet("inlet_get_next", inlet, r);
    return r;
}

// A message the lean way: what any host must do to deliver it (the
// receiver's class, the method of the selector, the inlet it came in at)
// and none of the checks of handles, counts and depth, nor the trace. A box
// as the receiver, which no host delivers to, takes the full way to be told.
// The world comes last, so that the message's arguments stay where they
// came.
[[gnu::noinline]] HostErr send_lean_full(void *x, Symbol *s, int32_t argc, Atom *argv, Atom *rv, World &w)
{
    ObjState *st = lean_state(x);
    void *receiver = x;
    int inlet = 0;
    switch (st->cls->role) {
    case Role::Plain:
        // The next message of this selector to the class takes the quick way.
        st->cls->recent = &lookup(st->cls, s);
        break;
    case Role::Inlet: {
        auto *in = static_cast<Inlet *>(x);
        receiver = in->owner;
        inlet = in->index;
        st = lean_state(receiver);
        break;
    }
    case Role::Patcher:
        inlet = -1;  // as the full way takes a patcher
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

// The lean way's common case, as a production host dispatches: the class
// from the record's header, its one recent selector, a method by its kind,
// the call. Only a plain class's recent entry is ever one that a message
// finds, and its route is a method's; the inlet 0 that a plain object's
// message comes in at is already the current one outside any inlet's
// delivery, so there is nothing to save and restore. Anything else (a
// result asked for, another selector, a message inside an inlet's
// delivery, atoms that need converting) takes the lean way in full.
[[gnu::noinline]] HostErr send_lean(void *x, Symbol *s, int32_t argc, Atom *argv, Atom *rv)
{
    World &w = *lean_world;
    const Class::Lookup &found = *lean_state(x)->cls->recent;
    // Neither a result asked for nor an inlet current: one test of both.
    const bool plain_message = (reinterpret_cast<uintptr_t>(rv) | static_cast<unsigned>(w.current_inlet)) == 0;
    if (found.selector != s || !plain_message) [[unlikely]]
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

}  // namespace sim::detail

using namespace sim::detail;

extern "C" {

void *object_alloc(Class *c)
{
    void *x = nullptr;
    if (!is_class(c))
        misuse("object_alloc: %p is not a class", static_cast<void *>(c));
    else if (fallible_allocation())
        x = record_alloc(c);
    SIM_TRACE("object_alloc(%s) -> %s", is_class(c) ? c->name.c_str() : "?", L(x));
    return x;
}

void *object_new_imp(Symbol *name_space, Symbol *classname, void *p1, void *p2, void *p3, void *p4, void *p5,
                     void *p6, void *p7, void *p8)
{
    World &w = world();
    void *x = nullptr;
    if (!name_space || !classname)
        misuse("object_new_imp: null %s", name_space ? "class name" : "namespace");
    else if (fallible_allocation()) {
        Class *c = nullptr;
        auto ns = w.class_ns.find(name_space);
        if (ns != w.class_ns.end()) {
            auto it = ns->second.find(classname);
            if (it != ns->second.end())
                c = it->second;
        }
        if (c) {
            void *const p[8] = {p1, p2, p3, p4, p5, p6, p7, p8};
            x = construct_object(c, classname, 0, nullptr, p, "object_new_imp");
        }
    }
    SIM_TRACE("object_new_imp(%s, %s) -> %s", name_space ? name_space->s_name : "null",
              classname ? classname->s_name : "null", L(x));
    return x;
}

HostErr object_method_typed(void *x, Symbol *s, int32_t argc, Atom *argv, Atom *rv)
{
    // The quick way: a recently used live object of a plain class, a
    // selector whose route its class has looked up, well-formed atoms, no
    // result asked for and no trace. Anything else takes the full way, which
    // makes the same checks with their reports; each step here leaves for it
    // before anything has changed.
    if (lean_world) [[unlikely]]
        return send_lean(x, s, argc, argv, rv);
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

void *object_method_imp(void *x, Symbol *s, void *p1, void *p2, void *p3, void *p4, void *p5, void *p6,
                        void *p7, void *p8)
{
    void *r = nullptr;
    ObjState *st = live(x, "object_method_imp");
    if (!s)
        misuse("object_method_imp: null selector");
    else if (st) {
        const MethodRec *m = find_method(st->cls, s);
        if (m && m->kind != KIND_PRIVATE)
            misuse("object_method_imp(%s, %s): not a private method (kind %d); send it with object_method_typed",
                   L(x), s->s_name, static_cast<int>(m->kind));
        else if (m) {
            using Fn = void *(*)(void *, void *, void *, void *, void *, void *, void *, void *, void *);
            World &w = world();
            Symbol *saved = std::exchange(w.current_private, s);
            r = reinterpret_cast<Fn>(m->fn)(x, p1, p2, p3, p4, p5, p6, p7, p8);
            w.current_private = saved;
        }
    }
    SIM_TRACE("object_method_imp(%s, %s) -> %p", L(x), s ? s->s_name : "null", r);
    return r;
}

HostMethod zgetfn(void *x, Symbol *s)
{
    HostMethod r = nullptr;
    ObjState *st = live(x, "zgetfn");
    if (!s)
        misuse("zgetfn: null selector");
    else if (st) {
        if (const MethodRec *m = find_method(st->cls, s))
            r = m->fn;
    }
    SIM_TRACE("zgetfn(%s, %s) -> %s", L(x), s ? s->s_name : "null", r ? "method" : "null");
    return r;
}

int32_t object_classname_compare(void *x, Symbol *name)
{
    int32_t r = 0;
    ObjState *st = live(x, "object_classname_compare");
    if (st && name)
        r = st->cls->name_sym == name;
    SIM_TRACE("object_classname_compare(%s, %s) -> %d", L(x), name ? name->s_name : "null", static_cast<int>(r));
    return r;
}

Patcher *object_subpatcher(void *x, int32_t *index, void *arg)
{
    World &w = world();
    Patcher *r = nullptr;
    ObjState *st = live(x, "object_subpatcher");
    if (!index)
        misuse("object_subpatcher: null index");
    else if (*index < 0)
        misuse("object_subpatcher: negative index %d", static_cast<int>(*index));
    else if (st) {
        if (st->cls == w.patcher_class) {
            // A box's subpatcher is the box's object itself: one patcher.
            if (*index == 0)
                r = static_cast<Patcher *>(x);
        } else if (const MethodRec *m = find_private(st->cls, w.common.sym_subpatcher)) {
            using Fn = void *(*)(void *, intptr_t, void *);
            r = static_cast<Patcher *>(reinterpret_cast<Fn>(m->fn)(x, *index, arg));
        }
        if (r)
            ++*index;
    }
    SIM_TRACE("object_subpatcher(%s, %d) -> %s", L(x), index ? static_cast<int>(*index) : -1, L(r));
    return r;
}

HostErr object_show(int32_t count, Box **boxes, int64_t flags)
{
    World &w = world();
    SIM_TRACE("object_show(%d, %p, %lld)", static_cast<int>(count), static_cast<void *>(boxes),
              static_cast<long long>(flags));
    if (count < 0 || (count > 0 && !boxes)) {
        misuse("object_show: %d boxes %s", static_cast<int>(count), count < 0 ? "(a negative count)" : "without an array");
        return HOST_FAILED;
    }
    for (int32_t i = 0; i < count; ++i) {
        ObjState *st = live(boxes[i], "object_show");
        if (!st)
            return HOST_FAILED;
        if (st->cls != w.box_class) {
            misuse("object_show: %s is not a box", L(boxes[i]));
            return HOST_FAILED;
        }
    }
    for (int32_t i = 0; i < count; ++i)
        w.shown.push_back(boxes[i]);
    return HOST_OK;
}

Outlet *outlet_new(void *x, const char *types)
{
    (void)types;
    World &w = world();
    Outlet *o = nullptr;
    if (ObjState *st = live(x, "outlet_new")) {
        o = host_new<Outlet>(w.outlet_class);
        o->owner = x;
        st->outlets.push_back(o);
    }
    SIM_TRACE("outlet_new(%s) -> %p", L(x), static_cast<void *>(o));
    return o;
}

Inlet *object_get_firstinlet(void *x)
{
    if (lean_world) [[unlikely]]
        return first_inlet_lean(x);
    World &w = world();
    Inlet *r = nullptr;
    if (ObjState *st = live(w, x, "object_get_firstinlet"))
        r = first_inlet(x, st);
    if (w.tracing) [[unlikely]]
        trace_inlet("object_get_firstinlet", x, r);
    return r;
}

Inlet *inlet_get_next(Inlet *inlet)
{
    if (lean_world) [[unlikely]]
        return next_inlet_lean(inlet);
    return next_inlet_checked(inlet);
}

HostErr object_obex_store(void *x, Symbol *key, void *val)
{
    HostErr r = HOST_FAILED;
    ObjState *st = live(x, "object_obex_store");
    if (!key)
        misuse("object_obex_store: null key");
    else if (st && extension_ok(st, "object_obex_store")) {
        bool replaced = false;
        for (auto &e : st->obex) {
            if (e.first == key) {
                e.second = val;
                replaced = true;
            }
        }
        if (!replaced)
            st->obex.emplace_back(key, val);
        r = HOST_OK;
    }
    SIM_TRACE("object_obex_store(%s, %s, %p) -> %lld", L(x), key ? key->s_name : "null", val,
              static_cast<long long>(r));
    return r;
}

HostErr object_obex_lookup(void *x, Symbol *key, Object **val)
{
    HostErr r = HOST_FAILED;
    ObjState *st = live(x, "object_obex_lookup");
    if (!key || !val)
        misuse("object_obex_lookup: null %s", key ? "result pointer" : "key");
    else if (st && extension_ok(st, "object_obex_lookup")) {
        for (auto &e : st->obex) {
            if (e.first == key) {
                *val = static_cast<Object *>(e.second);
                r = HOST_OK;
                break;
            }
        }
    }
    SIM_TRACE("object_obex_lookup(%s, %s) -> %lld", L(x), key ? key->s_name : "null", static_cast<long long>(r));
    return r;
}

}  // extern "C"
