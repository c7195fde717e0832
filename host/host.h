/* The host seam: every operation that a module may ask of the Orvo host, and
 * the types that cross between them.
 *
 * This header is the whole contract. A module includes it and nothing of any
 * particular host; any host that implements these operations with the
 * guarantees written here can load the module. All types have fixed widths so
 * that 64-bit Windows (where long is 32 bits) and Linux agree.
 *
 * Conventions of the contract:
 *  - Handles (Object, Box, Patcher, Inlet, Outlet, Class, Hashtab, Qelem) are
 *    owned by the host. A module never frees one unless an operation says so.
 *  - Symbols are interned for the life of the process and compared by
 *    identity; nobody frees one.
 *  - HostErr results: HOST_OK on success, a negative code otherwise.
 *  - Everything runs on the host's one thread, when the host calls in. */
#ifndef HOST_HOST_H
#define HOST_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "../platform/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ===================================================================== */
/* Shared types                                                          */
/* ===================================================================== */

typedef struct Object Object;   /* any object: records start with ObjectHeader */
typedef struct Box Box;         /* a box in a patcher; also an Object */
typedef struct Patcher Patcher; /* a patcher document or subpatcher; also an Object */
typedef struct Inlet Inlet;     /* an element of an inlet chain; also an Object */
typedef struct Outlet Outlet;   /* an outlet of an object */
typedef struct Class Class;     /* a class of objects */
typedef struct Hashtab Hashtab; /* a host hash table: Symbol keys, Object values; also an Object */
typedef struct Qelem Qelem;     /* a queue element: runs one task later */

/* Result codes. */
typedef intptr_t HostErr;
enum {
    HOST_OK = 0,
    HOST_FAILED = -1,
    HOST_NOMEMORY = -4
};

/* The host's interned string. s_thing is the value bound to the symbol
 * (null when nothing is bound). While a constructor runs, "#P" is bound to
 * the patcher and "#B" to the box under construction. */
typedef struct Symbol {
    const char *s_name;
    Object *s_thing;
} Symbol;

/* Atom type codes. */
enum {
    ATOM_NOTHING = 0,
    ATOM_LONG = 1,  /* a_w.w_long, 64 bits on every platform */
    ATOM_FLOAT = 2, /* a_w.w_float, a double */
    ATOM_SYM = 3,   /* a_w.w_sym */
    ATOM_OBJ = 4    /* a_w.w_obj */
};

/* The host's tagged value: a 16-bit type code, then the value. 16 bytes. */
typedef struct Atom {
    int16_t a_type;
    union {
        int64_t w_long;
        double w_float;
        Symbol *w_sym;
        Object *w_obj;
    } a_w;
} Atom;

#ifdef __cplusplus
static_assert(sizeof(Atom) == 16, "an atom is 16 bytes");
#else
_Static_assert(sizeof(Atom) == 16, "an atom is 16 bytes");
#endif

/* The header that comes first in every object record. Its content is the
 * host's; a module only reserves the room. */
typedef struct ObjectHeader {
    uint64_t oh_magic;
    void *oh_host;
} ObjectHeader;

/* Method argument kinds, given to class_new and class_addmethod. A kind list
 * is closed by KIND_NONE. The host calls a message method of each kind with
 * exactly this signature (x is the object's record):
 *   KIND_NONE     void f(void *x)
 *   KIND_LONG     void f(void *x, int64_t n)
 *   KIND_FLOAT    void f(void *x, double f)
 *   KIND_MESSAGE  void f(void *x, Symbol *selector, int32_t argc, Atom *argv)
 *   KIND_PRIVATE  never reached by a message; called directly by the host or
 *                 through object_method_imp / zgetfn with the arguments that
 *                 the method's own documentation gives. */
enum {
    KIND_NONE = 0,
    KIND_LONG = 1,
    KIND_FLOAT = 2,
    KIND_MESSAGE = 8,
    KIND_PRIVATE = 9
};

/* A method body as the host stores it. The host casts it back to the
 * signature that the method's kind implies before calling. */
