/* vlib: the binding-support layer that the family of binding objects shares.
 *
 * One interface header for the family's classes, usable from C and C++. The
 * layer reaches the host only through host/host.h. Objects are passed as
 * `void *` (any record that starts with ObjectHeader). Result codes are
 * HostErr: 0 (HOST_OK) success, -1 (HOST_FAILED) failure, -4 no memory.
 *
 * A module that uses the layer calls vlib_init() once from its ext_main,
 * before any operation that reads the layer's symbols or its helper class.
 * vlib_attach_box needs no initialisation. */
#ifndef VLIB_VLIB_H
#define VLIB_VLIB_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "host/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ===================================================================== */
/* Initialisation, shared symbols and interpolation modes                */
/* ===================================================================== */

enum { VLIB_INTERP_MODES = 7 };

/* The layer's interned symbols, filled by vlib_init and read-only after. */
typedef struct vlib_symbol_table {
    Symbol *vesk_obex;   /* "vesk_obex": helper class name and extension key */
    Symbol *top;         /* "<<top>>": the name above the topmost patcher */
    Symbol *isvesk;      /* "isvesk" */
    Symbol *veskstorage; /* "veskstorage": class name of the storage object */
    Symbol *vesk_new;    /* "vesk_new": default announcement message */
    Symbol *voxset;      /* "voxset~": base name of an untitled hosted patcher */
    Symbol *getp;        /* "getp" */
    Symbol *getn;        /* "getn" */
    Symbol *interp[VLIB_INTERP_MODES]; /* "off" "linear" "thresh" "ithresh" "pow" "exp" "table" */
    Symbol *empty;       /* "": the host's empty symbol */
} vlib_symbol_table;

extern vlib_symbol_table vlib_symbols;

/* The helper class "vesk_obex" in "nobox": adopted when the host already has
 * it loaded (another module of the family registered it), else made and
 * registered by vlib_init. Null when the class could not be made. */
extern Class *vlib_obex_class;

/* Interns the layer's symbols and finds or registers the helper class.
 * A second call registers nothing new. */
void vlib_init(void);

/* The name of interpolation mode n (0 "off" .. 6 "table"); "linear" for any
 * other n. */
Symbol *vlib_interp_symbol(int32_t mode);

/* The number of the mode that s names (compared by identity); 1 ("linear")
 * for any other symbol and for null. */
int32_t vlib_interp_mode(Symbol *s);

/* Whether s is one of the seven mode symbols (false for null). */
bool vlib_is_interp_symbol(Symbol *s);

/* ===================================================================== */
/* Patcher and box naming                                                */
/* ===================================================================== */

/* The name that stands for patcher p in paths. A patcher in a box: the box's
 * scripting name, else the patcher's own name (or the predefined `patcher`),
 * which with assign non-zero is also given to the box (its containing
 * patcher is marked modified) and read back. A boxless patcher: through its
 * association (the object that hosts it) the association box's name, with
 * ".index" unless the index is 0; a nameless association box yields a base
 * name with ".index" always, the base name (given to that box when assign is
 * non-zero) being the title of the association's first patcher without a
 * known extension, or "voxset~". A title is worked on in a copy of 1023
 * bytes: a longer one is cut there, never inside a UTF-8 sequence.
 * "<<top>>" when p cannot be placed. Needs vlib_init. */
Symbol *vlib_patcher_name(Patcher *p, int32_t assign);

/* b's scripting name; null when it has none or the empty one. */
Symbol *vlib_box_name(Box *b);

/* Whether name (not null) has the form of an automatic name: "u" followed
 * by exactly nine decimal digits; what follows the digits is not examined. */
bool vlib_is_auto_name(Symbol *name);

/* 1 when a and b (not null) are the same name up to their bracket suffixes
 * (the part from the first '['), else 0. */
int32_t vlib_names_match(Symbol *a, Symbol *b);

/* b's scripting name when b answers to name (null or empty: any name), else
 * null. A box whose live automatic name is its own answers to every
 * automatic name; one whose automatic name is held by another box answers to
 * nothing. */
Symbol *vlib_box_name_matches(Patcher *p, Box *b, Symbol *name);

/* Whether name is an automatic name that another box of p holds. Sets *found
 * (when found is not null) to 1, and never clears it, when b itself holds it. */
bool vlib_auto_name_taken(Patcher *p, Box *b, Symbol *name, uint8_t *found);

/* Replaces *name by the name with ".index" appended ('synth', 3 -> 'synth.3').
 * Nothing happens when *name is null; *name is kept when no memory. */
