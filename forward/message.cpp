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
        m.s = m.argc == 1 ? forward_state.common->sym_int : forward_state.common->sym_list;
        return;
    case ATOM_FLOAT:
        m.s = m.argc == 1 ? forward_state.common->sym_float : forward_state.common->sym_list;
        return;
    case ATOM_SYM:
        // A symbol atom without a symbol has no selector to give.
        if (first.a_w.w_sym == nullptr) {
            return;
        }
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

    // The list of argc + 1 atoms, or null when no memory can be had or the
    // count cannot grow by one.
    Atom *make(Symbol *s, int32_t argc, const Atom *argv)
    {
        if (argc == INT32_MAX) {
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

void send_forwarded(forward_object *x, void *receiver, const Message &m)
{
    eventcontext_begin(EVENTCONTEXT_FORWARDED, 0, 0, x);
    object_method_typed(receiver, m.s, m.argc, m.argv, nullptr);
    eventcontext_end();
}

// The own patcher through "this": it has no inlets to address.
[[gnu::noinline]] void route_to_own_patcher(forward_object *x, Object *target, Message m,
                                            forward_selector kind)
{
    if (kind == forward_selector::plain) {
        send_forwarded(x, target, m);
        return;
    }
    if (kind != forward_selector::inx) {
        object_error(x, "\"this\" has no inlets, must use 'inx'");
        return;
    }
    if (m.argc == 0) {
        return;
    }
    rewrite_from_atoms(m);
    send_forwarded(x, target, m);
}

// Through a box: a numbered inlet of any target, a patcher itself ("inx"),
// or a plain message for a patcher's leftmost inlet.
[[gnu::noinline]] void route_through_box(forward_object *x, Object *target, Message m,
                                         forward_selector kind)
{
    const bool numbered = kind == forward_selector::numbered;
    if (numbered || kind == forward_selector::inx) {
        if (m.argc == 0) {
            return;
        }
        if (!numbered) {
            rewrite_from_atoms(m);
            send_forwarded(x, target, m);
            return;
        }
    }

    int64_t n = 0;
    PrependedList list;
    if (numbered) {
        n = m.s->s_name[2] - '0';
    } else {
        // Without a list the inlet step below refuses the message.
        m.argv = list.make(m.s, m.argc, m.argv);
        m.argc = m.argv != nullptr ? m.argc + 1 : 0;
        m.s = forward_state.sym_in0;
    }
    if (x->target_is_patcher) {
        ++n;  // all of a patcher's inlets are in its chain
    }
    void *receiver = target;
    if (n > 0) {
        receiver = forward_nth_inlet(target, n);
        if (receiver == nullptr) {
            object_error(x, "bad inlet specified");
            return;
        }
    }
    if (m.argc == 0 || m.argv == nullptr) {
        object_error(x, "bad inlet specified");
        return;
    }
    rewrite_from_atoms(m);
    send_forwarded(x, receiver, m);
}

// The handler itself, inlined into each method so that a message costs one
// call into the module.
[[gnu::always_inline]] inline void deliver(forward_object *x, Symbol *s, int32_t argc, Atom *argv)
{
    if (x->target_name == nullptr || x->target_name == forward_state.common->sym_nothing ||
        s == nullptr) {
        return;
    }
    Object *target = forward_current_target(x);
    if (target == nullptr) {
        return;
    }
    // Counts come from the host as signed numbers: anything but a positive
    // count with an array is no atoms at all.
    const Message m = argc > 0 && argv != nullptr ? Message{s, argc, argv} : Message{s, 0, nullptr};
    const forward_selector kind = forward_classify(s->s_name);
    if (!x->target_is_box) {
        route_to_own_patcher(x, target, m, kind);
    } else if (!x->target_is_patcher && kind != forward_selector::numbered) {
        send_forwarded(x, target, m);  // the common case: unchanged to a plain object
    } else {
        route_through_box(x, target, m, kind);
    }
}

}  // namespace

void forward_anything(forward_object *x, Symbol *s, int32_t argc, Atom *argv)
{
    deliver(x, s, argc, argv);
}

void forward_bang(forward_object *x)
{
    deliver(x, forward_state.common->sym_bang, 0, nullptr);
}

void forward_int(forward_object *x, int64_t n)
{
    Atom a;
    atom_setlong(&a, n);
    deliver(x, forward_state.common->sym_int, 1, &a);
}

void forward_float(forward_object *x, double f)
{
    Atom a;
    atom_setfloat(&a, f);
    deliver(x, forward_state.common->sym_float, 1, &a);
}

void forward_list(forward_object *x, Symbol *s, int32_t argc, Atom *argv)
{
    deliver(x, s, argc, argv);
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
