// The simulated host's inner records, shared by its units. Nothing here is
// seen by modules: they know only host/host.h.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "choices.h"
#include "host/host.h"
#include "orvosim/world.h"
#include "ptrmap.h"

namespace sim::detail {

// Header magic of a live object, and of one that has been freed and is kept
// in quarantine until the next reset.
constexpr uint64_t kLiveMagic = 0x4f52564f4c495645ull;  // "ORVOLIVE"
constexpr uint64_t kDeadMagic = 0x4f52564f44454144ull;  // "ORVODEAD"
constexpr uint64_t kClassMagic = 0x4f5256434c415353ull;
constexpr uint64_t kQelemMagic = 0x4f52564f51454c4dull;

// How deep messages may nest before the host refuses to deliver one.
constexpr int kMaxDispatchDepth = max_dispatch_depth;

struct ObjState;

struct MethodRec {
    Symbol *selector;
    HostMethod fn;
    int32_t kind;
};

struct AttrRec;

// What a class's records are to dispatch: most are plain objects; the
// host's inlets, patchers and boxes each take a message their own way.
enum class Role : uint8_t { Plain, Inlet, Patcher, Box };

// How a message of one selector reaches an object of a class: a message
// method of that kind (KIND_NONE, KIND_LONG, KIND_FLOAT, KIND_MESSAGE, the
// last also for "anything"), or one of these.
enum : int32_t {
    kRouteAttr = -1,     // an attribute's setter
    kRoutePrivate = -2,  // a private method: not delivered
    kRouteUnknown = -3,  // nothing: not understood
};

// What a selector recently looked up names in a class, so that a message
// costs no scan: the method and the attribute (either may be null), and in
// fn and route where a message of the selector goes.
struct MethodLookup {
    Symbol *selector = nullptr;
    const MethodRec *method = nullptr;
    AttrRec *attr = nullptr;
    HostMethod fn = nullptr;
    int32_t route = kRouteUnknown;
};

}  // namespace sim::detail

// The host's own records behind the opaque handles of the seam. Each one that
// is also an Object starts with the object header.
struct Class {
    uint64_t magic;
    std::string name;
    Symbol *name_sym;
    HostMethod newfn;
    HostMethod freefn;
    int64_t size;
    int32_t ctor_kind;
    int64_t obex_offset;  // -1: no extension
    std::vector<sim::detail::MethodRec> methods;
    std::vector<sim::detail::AttrRec *> attrs;
    int32_t anything_index;  // the "anything" method in methods, or -1
    bool host_owned;  // one of the host's own classes (boxes, patchers, ...)
    sim::detail::Role role;
    int serial;       // numbers objects for labels
    // What each selector recently looked up names in this class, by the
    // selector's address; emptied whenever a method or attribute is added.
    using Lookup = sim::detail::MethodLookup;
    static constexpr size_t kLookups = 32;
    Lookup lookups[kLookups];
};

namespace sim::detail {

struct AttrRec {
    ObjectHeader header;
    Symbol *name;
    Symbol *type;
    int64_t flags;
    HostMethod getter;
    HostMethod setter;
    int64_t offset;
    Class *owner;  // the class that took it over, or null
};

}  // namespace sim::detail

struct Outlet {
    ObjectHeader header;
    void *owner;
};

struct Inlet {
    ObjectHeader header;
    void *owner;  // the object or patcher that the inlet leads into
    int index;    // the owner's inlet number, from 0 at the left
    Inlet *next;
};

struct Patcher;

namespace sim::detail {

// The indices held among the names "base[1]", "base[2]", ... of one patcher,
// so that the lowest free one is found without trying each: every index
// below next is held or in free; those held at or above next are in ahead.
struct IndexedNames {
    unsigned long long next = 1;
    std::set<unsigned long long> free;
    std::unordered_set<unsigned long long> ahead;
};

}  // namespace sim::detail

struct Box {
    ObjectHeader header;
    Patcher *patcher;
    Object *object;
    Symbol *varname;
    Symbol *classname;
    Box *prev;
    Box *next;
    int64_t hidden;
    std::vector<Atom> color;
    Inlet *inlet;  // the patcher inlet that an inlet box makes, or null
    bool linked;   // in its patcher's order and names
};