void vlib_append_index(Symbol **name, int32_t index);

/* Cuts a known file extension (".ovb" ".pat" ".help" ".txt" ".ovt" ".js"
 * ".java" ".xml", letters in any case) off text, in place. */
void vlib_strip_extension(char *text);

/* Writes text's extension (from its last '.') into out, a buffer of out_size
 * bytes, always NUL-terminated. When the extension does not fit, or text has
 * no '.', out becomes the empty string: a cut extension would be a wrong one.
 * Nothing is written when out_size is 0. */
void vlib_copy_extension(const char *text, char *out, size_t out_size);

/* ===================================================================== */
/* Binding records                                                       */
/* ===================================================================== */

/* One binding of a client to a box. Storage of the client; the layer never
 * allocates or frees one, and owns none of what it refers to. */
typedef struct vlib_binding {
    Symbol *name;       /* path that designates the box; empty: no name */
    Box *box;           /* the bound box; null: unbound */
    Object *attr_owner; /* attribute binding: the object or box carrying it */
    Symbol *attr_name;  /* the bound attribute; empty: a value binding */
} vlib_binding;

/* attr_name null or the empty symbol: a value binding; any other symbol: an
 * attribute binding. */

/* Unbinds (box, attr_owner null); with reset_names also empties both names. */
void vlib_binding_init(vlib_binding *r, bool reset_names);

/* Detaches client from the box that r->name designates in p now (not from
 * the stored box), then unbinds; with reset_names also empties both names. */
void vlib_binding_release(void *client, Patcher *p, vlib_binding *r, bool reset_names);

/* vlib_binding_release with reset_names. */
void vlib_binding_reset(void *client, Patcher *p, vlib_binding *r);

/* Reads the bound attribute or value through the host's value calls; the
 * host's result, or -1 without a call when r is unbound (or, for a value,
 * when the box holds no object). argc and argv are the host's forms. */
HostErr vlib_binding_getvalue(vlib_binding *r, int32_t *argc, Atom **argv);

/* Writes the bound attribute or value; as vlib_binding_getvalue. */
HostErr vlib_binding_setvalue(vlib_binding *r, int32_t argc, Atom *argv);

/* The bindability test: whether r->box can serve r given r->attr_name. On
 * success *owner (when owner is not null) is the attribute's owner (the
 * box's object before the box), or null for a value binding. */
bool vlib_binding_bindable(const vlib_binding *r, Object **owner);

/* Re-runs the bindability test on a bound record: 0 and attr_owner set when
 * it passes; -1 otherwise (an attribute binding is then unbound, a value
 * binding keeps its box). -1 for a null or unbound record. client is unused. */
HostErr vlib_binding_recheck(void *client, vlib_binding *r);

/* Whether the leaf of r->name (the text after its last colon that is
 * followed by a character) equals the text of s. */
bool vlib_binding_leaf_is(const vlib_binding *r, Symbol *s);

/* Sorts one notification that the client received: 0 not concerned, 1 the
 * bound value changed, 2 a followed attribute changed, 3 the bound box is
 * being freed. A null data (or one whose getname answers null) names no
 * attribute. Reads the layer's "isvesk": needs vlib_init. Changes nothing. */
int32_t vlib_binding_classify(const vlib_binding *r, Symbol *registered_name, Symbol *message,
                              void *sender, void *data);

/* The method of obj's class under selector, or null: the host's zgetfn. */
HostMethod vlib_getfn(void *obj, Symbol *selector);

/* ===================================================================== */
/* Registration bubbling, registries, event contexts                     */
/* ===================================================================== */

/* Entries of an announcement's two arrays: the object's own patcher and 254
 * patchers above it, and the entry for "<<top>>". */
enum { VLIB_BUBBLE_ENTRIES = 256 };

/* The private method "bubble_now": announces object to the storage objects
 * of its patcher and every patcher above, with message (null: "vesk_new"),
 * naming (with assignment) every patcher on the way. The first storage
 * object met decides: a null answer ends the announcement, a non-null one
 * makes every later call carry accepted 1. An object whose "getp" answers
 * null is announced to nobody. The arrays are the call's own; a hierarchy
 * deeper than they hold ends the announcement at the patcher whose entries
 * fill them (the object's patcher and 254 above). Always returns null. */
void *vlib_bubble_now(void *object, Symbol *message);