typedef void (*HostMethod)(void);
#define HOST_METHOD(f) ((HostMethod)(f))

/* Signatures of the callbacks that the host makes:
 *   constructor, kind KIND_MESSAGE: void *f(Symbol *classname, int32_t argc, Atom *argv)
 *   constructor, kind KIND_PRIVATE: void *f(void *a1, ..., void *a8), the arguments of object_new_imp
 *   destructor:                     void f(void *x)
 *   attribute getter:  HostErr f(void *x, Object *attr, int32_t *argc, Atom **argv)
 *   attribute setter:  HostErr f(void *x, Object *attr, int32_t argc, Atom *argv)
 *   notify (private "notify"):  HostErr f(void *x, Symbol *registered_name, Symbol *message,
 *                                         void *sender, void *data)
 *   assist (private "assist"):  void f(void *x, Box *box, int64_t kind, int64_t index, char *text)
 *                               kind 1 asks for an inlet, any other for an outlet; text holds
 *                               ASSIST_TEXT_SIZE bytes and comes back unchanged when nothing is written
 *   dblclick (private "dblclick"): void f(void *x)
 *   getvalueof (private):  HostErr f(void *x, int32_t *argc, Atom **argv)
 *   setvalueof (private):  HostErr f(void *x, int32_t argc, Atom *argv)
 *   queue element task:    void f(void *obj)
 *   low-priority deferral: void f(void *obj, Symbol *s, int32_t argc, Atom *argv) */
enum { ASSIST_TEXT_SIZE = 512 };

/* A record of the host's chain of event contexts, from the current one
 * outwards through ec_next. */
typedef struct EventContext {
    int32_t ec_type;
    int32_t ec_flags;
    intptr_t ec_data;
    Object *ec_owner;
    struct EventContext *ec_next;
} EventContext;

/* Event context types that the module knows by name. */
enum { EVENTCONTEXT_FORWARDED = 15 };

/* The host's predefined symbols, fetched once with common_symbols_gettable. */
typedef struct CommonSymbols {
    Symbol *sym_nothing; /* the empty symbol "": no name */
    Symbol *sym_anything;
    Symbol *sym_attr_modified;
    Symbol *sym_bang;
    Symbol *sym_float;
    Symbol *sym_free;
    Symbol *sym_getname;
    Symbol *sym_getvalueof;
    Symbol *sym_int;
    Symbol *sym_list;
    Symbol *sym_modified;
    Symbol *sym_name;
    Symbol *sym_newobj;
    Symbol *sym_parentpatcher;
    Symbol *sym_patcher;
    Symbol *sym_setvalueof;
    Symbol *sym_subpatcher;
    Symbol *sym_symbol;
} CommonSymbols;

/* ===================================================================== */
/* Classes                                                               */
/* ===================================================================== */

/* Defines a class. size is the byte size of the record (ObjectHeader first);
 * kind, ... is the constructor's kind list closed by KIND_NONE; menufn is
 * unused and may be null. Returns null when the class cannot be made. The
 * class is owned by the host. */
HOST_API Class *class_new(const char *name, HostMethod newfn, HostMethod freefn, int64_t size,
                          HostMethod menufn, int32_t kind, ...);

/* Adds a method under the selector name; kind, ... is its kind list closed by
 * KIND_NONE (a method without arguments passes KIND_NONE alone). */
HOST_API HostErr class_addmethod(Class *c, HostMethod m, const char *name, int32_t kind, ...);

/* Adds an attribute made by attr_offset_new; the class takes it over. */
HOST_API HostErr class_addattr(Class *c, Object *attr);

/* Makes an attribute with accessors. type is the attribute's type symbol
 * (the predefined `symbol`, ...); offset is the storage offset in the record,
 * unused when both accessors are given. The result belongs to whoever adds it
 * to a class with class_addattr. Null when no memory. */
HOST_API Object *attr_offset_new(const char *name, Symbol *type, int64_t flags, HostMethod getter,
                                 HostMethod setter, int64_t offset);

/* Declares where in the record the host keeps the object's extension pointer.
 * object_alloc fills it. */
