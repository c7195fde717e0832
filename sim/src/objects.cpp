// Objects: allocation, handle checks, freeing (with quarantine), a message's
// dispatch with every check (the message path's full way), private methods,
// extensions and outlets.
#include <cstdlib>

#include "guard.h"
#include "path.h"

namespace sim::detail {

// Looks x up in the table that host_alloc_register fills. A freed object's state can still be
// found here, which lets live_searched tell a dead object from a foreign pointer.
ObjState *state_searched(const void *x)
{
    if (!x)
        return nullptr;
    ObjState **st = world().objects.find(x);
    return st ? *st : nullptr;
}

// Life::Freeing still counts as live, so an object passes here while its own free method runs.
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
    // Entered only after the checks, over whatever the slot held. free_finish and
    // release_quarantined call hot_forget, or the slot would go on vouching for a dead object.
    world().hot[hot_index(x)] = World::HotSlot{x, st};
    return st;
}

// Ties mem and its new state together both ways: self points at mem, oh_host at the state. mem
// needs room for an ObjectHeader at its start, and release must fit the way mem was obtained.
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

// Its address also serves as a mark: free_finish and release_quarantined compare st->release with
// it to tell records from record_alloc, which end in a guard, from other memory.
void release_module_record(void *mem)
{
    std::free(mem);
}

}  // namespace

// Gives c->size zeroed bytes with a guard right behind them: a 48-byte record has its guard at
// offset 48. free_finish finds the guard through the class's size, so that must not change while
// the object exists. Null when memory runs out, with nothing registered.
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

// record_alloc put the state's own address in the slot, so another value means that it was written
// over. The entries live in st->obex and are not reached through the slot, so a bad slot is
// reported without being followed.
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
    // The kind decides the signature for the cast: a private constructor gets the eight pointers,
    // other kinds get classname, argc and argv, and p is ignored.
    if (c->ctor_kind == KIND_PRIVATE) {
        using Fn = void *(*)(void *, void *, void *, void *, void *, void *, void *, void *);
        return reinterpret_cast<Fn>(c->newfn)(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    }
    using Fn = void *(*)(Symbol *, int32_t, Atom *);
    return reinterpret_cast<Fn>(c->newfn)(classname, argc, argv);
}

}  // namespace

// A null from the constructor is passed on without a report. Any other result must be a registered
// object that is not dead, so callers can take a non-null result as an object.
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