struct Patcher {
    ObjectHeader header;
    void *obex;
    Symbol *name;
    Symbol *title;
    Box *box;                 // the box that holds it, or null
    Object *assoc;            // the hosting object, or null
    Patcher *hosted_parent;   // for a hosted patcher: the patcher of its hoster
    int hosted_index;
    Box *first;
    Box *last;
    size_t box_count;
    std::unordered_map<Symbol *, Box *> varnames;
    // The indexed names among varnames, by base name.
    std::unordered_map<std::string, sim::detail::IndexedNames> indexed;
    Inlet *inlets;  // the inlet chain: one per inlet box, in order
};

struct Hashtab {
    ObjectHeader header;
    struct Entry {
        void *value;
        int64_t flags;
    };
    std::unordered_map<Symbol *, Entry> entries;
};

struct Qelem {
    uint64_t magic;
    void *obj;
    HostMethod fn;
    bool set;
    bool freed;
    uint64_t serial;
    uint64_t setting;  // which setting is pending, when set
};

namespace sim::detail {

enum class Life : uint8_t { Live, Freeing, Dead };

// One subscription: a client attached to an object. It sits in two lists at
// once, the object's clients and the client's attachments, each in the order
// of attaching, and in the chain of its pair's subscriptions, oldest first,
// so that every step of attaching, detaching and notifying takes constant
// time however many clients an object has.
struct Subscription {
    ObjState *client;
    ObjState *obj;
    Subscription *prev_client;  // among the object's clients
    Subscription *next_client;
    Subscription *prev_attached;  // among the client's attachments
    Subscription *next_attached;
    Subscription *next_of_pair;  // the next younger one of the same pair
};

// A list of subscriptions through one pair of links, in the order of
// attaching.
template <Subscription *Subscription::*Prev, Subscription *Subscription::*Next>
class SubscriptionList {
public:
    bool empty() const { return first_ == nullptr; }
    Subscription *first() const { return first_; }
    static Subscription *next(const Subscription *s) { return s->*Next; }

    void push_back(Subscription *s)
    {
        s->*Prev = last_;
        s->*Next = nullptr;
        (last_ ? last_->*Next : first_) = s;
        last_ = s;
    }

    void unlink(Subscription *s)
    {
        (s->*Prev ? s->*Prev->*Next : first_) = s->*Next;
        (s->*Next ? s->*Next->*Prev : last_) = s->*Prev;
        s->*Prev = s->*Next = nullptr;
    }

private:
    Subscription *first_ = nullptr;
    Subscription *last_ = nullptr;
};

using ClientList = SubscriptionList<&Subscription::prev_client, &Subscription::next_client>;
using AttachmentList = SubscriptionList<&Subscription::prev_attached, &Subscription::next_attached>;

// Every subscription of the world, by pair (client, object): how many the
// pair holds (more than one only where the host counts attachments), and
// the oldest and the youngest of them. The pairs sit in a table with open
// addressing and the nodes are kept for reuse, so that attaching and
// detaching allocate nothing once the table has grown.
class Subscriptions {
public:
    struct Pair {
        Subscription *oldest;
        Subscription *youngest;
        size_t count;
    };

    // The pair's subscriptions, or null when it holds none.
    const Pair *find(const void *client, const void *obj) const;
    // One more subscription of client to obj, the youngest in both lists.
    void add(ObjState *client, ObjState *obj);
    // Ends s, the oldest of its pair: detaching ends the oldest, and a list
    // is ended from its first, which is the oldest of its pair since all
    // three orders are the order of attaching.
    void end(Subscription *s);

private:
    // A slot without a client is empty; one whose client is the mark held a
    // pair that has ended, and a search goes on past it.
    struct Slot {
        const void *client = nullptr;
        const void *obj = nullptr;
        Pair pair{};
    };
    static const void *ended_mark() { return reinterpret_cast<const void *>(uintptr_t{1}); }
    size_t home(const void *client, const void *obj) const;
    Slot *slot_of(const void *client, const void *obj);
    const Slot *slot_of(const void *client, const void *obj) const;
    void grow();