/* The announcement from patcher upwards, with patchers[0..count-1] and
 * names[0..count-1] filled already; both arrays hold VLIB_BUBBLE_ENTRIES
 * entries, and nothing is written past them. patchers entries are Patcher
 * handles, or the symbol "<<top>>" above the topmost patcher. message null:
 * "vesk_new". The storage method is called through object_method_imp with
 * (message, patchers, names, count, accepted), the two numbers as integers
 * of pointer width. */
void vlib_bubble_up(void *object, Patcher *patcher, void **patchers, Symbol **names, int32_t count,
                    Symbol *message, int32_t accepted);

/* vlib_bubble_up with accepted 0. */
void vlib_bubble_up_first(void *object, Patcher *patcher, void **patchers, Symbol **names,
                          int32_t count, Symbol *message);

/* Sends "disconnect" with four atoms (first, n1, second, n2) to target,
 * the numbers widened with their sign; the host's result. */
HostErr vlib_send_disconnect(void *target, void *first, int32_t n1, void *second, int32_t n2);

/* Registries: host hash tables that their owners register in "nobox" under
 * a name; found by name at each call, never made here. Values stay their
 * owners': nothing here frees one. */

/* Stores value under key (the table only refers to it): 0, or -1 when no
 * such registry is registered. */
HostErr vlib_registry_store(Symbol *registry, Symbol *key, void *value);

/* Removes key when its value is expected or null: 0; -1 (entry kept) when
 * the registry or key is missing or the value is another object. */
HostErr vlib_registry_remove(Symbol *registry, Symbol *key, void *expected);

/* The value stored under key, or null (also when there is no registry). */
void *vlib_registry_lookup(Symbol *registry, Symbol *key);

/* Unregisters the registry name in name_space, then disposes of the table:
 * the host's result of disposing, or 0 when there is none. */
HostErr vlib_registry_free(Symbol *name_space, Symbol *name);

/* vlib_registry_free for the object's exclusion registry in "nobox",
 * "__exclude_" and the object's address in upper-case hex without leading
 * zeros; 0 when it has none. */
HostErr vlib_exclude_registry_free(void *object);

/* Whether the chain of event contexts holds one of type 15 (a message
 * delivered by a forwarding object), anywhere in the chain. */
bool vlib_in_forwarded_context(void);

/* 1 when the chain holds a context of type 8, else 0. */
int32_t vlib_in_context_type8(void);

/* ===================================================================== */
/* Naming helper object                                                  */
/* ===================================================================== */

/* The helper that gives a client's box its scripting name. Lives in the
 * client's extension under "vesk_obex"; the host frees it with the client. */
typedef struct vlib_obex_helper {
    ObjectHeader header;
    void *owner;          /* the client */
    Symbol *name;         /* the name recorded for the client's box */
    Patcher *patcher;     /* the client's patcher, from "#P" at creation */
    Box *box;             /* the client's box, once found under "#B" */
    Qelem *task;          /* runs vlib_obex_apply_name */
    Symbol *pending_name; /* what the next vlib_obex_apply_name asks for */
    int8_t retries;       /* consecutive failed lookups of the box; saturates */
    /* Nothing follows: the record is the family's, the same in every module,
     * and a helper may have been made by another module's class at exactly
     * this size. What the layer remembers beyond it lives outside it. */
} vlib_obex_helper;

/* Adds the `name` attribute and the private methods "isvesk", "getb",
 * "getp", "getn" and "bubble_now" to a client class (which must declare an
 * extension with class_obexoffset_set). */
void vlib_obex_addmethods(Class *c);

/* From the client's constructor: finds or creates the client's helper and
 * queues the naming task; a non-null name becomes the pending name. The
 * task looks for the box under "#B" on its first run and 10 more, then
 * reports once; the `name` setter then names the box. */
void vlib_obex_setup(void *client, Symbol *name);

/* Sets the helper's recorded name only: no rename, no subscription, no
 * announcement. */
void vlib_obex_set_name(void *client, Symbol *name);

/* A client's notify passes every notification here. A `free` from the
 * helper's box asks for the low-priority check, which re-applies the box's
 * own scripting name when it differs from the recorded one. The check waits
 * outside the helper, in an entry of the layer's own with a queue element on
 * the helper, which the helper's destructor withdraws and releases: it never
 * runs for a helper that is gone. Where the helper class was made by another
 * module, whose destructor knows nothing of such entries, no check is asked
 * for. The check touches the box only while it is still one of the helper's
 * patcher's boxes. */
