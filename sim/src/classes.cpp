// Classes: definition, methods, attributes, registration in namespaces.
#include "internal.h"

namespace sim::detail {

namespace {

// Bounds how far read_kinds walks its variable arguments: when the closing KIND_NONE was
// forgotten, the walk ends at the seventeenth kind at the latest.
constexpr int kMaxKinds = 16;

bool known_kind(int k)
{
    return k == KIND_NONE || k == KIND_LONG || k == KIND_FLOAT || k == KIND_MESSAGE || k == KIND_PRIVATE;
}

// Reads a kind list closed by KIND_NONE; false when it is malformed.
bool read_kinds(int first, va_list ap, std::vector<int> &kinds)
{
    // The first kind is the caller's named parameter, so a list that opens with KIND_NONE is empty
    // and no variable argument is read. KIND_MESSAGE, KIND_NONE gives one entry. Callers apply
    // their own limit on the number of kinds afterwards.
    int k = first;
    while (k != KIND_NONE) {
        if (!known_kind(k) || kinds.size() >= kMaxKinds)
            return false;
        kinds.push_back(k);
        k = va_arg(ap, int);
    }
    return true;
}

// Returns c, or null once the misuse has been reported, so callers follow a failed check with an
// empty statement and add no message of their own.
Class *valid_class(Class *c, const char *op)
{
    if (!c) {
        misuse("%s: null class", op);
        return nullptr;
    }
    if (!is_class(c)) {
        misuse("%s: %p is not a class", op, static_cast<void *>(c));
        return nullptr;
    }
    return c;
}

// Builds a class from arguments that the caller has already checked; nothing is validated here.
// The world owns the class and the returned pointer only borrows it. The class can be used from
// here on, but it is found by name only after class_register.
Class *make_class(const char *name, HostMethod newfn, HostMethod freefn, int64_t size, int32_t ctor_kind)
{
    World &w = world();
    auto c = std::make_unique<Class>();
    c->magic = kClassMagic;
    c->name = name;
    c->name_sym = intern(name);
    c->newfn = newfn;
    c->freefn = freefn;
    c->size = size;
    c->ctor_kind = ctor_kind;
    // -1 stands for "none" in both fields. It cannot clash with a real value: class_obexoffset_set
    // refuses offsets inside the header, and method indexes start at 0.
    c->obex_offset = -1;
    c->anything_index = -1;
    c->host_owned = false;
    c->role = Role::Plain;
    c->serial = 0;  // make_unique value-initialises: no lookups yet
    // Taken before the move below, which leaves c null.
    Class *r = c.get();
    w.classes.push_back(std::move(c));
    // is_class answers from this index, so without the entry every later call on the class would
    // be refused as "not a class".
    w.class_index.put(r, 1);
    return r;
}

}  // namespace

// A class of the host's own. It skips the checks and the kind list of class_new, and its
// constructor kind is always KIND_PRIVATE.
Class *host_class(const char *name, HostMethod newfn, HostMethod freefn, int64_t size)
{
    Class *c = make_class(name, newfn, freefn, size, KIND_PRIVATE);
    c->host_owned = true;
    return c;
}

// Fills the one cache slot that s maps to and returns it. Symbols that share a slot evict each
// other, so the reference holds its content only until the next refill of that slot. The cache is
// written through a const class because it changes nothing the class means.
const Class::Lookup &lookup_refill(const Class *c, Symbol *s)
{
    auto &entry = const_cast<Class *>(c)->lookups[(reinterpret_cast<uintptr_t>(s) >> 4) % Class::kLookups];
    // Reset first, so nothing of the slot's former symbol survives. A symbol with no match is
    // cached as well, with null pointers and kRouteUnknown.
    entry = Class::Lookup{s, nullptr, nullptr, nullptr, kRouteUnknown};
    for (const MethodRec &m : c->methods) {
        if (m.selector == s)
            entry.method = &m;
    }
    for (AttrRec *a : c->attrs) {
        if (a->name == s)
            entry.attr = a;
    }
    // Where a message of s goes, in the order the host looks: a message
    // method, an attribute's setter, a private method (refused), "anything".
    if (entry.method && entry.method->kind != KIND_PRIVATE) {
        // entry.method and entry.attr are both kept whatever the route. With a private method and
        // an attribute of the same name, the route is kRouteAttr, yet find_private still finds the
        // method.
        entry.fn = entry.method->fn;
        entry.route = entry.method->kind;
    } else if (entry.attr) {
        entry.route = kRouteAttr;
    } else if (entry.method) {
        // Decided before "anything" is tried, so a private method's selector does not fall through
        // to the catch-all.
        entry.route = kRoutePrivate;
    } else if (c->anything_index >= 0) {
        entry.fn = c->methods[static_cast<size_t>(c->anything_index)].fn;
        entry.route = KIND_MESSAGE;
    }
    return entry;
}

namespace {

// Must run after every change to methods or attrs. Entries point into the methods vector, which
// may move as it grows, and a new "anything" method changes the route of symbols that had no
// match, so the whole cache is dropped.
void forget_lookups(Class *c)
{
    for (Class::Lookup &l : c->lookups)
        l = Class::Lookup{nullptr, nullptr, nullptr, nullptr, kRouteUnknown};
}

}  // namespace

// Compares the address with the index and never reads through c, so a stray pointer gives false.
bool is_class(const Class *c)
{
    return c && world().class_index.find(c) != nullptr;
}

namespace {

// A class's name for a trace, read only when the handle is a class.
const char *class_label(const Class *c)
{
    return !c ? "null" : is_class(c) ? c->name.c_str() : "?";
}

}  // namespace

// Finds a method of any kind, private ones included. The pointer goes into the class's vector, so
// a later class_addmethod on the class may invalidate it.
const MethodRec *find_method(const Class *c, Symbol *s)
{
    return lookup(c, s).method;
}

const MethodRec *find_private(const Class *c, Symbol *s)
{
    const MethodRec *m = lookup(c, s).method;
    return m && m->kind == KIND_PRIVATE ? m : nullptr;
}

AttrRec *find_attr(const Class *c, Symbol *s)
{
    return lookup(c, s).attr;
}

}  // namespace sim::detail

