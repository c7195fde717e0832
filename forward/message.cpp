// Message forwarding: every message goes through one handler, which picks
// the receiver (the target, one of its inlets, a patcher's leftmost inlet or
// the patcher object) and sends inside a forwarded-message event context.
// Working state lives in the call, so a send that leads back into the same
// object works on its own message.
#include <cstdint>

#include "forward/forward.h"

namespace {

// One message as the handler carries it from step to step.
struct Message {
    Symbol *s;
    int32_t argc;
    Atom *argv;
};

// An inlet-addressed message takes its selector from its first atom; only
// the type code of that atom decides. Requires argc >= 1 and an array.
inline void rewrite_from_atoms(Message &m)
{
    const Atom &first = m.argv[0];
    switch (first.a_type) {
    case ATOM_LONG:
        m.s = m.argc == 1 ? forward_state.sym_int : forward_state.sym_list;
        return;
    case ATOM_FLOAT:
        m.s = m.argc == 1 ? forward_state.sym_float : forward_state.sym_list;
        return;
    case ATOM_SYM:
        // A symbol atom without a symbol leaves the message without a
        // selector, and the send drops it.
        m.s = first.a_w.w_sym;
        if (m.argc == 1) {
            m.argc = 0;
        } else {
            m.argc -= 1;
            m.argv += 1;
        }
        return;
    default:
        return;
    }
}

// The atoms of a plain message to a patcher: the selector as a symbol, then
// copies of the incoming atoms. Owned for one call and freed on every path
// that follows its creation.
class PrependedList {
public:
    PrependedList() = default;
    PrependedList(const PrependedList &) = delete;
    PrependedList &operator=(const PrependedList &) = delete;
    ~PrependedList()
    {
        if (atoms_ != nullptr) {
            sysmem_freeptr(atoms_);
        }
    }

    // The list of argc + 1 atoms, or null when no memory can be had, the
    // count cannot grow by one or there are no atoms to copy.
    Atom *make(Symbol *s, int32_t argc, const Atom *argv)
    {
        if (argc == INT32_MAX || (argc > 0 && argv == nullptr)) {
            return nullptr;
        }
        constexpr int64_t atom_size = sizeof(Atom);
        atoms_ = static_cast<Atom *>(sysmem_newptr((int64_t{argc} + 1) * atom_size));
        if (atoms_ == nullptr) {
            return nullptr;
        }
        atom_setsym(atoms_, s);
        if (argc > 0) {
            sysmem_copyptr(argv, atoms_ + 1, int64_t{argc} * atom_size);
        }
        return atoms_;
    }

private:
    Atom *atoms_ = nullptr;
};

inline void send_forwarded(forward_object *x, void *receiver, Symbol *s, int32_t argc, Atom *argv)
{
    eventcontext_begin(EVENTCONTEXT_FORWARDED, 0, 0, x);
    object_method_typed(receiver, s, argc, argv, nullptr);
    eventcontext_end();
}

// A rewritten message: dropped when its first atom gave it no selector.
inline void send_forwarded(forward_object *x, void *receiver, const Message &m)
{
    if (m.s == nullptr) {
        return;
    }
    send_forwarded(x, receiver, m.s, m.argc, m.argv);
}

// The rarer routes are out of line, each taking the message in registers, so
// that the common case stays short in every method.

// The own patcher through "this": it has no inlets to address.
[[gnu::noinline]] void route_to_own_patcher(forward_object *x, Object *target, Symbol *s,
                                            int32_t argc, Atom *argv, forward_selector kind)
{
    if (kind == forward_selector::plain) {
        send_forwarded(x, target, s, argv != nullptr ? argc : 0, argv);
        return;
    }
    if (kind != forward_selector::inx) {
        object_error(x, "\"this\" has no inlets, must use 'inx'");
        return;
    }
    if (argc == 0 || argv == nullptr) {
        return;
    }
    Message m{s, argc, argv};
    rewrite_from_atoms(m);
    send_forwarded(x, target, m);
}

// "in" + a digit through a box, with at least one atom: inlet d of a plain
// object (d = 0: the object itself) or of a patcher, whose inlets are all in
// its chain.
[[gnu::noinline]] void route_numbered(forward_object *x, Object *target, Symbol *s, int32_t argc,
                                      Atom *argv)
{
    const int64_t n = (s->s_name[2] - '0') + (x->target_is_patcher ? 1 : 0);
    void *receiver = target;
    if (n > 0) {
        receiver = forward_nth_inlet(target, n);
    }
    if (receiver == nullptr || argv == nullptr) {
        object_error(x, "bad inlet specified");
        return;
    }
    Message m{s, argc, argv};
    rewrite_from_atoms(m);
    send_forwarded(x, receiver, m);
}

// A box holding a patcher: "inx" for the patcher object itself, anything
// else but a numbered inlet for its leftmost inlet, as a prepended list.
[[gnu::noinline]] void route_to_patcher(forward_object *x, Object *target, Symbol *s,
                                        int32_t argc, Atom *argv, forward_selector kind)
{
    if (kind == forward_selector::inx) {
        if (argc == 0 || argv == nullptr) {
            return;
        }
        Message m{s, argc, argv};
        rewrite_from_atoms(m);
        send_forwarded(x, target, m);
        return;
    }
    PrependedList list;
    // Without a list the inlet step below refuses the message.
    Message m{forward_state.sym_in0, 0, list.make(s, argc, argv)};
    if (m.argv != nullptr) {
        m.argc = argc + 1;
    }
    void *receiver = forward_nth_inlet(target, 1);
    if (receiver == nullptr || m.argv == nullptr) {
        object_error(x, "bad inlet specified");
        return;
    }
    rewrite_from_atoms(m);
    send_forwarded(x, receiver, m);
}

// The handler itself, inlined into each method so that a message costs one
// call into the module. kind_of gives the selector's kind: a method that
// knows its selector gives it as a constant, so that no text is read, and
// the common case reads no more of the text than a numbered inlet needs.
template <typename KindOf>
[[gnu::always_inline]] inline void deliver(forward_object *x, Symbol *s, int32_t argc, Atom *argv,
                                           KindOf kind_of)
{
    if (x->target_name == nullptr || x->target_name == forward_state.sym_nothing) {
        return;
    }
    Object *target = forward_current_target(x);
    if (target == nullptr) {
        return;
    }
    // Counts come from the host as signed numbers: a negative one is no
    // atoms. A positive count without an array stays as it is, for the
    // routes that need atoms to refuse; a message that goes on unchanged
    // goes on without atoms, so that the absent array is never read.
    if (argc < 0) {
        argc = 0;
    }
    if (!x->target_is_box) {
        route_to_own_patcher(x, target, s, argc, argv, kind_of());
    } else if (kind_of() == forward_selector::numbered) {
        if (argc != 0) {  // without atoms dropped, for any kind of target
            route_numbered(x, target, s, argc, argv);
        }
    } else if (!x->target_is_patcher) {
        // The common case: unchanged to a plain object.
        send_forwarded(x, target, s, argv != nullptr ? argc : 0, argv);
    } else {
        route_to_patcher(x, target, s, argc, argv, kind_of());
    }
}

template <forward_selector Kind>
constexpr auto known_kind = [] { return Kind; };

}  // namespace

