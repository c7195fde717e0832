// The host's own classes (boxes, patchers, inlets, outlets, attributes,
// hash tables) and the stock classes that tests and tools place in patches.
#include <cstddef>

#include <utility>

#include "internal.h"

namespace sim::detail {

namespace {

// ---------------------------------------------------------------- helpers

#define METHOD(f) HOST_METHOD(f)

// Answers a value request: writes into the caller's array when it is large
// enough, else into a new block that passes to the caller.
HostErr answer_atoms(const std::vector<Atom> &v, int32_t *argc, Atom **argv)
{
    auto n = static_cast<int32_t>(v.size());
    // On entry *argc is the room in the caller's array, on return the number of atoms. Three atoms
    // go straight into an array of 4, but an array of 2 gets a new block in its place. An empty
    // value with no room given still yields a block, of one atom, with *argc 0.
    if (!*argv || *argc < n || *argc == 0) {
        *argv = static_cast<Atom *>(sysmem_newptr(static_cast<int64_t>(sizeof(Atom)) * (n > 0 ? n : 1)));
        if (!*argv) {
            *argc = 0;
            return HOST_NOMEMORY;
        }
    }
    for (int32_t i = 0; i < n; ++i)
        (*argv)[i] = v[static_cast<size_t>(i)];
    *argc = n;
    return HOST_OK;
}

void notify_box_clients(void *x, Symbol *message, void *data)
{
    // An object without a box has no clients to reach, so nothing is sent.
    if (Box *b = box_of_object(x))
        notify(b, message, b, data);
}

// ------------------------------------------------------------ host classes

HostErr box_hidden_get(Box *b, Object *, int32_t *argc, Atom **argv)
{
    return answer_atoms({sim::atom(b->hidden)}, argc, argv);
}

HostErr box_hidden_set(Box *b, Object *, int32_t argc, Atom *argv)
{
    // An empty setting is refused and leaves the flag as it was.
    if (argc < 1)
        return HOST_FAILED;
    b->hidden = argv[0].a_type == ATOM_FLOAT ? int64_of(argv[0].a_w.w_float) : argv[0].a_w.w_long;
    return HOST_OK;
}

HostErr box_color_get(Box *b, Object *, int32_t *argc, Atom **argv)
{
    return answer_atoms(b->color, argc, argv);
}

HostErr box_color_set(Box *b, Object *, int32_t argc, Atom *argv)
{
    // Replaces the whole list. With argc 0 it becomes empty, and the getter then answers with a
    // count of 0.
    b->color.assign(argv, argv + argc);
    return HOST_OK;
}

void patcher_anything(Patcher *p, Symbol *s, int32_t argc, Atom *argv)
{
    log_delivery(p, s, argc, argv);
}

void *patcher_getassoc(Patcher *p, Object **out)
{
    // The answer travels through out; the returned pointer is null in either case and tells the
    // caller nothing.
    if (out)
        *out = p->assoc;
    return nullptr;
}

HostErr patcher_title_get(Patcher *p, Object *, int32_t *argc, Atom **argv)
{
    // A patcher without a title holds null, which cannot go into the answer as a symbol, so
    // sym_nothing takes its place.
    return answer_atoms({sim::atom(p->title ? p->title : world().common.sym_nothing)}, argc, argv);
}

HostErr patcher_title_set(Patcher *p, Object *, int32_t argc, Atom *argv)
{
    Symbol *t = argc > 0 ? atom_getsym(argv) : nullptr;
    // A missing symbol and one with an empty name both become null, so that having no title has a
    // single form for the getter to test.
    p->title = t && *t->s_name ? t : nullptr;
    return HOST_OK;
}

void *attr_getname(AttrRec *a)
{
    return a->name;
}

// ---------------------------------------------------------------- recorder

struct Recorder {
    ObjectHeader header;
    void *obex;
    // Made by recorder_new and deleted by recorder_free; the atoms of the latest message or of
    // setvalueof.
    std::vector<Atom> *last;
};

// Set by register_stock_classes, which must run before recorder_new can allocate from it.
Class *recorder_class = nullptr;

void *recorder_new(Symbol *, int32_t argc, Atom *argv)
{
    auto *x = static_cast<Recorder *>(record_alloc(recorder_class));
    x->last = new std::vector<Atom>;
    // The first argument is the total number of inlets, held to 1 to 64; a missing or non-integer
    // one counts as 1.
    int64_t n = argc > 0 && argv[0].a_type == ATOM_LONG ? argv[0].a_w.w_long : 1;
    if (n < 1)
        n = 1;
    if (n > 64)
        n = 64;
    ObjState *st = state_of(x);
    // Only the inlets after the first get a record: an argument of 3 makes numbers 1 and 2, an
    // argument of 1 makes none.
    for (int64_t i = 1; i < n; ++i) {
        Inlet *in = make_inlet(x, static_cast<int>(i));
        // The next links must follow the order of the vector: first_inlet starts at its front and
        // inlet_get_next goes on by the links alone.
        if (!st->inlets.empty())
            st->inlets.back()->next = in;
        st->inlets.push_back(in);
    }
    return x;
}

void recorder_free(Recorder *x)
{
    delete x->last;
}

void recorder_anything(Recorder *x, Symbol *s, int32_t argc, Atom *argv)
{
    log_delivery(x, s, argc, argv);
    // Only the atoms are kept, not the selector, so getvalueof cannot tell which message brought
    // them.
    x->last->assign(argv, argv + argc);
}

HostErr recorder_getvalueof(Recorder *x, int32_t *argc, Atom **argv)
{
    return answer_atoms(*x->last, argc, argv);
}

HostErr recorder_setvalueof(Recorder *x, int32_t argc, Atom *argv)
{
    // Unlike a message, this leaves no entry in the delivery log.
    x->last->assign(argv, argv + argc);
    return HOST_OK;
}

// ------------------------------------------------------------------- value

struct Value {
    ObjectHeader header;
    void *obex;
    std::vector<Atom> *value;
};

Class *value_class = nullptr;

void *value_new(Symbol *, int32_t argc, Atom *argv)
{
    auto *x = static_cast<Value *>(record_alloc(value_class));
    // The creation arguments are the first value; without them it starts empty, and no client is
    // told.
    x->value = new std::vector<Atom>(argv, argv + argc);
    return x;
}

void value_free(Value *x)
{
    delete x->value;
}

void value_replace(Value *x, int32_t argc, Atom *argv)
{
    // Stored before the notification, so that a client which reads the value back while being told
    // gets the new one.
    x->value->assign(argv, argv + argc);
    notify_box_clients(x, world().common.sym_modified, nullptr);
}

void value_message(Value *x, Symbol *s, int32_t argc, Atom *argv)
{
    // Logged before the value changes, so that this delivery stands ahead of any that the
    // notification sets off.
    log_delivery(x, s, argc, argv);
    value_replace(x, argc, argv);
}

void value_anything(Value *x, Symbol *s, int32_t argc, Atom *argv)
{
    // Takes the selectors that have no method of their own: they are logged, but the value stays
    // and nobody is notified.
    log_delivery(x, s, argc, argv);
}

HostErr value_getvalueof(Value *x, int32_t *argc, Atom **argv)
{
    return answer_atoms(*x->value, argc, argv);
}

HostErr value_setvalueof(Value *x, int32_t argc, Atom *argv)
{
    // Notifies like a message does, but is not logged as a delivery.
    value_replace(x, argc, argv);
    return HOST_OK;
}

// -------------------------------------------------------------- attrholder

struct AttrHolder {
    ObjectHeader header;
    void *obex;
    std::vector<Atom> *level;
    // Has no getter or setter: the class registers this field by its offset, so its type must stay
    // a Symbol pointer to match the attribute.
    Symbol *label;
};

Class *attrholder_class = nullptr;

void *attrholder_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<AttrHolder *>(record_alloc(attrholder_class));
    x->level = new std::vector<Atom>;
    x->label = world().common.sym_nothing;
    return x;
}

void attrholder_free(AttrHolder *x)
{
    delete x->level;
}

void attrholder_anything(AttrHolder *x, Symbol *s, int32_t argc, Atom *argv)
{
    log_delivery(x, s, argc, argv);
}

HostErr attrholder_level_get(AttrHolder *x, Object *, int32_t *argc, Atom **argv)
{
    return answer_atoms(*x->level, argc, argv);
}

HostErr attrholder_level_set(AttrHolder *x, Object *, int32_t argc, Atom *argv)
{
    x->level->assign(argv, argv + argc);
    return HOST_OK;
}

// ------------------------------------------------------------- veskstorage

struct Storage {
    ObjectHeader header;
    void *obex;
    int64_t accept;
};

Class *storage_class = nullptr;

void *storage_new(Symbol *, int32_t argc, Atom *argv)
{
    auto *x = static_cast<Storage *>(record_alloc(storage_class));
    // Reduced to 0 or 1: an argument of 5 gives 1 and 0 gives 0. With no argument, or one that is
    // not an integer, the object accepts.
    x->accept = argc > 0 && argv[0].a_type == ATOM_LONG ? argv[0].a_w.w_long != 0 : 1;
    return x;
}

void *storage_announce(Storage *x, void **patchers, Symbol **names, intptr_t count, intptr_t accepted)
{
    World &w = world();
    StorageCall call;
    call.storage = sim::label(x);
    // One method serves every storage selector, so the name of the message comes from the private
    // call in progress, or stays empty if there is none.
    call.message = w.current_private ? w.current_private->s_name : "";
    call.count = count;
    // This is the caller's own figure, kept as passed; answered_accept below is what this object
    // replies.
    call.accepted = accepted;
    call.answered_accept = x->accept != 0;
    if (count < 0 || count > 256)
        misuse("%s: an announcement to %s with count %lld", call.message.c_str(), call.storage.c_str(),
               static_cast<long long>(count));
    else if (count > 0 && (!patchers || !names))
        misuse("%s: an announcement to %s without its arrays", call.message.c_str(), call.storage.c_str());
    else {
        // The entries are copied because the record outlives the call. A count of 0 is valid even
        // with null arrays.
        for (intptr_t i = 0; i < count; ++i) {
            call.patchers.push_back(patchers[i]);
            call.names.push_back(names[i] ? names[i]->s_name : "<null>");
        }
    }
    // Recorded after a misuse too, with its count but with empty lists.
    w.storage_calls.push_back(std::move(call));
    // The reply is the pointer itself: the object for yes, null for no.
    return x->accept ? x : nullptr;
}

void storage_anything(Storage *x, Symbol *s, int32_t argc, Atom *argv)
{
    log_delivery(x, s, argc, argv);
}

// ------------------------------------------------------- inlet box, hoster

struct InletObject {
    ObjectHeader header;
    void *obex;
};

Class *inlet_object_class = nullptr;

void *inlet_object_new(Symbol *, int32_t, Atom *)
{
    return record_alloc(inlet_object_class);
}

struct Hoster {
    ObjectHeader header;
    void *obex;
    std::vector<Patcher *> *patchers;
};

Class *hoster_class = nullptr;

void *hoster_new(Symbol *, int32_t, Atom *)
{
    // Made only through new_hoster_box, which knows the patchers to host.
    return nullptr;
}

// The hosted patchers have gone by then, each after its contents (the
// host's teardown frees them before this).
void hoster_free(Hoster *x)
{
    delete x->patchers;
}

}  // namespace