using namespace sim::detail;

extern "C" {

// Reports only the first failing check and then returns null. An empty kind list means
// KIND_MESSAGE. menufn is accepted and ignored.
Class *class_new(const char *name, HostMethod newfn, HostMethod freefn, int64_t size, HostMethod menufn,
                 int32_t kind, ...)
{
    SIM_ENTRY;
    (void)menufn;
    std::vector<int> kinds;
    va_list ap;
    va_start(ap, kind);
    // Read before any check, so that the argument list is closed on every path.
    bool kinds_ok = read_kinds(kind, ap, kinds);
    va_end(ap);
    Class *c = nullptr;
    if (!name || !*name)
        SIM_ENTRY_MISUSE(": a class needs a name");
    else if (!newfn)
        SIM_ENTRY_MISUSE("(\"%s\"): null constructor", name);
    else if (size < static_cast<int64_t>(sizeof(ObjectHeader)))
        SIM_ENTRY_MISUSE("(\"%s\"): size %lld leaves no room for the object header", name,
               static_cast<long long>(size));
    else if (!kinds_ok || kinds.size() > 1 ||
             (kinds.size() == 1 && kinds[0] != KIND_MESSAGE && kinds[0] != KIND_PRIVATE))
        SIM_ENTRY_MISUSE("(\"%s\"): the constructor's kind list must be one KIND_MESSAGE or KIND_PRIVATE, "
               "closed by KIND_NONE",
               name);
    else
        c = make_class(name, newfn, freefn, size, kinds.empty() ? KIND_MESSAGE : kinds[0]);
    SIM_ENTRY_TRACE("(\"%s\", %lld, kind %d) -> %p", name ? name : "null", static_cast<long long>(size),
              static_cast<int>(kind), static_cast<void *>(c));
    return c;
}

// Adds a method, or replaces the one with the same selector in its place. Unlike in class_new, an
// empty kind list is stored as KIND_NONE.
HostErr class_addmethod(Class *c, HostMethod m, const char *name, int32_t kind, ...)
{
    SIM_ENTRY;
    std::vector<int> kinds;
    va_list ap;
    va_start(ap, kind);
    bool kinds_ok = read_kinds(kind, ap, kinds);
    va_end(ap);
    HostErr r = HOST_FAILED;
    if (!valid_class(c, op))
        ;
    else if (!name || !*name)
        SIM_ENTRY_MISUSE("(%s): a method needs a selector", c->name.c_str());
    else if (!m)
        SIM_ENTRY_MISUSE("(%s, \"%s\"): null method", c->name.c_str(), name);
    else if (!kinds_ok || kinds.size() > 1)
        SIM_ENTRY_MISUSE("(%s, \"%s\"): the kind list must be one kind closed by KIND_NONE "
               "(or KIND_NONE alone)",
               c->name.c_str(), name);
    else {
        // Interned because selectors are compared as pointers, here and in the lookups.
        Symbol *sel = intern(name);
        int32_t k = kinds.empty() ? KIND_NONE : kinds[0];
        MethodRec rec{sel, m, k};
        bool replaced = false;
        for (MethodRec &old : c->methods) {
            if (old.selector == sel) {
                old = rec;
                replaced = true;
            }
        }
        if (!replaced)
            c->methods.push_back(rec);
        forget_lookups(c);
        // Worked out afresh each time: replacing a KIND_MESSAGE "anything" with another kind must
        // take the catch-all away. An index is kept, not a pointer, so that it survives the
        // vector's growth.
        c->anything_index = -1;
        for (size_t i = 0; i < c->methods.size(); ++i) {
            if (c->methods[i].selector == world().common.sym_anything && c->methods[i].kind == KIND_MESSAGE)
                c->anything_index = static_cast<int32_t>(i);
        }
        r = HOST_OK;
    }
    SIM_ENTRY_TRACE("(%s, \"%s\", kind %d) -> %lld", class_label(c), name ? name : "null",
              static_cast<int>(kind), static_cast<long long>(r));
    return r;
}

// The type may be null only when both getter and setter are given. The offset's upper bound
// depends on the record size, so it is checked in class_addattr, once the class is known.
Object *attr_offset_new(const char *name, Symbol *type, int64_t flags, HostMethod getter, HostMethod setter,
                        int64_t offset)
{
    SIM_ENTRY;
    World &w = world();
    AttrRec *a = nullptr;
    if (!name || !*name)
        SIM_ENTRY_MISUSE(": an attribute needs a name");
    else if (offset < 0)
        SIM_ENTRY_MISUSE("(\"%s\"): negative offset", name);
    else if ((!getter || !setter) && !type)
        SIM_ENTRY_MISUSE("(\"%s\"): an attribute kept in the record needs a type", name);
    else {
        a = host_new<AttrRec>(w.attr_class);
        a->name = intern(name);
        a->type = type;
        a->flags = flags;
        a->getter = getter;
        a->setter = setter;
        a->offset = offset;
        // Null until class_addattr gives the attribute to a class.
        a->owner = nullptr;
        // An attribute lives as long as the class that takes it over.
        state_of(a)->permanent = true;
    }
    SIM_ENTRY_TRACE("(\"%s\", %s) -> %p", name ? name : "null", type ? type->s_name : "null",
              static_cast<void *>(a));
    return reinterpret_cast<Object *>(a);
}

// Hands the attribute to the class. One that lacks a getter or setter needs eight bytes inside the
// record after the header: with size 64, offset 56 passes the upper bound (56 + 8 = 64) and 57 is
// refused.
HostErr class_addattr(Class *c, Object *attr)
{
    SIM_ENTRY;
    World &w = world();
    HostErr r = HOST_FAILED;
    ObjState *st = nullptr;
    if (!valid_class(c, op))
        ;
    else if (!(st = live(attr, op)))
        ;
    else if (st->cls != w.attr_class)
        SIM_ENTRY_MISUSE("(%s): %s is not an attribute", c->name.c_str(), L(attr));
    else {
        // The cast relies on the class check above, which proves that the object is an attribute
        // record.
        auto *a = reinterpret_cast<AttrRec *>(attr);
        if (a->owner)
            SIM_ENTRY_MISUSE("(%s): attribute \"%s\" belongs to class %s already", c->name.c_str(),
                   a->name->s_name, a->owner->name.c_str());
        else if ((!a->getter || !a->setter) &&
                 (a->offset < static_cast<int64_t>(sizeof(ObjectHeader)) || a->offset + 8 > c->size))
            SIM_ENTRY_MISUSE("(%s): attribute \"%s\" kept at offset %lld lies outside the record after its "
                   "header",
                   c->name.c_str(), a->name->s_name, static_cast<long long>(a->offset));
        else {
            // Set only after all checks, so a refused attribute can still be offered to another
            // class. Once set, a second class_addattr is refused, even for the same class.
            a->owner = c;
            bool replaced = false;
            for (AttrRec *&old : c->attrs) {
                if (old->name == a->name) {
                    old = a;
                    replaced = true;
                }
            }
            if (!replaced)
                c->attrs.push_back(a);
            // A cached entry could still name the attribute just replaced, or record that there
            // was none.
            forget_lookups(c);
            r = HOST_OK;
        }
    }
    SIM_ENTRY_TRACE("(%s, %p) -> %lld", class_label(c), static_cast<void *>(attr),
              static_cast<long long>(r));
    return r;
}

// Where pointers are 8 bytes and the size is 64, offset 56 passes, 60 runs past the end, and 52
// fails on alignment.
HostErr class_obexoffset_set(Class *c, int64_t offset)
{
    SIM_ENTRY;
    HostErr r = HOST_FAILED;
    if (!valid_class(c, op))
        ;
    else if (offset < static_cast<int64_t>(sizeof(ObjectHeader)) ||
             offset + static_cast<int64_t>(sizeof(void *)) > c->size || offset % alignof(void *) != 0)
        SIM_ENTRY_MISUSE("(%s, %lld): not an aligned pointer slot of the record after the header",
               c->name.c_str(), static_cast<long long>(offset));
    else {
        c->obex_offset = offset;
        r = HOST_OK;
    }
    SIM_ENTRY_TRACE("(%s, %lld) -> %lld", class_label(c),
              static_cast<long long>(offset), static_cast<long long>(r));
    return r;
}

// The first class to take a name in a namespace keeps it. A second registration, even of the same
// class, returns HOST_FAILED without a misuse report.
HostErr class_register(Symbol *name_space, Class *c)
{
    SIM_ENTRY;
    World &w = world();
    HostErr r = HOST_FAILED;
    if (!name_space)
        SIM_ENTRY_MISUSE(": null namespace");
    else if (valid_class(c, op)) {
        auto &names = w.class_ns[name_space];
        if (names.emplace(c->name_sym, c).second)
            r = HOST_OK;
    }
    SIM_ENTRY_TRACE("(%s, %s) -> %lld", name_space ? name_space->s_name : "null",
              is_class(c) ? c->name.c_str() : "?", static_cast<long long>(r));
    return r;
}

Class *class_getifloaded(Symbol *name_space, Symbol *name)
{
    SIM_ENTRY;
    World &w = world();
    Class *r = nullptr;
    if (!name_space || !name)
        SIM_ENTRY_MISUSE(": null %s", name_space ? "name" : "namespace");
    else {
        // Uses find, not the index operator, so that asking about an unknown namespace does not
        // create it. An unknown name gives null and is no misuse.
        auto ns = w.class_ns.find(name_space);
        if (ns != w.class_ns.end()) {
            auto it = ns->second.find(name);
            if (it != ns->second.end())
                r = it->second;
        }
    }
    SIM_ENTRY_TRACE("(%s, %s) -> %p", name_space ? name_space->s_name : "null",
              name ? name->s_name : "null", static_cast<void *>(r));
    return r;
}

// The integer 1 carried in a pointer; it must not be dereferenced.
void *method_true(void *x)
{
    (void)x;
    return reinterpret_cast<void *>(static_cast<intptr_t>(1));
}

// Returns null in every case. The outlet is looked up only to learn whether the object has one;
// the atoms are counted in the trace but not read.
void *object_obex_dumpout(void *x, Symbol *s, int32_t argc, Atom *argv)
{
    SIM_ENTRY;
    (void)argv;
    Object *out = nullptr;
    if (live(x, op) && object_obex_lookup(x, world().s_dumpout, &out) == HOST_OK) {
        // Nothing is connected to a dumpout outlet in the simulated host:
        // the message ends at the outlet.
        SIM_TRACE("dumpout from %s: %s (%d atoms)", L(x), s ? s->s_name : "null", static_cast<int>(argc));
    }
    return nullptr;
}

}  // extern "C"