HOST_API HostErr class_obexoffset_set(Class *c, int64_t offset);

/* Registers a class in a class namespace ("box" for classes that live in
 * boxes, "nobox" for boxless ones). */
HOST_API HostErr class_register(Symbol *name_space, Class *c);

/* The class registered under name in name_space, or null. */
HOST_API Class *class_getifloaded(Symbol *name_space, Symbol *name);

/* Method bodies that the host supplies, to be installed, not called:
 *   method_true           a private method that answers non-null (true);
 *   object_obex_dumpout   the private "dumpout" method: sends a message through
 *                         the outlet stored in the object's extension under
 *                         "dumpout". */
HOST_API void *method_true(void *x);
HOST_API void *object_obex_dumpout(void *x, Symbol *s, int32_t argc, Atom *argv);

/* ===================================================================== */
/* Objects and messages                                                  */
/* ===================================================================== */

/* A new record of the class, zeroed, with its header set and its extension
 * (if the class declared one) in place. Null when no memory. The host owns
 * and frees the object. */
HOST_API void *object_alloc(Class *c);

/* Creates an object of the class registered as classname in name_space,
 * calling its KIND_PRIVATE constructor with the eight arguments. Returns what
 * the constructor returns, or null (no such class, no memory). */
HOST_API void *object_new_imp(Symbol *name_space, Symbol *classname, void *p1, void *p2, void *p3,
                              void *p4, void *p5, void *p6, void *p7, void *p8);

/* Sends a message to x (an object, or an inlet, which delivers it to its
 * owner through that inlet). Dispatch by the method's kind; a selector with no
 * method that names an attribute sets the attribute; otherwise the class's
 * "anything" method; otherwise the console says that x does not understand.
 * The atoms are only read, and only during the call. rv may be null. */
HOST_API HostErr object_method_typed(void *x, Symbol *s, int32_t argc, Atom *argv, Atom *rv);

/* Calls x's method s with eight pointer-width arguments and returns its
 * answer; null when x has no such method. */
HOST_API void *object_method_imp(void *x, Symbol *s, void *p1, void *p2, void *p3, void *p4,
                                 void *p5, void *p6, void *p7, void *p8);

/* x's method under selector s, or null when its class has none. */
HOST_API HostMethod zgetfn(void *x, Symbol *s);

/* Non-zero when x's class is named name. */
HOST_API int32_t object_classname_compare(void *x, Symbol *name);

/* x's next subpatcher: the caller sets *index to 0 before the first call
 * for x; the host advances it. Null when none is left. arg is unused. */
HOST_API Patcher *object_subpatcher(void *x, int32_t *index, void *arg);

/* Shows boxes to the user (brings them into view). boxes holds count boxes. */
HOST_API HostErr object_show(int32_t count, Box **boxes, int64_t flags);

/* A new outlet of x. types is unused and may be null. Owned by x. */
HOST_API Outlet *outlet_new(void *x, const char *types);

/* The inlet chain of x: its first inlet, and each inlet's next one; null at
 * the end. A plain object's leftmost inlet is the object itself and is not in
 * its chain; all of a patcher's inlets are. */
HOST_API Inlet *object_get_firstinlet(void *x);
HOST_API Inlet *inlet_get_next(Inlet *inlet);

/* ===================================================================== */
/* Symbols and atoms                                                     */
/* ===================================================================== */

/* The predefined symbol table; valid for the life of the module. */
HOST_API CommonSymbols *common_symbols_gettable(void);

/* The interned symbol of text s (a NUL-terminated string, copied). */
HOST_API Symbol *gensym(const char *s);

/* A new symbol that no box uses yet: a lower-case "u" then nine digits. */
HOST_API Symbol *symbol_unique(void);

/* The symbol of a symbol atom (which may be null); the empty symbol for an
 * atom of another type or a null atom. */
HOST_API Symbol *atom_getsym(const Atom *a);

HOST_API HostErr atom_setsym(Atom *a, Symbol *s);
HOST_API HostErr atom_setlong(Atom *a, int64_t n);
HOST_API HostErr atom_setfloat(Atom *a, double f);
HOST_API HostErr atom_setobj(Atom *a, void *o);

