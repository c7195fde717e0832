// Attributes (through their accessors, or kept in the record) and values
// (through the private getvalueof / setvalueof methods).
#include "fence.h"
#include "internal.h"

namespace sim::detail {

namespace {

// Finds the attribute record for a live object and a non-null name. *out is set as soon as both
// checks pass, even if the class has no such attribute and the result is null.
AttrRec *attr_of(void *x, Symbol *name, const char *op, ObjState **out = nullptr)
{
    ObjState *st = live(x, op);
    if (!st)
        return nullptr;
    if (!name) {
        misuse("%s: null attribute name", op);
        return nullptr;
    }
    if (out)
        *out = st;
    return find_attr(st->cls, name);
}

// Reads or writes the object's memory at the attribute's byte offset. Nothing checks the type: T
// must match what the object really holds there.
template <class T>
T &field(void *x, const AttrRec *a)
{
    return *reinterpret_cast<T *>(static_cast<char *>(x) + a->offset);
}

// Answers with exactly one atom. A caller that brings a count and an array gets the first atom
// overwritten; one that brings a zero count or a null array gets a new array from sysmem_newptr,
// which it must free with sysmem_freeptr.
HostErr default_get(void *x, AttrRec *a, int32_t *argc, Atom **argv)
{
    World &w = world();
    if (*argc == 0 || !*argv) {
        *argv = static_cast<Atom *>(sysmem_newptr(sizeof(Atom)));
        // The count is zeroed so that a caller does not read atoms from a null array.
        if (!*argv) {
            *argc = 0;
            return HOST_NOMEMORY;
        }
    }
    *argc = 1;
    // A type that is neither symbol nor float is read as a 64-bit integer, so the field must be
    // that wide.
    if (a->type == w.common.sym_symbol)
        atom_setsym(*argv, field<Symbol *>(x, a));
    else if (a->type == w.common.sym_float)
        atom_setfloat(*argv, field<double>(x, a));
    else
        atom_setlong(*argv, field<int64_t>(x, a));
    return HOST_OK;
}

// Uses the first atom only and ignores the rest; with no atoms it fails and leaves the field as it
// was. Numbers are converted to the field's type: a long atom 3 put into a float attribute is
// stored as 3.0, and a float atom for an integer one goes through int64_of().
HostErr default_set(void *x, AttrRec *a, int32_t argc, Atom *argv)
{
    World &w = world();
    if (argc < 1)
        return HOST_FAILED;
    if (a->type == w.common.sym_symbol)
        field<Symbol *>(x, a) = atom_getsym(argv);
    else if (a->type == w.common.sym_float)
        field<double>(x, a) = argv->a_type == ATOM_LONG ? static_cast<double>(argv->a_w.w_long) : argv->a_w.w_float;
    else
        field<int64_t>(x, a) = argv->a_type == ATOM_FLOAT ? int64_of(argv->a_w.w_float) : argv->a_w.w_long;
    return HOST_OK;
}

// Checks the caller's count and array pointers, then uses the attribute's own getter or, without
// one, default_get().
HostErr attr_getter_call(void *x, AttrRec *a, int32_t *argc, Atom **argv, const char *op)
{
    if (!argc || !argv) {
        misuse("%s(%s, %s): null %s", op, L(x), a->name->s_name, argc ? "array pointer" : "count pointer");
        return HOST_FAILED;
    }
    if (*argc < 0) {
        misuse("%s(%s, %s): negative count %d", op, L(x), a->name->s_name, static_cast<int>(*argc));
        return HOST_FAILED;
    }
    HostErr r;
    if (a->getter) {
        using Fn = HostErr (*)(void *, Object *, int32_t *, Atom **);
        r = reinterpret_cast<Fn>(a->getter)(x, reinterpret_cast<Object *>(a), argc, argv);
    } else {
        r = default_get(x, a, argc, argv);
    }
    // A malformed answer is only reported: r is passed on unchanged, so a caller must still look
    // at the count and the array even after HOST_OK.
    if (*argc < 0 || (*argc > 0 && !*argv))
        misuse("%s(%s, %s): the getter answered %d atoms %s", op, L(x), a->name->s_name, static_cast<int>(*argc),
               *argc < 0 ? "(a negative count)" : "without an array");
    return r;
}

}  // namespace

// The common path of all attribute setting: check the atoms, run the custom setter or
// default_set(), then announce the change. A failed set is not announced.
HostErr attr_setter_call(void *x, AttrRec *a, int32_t argc, Atom *argv)
{
    World &w = world();
    if (argc < 0 || (argc > 0 && !argv)) {
        misuse("setting attribute \"%s\" of %s: %d atoms %s", a->name->s_name, L(x), static_cast<int>(argc),
               argc < 0 ? "(a negative count)" : "without an array");
        return HOST_FAILED;
    }
    HostErr r;
    if (a->setter) {
        using Fn = HostErr (*)(void *, Object *, int32_t, Atom *);
        r = reinterpret_cast<Fn>(a->setter)(x, reinterpret_cast<Object *>(a), argc, argv);
    } else {
        r = default_set(x, a, argc, argv);
    }
    // The setter is foreign code and may have freed x, so it is checked again before its box and
    // clients are looked up.
    if (r == HOST_OK && is_live(x)) {
        // As hosts do, a change of an attribute is announced to the clients
        // of the object and of its box, with the attribute as the data. The
        // box is the sender to its own clients, and to the object's as well
        // where the host chooses so.
        Box *b = box_of_object(x);
        // An object without a box is its own sender, whatever the host's choice.
        void *sender = b && w.choices.attr_sender == AttrSenderChoice::Box ? static_cast<void *>(b) : x;
        notify(x, w.common.sym_attr_modified, sender, a);
        // Clients just notified about x may have freed the box, so it is checked after that round
        // and not before.
        if (b && is_live(b))
            notify(b, w.common.sym_attr_modified, b, a);
    }
    return r;
}

}  // namespace sim::detail

