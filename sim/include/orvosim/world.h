// The simulated host's own API for tests and tools: build a world of
// patchers and boxes, load modules as the host loads them, drive messages and
// deferred work, and read what happened (deliveries, console, shown boxes,
// patchers marked modified, misuse of the host API).
//
// The host operations of host/host.h are the module's side of the same
// world; this header is the test's side. There is one world per process,
// like a real host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

#if defined(_WIN32)
#  if defined(ORVOAPI_BUILDING)
#    define ORVOSIM_API __declspec(dllexport)
#  else
#    define ORVOSIM_API __declspec(dllimport)
#  endif
#else
#  define ORVOSIM_API __attribute__((visibility("default")))
#endif

// How the simulated host answers where the seam leaves a choice. Where the
// answer is a host choice (see "host choices" below), its name is given in
// brackets and each of its values is told; the list of choices and values,
// the default first, is host_choices() (declared once, in the host's
// sources); everything else is fixed.
//
//  - jpatcher_resolvebox(p, name, &attr), the naming scheme, in this order:
//      1. a box of p whose scripting name is name: that box; *attr untouched;
//      2. name of the form "box::attr" (first "::", both sides non-empty),
//         where "box" is a box of p and "attr" an attribute of that box's
//         object or of the box itself: that box, and *attr = the symbol
//         "attr";
//      3. anything else: null, and *attr untouched.
//    Only p itself is searched (no subpatchers, no parents). Lookups are
//    a hash of the patcher's names, kept exact by renames and deletions.
//  - No name [noname]: jpatcher_get_name of a patcher without a name and
//    jbox_get_varname of a box without a scripting name answer the empty
//    symbol and null (mixed), null for both, or the empty symbol for both.
//  - jbox_set_varname with a name that another box of the patcher holds
//    [rename]: refused (non-zero, nothing changes), or the box gets the
//    first of "name[1]", "name[2]", ... that no other box holds and the
//    answer is HOST_OK (unique). The world API's own boxes (new_box and its
//    kin) are refused such a name under either value.
//  - Methods are called as host.h gives for each kind; a KIND_LONG method
//    given a float gets it truncated toward zero and clamped to the 64-bit
//    range, a NaN as 0 (an integer attribute set with a float alike); a
//    missing or non-numeric argument is 0 (KIND_FLOAT alike). A message is
//    looked up as: a method of that
//    selector that is not private; else an attribute of that name (its
//    setter); else, when the selector names a private method, nothing (the
//    console says "doesn't understand "sel" (a private method)" and the
//    result is HOST_FAILED); else "anything"; else the console says
//    "doesn't understand "sel"". Private methods (KIND_PRIVATE) are reached
//    only by object_method_imp and zgetfn; object_method_imp on a method of
//    another kind is misuse.
//    object_method_imp calls f(x, p1..p8) and returns its answer. The
//    host's own calls (notify, object_getvalueof / object_setvalueof,
//    object_subpatcher, assist, dblclick) take only a private method of
//    that name; a message method of the name counts as none there.
//  - Stock private methods: patcher "getassoc" f(p, Object **out); hoster
//    "subpatcher" f(h, intptr_t index, void *) -> Patcher *, "parentpatcher"
//    f(h, Patcher **out), "getindex" f(h, Patcher *p) -> index as a pointer
//    (-1 when p is not its); attribute objects "getname" -> Symbol *.
//    object_subpatcher of a patcher gives the patcher itself once (a box's
//    subpatcher is the box's object); of any other object, what its
//    "subpatcher" method gives for the index.
//  - Attachment registers a box under a host-made name ("reg<n>") in the
//    namespace; notify gets that name (the empty symbol for an unregistered
//    object). Attaching a pair that is attached already [attach] changes
//    nothing (once), or makes another subscription (counted): each detach
//    then ends one, and the client hears each notification once per
//    subscription that it holds.
//  - Deleting a box [delete]:
//      today: `free` to each client of the box (sender the box, data null);
//        their subscriptions end; then the object (destructor, then the
//        objects in its extension, but not what other owners hold: boxes,
//        patchers, inlets, outlets, attributes, objects in boxes); then the
//        box leaves its patcher and is freed;
//      unlink-first: the box leaves its patcher's order and names first, so
//        that its name resolves neither while the clients hear `free` nor
//        in the object's destructor; then as today;
//      keep-subs: as today, but the subscriptions do not end; a client still
//        attached when the box is freed is a stale attachment, listed at
//        reset();
//      box-first: `free` to the clients and their subscriptions end, then
//        the box leaves its patcher and is freed, and then the object.
//    A subpatcher box's contents are deleted, each box by the same rule,
//    before the box and the subpatcher go. An object freed while it is
//    attached as a client is a problem listed at reset(); so is work queued
//    for an object that was freed first (and that work is not run).
//  - Changing an attribute through the host (object_attr_set*, a message
//    named like the attribute) sends `attr_modified` with the attribute as
//    data to the clients of the object and then of its box [attr-sender]:
//    the sender is the object to the object's clients and the box to the
//    box's (both), or the box to both (box; the object itself when it is in
//    no box).
//  - Deferred work [service]: a service runs the queue elements set before
//    it and then the low-priority deferrals made before it, each in its
//    order (qelem-first), or the two together in the order in which they
//    were set or made (in-order).
//  - A new object's box is filed in its extension under "#B" [filing]: once
//    its constructor has returned (now), after N services of the queue
//    (after:N), or never.
//  - sysmem_newptr(0) [zero-block] gives a block of its own, to be freed
//    like any other (block), or null.
//  - symbol_unique [unique] walks the nine-digit space in a fixed scrambled
//    order (scrambled), or in order from u000000001 (sequential); either way
//    it skips every text that was ever interned.
//  - hashtab_chuck of a table that is still registered in a namespace is
//    misuse, and the table stays.
//  - A console format (object_error, error) that holds a %n directive is
//    misuse, and the line is not written.
//  - Nested dispatch is limited to 256 levels (max_dispatch_depth); past that the message is not
//    delivered and the console says "stack overflow: "<selector>" not
//    delivered", attributed to the receiver.
//  - Each module record is followed, and each sysmem block surrounded, by
//    guard bytes: a write into them is misuse, told when the record or
//    block is freed (or the world reset), in every build.
//  - Freed objects, boxes, patchers and queue elements stay in quarantine
//    until reset(): a later use is reported as misuse, never a crash. Under
//    AddressSanitizer a freed module record is also poisoned past its header.
//
// The benchmarks also build this library a second time from the same
// sources, with a lean message path in place of the strict one
// (sim/src/lean.cpp, the library orvoapi_lean): object_method_typed, the
// event contexts, the inlet walk and atom_setlong/atom_setfloat only find
// the receiver's method and call it (a plain object's, or an inlet's
// owner's with the inlet's number), keep the context records and walk the
// inlet chains, trusting what they are handed, as a production host does.
// No test runs under it; the benchmarks check that it delivers what this
// one does.