/* ===================================================================== */
/* Object extension storage                                              */
/* ===================================================================== */

/* Stores val under key in x's extension. The host frees stored objects when
 * it frees x (after x's destructor). */
HOST_API HostErr object_obex_store(void *x, Symbol *key, void *val);

/* Looks key up in x's extension: HOST_OK and *val set when present,
 * non-zero and *val left alone otherwise. The host files x's box under "#B"
 * some time after x's constructor has returned. */
HOST_API HostErr object_obex_lookup(void *x, Symbol *key, Object **val);

/* ===================================================================== */
/* Attributes and values                                                 */
/* ===================================================================== */

/* x's attribute object of that name (x an object or a box), or null. */
HOST_API Object *object_attr_get(void *x, Symbol *name);

/* The attribute's value as a symbol; the empty symbol when it has none. */
HOST_API Symbol *object_attr_getsym(void *x, Symbol *name);

/* Calls the attribute's setter with one atom holding value. */
HOST_API HostErr object_attr_setsym(void *x, Symbol *name, Symbol *value);

/* Reads the attribute's value. With *argc 0 or *argv null the host allocates
 * the array with sysmem_newptr and the caller frees it. */
HOST_API HostErr object_attr_getvalueof(void *x, Symbol *name, int32_t *argc, Atom **argv);
HOST_API HostErr object_attr_setvalueof(void *x, Symbol *name, int32_t argc, Atom *argv);

/* Reads or writes x's value through its private "getvalueof" and "setvalueof"
 * methods; HOST_FAILED when x has none. Allocation as for attributes. */
HOST_API HostErr object_getvalueof(void *x, int32_t *argc, Atom **argv);
HOST_API HostErr object_setvalueof(void *x, int32_t argc, Atom *argv);

/* ===================================================================== */
/* Attachment and namespaces                                             */
/* ===================================================================== */

/* Subscribes client to obj's notifications, which reach the client's private
 * "notify" method with obj as the sender. What attaching a pair that is
 * attached already does is the host's choice: nothing, or a subscription
 * more that a detach of its own ends. A client that must hold one
 * subscription detaches first. */
HOST_API HostErr object_attach_byptr(void *client, void *obj);

/* As object_attach_byptr, registering obj in name_space first if it is not
 * registered there yet. */
HOST_API HostErr object_attach_byptr_register(void *client, void *obj, Symbol *name_space);

/* Ends one subscription; detaching a pair that is not attached changes
 * nothing. */
HOST_API HostErr object_detach_byptr(void *client, void *obj);

/* The object registered under name in name_space, or null. */
HOST_API void *object_findregistered(Symbol *name_space, Symbol *name);

/* Takes obj out of the namespace that it is registered in. */
HOST_API HostErr object_unregister(void *obj);

/* As object_findregistered: the namespace's entry under name, or null. */
HOST_API void *reg_object_namespace_lookup(Symbol *name_space, Symbol *name);

/* Hash tables: Symbol keys, Object values. flags 1 marks the value as a
 * reference that the table never frees. hashtab_lookup answers HOST_OK and
 * sets *val when the key is present, non-zero otherwise. hashtab_chuck frees
 * the table but none of its values. */
HOST_API HostErr hashtab_storeflags(Hashtab *ht, Symbol *key, void *val, int64_t flags);
HOST_API HostErr hashtab_lookup(Hashtab *ht, Symbol *key, Object **val);
HOST_API HostErr hashtab_chuckkey(Hashtab *ht, Symbol *key);
HOST_API HostErr hashtab_chuck(Hashtab *ht);

/* ===================================================================== */
/* Patchers and boxes                                                    */
/* ===================================================================== */

/* The box that name designates as seen from patcher p, or null. When name
 * designates an attribute of an object rather than an object, the host also
 * stores the attribute's name in *attr (attr may be null); otherwise *attr is
 * left as the caller set it. */
HOST_API Box *jpatcher_resolvebox(Patcher *p, Symbol *name, Symbol **attr);