using namespace sim::detail;

extern "C" {

Object *object_attr_get(void *x, Symbol *name)
{
    SIM_ENTRY;
    AttrRec *a = attr_of(x, name, op);
    SIM_ENTRY_TRACE("(%s, %s) -> %p", L(x), name ? name->s_name : "null", static_cast<void *>(a));
    // The attribute record itself is handed out as an Object, the same way getters and setters
    // receive it.
    return reinterpret_cast<Object *>(a);
}

Symbol *object_attr_getsym(void *x, Symbol *name)
{
    SIM_ENTRY;
    World &w = world();
    Symbol *r = w.common.sym_nothing;
    if (AttrRec *a = attr_of(x, name, op)) {
        // A zero count and a null array ask the getter to allocate the answer.
        int32_t argc = 0;
        Atom *argv = nullptr;
        // Anything but a non-null symbol in the first atom leaves the result at sym_nothing, so
        // callers get the nothing symbol rather than null.
        if (attr_getter_call(x, a, &argc, &argv, op) == HOST_OK && argc > 0 && argv &&
            argv->a_type == ATOM_SYM && argv->a_w.w_sym)
            r = argv->a_w.w_sym;
        // Freed whatever the getter returned, since it may have allocated an array and then
        // failed.
        if (argv)
            sysmem_freeptr(argv);
    }
    SIM_ENTRY_TRACE("(%s, %s) -> %s", L(x), name ? name->s_name : "null", r->s_name);
    return r;
}

HostErr object_attr_setsym(void *x, Symbol *name, Symbol *value)
{
    SIM_ENTRY;
    HostErr r = HOST_FAILED;
    ObjState *st = nullptr;
    if (AttrRec *a = attr_of(x, name, op, &st)) {
        Atom atom{};
        atom.a_type = ATOM_SYM;
        atom.a_w.w_sym = value;
        // With fences on, the setter works on the atoms that with_fenced_atoms() passes to the
        // lambda; otherwise it gets the local atom directly. A null value is passed on to the
        // setter in both cases.
        if (fences_on) [[unlikely]]
            r = with_fenced_atoms(FencedCall::Attribute, a->name, &atom, 1,
                                  [&](int32_t argc, Atom *argv) { return attr_setter_call(x, a, argc, argv); });
        else
            r = attr_setter_call(x, a, 1, &atom);
    }
    SIM_ENTRY_TRACE("(%s, %s, %s) -> %lld", L(x), name ? name->s_name : "null",
              value ? value->s_name : "null", static_cast<long long>(r));
    return r;
}

HostErr object_attr_getvalueof(void *x, Symbol *name, int32_t *argc, Atom **argv)
{
    SIM_ENTRY;
    HostErr r = HOST_FAILED;
    if (AttrRec *a = attr_of(x, name, op))
        r = attr_getter_call(x, a, argc, argv, op);
    SIM_ENTRY_TRACE("(%s, %s) -> %lld", L(x), name ? name->s_name : "null",
              static_cast<long long>(r));
    return r;
}

HostErr object_attr_setvalueof(void *x, Symbol *name, int32_t argc, Atom *argv)
{
    SIM_ENTRY;
    HostErr r = HOST_FAILED;
    if (AttrRec *a = attr_of(x, name, op))
        r = attr_setter_call(x, a, argc, argv);
    SIM_ENTRY_TRACE("(%s, %s, %d) -> %lld", L(x), name ? name->s_name : "null",
              static_cast<int>(argc), static_cast<long long>(r));
    return r;
}

HostErr object_getvalueof(void *x, int32_t *argc, Atom **argv)
{
    SIM_ENTRY;
    World &w = world();
    HostErr r = HOST_FAILED;
    ObjState *st = live(x, op);
    // These checks come before the method call because the answer is examined through both
    // pointers afterwards.
    if (!argc || !argv)
        SIM_ENTRY_MISUSE(": null %s", argc ? "array pointer" : "count pointer");
    else if (*argc < 0)
        SIM_ENTRY_MISUSE(": negative count %d", static_cast<int>(*argc));
    else if (st) {
        // A class without a getvalueof method gives HOST_FAILED and no misuse.
        if (const MethodRec *m = find_private(st->cls, w.common.sym_getvalueof)) {
            using Fn = HostErr (*)(void *, int32_t *, Atom **);
            r = reinterpret_cast<Fn>(m->fn)(x, argc, argv);
            if (*argc < 0 || (*argc > 0 && !*argv))
                SIM_ENTRY_MISUSE("(%s): answered %d atoms %s", L(x), static_cast<int>(*argc),
                       *argc < 0 ? "(a negative count)" : "without an array");
        }
    }
    SIM_ENTRY_TRACE("(%s) -> %lld", L(x), static_cast<long long>(r));
    return r;
}

// Hands the atoms to the object's private setvalueof method. Unlike attr_setter_call(), it
// announces nothing to clients; any notice has to come from the method itself.
HostErr object_setvalueof(void *x, int32_t argc, Atom *argv)
{
    SIM_ENTRY;
    World &w = world();
    HostErr r = HOST_FAILED;
    ObjState *st = live(x, op);
    if (argc < 0 || (argc > 0 && !argv))
        SIM_ENTRY_MISUSE(": %d atoms %s", static_cast<int>(argc),
               argc < 0 ? "(a negative count)" : "without an array");
    else if (st) {
        if (const MethodRec *m = find_private(st->cls, w.common.sym_setvalueof)) {
            using Fn = HostErr (*)(void *, int32_t, Atom *);
            r = reinterpret_cast<Fn>(m->fn)(x, argc, argv);
        }
    }
    SIM_ENTRY_TRACE("(%s, %d) -> %lld", L(x), static_cast<int>(argc), static_cast<long long>(r));
    return r;
}

}  // extern "C"