namespace sim {

// How deep messages may nest, each sent from inside the one before.
inline constexpr int max_dispatch_depth = 256;

// ---------------------------------------------------------------- atoms --

ORVOSIM_API Atom atom(int64_t n);
ORVOSIM_API Atom atom(int n);
ORVOSIM_API Atom atom(double f);
ORVOSIM_API Atom atom(const char *text);  // a symbol atom
ORVOSIM_API Atom atom(Symbol *s);
ORVOSIM_API Atom atom_object(void *o);
ORVOSIM_API Atom atom_typed(int16_t type_code);  // an atom of any (also unknown) type, value 0
using Atoms = std::vector<Atom>;

// Stable text of an atom: 7, 2.5, foo, <obj label>, <type 9>. Floats print
// with the shortest form that reads back to the same double.
ORVOSIM_API std::string to_string(const Atom &a);
// Selector then atoms, separated by blanks: "set 5", "int 7", "bang".
ORVOSIM_API std::string message_text(Symbol *selector, int32_t argc, const Atom *argv);

// --------------------------------------------------------------- world --

// Tears the world down to nothing: every patcher, box and object is freed
// (boxes send `free` to their clients first, as on deletion), registries
// made through this API are disposed of, logs and faults are cleared, and
// the host choices take their values at reset (see "host choices"; the
// teardown itself runs under the choices in force before). Loaded modules,
// their classes and interned symbols stay, as in a host process. Returns what the strict host finds wrong at that point: blocks
// never freed, event contexts never closed, queued or deferred work never
// run, and every misuse reported since the last reset.
ORVOSIM_API std::vector<std::string> reset();

// Misuse of the host API (a dead handle, a block freed twice, an unbalanced
// event context, a negative count, ...) is reported at once through this
// handler, and kept in misuses() until the next reset(). The default handler
// prints to stderr. Tests install one that fails the test.
using MisuseHandler = std::function<void(const std::string &)>;
ORVOSIM_API void set_misuse_handler(MisuseHandler handler);
ORVOSIM_API const std::vector<std::string> &misuses();
// Returns the misuses reported so far and forgets them (for tests that
// provoke misuse on purpose).
ORVOSIM_API std::vector<std::string> take_misuses();

// Problems found so far without tearing down (same kinds as reset()).
ORVOSIM_API std::vector<std::string> check();

// ------------------------------------------------------------- modules --

// Loads a module shared library from path and calls its ext_main once, as
// the host does. Loading a path that is loaded already returns true and does
// not call ext_main again. On failure returns false and sets *why.
ORVOSIM_API bool load_module(const std::string &path, std::string *why = nullptr);
// How the host knows a module's file, whatever path named it: the path made
// canonical, or as given when it cannot be (ClassInfo::module is this).
ORVOSIM_API std::string module_key(const std::string &path);
// How many times a module's ext_main has been called (0 if never loaded).
ORVOSIM_API int module_entry_calls(const std::string &path);

// -------------------------------------------------------------- building --

// A top-level patcher (no box, no association). name may be empty.
ORVOSIM_API Patcher *new_patcher(std::string_view name = {});

// A box holding a new object of class classname (a loaded or stock class,
// registered in "box"), created with args as the creation message. "#P" and
// "#B" are bound to p and the new box while the constructor runs and
// restored afterwards. varname, when not empty, becomes the box's scripting
// name before the constructor runs. Returns null (and reports through the
// console) when the class is unknown or the constructor yields null; the
// box is then not kept.
ORVOSIM_API Box *new_box(Patcher *p, std::string_view classname, const Atoms &args = {},
                         std::string_view varname = {});

// A box holding a subpatcher. patcher_name is the subpatcher's own name (may
// be empty), varname the box's scripting name (may be empty). The box's
// object is the subpatcher itself (jpatcher_is_patcher true); its class is
// "patcher". *sub receives the subpatcher when sub is not null.
ORVOSIM_API Box *new_subpatcher_box(Patcher *p, std::string_view patcher_name,
                                    std::string_view varname = {}, Patcher **sub = nullptr);

// A box holding a hosting object of class "hoster" with count patchers,
// indexed 0 .. count-1, each titled title (may be empty: no title). The
// patchers have no box; each answers "getassoc" with the hoster. The hoster
// answers `subpatcher`, `parentpatcher` and "getindex" as a host's
// polyphonic hosting object does.
ORVOSIM_API Box *new_hoster_box(Patcher *p, int count, std::string_view title,
                                std::string_view varname = {});
ORVOSIM_API Patcher *hoster_patcher(Box *hoster_box, int index);
// Changes a hosted patcher's title ("" removes it).
ORVOSIM_API void set_patcher_title(Patcher *p, std::string_view title);

// An inlet box ("inlet" class) added to p: each one adds an inlet to p, in
// the order of creation, all in p's inlet chain.
ORVOSIM_API Box *new_inlet_box(Patcher *p);

// Deletes a box as a user would: every client attached to it is sent `free`
// (sender: the box), then the object in it is freed (its destructor, then
// the objects in its extension, then its memory), then the box itself, in
// the order that the host choice "delete" gives. Deleting a subpatcher box
// deletes everything inside first.
ORVOSIM_API void delete_box(Box *b);

// Renames a box with jbox_set_varname's rules (and the host choice
// "rename"); returns its result.
ORVOSIM_API HostErr rename_box(Box *b, std::string_view varname);

// Finds a box by scripting name in p (null when none).
ORVOSIM_API Box *find_box(Patcher *p, std::string_view varname);
ORVOSIM_API Object *object_of(Box *b);
ORVOSIM_API Patcher *patcher_of(Box *b);
ORVOSIM_API Box *box_of(Object *o);  // the box that holds o, or null
// Whether x is a handle that the host gave out and has freed since (it stays
// known until reset()); asking is never misuse.
ORVOSIM_API bool is_freed(const void *x);

// A label for logs: a box's scripting name if it has one, else its class
// and a number ("recorder#3"); a patcher's own name, else "patcher#2".
ORVOSIM_API std::string label(const void *object_or_box_or_patcher);
ORVOSIM_API void set_label(const void *object_or_box_or_patcher, std::string_view label);

// When the host files a new object's box in its extension under "#B":
// at once (after the constructor returns, before new_box returns; the
// default), after the queue has been serviced n times, or never. The same
// as the host choice "filing" ("now", "after:N", "never"; a negative n is 0).
enum class BoxFiling { AtOnce, AfterServices, Never };
ORVOSIM_API void set_box_filing(BoxFiling mode, int services = 0);

// --------------------------------------------------------- host choices --

// Each place where the seam leaves the host a choice is a named host choice
// with a list of values and a default (the list at the top of this header).
// A value "after:N" stands for "after:0", "after:1", ...
//
// set_host_choice sets one until the next reset(); it returns false, sets
// nothing and puts in *why what is wrong and the list of every choice when
// the name or the value does not exist. set_host_choices takes a list
// "name=value,name=value" (all or nothing). reset() gives every choice its
// default, then applies the environment variable ORVOSIM_CHOICES (such a
// list), then the list given to set_reset_host_choices, which also takes
// effect at once and is kept for every later reset. The variable is read
// when the host starts too; when it holds "help" the host prints the list
// of choices and exits 0, and when it names a choice or a value that does
// not exist the host prints the list to stderr and exits 2.
ORVOSIM_API bool set_host_choice(std::string_view name, std::string_view value, std::string *why = nullptr);
ORVOSIM_API bool set_host_choices(std::string_view list, std::string *why = nullptr);
ORVOSIM_API bool set_reset_host_choices(std::string_view list, std::string *why = nullptr);
// The value in force ("after:3" for a count); empty when there is no such
// choice.
ORVOSIM_API std::string host_choice(std::string_view name);
// Every choice, one a line: its name, its values joined by "|", "default"
// and its default, and one line of help.
ORVOSIM_API std::string host_choices_help();
// The same as a Markdown table, the one that docs/runner.md shows: a
// header, then a row for each choice with its name, its values (the
// default first) and its help.
ORVOSIM_API std::string host_choices_table();
// Whether a value of the list takes a count ("after:N"), and that value
// as it is set with count n ("after:3"); any other value is itself.
ORVOSIM_API bool host_choice_takes_count(std::string_view value);
ORVOSIM_API std::string host_choice_value(std::string_view value, int count);
struct ORVOSIM_API HostChoiceInfo {
    std::string name;
    std::vector<std::string> values;  // as in the help: "after:N"
    std::string default_value;
    std::string help;
};
ORVOSIM_API std::vector<HostChoiceInfo> host_choices();

// ------------------------------------------------------------- driving --

// object_method_typed on an object, box's object or inlet.
ORVOSIM_API void send(void *receiver, std::string_view selector, const Atoms &atoms = {});
ORVOSIM_API void send(Box *b, std::string_view selector, const Atoms &atoms = {});

// The receiver's inlet n as a message target: n 0 is the object itself for a
// plain object; for a patcher, n counts its inlet boxes from 0.
ORVOSIM_API void *inlet(void *owner, int n);

// Attribute access through the attribute's accessors; get frees the
// host-allocated array. set returns the setter's result.
ORVOSIM_API HostErr attr_set(void *x, std::string_view name, const Atoms &atoms);
ORVOSIM_API Atoms attr_get(void *x, std::string_view name);

// The private "assist" of the box's object with a buffer that starts as
// initial; returns the buffer's text afterwards.
ORVOSIM_API std::string assist(Box *b, int64_t kind, int64_t index,
                               std::string_view initial = "<untouched>");
// The private "dblclick" of the box's object.
ORVOSIM_API void dblclick(Box *b);

// Sends a notification from box b to every client attached to it, as the
// host does when a box's object changes.
ORVOSIM_API void notify_clients(Box *b, Symbol *message, void *data);

// Services the host's queued work once: every queue element set before the
// call runs once, then every low-priority deferral made before the call, in
// the order they were made (or both in one order, under the host choice
// "service"). Work queued while servicing waits for the next service.
// Returns how many tasks ran.
ORVOSIM_API int service();
// Services until nothing is pending or max rounds have run; returns rounds.
ORVOSIM_API int service_all(int max_rounds = 100);
ORVOSIM_API int pending_work();

// Registries: a host hash table registered under name in "nobox".
ORVOSIM_API Hashtab *new_registry(std::string_view name);
// Registers any object under name in a namespace.
ORVOSIM_API HostErr register_object(std::string_view name_space, std::string_view name, void *obj);

// Pushes and pops an event context of any type, as other host code would.
ORVOSIM_API void begin_context(int32_t type);
ORVOSIM_API void end_context();

// -------------------------------------------------------------- reading --

struct ORVOSIM_API Delivery {
    std::string receiver;           // label of the receiving object or patcher
    int inlet;                      // inlet index; -1: a patcher object itself (not an inlet)
    std::string selector;
    Atoms atoms;
    std::vector<int32_t> contexts;  // types of the open event contexts, current first
    bool forwarded() const;         // a context of type 15 is open
    std::string text() const;       // "recorder#1 in 2: int 7 [forwarded]"
};
// Every message that reached a stock object (recorder, value, attrholder,
// patcher object, patcher inlet, storage stand-in).
ORVOSIM_API const std::vector<Delivery> &deliveries();
ORVOSIM_API void clear_deliveries();
// Whether deliveries are logged: on at first and after reset. Benchmarks
// switch it off, so that what they count is the message's way and not the
// log that tests read.
ORVOSIM_API bool set_delivery_log(bool on);  // returns what it was

struct ORVOSIM_API ConsoleLine {
    const void *source;  // the object that object_error named, or null for error()
    std::string source_label;
    std::string text;
    std::string line() const;  // "fwd: could not resolve requested object (x)" / "error: ..."
};
ORVOSIM_API const std::vector<ConsoleLine> &console();
ORVOSIM_API void clear_console();

// Boxes shown by object_show, and patchers marked by jpatcher_set_dirty, in
// order.
ORVOSIM_API const std::vector<Box *> &shown_boxes();
ORVOSIM_API const std::vector<Patcher *> &dirty_marks();
ORVOSIM_API void clear_marks();

// Who is attached to what.
ORVOSIM_API bool is_attached(const void *client, const void *obj);
ORVOSIM_API std::vector<const void *> clients_of(const void *obj);
ORVOSIM_API std::vector<const void *> attachments_of(const void *client);

// Calls between a module and the host, for --trace: when a tracer is set,
// every host operation reports "name(args) -> result" before returning.
using Tracer = std::function<void(const std::string &)>;
ORVOSIM_API void set_tracer(Tracer tracer);
// Pauses the tracer set (on false) and lets it go on (on true); returns
// whether it was tracing.
ORVOSIM_API bool set_tracing(bool on);

// --------------------------------------------------------------- faults --

// Fallible allocations are sysmem_newptr, object_alloc and object_new_imp.
// fail_nth_allocation(1) makes the next one fail, (n) the nth from now;
// fail_every_allocation(true) makes all fail until cleared.
ORVOSIM_API void fail_nth_allocation(uint64_t n);
ORVOSIM_API void fail_every_allocation(bool on);
ORVOSIM_API void clear_faults();
// Fallible allocations attempted since the last reset (failed ones too).
ORVOSIM_API uint64_t allocation_attempts();
// Blocks from sysmem_newptr that are live now, and made since the last reset.
ORVOSIM_API uint64_t live_blocks();
ORVOSIM_API uint64_t blocks_allocated();

// --------------------------------------------------------- atom fences --

// Reads past the atoms that a module was given, and of atoms that it kept
// after the call, made to fault at once, with no sanitizer. Off at first;
// set_atom_fences(true) switches them on for the rest of the process (reset()
// keeps them), false off again.
//
// While on, the atoms that the host itself hands a module for one call are
// a copy that ends where an inaccessible page starts, so that argv[argc]
// faults: those of send (both), attr_set (and the setter that
// object_attr_setsym calls with its one atom), the creation arguments of
// new_box, and a low-priority deferral's when it runs. A call without atoms
// gets a null argv, as with fences off. When the call returns the copy
// becomes inaccessible, so that a module that kept argv faults at its next
// read. The copies of the last 4096 calls stay so (an older one's memory is
// taken again for a new call, where a kept pointer no longer faults); reset()
// and switching off free them. Messages that modules send each other carry
// the sender's own atoms, and are not fenced. The copies hold the same
// atoms; with fences off, each of these calls makes one test more.
//
// A fault in a copy writes one line to standard error, and the process then
// dies of it as it would have (SIGSEGV; on Windows the exit code 0xC0000005):
//   orvosim: read past the atoms it was given (3 atoms, read at atom 3, message "list")
//   orvosim: atoms used after the call (3 atoms, read at atom 0, message "list")
// with "wrote past" for a write where the system tells a write from a read
// (x86-64 Linux, Windows; elsewhere "at atom" without a verb), "read before"
// for a read in front of the first atom (caught only where the atoms start
// a page), and the call as `message "sel"`, `creation of "class"`,
// `attribute "name"` or `deferred call`. A fault elsewhere goes on to the
// handler that was there before, such as a sanitizer's. AddressSanitizer
// with handle_segv=2 or allow_user_segv_handler=0 keeps SIGSEGV to itself:
// a fault in a copy is then its own SEGV report, without the line.
ORVOSIM_API void set_atom_fences(bool on);
ORVOSIM_API bool atom_fences();

// ---------------------------------------------------------- stock classes --
// Registered in "box" at process start:
//   "recorder"     args: [inlet count, default 1]. Logs every message at each
//                  inlet (bang, int, float, list, anything) as a Delivery.
//                  Answers getvalueof/setvalueof with its last message's atoms.
//   "value"        a value holder: private getvalueof/setvalueof; messages
//                  int/float/list/set replace the value; a new value sends
//                  `modified` to its box's clients (sender: the box).
//   "attrholder"   an attribute holder with attributes "level" (atoms) and
//                  "label" (symbol); setting one sends `attr_modified` to its
//                  box's clients with the attribute object as data (which
//                  answers `getname`).
//   "veskstorage"  a stand-in for the family's storage object. args: [1 accept
//                  (default) / 0 decline]. Answers "vesk_new" and every message
//                  added with add_storage_message; each call is logged.
//   "inlet"        the inlet box of a patcher (new_inlet_box).
//   "hoster"       the hosting object (new_hoster_box).
// Boxes themselves are objects of class "newobj" and carry the attributes
// "hidden" and "color"; patchers are of class "patcher" and carry "title".

struct StorageCall {
    std::string storage;             // label of the storage stand-in
    std::string message;             // selector it was called with
    int64_t count;
    int64_t accepted;
    std::vector<const void *> patchers;  // count entries (a Symbol* where "<<top>>" stands)
    std::vector<std::string> names;      // count entries, text of each name (or "<null>")
    bool answered_accept;
};
ORVOSIM_API const std::vector<StorageCall> &storage_calls();
ORVOSIM_API void add_storage_message(std::string_view selector);
// Changes whether a storage stand-in accepts.
ORVOSIM_API void set_storage_accepts(Box *storage_box, bool accept);

// ------------------------------------------------------------- catalog --

// What a validator sees of the classes in "box": each one's methods with
// their kinds (KIND_NONE ... KIND_PRIVATE), its attributes, and the module
// whose ext_main registered it (the path as load_module keeps it, canonical;
// empty for the host's own classes and for one registered later).
struct ORVOSIM_API MethodInfo {
    std::string selector;
    int32_t kind;
};
struct ORVOSIM_API AttributeInfo {
    std::string name;
    std::string type;  // its type symbol's text ("symbol", "long", ...), or empty
    bool has_getter;
    bool has_setter;
};
struct ORVOSIM_API ClassInfo {
    std::string name;
    std::string module;
    int32_t constructor_kind;  // KIND_MESSAGE or KIND_PRIVATE
    std::vector<MethodInfo> methods;
    std::vector<AttributeInfo> attributes;
};
// Every class in "box", in the order in which the classes were made.
ORVOSIM_API std::vector<ClassInfo> box_classes();
// Those that the module at path registered from its ext_main.
ORVOSIM_API std::vector<ClassInfo> module_classes(const std::string &path);

}  // namespace sim