    std::vector<Slot> slots_;
    size_t pairs_ = 0;  // slots holding a pair
    size_t used_ = 0;   // and those that held one
    std::deque<Subscription> store_;
    std::vector<Subscription *> spare_;
};

// What the host knows about every object that it gave out.
struct ObjState {
    void *self;
    Class *cls;
    Life life;
    int serial;
    std::string label;        // set by set_label
    std::string cached_label; // computed label and its generation
    uint64_t label_gen;
    Box *box;  // the box that holds the object, or null
    std::vector<std::pair<Symbol *, void *>> obex;
    ClientList clients;          // attached to this object
    AttachmentList attached_to;  // this object attached as a client
    std::vector<Outlet *> outlets;
    std::vector<Inlet *> inlets;  // further inlets of a plain host object
    Symbol *reg_ns;
    Symbol *reg_name;
    void (*release)(void *mem);
    bool in_delivery_log;  // a stock object: messages are logged
    bool permanent;        // lives as long as its class (attributes)
    bool deleting;         // a box on its way out (its clients hear of it)
};

struct Block {
    int64_t size;
    uint64_t serial;
    bool freed;  // kept after sysmem_freeptr, to tell a second free
};

struct Deferral {
    void *obj;
    HostMethod fn;
    Symbol *s;
    std::vector<Atom> atoms;
    uint64_t setting;  // its place among queue settings and deferrals
};

struct PendingFiling {
    void *object;
    Box *box;
    int services_left;
};

// How this host answers where the seam leaves the host a choice: an enum
// and a field of HostChoices for each choice of the list in choices.h,
// the enum's values in the order of the list's. The host's code reads
// these fields, never the texts. Each field has a count beside it, which a
// value that takes one ("after:N") sets and every other value makes 0.
#define SIM_CHOICE_ENUMERATOR(enumerator, text) enumerator,
#define SIM_CHOICE_ENUM(field, Enum, name, VALUES, help) \
    enum class Enum : uint8_t { VALUES(SIM_CHOICE_ENUMERATOR) };
SIM_HOST_CHOICES(SIM_CHOICE_ENUM)
#undef SIM_CHOICE_ENUM
#undef SIM_CHOICE_ENUMERATOR

struct HostChoices {
#define SIM_CHOICE_FIELD(field, Enum, name, VALUES, help) \
    Enum field;                                           \
    int field##_count;
    SIM_HOST_CHOICES(SIM_CHOICE_FIELD)
#undef SIM_CHOICE_FIELD
};

// One step still to come of tearing something down: deleting a box,
// deleting the boxes of a patcher, or freeing an object. The host keeps
// them on one stack, not on the call stack, so that a patch nested however
// deeply is torn down in the same order as a recursion would, in constant
// stack space. A teardown that starts inside another (a module frees what
// it owns as it goes) runs on top of it until it is done.
struct TeardownStep {
    enum class Kind : uint8_t { Box, Contents, Object };
    Kind kind = Kind::Box;
    uint8_t phase = 0;
    bool free_after = false;  // Contents: the patcher goes once it is empty
    DeleteChoice order = DeleteChoice::Today;  // Box: as it was when it began
    void *x = nullptr;        // the box, the patcher or the object
    void *object = nullptr;   // Box: the box's object
    ObjState *st = nullptr;
    size_t index = 0;         // Object: the next hosted patcher, or extension entry
    std::vector<std::pair<Symbol *, void *>> obex;  // Object: its extension's entries

    static TeardownStep of(Kind kind, void *x, bool free_after = false)
    {
        TeardownStep t;
        t.kind = kind;
        t.x = x;
        t.free_after = free_after;
        return t;
    }
};

struct World {
    bool tracing = false;
    Tracer tracer;
    MisuseHandler misuse_handler;
    std::vector<std::string> misuses;
    std::vector<std::string> problems;  // found during the run (kept until reset)

    // Symbols: stable records, looked up by text.
    std::deque<Symbol> symbols;
    std::deque<std::string> symbol_texts;
    std::unordered_map<std::string_view, Symbol *> symbol_table;
    uint64_t unique_counter = 0;     // the scrambled walk of symbol_unique
    uint64_t unique_sequential = 0;  // the sequential one
    CommonSymbols common{};
    Symbol *s_hash_p = nullptr;  // "#P"
    Symbol *s_hash_b = nullptr;  // "#B"
    Symbol *s_box = nullptr;
    Symbol *s_nobox = nullptr;
    Symbol *s_notify = nullptr;
    Symbol *s_assist = nullptr;
    Symbol *s_dblclick = nullptr;
    Symbol *s_dumpout = nullptr;
    Symbol *s_getassoc = nullptr;
    Symbol *s_getindex = nullptr;
    Symbol *s_title = nullptr;