std::vector<Patcher *> *stock_hosted_patchers(ObjState *st)
{
    // The class is compared before the cast, as only a Hoster has this field. The caller gets the
    // object's own list, not a copy.
    return st->cls == hoster_class ? static_cast<Hoster *>(st->self)->patchers : nullptr;
}

namespace {

void *hoster_subpatcher(Hoster *x, intptr_t index, void *)
{
    // Valid indices run from 0 to size - 1. With two patchers, index 2 gives null, so a caller can
    // count upwards until null ends the walk.
    if (index < 0 || static_cast<size_t>(index) >= x->patchers->size())
        return nullptr;
    return (*x->patchers)[static_cast<size_t>(index)];
}

void *hoster_parentpatcher(Hoster *x, Patcher **out)
{
    if (out) {
        // A hoster that sits in no box has no parent to report, and out is then set to null rather
        // than left alone.
        Box *b = box_of_object(x);
        *out = b ? b->patcher : nullptr;
    }
    return nullptr;
}

void *hoster_getindex(Hoster *x, Patcher *p)
{
    for (size_t i = 0; i < x->patchers->size(); ++i) {
        // The index is returned as a pointer value, so index 0 looks like null and a patcher that
        // is not hosted gives -1. Callers must convert the result to an integer before testing it.
        if ((*x->patchers)[i] == p)
            return reinterpret_cast<void *>(static_cast<intptr_t>(i));
    }
    return reinterpret_cast<void *>(static_cast<intptr_t>(-1));
}

void hoster_anything(Hoster *x, Symbol *s, int32_t argc, Atom *argv)
{
    log_delivery(x, s, argc, argv);
}

Class *stock_class(const char *name, HostMethod newfn, HostMethod freefn, int64_t size, int64_t obex_offset)
{
    // The constructor gets the symbol, count and atoms of a message, which is why each of the
    // constructors here has that signature. The class is not registered yet;
    // register_stock_classes does that once its methods are in place.
    Class *c = class_new(name, newfn, freefn, size, nullptr, KIND_MESSAGE, KIND_NONE);
    class_obexoffset_set(c, obex_offset);
    c->host_owned = true;
    return c;
}

// The offset matters for an attribute without accessors; those with a getter and setter leave it
// at 0.
void add_attr(Class *c, const char *name, Symbol *type, HostMethod get, HostMethod set, int64_t offset = 0)
{
    class_addattr(c, attr_offset_new(name, type, 0, get, set, offset));
}

}  // namespace