// Lets a free start once: a state that is missing, Freeing or Dead gives null, and object_step
// drops its step. Boxes are left out of the notification because box_step notifies their clients
// itself.
ObjState *free_begin(void *x)
{
    World &w = world();
    ObjState *st = state_of(x);
    if (!st || st->life != Life::Live)
        return nullptr;
    // Changed before the clients are told, so that a client that frees x in response gets null
    // from free_begin instead of a second free.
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

// Ends an object whose free method has run. The memory is not given back here: the record stays
// behind as Dead until release_quarantined, so that later uses can be recognised.
void free_finish(void *x, ObjState *st)
{
    World &w = world();
    // The list is emptied before its members are freed, since free_object runs a whole teardown
    // that should not find them still listed.
    for (Outlet *o : std::exchange(st->outlets, {}))
        free_object(o);
    for (Inlet *in : std::exchange(st->inlets, {}))
        free_object(in);
    drop_attachments(st);
    unregister(st);
    // Only records from record_alloc carry this guard; for other memory the read past the record
    // would be out of bounds.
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

// Gives the memory back. The allocator may then hand out the same address again, so no hot slot
// may still pair it with this state.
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

// Overwrites an earlier entry under the key in place, so that this function does not list it
// twice. An object that is not Live, or whose class has no extension, is passed over in silence.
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

HostErr dispatch_rare(void *x, AttrRec *attr, int32_t route, Symbol *s, int32_t argc, Atom *argv)
{
    if (route == kRouteAttr)
        return attr_setter_call(x, attr, argc, argv);
    // A private method is the host's and other code's to call, never a
    // message's: the message is not delivered, not even to "anything".
    console_line(x, route == kRoutePrivate ? format("doesn't understand \"%s\" (a private method)", s->s_name)
                                           : format("doesn't understand \"%s\"", s->s_name));
    return HOST_FAILED;
}

namespace {

// The entry point whose full way this is (path.cpp), for the checks and
// the trace.
constexpr const char *kSend = "object_method_typed";

[[gnu::noinline, gnu::cold]] void trace_method_typed(void *x, Symbol *s, int32_t argc)
{
    trace_emit("%s(%s, %s) [%d atoms]", kSend, L(x), s ? s->s_name : "null", static_cast<int>(argc));
}

// Reached for a null selector, a negative count, or a positive count with a null array; a count of
// 0 with a null array is accepted.
[[gnu::noinline, gnu::cold]] HostErr refuse_message(Symbol *s, int32_t argc)
{
    if (!s)
        misuse("%s: null selector", kSend);
    else
        misuse("%s(%s): %d atoms %s", kSend, s->s_name, static_cast<int>(argc),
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
    // For an inlet with index 2 the message goes to in->owner as inlet 2. The owner is not the
    // object that send_checked has already checked, so it needs a live check of its own.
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
        misuse("%s: %s is a box; messages go to the object in it (jbox_get_object)", kSend, L(x));
        return nullptr;
    }
    return nullptr;
}

}  // namespace

HostErr send_checked(void *x, Symbol *s, int32_t argc, Atom *argv, Atom *rv)
{
    World &w = world();
    if (w.tracing) [[unlikely]]
        trace_method_typed(x, s, argc);
    if (!s || argc < 0 || (argc > 0 && !argv)) [[unlikely]]
        return refuse_message(s, argc);
    ObjState *st = live(w, x, kSend);
    if (!st) [[unlikely]]
        return HOST_FAILED;
    // Set to an empty atom once x has passed its check. rv is not handed to deliver, so it carries
    // no result of the method.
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
    // Tested before the increment, so that at most kMaxDispatchDepth deliveries are nested.
    if (w.depth >= kMaxDispatchDepth) [[unlikely]]
        return refuse_too_deep(receiver, s);
    ++w.depth;
    // The method may send messages that set current_inlet for themselves; restoring it gives the
    // outer method its own inlet back.
    const int saved_inlet = w.current_inlet;
    w.current_inlet = inlet;
    const HostErr r = deliver(receiver, st->cls, s, argc, argv);
    w.current_inlet = saved_inlet;
    --w.depth;
    return r;
}

}  // namespace sim::detail

using namespace sim::detail;

extern "C" {

// A bad class is refused before fallible_allocation and so uses up no attempt. A forced failure
// and a real lack of memory both give null.
void *object_alloc(Class *c)
{
    SIM_ENTRY;
    void *x = nullptr;
    if (!is_class(c))
        SIM_ENTRY_MISUSE(": %p is not a class", static_cast<void *>(c));
    else if (fallible_allocation())
        x = record_alloc(c);
    SIM_ENTRY_TRACE("(%s) -> %s", is_class(c) ? c->name.c_str() : "?", L(x));
    return x;
}

// Counts an attempt of its own, before the class is looked up; object_alloc in the constructor
// counts another. After fail_nth_allocation(2) this call passes and the constructor's object_alloc
// fails, if nothing else allocates in between.
void *object_new_imp(Symbol *name_space, Symbol *classname, void *p1, void *p2, void *p3, void *p4, void *p5,
                     void *p6, void *p7, void *p8)
{
    SIM_ENTRY;
    World &w = world();
    void *x = nullptr;
    if (!name_space || !classname)
        SIM_ENTRY_MISUSE(": null %s", name_space ? "class name" : "namespace");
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
            x = construct_object(c, classname, 0, nullptr, p, op);
        }
    }
    SIM_ENTRY_TRACE("(%s, %s) -> %s", name_space ? name_space->s_name : "null",
              classname ? classname->s_name : "null", L(x));
    return x;
}

// Passes the eight pointers on as they are. A missing method gives null without a report; one of
// another kind is reported and not called, since the cast to Fn is meant for private methods.
void *object_method_imp(void *x, Symbol *s, void *p1, void *p2, void *p3, void *p4, void *p5, void *p6,
                        void *p7, void *p8)
{
    SIM_ENTRY;
    void *r = nullptr;
    ObjState *st = live(x, op);
    if (!s)
        SIM_ENTRY_MISUSE(": null selector");
    else if (st) {
        const MethodRec *m = find_method(st->cls, s);
        if (m && m->kind != KIND_PRIVATE)
            SIM_ENTRY_MISUSE("(%s, %s): not a private method (kind %d); send it with object_method_typed",
                   L(x), s->s_name, static_cast<int>(m->kind));
        else if (m) {
            using Fn = void *(*)(void *, void *, void *, void *, void *, void *, void *, void *, void *);
            World &w = world();
            Symbol *saved = std::exchange(w.current_private, s);
            r = reinterpret_cast<Fn>(m->fn)(x, p1, p2, p3, p4, p5, p6, p7, p8);
            w.current_private = saved;
        }
    }
    SIM_ENTRY_TRACE("(%s, %s) -> %p", L(x), s ? s->s_name : "null", r);
    return r;
}