    // Classes, by namespace then name; never freed.
    std::vector<std::unique_ptr<Class>> classes;
    PtrMap<char> class_index;  // the same, for checking handles
    std::unordered_map<Symbol *, std::unordered_map<Symbol *, Class *>> class_ns;
    Class *box_class = nullptr;
    Class *patcher_class = nullptr;
    Class *inlet_class = nullptr;
    Class *outlet_class = nullptr;
    Class *attr_class = nullptr;
    Class *hashtab_class = nullptr;

    // Objects: every one given out since the last reset, live or dead.
    PtrMap<ObjState *> objects;
    // The live objects used most recently, by address: a handle found here
    // is known to be live without a search. Dead and released objects leave
    // it at once; a slot never holds a key that could be an object.
    struct HotSlot {
        const void *key;
        ObjState *st;
    };
    static constexpr size_t kHotSlots = 256;
    HotSlot hot[kHotSlots];
    std::vector<ObjState *> object_order;
    std::vector<Patcher *> top_patchers;
    std::vector<Hashtab *> world_registries;
    int patcher_serial = 0;
    uint64_t label_generation = 1;

    Subscriptions subscriptions;

    // Registrations: namespace -> name -> object.
    std::unordered_map<Symbol *, std::unordered_map<Symbol *, void *>> registry;

    // Memory.
    // Every block given out since reset, live or freed (until its address
    // is given out again).
    PtrMap<Block> blocks;
    uint64_t live_blocks = 0;
    uint64_t block_serial = 0;
    uint64_t blocks_made = 0;
    uint64_t attempts = 0;
    uint64_t fail_at = 0;  // attempt number that fails (0: none)
    bool fail_all = false;

    // Dispatch.
    int depth = 0;
    Symbol *current_private = nullptr;  // selector of the private call running
    int current_inlet = 0;  // apart from depth: the two are saved and restored apart

    // Deferred work.
    std::vector<Qelem *> qelems;        // all made since reset
    PtrMap<char> qelem_index;           // the same, for checking handles
    // Set elements in the order set, each with the number of its setting;
    // an entry whose element was withdrawn or set again since is stale.
    std::vector<std::pair<Qelem *, uint64_t>> queue;
    uint64_t settings = 0;
    std::vector<Deferral> deferrals;    // low-priority work, in order
    uint64_t qelem_serial = 0;
    std::vector<PendingFiling> filings;
    int services_done = 0;

    // Event contexts: a stack of records by depth, the current one at the
    // top and linked outwards through ec_next. The first levels are part of
    // the world; deeper ones are made once and kept, so that opening a
    // context never allocates after the first time a depth is reached.
    static constexpr size_t kContextRecords = 64;
    EventContext context_records[kContextRecords] = {};
    std::vector<std::unique_ptr<EventContext>> deep_contexts;
    EventContext *context = nullptr;  // the current one, or null
    size_t context_depth = 0;  // a size, so that it indexes as it is

    World();

    // Logs.
    std::vector<Delivery> deliveries;
    bool log_deliveries = true;
    std::vector<ConsoleLine> console;
    std::vector<Box *> shown;
    std::vector<Patcher *> dirty;
    std::vector<StorageCall> storage_calls;

    // Modules.
    struct Module {
        std::string path;
        void *handle;
        int calls;
    };
    std::vector<Module> modules;

    bool tearing_down = false;
    std::vector<TeardownStep> teardown;