void log_delivery(void *receiver, Symbol *s, int32_t argc, const Atom *argv)
{
    World &w = world();
    // Checked first, so that with the log off a delivery costs no copies.
    if (!w.log_deliveries)
        return;
    Delivery d;
    d.receiver = sim::label(receiver);
    d.inlet = w.current_inlet;
    d.selector = s->s_name;
    if (argc > 0 && argv)
        d.atoms.assign(argv, argv + argc);
    // Innermost context first, outwards along ec_next. Only the types are copied, because
    // pop_context wipes a record when its context closes.
    for (const EventContext *ec = w.context; ec; ec = ec->ec_next)
        d.contexts.push_back(ec->ec_type);
    w.deliveries.push_back(std::move(d));
}

void *stock_make_hoster(Patcher *parent, int count, Symbol *title)
{
    auto *x = static_cast<Hoster *>(record_alloc(hoster_class));
    x->patchers = new std::vector<Patcher *>;
    for (int i = 0; i < count; ++i) {
        // Made without a parent; the link to the surrounding patcher goes into hosted_parent and
        // the one to the hoster into assoc, which getassoc reports.
        Patcher *p = make_patcher(nullptr);
        p->assoc = reinterpret_cast<Object *>(x);
        p->hosted_parent = parent;
        // The same number as the position in the list, which subpatcher and getindex go by; the
        // two must stay in step.
        p->hosted_index = i;
        p->title = title;
        x->patchers->push_back(p);
    }
    return x;
}

