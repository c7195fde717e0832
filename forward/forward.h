// The veskforward class: a box that forwards every message to the object
// that its name designates, to one of that object's inlets, or to the patcher
// itself, and follows that target as boxes come and go.
//
// The module reaches the host only through host/host.h and the layer's
// vlib_attach_box. Everything runs on the host's one thread when the host
// calls in; the module has no state of its own but what ext_main writes once.
#ifndef FORWARD_FORWARD_H
#define FORWARD_FORWARD_H

#include <cstdint>

#include "host/host.h"

// How a message reaches the cached target. Decided from the fields below
// whenever they change (forward_update_route), so that a message makes one
// test of its state instead of one per field. Zero, what a fresh record
// holds, is the safe way: check the name and resolve first.
enum class forward_route : uint8_t {
    resolve,      // no usable cached target (unresolved, no name or no object)
    object,       // a box holding a plain object
    patcher,      // a box holding a patcher
    own_patcher   // the patcher holding the forwarding object, through "this"
};

// A message on its way out: its selector, count and atoms.
struct forward_message {
    Symbol *s;
    int32_t argc;
    Atom *argv;
};

// One forwarding object. The host allocates it (object_alloc) and frees it.
struct forward_object {
    ObjectHeader header;        // first, as the host requires of every record
    void *obex;                 // the extension: holds the dumpout outlet
    Patcher *patcher;           // the patcher holding the object ("#P" at creation)
    Box *box;                   // the object's own box ("#B" at creation)
    Symbol *target_name;        // the empty symbol: no target
    Object *target;             // cached target; used only while !needs_resolve
    uint8_t target_is_patcher;  // the cached target is a patcher
    uint8_t target_is_box;      // found through a box (false for "this")
    uint8_t needs_resolve;      // resolve target_name again before use
    // The box that the object is subscribed to, null when none. Detaching by
    // name finds the box that the name designates now, which after a rename
    // is not the one followed; this is what lets the object let go of
    // exactly the box it follows (and of every box before it is freed).
    Box *attached_box;
    forward_route route;  // follows the fields above; read by every message
};

// Written once by ext_main, read-only afterwards.
struct forward_module_state {
    CommonSymbols *common;  // the host's predefined symbols
    // Copies of the predefined symbols that every message reads, taken from
    // the table once: interned symbols never change.
    Symbol *sym_nothing;    // the empty symbol
    Symbol *sym_bang;
    Symbol *sym_int;
    Symbol *sym_float;
    Symbol *sym_list;
    Class *forward_class;   // the registered class, for the constructor
    Symbol *sym_this;       // "this": the own patcher as a target
    Symbol *sym_in0;        // "in0": the selector of a prepended list
};
extern forward_module_state forward_state;

// Kind of a message's selector, decided from its text alone: an inlet
// selector is exactly three characters, "in" and one more. A numbered one is
// its digit's value, so that the route has the inlet's number without
// reading the text again.
enum class forward_selector : uint8_t {
    numbered_last = 9,  // "in0" .. "in9": 0 .. 9, the digit's value
    plain,              // not an inlet selector
    inx,                // "inx"
    other               // "in" + any other character ("int" among them)
};

constexpr bool forward_is_numbered(forward_selector kind)
{
    return kind <= forward_selector::numbered_last;
}

// The inlet that a numbered selector addresses.
constexpr int64_t forward_inlet_number(forward_selector kind)
{
    return static_cast<int64_t>(kind);
}

constexpr forward_selector forward_classify(const char *text)
{
    // Each character is read only when the one before it is not the end: a
    // digit is not the end, so the fourth is read after the third is one.
    if (text[0] != 'i' || text[1] != 'n') {
        return forward_selector::plain;
    }
    const char third = text[2];
    if (third >= '0' && third <= '9') {
        return text[3] == '\0' ? static_cast<forward_selector>(third - '0') : forward_selector::plain;
    }
    if (third == '\0' || text[3] != '\0') {
        return forward_selector::plain;
    }
    return third == 'x' ? forward_selector::inx : forward_selector::other;
}

// A target name that names something: neither null nor the empty symbol.
inline bool forward_has_name(const Symbol *name)
{
    return name != nullptr && name != forward_state.sym_nothing;
}

// Lifecycle (lifecycle.cpp).
void *forward_new(Symbol *s, int32_t argc, Atom *argv);
void forward_free(forward_object *x);
void forward_assist(forward_object *x, Box *b, int64_t kind, int64_t index, char *text);
void forward_dblclick(forward_object *x);

// Target resolution and tracking (target.cpp).
Object *forward_resolve(forward_object *x, Symbol *name);
void forward_detach_name(forward_object *x, Symbol *name);
void forward_detach_followed(forward_object *x);
HostErr forward_send_get(forward_object *x, Object *attr, int32_t *argc, Atom **argv);
HostErr forward_send_set(forward_object *x, Object *attr, int32_t argc, Atom *argv);
HostErr forward_notify(forward_object *x, Symbol *s, Symbol *message, void *sender, void *data);
// Decides route again from the name, the cached target and its flags; called
// by every operation that changes one of them.
void forward_update_route(forward_object *x);

// Message forwarding (message.cpp).
void forward_anything(forward_object *x, Symbol *s, int32_t argc, Atom *argv);
void forward_bang(forward_object *x);
void forward_int(forward_object *x, int64_t n);
void forward_float(forward_object *x, double f);
void forward_list(forward_object *x, Symbol *s, int32_t argc, Atom *argv);
// Rewrites an inlet-addressed message: the selector comes from the first
// atom, whose type code alone decides. Does nothing when an address is null,
// the count below 1 or the array absent. Moves the start of the array at
// most, never copies. Inline, so that the message stays in registers.
inline void forward_message_from_atoms(Symbol **s, int32_t *argc, Atom **argv)
{
    if (s == nullptr || argc == nullptr || argv == nullptr || *argc < 1 || *argv == nullptr) {
        return;
    }
    const Atom &first = (*argv)[0];
    // One integer is what an inlet mostly takes: that way is laid out
    // straight.
    if (first.a_type == ATOM_LONG) [[likely]] {
        if (*argc == 1) [[likely]] {
            *s = forward_state.sym_int;
        } else {
            *s = forward_state.sym_list;
        }
    } else if (first.a_type == ATOM_FLOAT) {
        *s = *argc == 1 ? forward_state.sym_float : forward_state.sym_list;
    } else if (first.a_type == ATOM_SYM) {
        *s = first.a_w.w_sym;
        if (*argc == 1) {
            *argc = 0;
        } else {
            *argc -= 1;
            *argv += 1;
        }
    }
}
// Element n of the object's inlet chain, counting from 1 (the first inlet),
// or null when the chain is shorter. The leftmost inlet of a plain object is
// the object itself and not in its chain, while all of a patcher's inlets
// are: inlet d of a plain object is element d (d = 0: the object itself, no
// element), of a patcher element d + 1. The object is the cached target of
// a route that sends, which is never null, and n is at least 1.
Inlet *forward_nth_inlet(void *object, int64_t n);

#endif