    // The host's choices: the table's defaults from the start (see
    // choices.cpp), then ORVOSIM_CHOICES once the world is made.
    HostChoices choices;
    std::string reset_choices;  // the list that every reset applies last
};

// The one world of the process (made on first use, with the stock classes).
// Every host operation asks for it: the test is one predictable branch.
extern World *the_world;

#if defined(_WIN32)
#define SIM_LOCAL
#else
// Known to be in this library, so that reading it takes one load, not a
// load of its address first.
#define SIM_LOCAL __attribute__((visibility("hidden")))
#endif

World &make_world();
inline World &world()
{
    if (the_world) [[likely]]
        return *the_world;
    return make_world();
}

// ---- reporting
void misuse(const char *fmt, ...) HOST_PRINTF(1, 2);
void problem(const char *fmt, ...) HOST_PRINTF(1, 2);
void trace_emit(const char *fmt, ...) HOST_PRINTF(1, 2);
std::string vformat(const char *fmt, va_list ap) HOST_PRINTF(1, 0);
std::string format(const char *fmt, ...) HOST_PRINTF(1, 2);
// A label for a handle, for trace and misuse texts (kept alive until the
// next call that asks for several).
const char *L(const void *handle);

// Whether calls are traced; false before the world is made.
inline bool tracing()
{
    return the_world && the_world->tracing;
}

// A copy of an entry point's name, made while compiling.
template <size_t N>
struct EntryName {
    char text[N];
    constexpr EntryName(const char (&name)[N]) : text{}
    {
        for (size_t i = 0; i < N; ++i)
            text[i] = name[i];
    }
};

// At the top of each host entry point: its name, written once. op gives it
// to the checks that it calls, SIM_ENTRY_MISUSE(fmt, ...) to its own
// reports of misuse and SIM_ENTRY_TRACE(fmt, ...) to its trace, each of
// which writes the name and then fmt. The reports and the trace have a copy
// of their own, so that the name need not be kept at hand across the calls
// in between.
#define SIM_ENTRY                                     \
    [[maybe_unused]] const char *const op = __func__; \
    [[maybe_unused]] static constexpr ::sim::detail::EntryName<sizeof(__func__)> entry_name{__func__}
#define SIM_ENTRY_MISUSE(fmt, ...) ::sim::detail::misuse("%s" fmt, entry_name.text __VA_OPT__(, ) __VA_ARGS__)
#define SIM_ENTRY_TRACE(fmt, ...) SIM_TRACE("%s" fmt, entry_name.text __VA_OPT__(, ) __VA_ARGS__)

#define SIM_TRACE(...)                                         \
    do {                                                       \
        if (::sim::detail::tracing()) [[unlikely]]             \
            ::sim::detail::trace_emit(__VA_ARGS__);            \
    } while (0)

// ---- symbols
Symbol *intern(std::string_view text);
Symbol *find_symbol(std::string_view text);  // null when never interned
void init_symbols(World &w);
void init_symbols_common(World &w);  // (re)fills the predefined table

// ---- objects
inline size_t hot_index(const void *x)
{
    return (reinterpret_cast<uintptr_t>(x) >> 4) & (World::kHotSlots - 1);
}
// An empty slot holds a key that belongs in another slot, so that no handle,
// however wrong, is ever found in it.
inline World::HotSlot hot_empty(size_t slot)
{
    return World::HotSlot{reinterpret_cast<const void *>((slot ^ 1) << 4), nullptr};
}
// Leaves x out of the hot set (it died, or its memory goes).
inline void hot_forget(World &w, const void *x)
{
    const size_t i = hot_index(x);
    if (w.hot[i].key == x)
        w.hot[i] = hot_empty(i);
}
void hot_clear(World &w);

ObjState *live_searched(const void *x, const char *op);
ObjState *state_searched(const void *x);

// The host's view of x when x is a live object it gave out; reports misuse
// in op's name and answers null otherwise. Objects that are being freed
// (their destructor or extension is running) count as live. A recently
// used handle is known by one compare; any other is searched for.
inline ObjState *live(World &w, const void *x, const char *op)
{
    const World::HotSlot &h = w.hot[hot_index(x)];
    if (h.key == x) [[likely]]
        return h.st;
    return live_searched(x, op);
}
inline ObjState *live(const void *x, const char *op)
{
    return live(world(), x, op);
}
// Without reporting (dead objects too).
inline ObjState *state_of(const void *x)
{
    const World::HotSlot &h = world().hot[hot_index(x)];
    if (h.key == x) [[likely]]
        return h.st;
    return state_searched(x);
}
bool is_live(const void *x);
// A record of class c made by the host for itself (no fault injection).
void host_alloc_register(Class *c, void *mem, void (*release)(void *));
template <class T>
T *host_new(Class *c)
{
    T *t = new T{};
    host_alloc_register(c, t, [](void *m) { delete static_cast<T *>(m); });
    return t;
}
void free_object(void *x);
// The parts of freeing x around its free method and extension: the first
// answers null when x is not live, else its state, now Freeing.
ObjState *free_begin(void *x);
bool obex_owned(Symbol *key, void *val);
void free_finish(void *x, ObjState *st);
// A zeroed record of class c, as object_alloc makes, but never failing on
// purpose: for the host's own stock objects.
void *record_alloc(Class *c);
void release_quarantined(ObjState *st);
void *construct_object(Class *c, Symbol *classname, int32_t argc, Atom *argv, void *const p[8], const char *op);
void console_line(const void *source, std::string text);
Class *host_class(const char *name, HostMethod newfn, HostMethod freefn, int64_t size);
const MethodRec *find_method(const Class *c, Symbol *s);
// The private method of c under s, or null: the host's own calls (notify,
// getvalueof, assist, ...) take only a private method, whose signature they
// know; a message method of that name is not one.
const MethodRec *find_private(const Class *c, Symbol *s);
const Class::Lookup &lookup_refill(const Class *c, Symbol *s);
// The method and the attribute that s names in c (either may be null), and
// where a message of s goes. s is not null.
inline const Class::Lookup &lookup(const Class *c, Symbol *s)
{
    const Class::Lookup &entry = c->lookups[(reinterpret_cast<uintptr_t>(s) >> 4) % Class::kLookups];
    if (entry.selector == s) [[likely]]
        return entry;
    return lookup_refill(c, s);
}
// Whether c is a class that the host made (without reading through c).
bool is_class(const Class *c);
AttrRec *find_attr(const Class *c, Symbol *s);
Box *box_of_object(const void *x);
void notify(void *obj, Symbol *message, void *sender, void *data);
void drop_attachments(ObjState *st);
void unregister(ObjState *st);
bool fallible_allocation();
void log_delivery(void *receiver, Symbol *s, int32_t argc, const Atom *argv);
HostErr attr_setter_call(void *x, AttrRec *a, int32_t argc, Atom *argv);
void file_box(void *object, Box *box);

// ---- patchers
Patcher *make_patcher(Symbol *name);
void delete_box_now(Box *b);
void delete_patcher_contents(Patcher *p);
Box *make_box(Patcher *p, Symbol *classname);
void unlink_box(Box *b);
// Takes b out of its patcher's order and names; b still knows its patcher.
void unlink_box_names(Box *b);
Inlet *make_inlet(void *owner, int index);
bool is_patcher(const void *x);
bool is_box(const void *x);

// ---- stock classes
void register_stock_classes(World &w);

// ---- the host's choices
// Every choice to its default value.
void choices_defaults(World &w);
// The defaults, then ORVOSIM_CHOICES, then the list kept for every reset.
// The variable holding "help" prints every choice and exits 0; one that
// names a choice or a value that does not exist prints them to stderr and
// exits 2.
void choices_restore(World &w);

// A float as the host converts it to an integer: clamped to the 64-bit
// range, NaN as 0.
inline int64_t int64_of(double f)
{
    if (f != f)
        return 0;
    if (f >= 9223372036854775808.0)
        return INT64_MAX;
    if (f <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(f);
}

// ---- teardown helpers used by reset()
void memory_reset(World &w, std::vector<std::string> &out);
void deferred_reset(World &w, std::vector<std::string> &out);
void *stock_make_hoster(Patcher *parent, int count, Symbol *title);
Patcher *stock_hoster_patcher(void *hoster, int index);
// The patchers that a hoster hosts, or null when st is not a hoster's.
std::vector<Patcher *> *stock_hosted_patchers(ObjState *st);
void *stock_make_inlet_object();
void contexts_reset(World &w, std::vector<std::string> &out);
std::vector<const EventContext *> open_contexts(const World &w);  // the current one first
void pending_work_problems(World &w, std::vector<std::string> &out);

}  // namespace sim::detail