// Hands out a method of whatever kind, without saying which; the caller has to know the signature.
HostMethod zgetfn(void *x, Symbol *s)
{
    SIM_ENTRY;
    HostMethod r = nullptr;
    ObjState *st = live(x, op);
    if (!s)
        SIM_ENTRY_MISUSE(": null selector");
    else if (st) {
        if (const MethodRec *m = find_method(st->cls, s))
            r = m->fn;
    }
    SIM_ENTRY_TRACE("(%s, %s) -> %s", L(x), s ? s->s_name : "null", r ? "method" : "null");
    return r;
}

int32_t object_classname_compare(void *x, Symbol *name)
{
    SIM_ENTRY;
    int32_t r = 0;
    ObjState *st = live(x, op);
    if (st && name)
        r = st->cls->name_sym == name;
    SIM_ENTRY_TRACE("(%s, %s) -> %d", L(x), name ? name->s_name : "null", static_cast<int>(r));
    return r;
}

// One step of an enumeration that starts at 0 and ends at the first null. For a patcher, index 0
// gives x itself and becomes 1; the next call gives null and leaves it at 1.
Patcher *object_subpatcher(void *x, int32_t *index, void *arg)
{
    SIM_ENTRY;
    World &w = world();
    Patcher *r = nullptr;
    ObjState *st = live(x, op);
    if (!index)
        SIM_ENTRY_MISUSE(": null index");
    else if (*index < 0)
        SIM_ENTRY_MISUSE(": negative index %d", static_cast<int>(*index));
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
    SIM_ENTRY_TRACE("(%s, %d) -> %s", L(x), index ? static_cast<int>(*index) : -1, L(r));
    return r;
}

// Every box is checked before the first is recorded, so one bad entry leaves the list of shown
// boxes as it was.
HostErr object_show(int32_t count, Box **boxes, int64_t flags)
{
    SIM_ENTRY;
    World &w = world();
    SIM_ENTRY_TRACE("(%d, %p, %lld)", static_cast<int>(count), static_cast<void *>(boxes),
              static_cast<long long>(flags));
    if (count < 0 || (count > 0 && !boxes)) {
        SIM_ENTRY_MISUSE(": %d boxes %s", static_cast<int>(count), count < 0 ? "(a negative count)" : "without an array");
        return HOST_FAILED;
    }
    for (int32_t i = 0; i < count; ++i) {
        ObjState *st = live(boxes[i], op);
        if (!st)
            return HOST_FAILED;
        if (st->cls != w.box_class) {
            SIM_ENTRY_MISUSE(": %s is not a box", L(boxes[i]));
            return HOST_FAILED;
        }
    }
    for (int32_t i = 0; i < count; ++i)
        w.shown.push_back(boxes[i]);
    return HOST_OK;
}

// The outlet belongs to x: it joins the object's list in order of creation, and free_finish frees
// it.
Outlet *outlet_new(void *x, const char *types)
{
    SIM_ENTRY;
    (void)types;
    World &w = world();
    Outlet *o = nullptr;
    if (ObjState *st = live(x, op)) {
        o = host_new<Outlet>(w.outlet_class);
        o->owner = x;
        st->outlets.push_back(o);
    }
    SIM_ENTRY_TRACE("(%s) -> %p", L(x), static_cast<void *>(o));
    return o;
}

// An earlier value under the key is overwritten, not freed. The key keeps its position, which
// matters because object_step frees owned values in list order.
HostErr object_obex_store(void *x, Symbol *key, void *val)
{
    SIM_ENTRY;
    HostErr r = HOST_FAILED;
    ObjState *st = live(x, op);
    if (!key)
        SIM_ENTRY_MISUSE(": null key");
    else if (st && extension_ok(st, op)) {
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
    SIM_ENTRY_TRACE("(%s, %s, %p) -> %lld", L(x), key ? key->s_name : "null", val,
              static_cast<long long>(r));
    return r;
}

// *val is written only on success, so a failed lookup leaves the caller's variable alone. A key
// stored with a null value still gives HOST_OK.
HostErr object_obex_lookup(void *x, Symbol *key, Object **val)
{
    SIM_ENTRY;
    HostErr r = HOST_FAILED;
    ObjState *st = live(x, op);
    if (!key || !val)
        SIM_ENTRY_MISUSE(": null %s", key ? "result pointer" : "key");
    else if (st && extension_ok(st, op)) {
        for (auto &e : st->obex) {
            if (e.first == key) {
                *val = static_cast<Object *>(e.second);
                r = HOST_OK;
                break;
            }
        }
    }
    SIM_ENTRY_TRACE("(%s, %s) -> %lld", L(x), key ? key->s_name : "null", static_cast<long long>(r));
    return r;
}

}  // extern "C"
