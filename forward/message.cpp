// Message forwarding: every message goes through forward_anything, which
// picks the receiver (the target, one of its inlets, a patcher's leftmost
// inlet or the patcher object) and sends inside a forwarded-message event
// context. Working state lives in the call, so a send that leads back into
// the same object works on its own message.
#include <cstdint>

#include "forward/forward.h"

namespace {

// The atoms of a plain message to a patcher: the selector as a symbol, then
// copies of the incoming atoms. Owned for one call and freed on every path
// that follows its creation.
class PrependedList {
public:
    PrependedList() = default;
    PrependedList(const PrependedList &) = delete;
    PrependedList &operator=(const PrependedList &) = delete;
    ~PrependedList() { sysmem_freeptr(atoms_); }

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

void send_forwarded(forward_object *x, void *receiver, Symbol *s, int32_t argc, Atom *argv)
{
    eventcontext_begin(EVENTCONTEXT_FORWARDED, 0, 0, x);
    object_method_typed(receiver, s, argc, argv, nullptr);
    eventcontext_end();
}

}  // namespace

void forward_anything(forward_object *x, Symbol *s, int32_t argc, Atom *argv)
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
    if (argc <= 0 || argv == nullptr) {
        argc = 0;
        argv = nullptr;
    }

    const forward_selector kind = forward_classify(s->s_name);
    if (!x->target_is_box) {
        // The own patcher through "this": it has no inlets to address.
        if (kind == forward_selector::plain) {
            send_forwarded(x, target, s, argc, argv);
            return;
        }
        if (kind != forward_selector::inx) {
            object_error(x, "\"this\" has no inlets, must use 'inx'");
            return;
        }
        if (argc == 0) {
            return;
        }
        forward_message_from_atoms(&s, &argc, &argv);
        send_forwarded(x, target, s, argc, argv);
        return;
    }

    // Through a box: "inx" addresses a patcher itself; to a plain object it
    // is a plain message like any other.
    const bool numbered = kind == forward_selector::numbered;
    const bool inx = kind == forward_selector::inx && x->target_is_patcher;
    if (!numbered && !inx && !x->target_is_patcher) {
        send_forwarded(x, target, s, argc, argv);  // the common case: unchanged
        return;
    }
    if ((numbered || inx) && argc == 0) {
        return;
    }
    if (inx) {
        forward_message_from_atoms(&s, &argc, &argv);
        send_forwarded(x, target, s, argc, argv);
        return;
    }

    // A numbered inlet, or a plain message for a patcher's leftmost inlet.
    int64_t n = 0;
    PrependedList list;
    if (numbered) {
        n = s->s_name[2] - '0';
    } else {
        // Without a list the inlet step below refuses the message.
        argv = list.make(s, argc, argv);
        argc = argv != nullptr ? argc + 1 : 0;
        s = forward_state.sym_in0;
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
    if (argc == 0 || argv == nullptr) {
        object_error(x, "bad inlet specified");
        return;
    }
    forward_message_from_atoms(&s, &argc, &argv);
    send_forwarded(x, receiver, s, argc, argv);
}

void forward_bang(forward_object *x)
{
    forward_anything(x, forward_state.common->sym_bang, 0, nullptr);
}

void forward_int(forward_object *x, int64_t n)
{
    Atom a;
    atom_setlong(&a, n);
    forward_anything(x, forward_state.common->sym_int, 1, &a);
}

void forward_float(forward_object *x, double f)
{
    Atom a;
    atom_setfloat(&a, f);
    forward_anything(x, forward_state.common->sym_float, 1, &a);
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
    const Atom &first = (*argv)[0];
    switch (first.a_type) {
    case ATOM_LONG:
    case ATOM_FLOAT:
        if (*argc == 1) {
            *s = first.a_type == ATOM_LONG ? forward_state.common->sym_int
                                           : forward_state.common->sym_float;
        } else {
            *s = forward_state.common->sym_list;
        }
        return;
    case ATOM_SYM:
        // A symbol atom without a symbol has no selector to give.
        if (first.a_w.w_sym == nullptr) {
            return;
        }
        *s = first.a_w.w_sym;
        if (*argc == 1) {
            *argc = 0;
        } else {
            *argc -= 1;
            *argv += 1;
        }
        return;
    default:
        return;
    }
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