namespace sim {

HostErr attr_set(void *x, std::string_view name, const Atoms &atoms)
{
    Symbol *s = intern(name);
    if (fences_on) [[unlikely]]
        return with_fenced_atoms(FencedCall::Attribute, s, atoms.data(), atoms.size(),
                                 [&](int32_t argc, Atom *argv) { return object_attr_setvalueof(x, s, argc, argv); });
    // Setters take a mutable array, so they get a copy and the caller's atoms stay unchanged.
    Atoms copy = atoms;
    return object_attr_setvalueof(x, s, static_cast<int32_t>(copy.size()), copy.data());
}

// Copies the getter's atoms into a vector and frees the array, also when the getter failed. A
// failure and an attribute without atoms both give an empty result.
Atoms attr_get(void *x, std::string_view name)
{
    int32_t argc = 0;
    Atom *argv = nullptr;
    Atoms out;
    if (object_attr_getvalueof(x, intern(name), &argc, &argv) == HOST_OK && argv)
        out.assign(argv, argv + argc);
    if (argv)
        sysmem_freeptr(argv);
    return out;
}

// Lets the object's assist method edit a text in a fixed buffer that starts out with initial.
// Without a live object in the box, or without such a method, the initial text comes back, cut to
// ASSIST_TEXT_SIZE - 1 bytes.
std::string assist(Box *b, int64_t kind, int64_t index, std::string_view initial)
{
    World &w = world();
    void *x = object_of(b);
    ObjState *st = x ? live(x, "assist") : nullptr;
    std::string text(initial.substr(0, ASSIST_TEXT_SIZE - 1));
    if (!st)
        return text;
    char buf[ASSIST_TEXT_SIZE];
    // The zero fill supplies the terminating NUL, as the copy below brings none; the cut above
    // leaves room for at least one.
    std::memset(buf, 0, sizeof buf);
    std::memcpy(buf, text.data(), text.size());
    if (const MethodRec *m = find_private(st->cls, w.s_assist)) {
        using Fn = void (*)(void *, Box *, int64_t, int64_t, char *);
        reinterpret_cast<Fn>(m->fn)(x, b, kind, index, buf);
    }
    // Checked before the buffer is turned into a string, which would otherwise read past its end.
    // An overfull text is reported and loses its last byte.
    if (std::memchr(buf, 0, sizeof buf) == nullptr) {
        misuse("assist(%s): the text fills all %d bytes without a terminating NUL", L(x), ASSIST_TEXT_SIZE);
        buf[sizeof buf - 1] = 0;
    }
    return buf;
}

void dblclick(Box *b)
{
    World &w = world();
    void *x = object_of(b);
    // A box without an object is passed over quietly, without asking live() about a null pointer.
    ObjState *st = x ? live(x, "dblclick") : nullptr;
    if (!st)
        return;
    if (const MethodRec *m = find_private(st->cls, w.s_dblclick))
        reinterpret_cast<void (*)(void *)>(m->fn)(x);
}

}  // namespace sim