void vlib_obex_notify(void *client, Symbol *s, Symbol *message, void *sender, void *data);

/* From a client's own destructor: withdraws, at once, the low-priority
 * check still asked for the client. The helper's destructor does the same
 * right after, so a client class that does not call it is as safe; the call
 * only ends the check before anything else of the client is taken down. */
void vlib_obex_release(void *client);

/* The helper class's constructor (kind 9, the creator passes the four
 * arguments directly): a helper with those fields, its naming task's queue
 * element, an empty pending name and no retries; null when the class is
 * missing or no memory. The host owns the helper and frees it with its
 * client. */
void *vlib_obex_new(void *owner, Patcher *patcher, Box *box, Symbol *name);

/* The destructor: withdraws the helper's pending check, detaches the client
 * from its box when the box is still one of the helper's patcher's boxes,
 * and withdraws and releases the queue element. */
void vlib_obex_free(vlib_obex_helper *h);

/* The naming task: finds the box under "#B" (queued again while retries
 * remain, else reported), then empties the pending name and sets the
 * client's `name` attribute to what it held. Nothing of the helper is read
 * or written once the setter has been called: the client may be gone. */
void vlib_obex_apply_name(vlib_obex_helper *h);

/* The low-priority check: forgets a box that is no longer in the helper's
 * patcher; otherwise applies the box's own scripting name at once when it
 * differs from the recorded one. Retries like the naming task. The symbol,
 * count and atoms are unused. */
void vlib_obex_box_check(vlib_obex_helper *h, Symbol *s, int32_t argc, Atom *argv);

/* The private methods "getb", "getp", "getn": the helper's box, patcher and
 * name, or null when the client has no helper. */
Box *vlib_obex_getb(void *client);
Patcher *vlib_obex_getp(void *client);
Symbol *vlib_obex_getn(void *client);

/* Accessors of the `name` attribute. The getter allocates one atom when
 * given none (the caller owns it); -4 and a count of 0 when no memory. The
 * setter renames the client's box, subscribes and announces; -1 on failure. */
HostErr vlib_obex_name_get(void *client, Object *attr, int32_t *argc, Atom **argv);
HostErr vlib_obex_name_set(void *client, Object *attr, int32_t argc, Atom *argv);

/* ===================================================================== */
/* Path resolution                                                       */
/* ===================================================================== */

/* A segment of a path holds at most VLIB_SEGMENT_MAX - 1 characters. */
enum { VLIB_SEGMENT_MAX = 512 };

/* Splits name into its colon-separated segments (runs of colons separate;
 * only the first segment can be empty), each interned. *segments is a block
 * from sysmem_newptr that the caller frees with sysmem_freeptr. A null or
 * empty name, a segment of VLIB_SEGMENT_MAX characters or more (never cut,
 * since a cut name would designate another box) and a failed allocation all
 * give *count 0 and *segments null, with nothing allocated. */
void vlib_split_path(Symbol *name, int32_t *count, Symbol ***segments);

/* Depth-first search of p for the box that segments designate, depth levels
 * of subpatchers down (segments holds depth + 1 symbols); the earliest match
 * in the host's order wins, and a subpatcher that does not hold the rest of
 * the path is passed over. Subpatchers on the path found are given their
 * names (innermost first); a search that finds nothing names nothing. A
 * hosted patcher whose indexed name cannot be formed for want of memory
 * matches no segment. The box, or null; allocates nothing that outlives it. */
Box *vlib_find_path_box(void *client, Patcher *p, int32_t depth, Symbol **segments);

/* Resolves r->name in p: the host's resolver first, then the path walk.
 * 0 bound. -1 not bound: unchanged when the name is empty, p is null, or
 * nothing is found (also when the name cannot be split, see
 * vlib_split_path); unbound with attr_name emptied when the box found fails
 * the bindability test. A box found by the walk is bound by value. Frees
 * all that it allocates. */
HostErr vlib_binding_resolve(void *client, Patcher *p, vlib_binding *r);

/* vlib_binding_resolve, then attaches client to the bound box with
 * registration in "box". 0 bound and attached, -1 not bound. */
HostErr vlib_binding_attach(void *client, Patcher *p, vlib_binding *r);

/* ===================================================================== */
/* Box attachment with registration                                      */
/* ===================================================================== */

/* object_attach_byptr_register(client, box, "box"); the host's result.
 * Reads no layer state. */
HostErr vlib_attach_box(void *client, Box *box);

#ifdef __cplusplus
}
#endif

#endif