/* Non-zero when x is a patcher. */
HOST_API int32_t jpatcher_is_patcher(void *x);

/* The box that holds p, or null (a top-level or hosted patcher). */
HOST_API Box *jpatcher_get_box(Patcher *p);

/* p's first box in the host's order, or null. */
HOST_API Box *jpatcher_get_firstobject(Patcher *p);

/* p's own name, or null / the empty symbol when it has none. */
HOST_API Symbol *jpatcher_get_name(Patcher *p);

/* The patcher that contains p, or null at the top. */
HOST_API Patcher *jpatcher_get_parentpatcher(Patcher *p);

/* Marks p modified (dirty non-zero) so that it is saved. */
HOST_API HostErr jpatcher_set_dirty(Patcher *p, int32_t dirty);

/* The object that b holds, or null. */
HOST_API Object *jbox_get_object(Box *b);

/* The patcher that contains b, or null. */
HOST_API Patcher *jbox_get_patcher(Box *b);

/* The box after b in its patcher, or null. */
HOST_API Box *jbox_get_nextobject(Box *b);

/* b's scripting name, or null / the empty symbol when it has none. */
HOST_API Symbol *jbox_get_varname(Box *b);

/* Gives b a scripting name (null or the empty symbol clear it). HOST_OK,
 * or non-zero when another box of the patcher holds that name. */
HOST_API HostErr jbox_set_varname(Box *b, Symbol *name);

/* The class name of the object that b holds. */
HOST_API Symbol *jbox_get_orvoclass(Box *b);

/* ===================================================================== */
/* Deferred work                                                         */
/* ===================================================================== */

/* A queue element whose task runs fn(obj). Owned by the caller, released
 * with qelem_free. Null when no memory. */
HOST_API Qelem *qelem_new(void *obj, HostMethod fn);

/* Makes the host run the task once, later, when it services its queue;
 * setting an element that is set already changes nothing. */
HOST_API void qelem_set(Qelem *q);

/* Withdraws a pending run. */
HOST_API void qelem_unset(Qelem *q);

/* Withdraws a pending run and releases the element. */
HOST_API void qelem_free(Qelem *q);

/* Makes the host call fn(obj, s, argc, argv) later, at low priority, once per
 * call. The atoms are copied. */
HOST_API void defer_low(void *obj, HostMethod fn, Symbol *s, int32_t argc, Atom *argv);

/* ===================================================================== */
/* Event contexts                                                        */
/* ===================================================================== */

/* Opens an event context of the given type; it stays current until the
 * matching eventcontext_end. Returns the new record. */
HOST_API EventContext *eventcontext_begin(int32_t type, int32_t flags, intptr_t data, void *owner);

/* Closes the current event context. */
HOST_API void eventcontext_end(void);

/* The current record of the chain, or null when none is open. */
HOST_API EventContext *eventcontext_get(void);

/* ===================================================================== */
/* Memory                                                                */
/* ===================================================================== */

/* A block of size bytes, or null. Released only with sysmem_freeptr. */
HOST_API void *sysmem_newptr(int64_t size);

/* Releases a block from sysmem_newptr; null is ignored. */
HOST_API void sysmem_freeptr(void *p);

/* Copies bytes from src to dst (note the order: source first). */
HOST_API void sysmem_copyptr(const void *src, void *dst, int64_t bytes);

/* ===================================================================== */
/* Console                                                               */
/* ===================================================================== */

/* A line on the console attributed to x, printf-style. */
HOST_API void object_error(void *x, const char *fmt, ...) HOST_PRINTF(2, 3);

/* A line on the console attributed to nobody, printf-style. */
HOST_API void error(const char *fmt, ...) HOST_PRINTF(1, 2);

/* ===================================================================== */
/* Module entry                                                          */
/* ===================================================================== */

/* The one symbol that a module exports: the host calls it once, after
 * loading the module and before any of its objects exists. The argument is
 * the host's and may be ignored. */
typedef void (*ExtMainFunction)(void *host_data);
#define EXT_MAIN_NAME "ext_main"

#ifdef __cplusplus
}
#endif

#endif
