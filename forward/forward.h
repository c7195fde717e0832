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
// selector is exactly three characters, "in" and one more.
enum class forward_selector : uint8_t {
    plain,     // not an inlet selector
    numbered,  // "in" + a decimal digit
    inx,       // "inx"
    other      // "in" + any other character ("int" among them)
};

constexpr forward_selector forward_classify(const char *text)
{
    // Each character is read only when the one before it is not the end.
    if (text[0] != 'i' || text[1] != 'n' || text[2] == '\0' || text[3] != '\0') {
        return forward_selector::plain;
    }
    if (text[2] >= '0' && text[2] <= '9') {
        return forward_selector::numbered;
    }
    return text[2] == 'x' ? forward_selector::inx : forward_selector::other;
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

// The target for a message: the cached one without any call while it is
// valid, else a fresh resolution.
inline Object *forward_current_target(forward_object *x)
{
    return x->needs_resolve ? forward_resolve(x, x->target_name) : x->target;
}

// Message forwarding (message.cpp).
void forward_anything(forward_object *x, Symbol *s, int32_t argc, Atom *argv);
void forward_bang(forward_object *x);
void forward_int(forward_object *x, int64_t n);
void forward_float(forward_object *x, double f);
void forward_list(forward_object *x, Symbol *s, int32_t argc, Atom *argv);
void forward_message_from_atoms(Symbol **s, int32_t *argc, Atom **argv);
Inlet *forward_nth_inlet(void *object, int64_t n);

#endif