void forward_anything(forward_object *x, Symbol *s, int32_t argc, Atom *argv)
{
    if (s == nullptr) {
        return;
    }
    deliver(x, s, argc, argv, [s] { return forward_classify(s->s_name); });
}

// The kinds that these methods give for their own selectors.
static_assert(forward_classify("bang") == forward_selector::plain);
static_assert(forward_classify("float") == forward_selector::plain);
// "int" is "in" + "t": an inlet selector that addresses no inlet, so it
// goes unchanged to a box's object or patcher and is refused by "this".
static_assert(forward_classify("int") == forward_selector::other);

void forward_bang(forward_object *x)
{
    deliver(x, forward_state.sym_bang, 0, nullptr, known_kind<forward_selector::plain>);
}

void forward_int(forward_object *x, int64_t n)
{
    Atom a;
    atom_setlong(&a, n);
    deliver(x, forward_state.sym_int, 1, &a, known_kind<forward_selector::other>);
}

void forward_float(forward_object *x, double f)
{
    Atom a;
    atom_setfloat(&a, f);
    deliver(x, forward_state.sym_float, 1, &a, known_kind<forward_selector::plain>);
}

void forward_list(forward_object *x, Symbol *s, int32_t argc, Atom *argv)
{
    forward_anything(x, s, argc, argv);
}

void forward_message_from_atoms(Symbol **s, int32_t *argc, Atom **argv)
{
    if (s == nullptr || argc == nullptr || argv == nullptr || *argc < 1 || *argv == nullptr) {
        return;
    }
    Message m{*s, *argc, *argv};
    rewrite_from_atoms(m);
    *s = m.s;
    *argc = m.argc;
    *argv = m.argv;
}

Inlet *forward_nth_inlet(void *object, int64_t n)
{
    if (object == nullptr || n < 1) {
        return nullptr;
    }
    Inlet *inlet = object_get_firstinlet(object);
    for (int64_t i = 1; i < n && inlet != nullptr; ++i) {
        inlet = inlet_get_next(inlet);
    }
    return inlet;
}