Patcher *stock_hoster_patcher(void *hoster, int index)
{
    ObjState *st = state_of(hoster);
    // Another class's object, or one already dead, must be turned away before the cast, since its
    // patchers field would be absent or deleted.
    if (!st || st->cls != hoster_class || st->life == Life::Dead)
        return nullptr;
    return static_cast<Patcher *>(hoster_subpatcher(static_cast<Hoster *>(hoster), index, nullptr));
}

void *stock_make_inlet_object()
{
    return record_alloc(inlet_object_class);
}

void register_stock_classes(World &w)
{
    CommonSymbols &cs = w.common;
    // The kind fixes the signature of the call: call_method hands a KIND_MESSAGE method the
    // object, selector, count and atoms, so a method added with M must take exactly these.
    const int P = KIND_PRIVATE, M = KIND_MESSAGE;

    w.box_class = host_class("newobj", nullptr, nullptr, sizeof(Box));
    w.patcher_class = host_class("patcher", nullptr, nullptr, sizeof(Patcher));
    w.inlet_class = host_class("inlet", nullptr, nullptr, sizeof(Inlet));
    w.outlet_class = host_class("outlet", nullptr, nullptr, sizeof(Outlet));
    // The roles steer the message path: object_method_typed takes its quick way only for
    // Role::Plain, first_inlet reads a patcher's own chain, and inlet_get_next refuses whatever is
    // not Role::Inlet.
    w.box_class->role = Role::Box;
    w.patcher_class->role = Role::Patcher;
    w.inlet_class->role = Role::Inlet;
    w.attr_class = host_class("attr", nullptr, nullptr, sizeof(AttrRec));
    w.hashtab_class = host_class("hashtab", nullptr, nullptr, sizeof(Hashtab));

    class_addmethod(w.attr_class, METHOD(attr_getname), "getname", P, 0);
    add_attr(w.box_class, "hidden", intern("long"), METHOD(box_hidden_get), METHOD(box_hidden_set));
    add_attr(w.box_class, "color", intern("atom"), METHOD(box_color_get), METHOD(box_color_set));
    class_addmethod(w.patcher_class, METHOD(patcher_anything), "anything", M, 0);
    class_addmethod(w.patcher_class, METHOD(patcher_getassoc), "getassoc", P, 0);
    add_attr(w.patcher_class, "title", cs.sym_symbol, METHOD(patcher_title_get), METHOD(patcher_title_set));

    recorder_class = stock_class("recorder", METHOD(recorder_new), METHOD(recorder_free), sizeof(Recorder),
                                 offsetof(Recorder, obex));
    class_addmethod(recorder_class, METHOD(recorder_anything), "anything", M, 0);
    class_addmethod(recorder_class, METHOD(recorder_getvalueof), "getvalueof", P, 0);
    class_addmethod(recorder_class, METHOD(recorder_setvalueof), "setvalueof", P, 0);

    value_class = stock_class("value", METHOD(value_new), METHOD(value_free), sizeof(Value), offsetof(Value, obex));
    // These four selectors replace the value; the rest fall to value_anything.
    for (const char *sel : {"int", "float", "list", "set"})
        class_addmethod(value_class, METHOD(value_message), sel, M, 0);
    class_addmethod(value_class, METHOD(value_anything), "anything", M, 0);
    class_addmethod(value_class, METHOD(value_getvalueof), "getvalueof", P, 0);
    class_addmethod(value_class, METHOD(value_setvalueof), "setvalueof", P, 0);

    attrholder_class = stock_class("attrholder", METHOD(attrholder_new), METHOD(attrholder_free),
                                   sizeof(AttrHolder), offsetof(AttrHolder, obex));
    class_addmethod(attrholder_class, METHOD(attrholder_anything), "anything", M, 0);
    add_attr(attrholder_class, "level", intern("atom"), METHOD(attrholder_level_get), METHOD(attrholder_level_set));
    add_attr(attrholder_class, "label", cs.sym_symbol, nullptr, nullptr, offsetof(AttrHolder, label));

    storage_class = stock_class("veskstorage", METHOD(storage_new), nullptr, sizeof(Storage), offsetof(Storage, obex));
    class_addmethod(storage_class, METHOD(storage_anything), "anything", M, 0);
    // The one selector known from the start; add_storage_message ties further ones to the same
    // method.
    class_addmethod(storage_class, METHOD(storage_announce), "vesk_new", P, 0);

    // Shares its name with w.inlet_class but is a class of its own, for the object inside a box.
    // It is not given Role::Inlet, so its instances do not pass for links of an inlet chain.
    inlet_object_class = stock_class("inlet", METHOD(inlet_object_new), nullptr, sizeof(InletObject),
                                     offsetof(InletObject, obex));

    hoster_class = stock_class("hoster", METHOD(hoster_new), METHOD(hoster_free), sizeof(Hoster),
                               offsetof(Hoster, obex));
    class_addmethod(hoster_class, METHOD(hoster_anything), "anything", M, 0);
    class_addmethod(hoster_class, METHOD(hoster_subpatcher), "subpatcher", P, 0);
    class_addmethod(hoster_class, METHOD(hoster_parentpatcher), "parentpatcher", P, 0);
    class_addmethod(hoster_class, METHOD(hoster_getindex), "getindex", P, 0);

    // Comes last, when each class has its full set of methods and attributes.
    for (Class *c : {recorder_class, value_class, attrholder_class, storage_class, inlet_object_class, hoster_class})
        class_register(w.s_box, c);
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

bool Delivery::forwarded() const
{
    // A forwarding context counts at any depth, not only as the innermost one.
    for (int32_t t : contexts) {
        if (t == EVENTCONTEXT_FORWARDED)
            return true;
    }
    return false;
}

std::string Delivery::text() const
{
    std::string out = receiver;
    // A negative inlet is left out. Receiver R, inlet 0 and selector bang without atoms read "R in
    // 0: bang".
    if (inlet >= 0)
        out += " in " + std::to_string(inlet);
    out += ": " + selector;
    for (const Atom &a : atoms)
        out.append(" ").append(to_string(a));
    if (forwarded())
        out += " [forwarded]";
    return out;
}

const std::vector<Delivery> &deliveries()
{
    // This is the live log, not a copy: later deliveries appear in it and clear_deliveries empties
    // it.
    return world().deliveries;
}

void clear_deliveries()
{
    world().deliveries.clear();
}

bool set_delivery_log(bool on)
{
    // Returns the former setting, so that a caller can put it back afterwards.
    return std::exchange(world().log_deliveries, on);
}

const std::vector<StorageCall> &storage_calls()
{
    return world().storage_calls;
}

void add_storage_message(std::string_view selector)
{
    // A string_view need not end in a null character, which the C string passed below must have.
    // The storage class must already be registered.
    std::string sel(selector);
    class_addmethod(storage_class, METHOD(storage_announce), sel.c_str(), KIND_PRIVATE, 0);
}

void set_storage_accepts(Box *storage_box, bool accept)
{
    void *x = object_of(storage_box);
    ObjState *st = state_of(x);
    // Checked before the cast, as the box may hold an object of another class, or none with a
    // record.
    if (!st || st->cls != storage_class) {
        misuse("set_storage_accepts: %s holds no storage stand-in", L(storage_box));
        return;
    }
    // Affects the answers from now on; calls already recorded keep the answer they were given.
    static_cast<Storage *>(x)->accept = accept;
}

}  // namespace sim
