// Message forwarding: every message goes through one handler, which picks
// the receiver (the target, one of its inlets, a patcher's leftmost inlet or
// the patcher object) and sends inside a forwarded-message event context.
// Working state lives in the call, so a send that leads back into the same
// object works on its own message.
#include <cstdint>

#include "forward/forward.h"

namespace {

// The send itself, the same on every route. The receiver is asked for once
// the context is open: the cached target is then read from the record after
// that call rather than kept across it (the host does not touch the record
// there). The message is the caller's, a local of this call, so a send that
// leads back into the same object cannot change it.
template <typename ReceiverOf>
[[gnu::always_inline]] inline void send_forwarded(forward_object *x, ReceiverOf receiver_of,
                                                  forward_message m)
{
    eventcontext_begin(EVENTCONTEXT_FORWARDED, 0, 0, x);
    object_method_typed(receiver_of(), m.s, m.argc, m.argv, nullptr);
    eventcontext_end();
}

// The cached target, read from the record.
[[gnu::always_inline]] inline auto target_of(forward_object *x)
{
    return [x] { return static_cast<void *>(x->target); };
}

// A message that goes on as it came, to the cached target. Counts come as
// signed numbers and the array may be absent: anything but a positive count
// with an array goes on as no atoms, so that no receiver is handed an array
// that is not there.
[[gnu::always_inline]] inline forward_message unchanged(Symbol *s, int32_t argc, Atom *argv)
{
    return forward_message{s, argv != nullptr && argc > 0 ? argc : 0, argv};
}

// A method's own message (its own selector, an atom in its own frame) is
// sent in place.
[[gnu::always_inline]] inline void send_own(forward_object *x, Symbol *s, int32_t argc, Atom *argv)
{
    send_forwarded(x, target_of(x), unchanged(s, argc, argv));
}

// Every inlet-addressed message but the numbered ones ends here: its
// selector comes from its first atom, and a symbol atom without a symbol
// leaves it without one, so that it is dropped.
template <typename ReceiverOf>
inline void send_from_atoms(forward_object *x, ReceiverOf receiver_of, forward_message m)
{
    forward_message_from_atoms(&m.s, &m.argc, &m.argv);
    if (m.s == nullptr) {
        return;
    }
    send_forwarded(x, receiver_of, m);
}

void report_bad_inlet(forward_object *x)
{
    object_error(x, "bad inlet specified");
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

// Each route is out of line and takes the message as it came, so that the
// handler reaches it by a jump and keeps no frame of its own around it.

// Unchanged to the target: a plain object, or the own patcher.
[[gnu::noinline]] void route_unchanged(forward_object *x, Symbol *s, int32_t argc, Atom *argv)
{
    send_forwarded(x, target_of(x), unchanged(s, argc, argv));
}

// "this" has no inlets: only "inx" addresses the patcher.
[[gnu::noinline]] void refuse_inlet_of_own_patcher(forward_object *x)
{
    object_error(x, "\"this\" has no inlets, must use 'inx'");
}

// "inx" to a patcher, a box's or the own one: the patcher object itself.
[[gnu::noinline]] void route_inx(forward_object *x, Symbol *s, int32_t argc, Atom *argv)
{
    if (argc <= 0 || argv == nullptr) {
        return;  // nothing to take a selector from, and nothing is reported
    }
    send_from_atoms(x, target_of(x), forward_message{s, argc, argv});
}

// "in" + a digit through a box: that inlet of a plain object or a patcher,
// the one that kind numbers. The inlet chain counts from 1 and holds all of
// a patcher's inlets but not a plain object's leftmost, which is the object
// itself: inlet 0 is element FirstElement of the chain, 0 for a plain
// object and 1 for a patcher, which the route tells.
template <int64_t FirstElement>
[[gnu::noinline]] void route_numbered(forward_object *x, Symbol *s, int32_t argc, Atom *argv,
                                      forward_selector kind)
{
    if (argc <= 0) {
        return;  // without atoms dropped, and nothing is reported
    }
    const int64_t n = forward_inlet_number(kind) + FirstElement;
    // The message as the inlet takes it (its selector from the first atom)
    // is made before the walk, since that asks the host nothing. Without a
    // selector there is nothing to send: a count without atoms has none
    // either, and the array, which the rewrite moves at most, tells the two
    // apart.
    forward_message m{nullptr, argc, argv};
    if (argv != nullptr) [[likely]] {  // a count without atoms is a caller's mistake
        m.s = s;
        forward_message_from_atoms(&m.s, &m.argc, &m.argv);
    }
    void *receiver = x->target;
    if (n > 0) {
        receiver = forward_nth_inlet(receiver, n);
    }
    if (receiver == nullptr) {
        report_bad_inlet(x);  // beyond the chain
        return;
    }
    if (m.s == nullptr) [[unlikely]] {
        if (m.argv == nullptr) {
            report_bad_inlet(x);  // a count without atoms: nothing to send there
        }
        return;  // else a symbol atom without a symbol: dropped
    }
    send_forwarded(x, [receiver] { return receiver; }, m);
}

// Anything but an inlet selector to a box's patcher: the patcher's leftmost
// inlet, which takes the selector as the first atom of a list.
[[gnu::noinline]] void route_leftmost(forward_object *x, Symbol *s, int32_t argc, Atom *argv)
{
    const int32_t count = argc > 0 ? argc : 0;
    PrependedList list;
    Atom *atoms = list.make(s, count, argv);
    // A patcher's leftmost inlet is the first of its chain. Without a list
    // the message has no atoms left, and the inlet refuses it as well.
    Inlet *leftmost = forward_nth_inlet(x->target, 1);
    if (leftmost == nullptr || atoms == nullptr) {
        report_bad_inlet(x);  // a patcher without inlets, or no list
        return;
    }
    send_from_atoms(x, [leftmost] { return leftmost; },
                    forward_message{forward_state.sym_in0, count + 1, atoms});
}

void resolve_then_deliver(forward_object *x, Symbol *s, int32_t argc, Atom *argv,
                          forward_selector kind);

// Whose message it is decides how the handler reaches the unchanged route. A
// method that passes on its caller's selector, count and atoms jumps there,
// like to every other route. A method that makes a message of its own (its
// own selector, an atom in its own frame, which a jump would leave behind)
// sends it in place.
enum class message_of : uint8_t { caller, method };

// The one table of routes: which receiver a message takes, from the route
// that the last resolution decided and the kind of the selector. Inlined
// into each method so that a message costs one call into the module;
// kind_of gives the selector's kind, a constant for a method that knows its
// selector, and read from the text only as far as the route needs.
template <message_of Message, typename KindOf>
[[gnu::always_inline]] inline void deliver(forward_object *x, Symbol *s, int32_t argc, Atom *argv,
                                           KindOf kind_of)
{
    const auto send_unchanged = [&] {
        if constexpr (Message == message_of::method) {
            send_own(x, s, argc, argv);
        } else {
            route_unchanged(x, s, argc, argv);
        }
    };
    const forward_route route = x->route;
    if (route == forward_route::object) [[likely]] {
        const forward_selector kind = kind_of();
        if (forward_is_numbered(kind)) {
            route_numbered<0>(x, s, argc, argv, kind);
        } else {
            send_unchanged();  // "inx" and "int" included
        }
    } else if (route == forward_route::patcher) {
        const forward_selector kind = kind_of();
        if (forward_is_numbered(kind)) {
            route_numbered<1>(x, s, argc, argv, kind);
        } else if (kind == forward_selector::inx) {
            route_inx(x, s, argc, argv);
        } else {
            route_leftmost(x, s, argc, argv);  // "int" and "in" + another character included
        }
    } else if (route == forward_route::own_patcher) {
        const forward_selector kind = kind_of();
        if (kind == forward_selector::plain) {
            send_unchanged();
        } else if (kind == forward_selector::inx) {
            route_inx(x, s, argc, argv);
        } else {
            refuse_inlet_of_own_patcher(x);  // before any test of the count
        }
    } else {
        resolve_then_deliver(x, s, argc, argv, kind_of());
    }
}

// No usable cached target: a message without a target name is dropped
// silently, a resolution that fails has reported why, and otherwise the
// message takes the route that the resolution decided. The atoms belong to
// this function's caller, so the route is reached by a jump.
[[gnu::noinline]] void resolve_then_deliver(forward_object *x, Symbol *s, int32_t argc,
                                            Atom *argv, forward_selector kind)
{
    if (!forward_has_name(x->target_name) || forward_resolve(x, x->target_name) == nullptr) {
        return;
    }
    if (x->route != forward_route::resolve) {
        deliver<message_of::caller>(x, s, argc, argv, [kind] { return kind; });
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
    deliver<message_of::caller>(x, s, argc, argv, [s] { return forward_classify(s->s_name); });
}

// The kinds that these methods give for their own selectors.
static_assert(forward_classify("bang") == forward_selector::plain);
static_assert(forward_classify("float") == forward_selector::plain);
// "int" is "in" + "t": an inlet selector that addresses no inlet, so it
// goes unchanged to a box's object or patcher and is refused by "this".
static_assert(forward_classify("int") == forward_selector::other);
// The numbered ones are their digit; what only starts like one is plain.
static_assert(forward_classify("in0") == forward_selector{0});
static_assert(forward_classify("in9") == forward_selector{9});
static_assert(forward_classify("in10") == forward_selector::plain);
static_assert(forward_classify("inx") == forward_selector::inx);
static_assert(forward_classify("in") == forward_selector::plain);

void forward_bang(forward_object *x)
{
    deliver<message_of::method>(x, forward_state.sym_bang, 0, nullptr,
                                known_kind<forward_selector::plain>);
}

void forward_int(forward_object *x, int64_t n)
{
    Atom a;
    atom_setlong(&a, n);
    deliver<message_of::method>(x, forward_state.sym_int, 1, &a,
                                known_kind<forward_selector::other>);
}

void forward_float(forward_object *x, double f)
{
    Atom a;
    atom_setfloat(&a, f);
    deliver<message_of::method>(x, forward_state.sym_float, 1, &a,
                                known_kind<forward_selector::plain>);
}

// The host calls this method for the selector "list" alone, which is no
// inlet selector: its kind is known without reading the text.
static_assert(forward_classify("list") == forward_selector::plain);

void forward_list(forward_object *x, Symbol *s, int32_t argc, Atom *argv)
{
    if (s == nullptr) {
        return;
    }
    deliver<message_of::caller>(x, s, argc, argv, known_kind<forward_selector::plain>);
}

Inlet *forward_nth_inlet(void *object, int64_t n)
{
    Inlet *inlet = object_get_firstinlet(object);
    while (--n > 0 && inlet != nullptr) {
        inlet = inlet_get_next(inlet);
    }
    return inlet;
}
