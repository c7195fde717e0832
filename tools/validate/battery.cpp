// The tests of the battery. Each one builds its own patch in an empty
// world, drives the object as a patch and the editor would, services the
// host's queue until nothing is left and deletes what it made, so that
// whatever reset() then finds is the object's doing.
#include "battery.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "heap.h"
#include "sequence.h"
#include "values.h"

namespace validate {

namespace {

// The names in the patch. The "symbol" argument list names the target, so
// that a class which follows a box by name follows one.
constexpr const char *kTarget = "vtarget";
constexpr const char *kOther = "vother";
constexpr const char *kObject = "vobj";
constexpr const char *kForwarder = "vfwd";
constexpr const char *kForwardClass = "veskforward";
// The host's depth limit, and the number of forwarders in the nesting
// test's chain: a few past it, so that the object is reached at the limit
// and one level either side of it.
constexpr int kDepthLimit = sim::max_dispatch_depth;
constexpr int kChain = kDepthLimit + 1;

// ------------------------------------------------------ argument lists --

// What a list suits: the kinds of method whose own argument it is, and the
// types of attribute whose value it is.
enum Suit : unsigned {
    kSuitsNone = 1u << 0,
    kSuitsLong = 1u << 1,
    kSuitsFloat = 1u << 2,
    kSuitsMessage = 1u << 3,
    kSuitsLongAttr = 1u << 4,
    kSuitsFloatAttr = 1u << 5,
    kSuitsSymbolAttr = 1u << 6,
    kSuitsAtomAttr = 1u << 7,
    kSuitsAnyAttr = kSuitsLongAttr | kSuitsFloatAttr | kSuitsSymbolAttr | kSuitsAtomAttr,
};

struct ArgList {
    std::string name;
    std::string shown;  // what it holds, as the page says
    unsigned suits;
    // The strictness from which it goes to what it suits (creation takes
    // every list at every strictness, the rest every list from kEveryList).
    int from;
    std::function<sim::Atoms(Box *target)> make;
};

Symbol *symbol_of(SymbolEdge e)
{
    return gensym(std::string(symbol_text(e)).c_str());
}

// Every list, in the order of the tests: the plain ones, then the edges of
// each type of atom from the table of values.
std::vector<ArgList> make_arg_lists()
{
    std::vector<ArgList> out = {
        {"none", "none", kSuitsNone | kSuitsAnyAttr, 1, [](Box *) { return sim::Atoms{}; }},
        {"int", "`7`", kSuitsLong | kSuitsLongAttr, 1, [](Box *) { return sim::Atoms{sim::atom(int64_t{7})}; }},
        {"float", "`2.5`", kSuitsFloat | kSuitsFloatAttr, 1, [](Box *) { return sim::Atoms{sim::atom(2.5)}; }},
        {"symbol", "`vtarget`, the name of a box in the patch", kSuitsSymbolAttr | kSuitsAtomAttr, 1,
         [](Box *) { return sim::Atoms{sim::atom(kTarget)}; }},
        {"several", "`vtarget 3 1.5 more`", kSuitsMessage, 1,
         [](Box *) {
             return sim::Atoms{sim::atom(kTarget), sim::atom(int64_t{3}), sim::atom(1.5), sim::atom("more")};
         }},
        {"object", "an object atom (the recorder's object)", 0, kEveryList,
         [](Box *t) { return sim::Atoms{sim::atom_object(t ? sim::object_of(t) : nullptr)}; }},
        {"unknown-atom", "an atom of type code 99, which no host defines", 0, kEveryList,
         [](Box *) { return sim::Atoms{sim::atom_typed(99)}; }},
    };
    for (const IntEdge &e : int_edges)
        out.push_back({std::string("int-") + e.name, std::string("`") + e.shown + "`",
                       kSuitsLong | kSuitsMessage | kSuitsLongAttr, 1,
                       [v = e.value](Box *) { return sim::Atoms{sim::atom(v)}; }});
    for (const FloatEdge &e : float_edges)
        out.push_back({std::string("float-") + e.name, e.shown, kSuitsFloat | kSuitsMessage | kSuitsFloatAttr, 1,
                       [v = e.value](Box *) { return sim::Atoms{sim::atom(v)}; }});
    for (const SymbolEdgeInfo &e : symbol_edges)
        out.push_back({e.name, e.shown, kSuitsMessage | kSuitsSymbolAttr | kSuitsAtomAttr, 1,
                       [edge = e.edge](Box *) { return sim::Atoms{sim::atom(symbol_of(edge))}; }});
    for (const int n : list_edges) {
        // The longest is "many", as the battery has always called it.
        const bool longest = n == list_edges[std::size(list_edges) - 1];
        out.push_back({longest ? std::string("many") : "list-" + std::to_string(n),
                       std::to_string(n) + (n == 1 ? " atom" : " atoms") + " of every kind in turn, edges among them",
                       kSuitsMessage | kSuitsAtomAttr | (longest ? unsigned{kSuitsAnyAttr} : 0u), 1,
                       [n](Box *) { return mixed_list(n, kTarget); }});
    }
    return out;
}

const std::vector<ArgList> &arg_lists()
{
    static const std::vector<ArgList> lists = make_arg_lists();
    return lists;
}

const ArgList &arg_list(std::string_view name)
{
    for (const ArgList &l : arg_lists()) {
        if (name == l.name)
            return l;
    }
    return arg_lists()[0];
}

unsigned suit_of_kind(int32_t kind)
{
    switch (kind) {
    case KIND_NONE: return kSuitsNone;
    case KIND_LONG: return kSuitsLong;
    case KIND_FLOAT: return kSuitsFloat;
    default: return kSuitsMessage;
    }
}

unsigned suit_of_type(std::string_view type)
{
    if (type == "long" || type == "char" || type == "int32")
        return kSuitsLongAttr;
    if (type == "float" || type == "float32" || type == "float64")
        return kSuitsFloatAttr;
    if (type == "symbol")
        return kSuitsSymbolAttr;
    return kSuitsAtomAttr;
}

// The lists that a message of a kind, or an attribute of a type, is given.
std::vector<const ArgList *> lists_for(unsigned suit, int strictness)
{
    std::vector<const ArgList *> out;
    for (const ArgList &l : arg_lists()) {
        if (strictness >= kEveryList || ((l.suits & suit) && strictness >= l.from))
            out.push_back(&l);
    }
    return out;
}

// The one list that pokes a message of its kind: what sets the object's
// queued work going in the tests of its life.
const char *list_for_kind(int32_t kind)
{
    switch (kind) {
    case KIND_NONE: return "none";
    case KIND_LONG: return "int";
    case KIND_FLOAT: return "float";
    default: return "several";
    }
}

// ------------------------------------------------------------- patches --

// The trace of the test running now: each step of the test goes into it as
// a line "> ...", before the host calls that the step causes.
const std::function<void(const std::string &)> *current_trace = nullptr;

}  // namespace

void trace_step(const std::string &text)
{
    if (current_trace && *current_trace)
        (*current_trace)("> " + text);
}

namespace {

void step(const std::string &text)
{
    trace_step(text);
}

// The allocation that the variant makes fail, counted from the point where
// the test is armed: at its start, or once it has built what only serves
// to reach the object (a chain of forwarders, whose own failures are the
// forwarder's tests and not this one's).
uint64_t failing = 0;
bool armed = false;
uint64_t armed_at = 0;

void arm()
{
    if (armed)
        return;
    armed = true;
    armed_at = sim::allocation_attempts();
    if (failing != 0)
        sim::fail_nth_allocation(failing);
}

void service_all()
{
    step("service until nothing is left");
    sim::service_all();
}

void send(Box *b, const std::string &selector, std::string_view list, Box *target)
{
    step("send " + sim::label(b) + " " + selector + " (" + std::string(list) + ")");
    sim::send(b, selector, arg_list(list).make(target));
}

struct Message {
    std::string selector;
    int32_t kind;
};

// The one patcher of a test, with a target that the "symbol" list names and
// a box that nothing names.
struct Patch {
    const std::string &cls;
    Patcher *p;
    Box *target;
    Box *other;

    explicit Patch(const std::string &c)
        : cls(c), p(sim::new_patcher("vpatch")), target(sim::new_box(p, "recorder", {}, kTarget)),
          other(sim::new_box(p, "recorder", {}, kOther))
    {
    }

    Box *make(std::string_view list, Patcher *in = nullptr, std::string_view varname = kObject) const
    {
        step("new box " + std::string(varname) + ": " + cls + " (" + std::string(list) + ")");
        return sim::new_box(in ? in : p, cls, arg_list(list).make(target), varname);
    }
};

bool alive(const void *x)
{
    return x && !sim::is_freed(x);
}

void remove(Box *&b)
{
    if (alive(b)) {
        step("delete box " + sim::label(b));
        sim::delete_box(b);
    }
    b = nullptr;
}

// Every message of the class once, each with the list that suits its kind,
// to receiver (the object's box or a forwarder's): what sets the object's
// queued work going and makes it follow what it follows.
void poke(Box *receiver, const std::vector<Message> &messages, Box *target)
{
    for (const Message &m : messages) {
        if (!alive(receiver))
            return;
        send(receiver, m.selector, list_for_kind(m.kind), target);
    }
}

// The boxes of the patch that the object is attached to.
std::vector<Box *> followed_boxes(Box *b)
{
    std::vector<Box *> out;
    if (!alive(b))
        return out;
    const std::vector<const void *> attached = sim::attachments_of(sim::object_of(b));
    for (Box *x = jpatcher_get_firstobject(sim::patcher_of(b)); x; x = jbox_get_nextobject(x)) {
        if (std::find(attached.begin(), attached.end(), static_cast<const void *>(x)) != attached.end())
            out.push_back(x);
    }
    return out;
}

Symbol *notify_symbol(std::string_view name)
{
    return gensym(name == "attr-modified" ? "attr_modified" : std::string(name).c_str());
}

// The data of a notification: a box's attribute for attr_modified, as the
// host sends it; nothing for the others.
void *notify_data(std::string_view name, Box *sender)
{
    return name == "attr-modified" ? static_cast<void *>(object_attr_get(sender, gensym("hidden"))) : nullptr;
}

// ---------------------------------------------------------- the battery --

// What the test body itself finds (an attribute that reads back wrong, a
// message that allocates), beside what the host reports.
std::vector<Finding> own_findings;

void found(Kind kind, std::string detail)
{
    own_findings.push_back(Finding{kind, printable(detail)});
}

// Whether the allocation that the variant makes fail has failed by now:
// after it, a value may read back otherwise by right (a getter without its
// block).
bool allocation_failed()
{
    return armed && failing != 0 && sim::allocation_attempts() - armed_at >= failing;
}

// A round trip that went wrong, unless an allocation failed on the way.
void misread(std::string detail)
{
    if (!allocation_failed())
        found(Kind::RoundTrip, std::move(detail));
}

// What a family needs of the class, beyond what every class has.
enum Need : unsigned {
    kNeedsNothing = 0,
    kNeedsAttributes = 1u << 0,
    kNeedsAssist = 1u << 1,
    kNeedsDblclick = 1u << 2,
    kNeedsNotify = 1u << 3,
    kNeedsForwarder = 1u << 4,
};

struct Builder;

struct Family {
    std::string_view pattern;  // the names of its tests
    int from;                  // the strictness it starts at
    unsigned needs;
    bool life;                 // a test of the patch's life (see Test::life)
    bool cycles;               // goes through its cycle kLifeCycles times from strictness 2
    bool allocation_variants;  // runs again with each allocation failing, from 3
    std::string_view what;     // what its tests do, as the page says
    void (*build)(Builder &);
};

bool atoms_equal(const Atom &a, const Atom &b)
{
    if (a.a_type != b.a_type)
        return false;
    switch (a.a_type) {
    case ATOM_LONG: return a.a_w.w_long == b.a_w.w_long;
    case ATOM_FLOAT: return std::memcmp(&a.a_w.w_float, &b.a_w.w_float, sizeof(double)) == 0;  // NaN and -0.0 too
    case ATOM_SYM: return a.a_w.w_sym == b.a_w.w_sym;
    default: return a.a_w.w_obj == b.a_w.w_obj;
    }
}

bool atoms_equal(const sim::Atoms &a, const sim::Atoms &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Atom &x, const Atom &y) {
               return atoms_equal(x, y);
           });
}

std::string atoms_text(const sim::Atoms &a)
{
    std::string out;
    for (const Atom &x : a) {
        if (!out.empty())
            out += ' ';
        out += sim::to_string(x);  // appended: g++ 12 at -O3 warns of " " + a string (-Wrestrict)
    }
    return out.empty() ? "nothing" : printable(out, 80);
}

struct Builder {
    const sim::ClassInfo &cls;
    const BatteryOptions &o;
    std::vector<Message> messages;  // the class's own messages, in its table's order
    std::vector<Test> tests;
    const Family *family = nullptr;  // the family whose tests are being added

    bool has_private(std::string_view selector) const
    {
        return std::any_of(cls.methods.begin(), cls.methods.end(),
                           [&](const sim::MethodInfo &m) { return m.kind == KIND_PRIVATE && m.selector == selector; });
    }

    bool has(unsigned needs) const
    {
        return (!(needs & kNeedsAttributes) || !cls.attributes.empty()) &&
               (!(needs & kNeedsAssist) || has_private("assist")) &&
               (!(needs & kNeedsDblclick) || has_private("dblclick")) &&
               (!(needs & kNeedsNotify) || has_private("notify")) && (!(needs & kNeedsForwarder) || o.forwarder);
    }

    void add(std::string name, std::function<void()> body)
    {
        Test t{std::move(name), std::move(body)};
        t.life = family->life;
        t.allocation_variants = family->allocation_variants;
        if (family->cycles && o.strictness >= 2) {
            t.body = [once = std::move(t.body)] {
                for (int i = 0; i < kLifeCycles; ++i) {
                    step("cycle " + std::to_string(i + 1) + " of " + std::to_string(kLifeCycles));
                    once();
                }
            };
        }
        tests.push_back(std::move(t));
    }

    // The class's messages, then those that every object may be sent
    // whether it takes them or not; with unknown, selectors that no class
    // knows, which reach "anything" or the console's "doesn't understand": a
    // plain one, and patch text that a module might take for a format or
    // print as it is. Each with the name its tests go by.
    std::vector<std::pair<std::string, Message>> sent(bool unknown) const
    {
        std::vector<std::pair<std::string, Message>> out;
        for (const Message &m : messages)
            out.emplace_back(m.selector, m);
        const std::pair<const char *, int32_t> everyone[] = {
            {"bang", KIND_NONE}, {"int", KIND_LONG}, {"float", KIND_FLOAT}, {"list", KIND_MESSAGE}};
        for (const auto &e : everyone) {
            const char *sel = e.first;
            if (std::none_of(messages.begin(), messages.end(), [&](const Message &m) { return m.selector == sel; }))
                out.emplace_back(sel, Message{sel, e.second});
        }
        if (unknown) {
            const std::pair<const char *, const char *> unknowns[] = {
                {"unknown", "vunknown"}, {"unknown-format", "%s%n"}, {"unknown-non-utf8", "\xff\xfe\xc0\x80"}};
            for (const auto &[label, sel] : unknowns)
                out.emplace_back(label, Message{sel, KIND_MESSAGE});
        }
        return out;
    }
};

// ---------------------------------------------------------- the families --

void creation(Builder &b)
{
    for (const ArgList &l : arg_lists()) {
        b.add("create/" + l.name, [c = b.cls.name, list = l.name] {
            Patch pt(c);
            Box *x = pt.make(list);
            service_all();
            remove(x);
            service_all();
        });
    }
}

void message_tests(Builder &b)
{
    for (const auto &[label, m] : b.sent(true)) {
        for (const ArgList *l : lists_for(suit_of_kind(m.kind), b.o.strictness)) {
            b.add("message/" + label + "/" + l->name, [c = b.cls.name, sel = m.selector, list = l->name] {
                Patch pt(c);
                Box *x = pt.make("symbol");
                if (alive(x))
                    send(x, sel, list, pt.target);
                if (alive(x))
                    send(x, sel, list, pt.target);  // again, over what the first left
                service_all();
                remove(x);
                service_all();
            });
        }
    }
}

// The allocations of the process: the host's blocks, and the C heap's
// where they can be counted.
struct Allocations {
    uint64_t blocks;
    uint64_t heap;
};

Allocations allocations_now()
{
    return {sim::blocks_allocated(), heap_counting() ? heap_allocations() : 0};
}

// Sends the message kRepeats times, the lists that suit it in turn, with a
// service every hundred; counts what was allocated after the warm-up and
// says it per message: as a finding when real time is asked for, else as
// information for the summary.
// What n sends of the message to a box allocate, with a service every
// hundred; the counts begin after the first `from` of them.
Allocations sends(Box *x, const Message &m, const std::vector<sim::Atoms> &atoms, int n, int from, int *counted)
{
    Allocations before = allocations_now();
    for (int i = 0; i < n && alive(x); ++i) {
        if (i == from)
            before = allocations_now();
        sim::send(x, m.selector, atoms[static_cast<size_t>(i) % atoms.size()]);
        if (i >= from)
            ++*counted;
        if ((i + 1) % 100 == 0)
            sim::service_all();
    }
    const Allocations after = allocations_now();
    return {after.blocks - before.blocks, after.heap - before.heap};
}

// Sends the message kRepeats times, the lists that suit it in turn, with a
// service every hundred; counts what was allocated after the warm-up and
// says it per message: as a finding when real time is asked for and every
// message allocated, else as information for the summary. The C heap's
// count leaves out what the host's own sending takes (the same messages to
// a recorder, which keeps nothing with its log off) and the host's blocks,
// which come from that heap too.
void repeat(Box *x, const Message &m, Box *target, Box *baseline, bool realtime)
{
    std::vector<sim::Atoms> atoms;
    for (const ArgList *l : lists_for(suit_of_kind(m.kind), 1))
        atoms.push_back(l->make(target));
    step("send " + sim::label(x) + " " + m.selector + " " + std::to_string(kRepeats) +
         " times, the lists that suit it in turn, a service every 100");
    // Neither the trace nor the delivery log may allocate on the object's
    // account while it is counted.
    const bool tracing = sim::set_tracing(false);
    const bool logging = sim::set_delivery_log(false);
    int host_sent = 0, sent = 0;
    const Allocations host = sends(baseline, m, atoms, kRepeats - kWarmUp, 0, &host_sent);
    const Allocations made = sends(x, m, atoms, kRepeats, kWarmUp, &sent);
    sim::set_delivery_log(logging);
    sim::set_tracing(tracing);
    if (sent == 0)
        return;
    const uint64_t own_heap = made.heap > host.heap + made.blocks ? made.heap - host.heap - made.blocks : 0;
    auto per_message = [sent](uint64_t n) {
        char t[32];
        std::snprintf(t, sizeof t, "%.2f", static_cast<double>(n) / sent);
        return std::string(t);
    };
    const std::string text = per_message(made.blocks) + " host blocks" +
                             (heap_counting() ? " and " + per_message(own_heap) + " C heap allocations" : std::string()) +
                             " per message, over " + std::to_string(sent) + " messages after a warm-up of " +
                             std::to_string(kWarmUp);
    const auto every = static_cast<uint64_t>(sent);
    if (realtime && (made.blocks >= every || own_heap >= every))
        found(Kind::Allocation, text);
    else if (made.blocks != 0 || own_heap != 0)
        found(Kind::Info, text);
}

void repeat_tests(Builder &b)
{
    for (const auto &[label, m] : b.sent(false)) {
        b.add("repeat/" + label, [c = b.cls.name, m = m, realtime = b.o.realtime] {
            Patch pt(c);
            Box *x = pt.make("symbol");
            repeat(x, m, pt.target, pt.other, realtime);
            service_all();
            remove(x);
            service_all();
        });
        // The same name on a subpatcher's box: what follows a name may
        // reach a patcher.
        b.add("repeat/" + label + "/to-patcher", [c = b.cls.name, m = m, realtime = b.o.realtime] {
            Patch pt(c);
            step("rename vtarget to \"vgone\"; new subpatcher box vtarget");
            sim::rename_box(pt.target, "vgone");
            Patcher *sub = nullptr;
            Box *holder = sim::new_subpatcher_box(pt.p, "vsub", kTarget, &sub);
            Box *x = pt.make("symbol");
            repeat(x, m, holder, pt.other, realtime);
            service_all();
            remove(x);
            service_all();
        });
    }
}

sim::Atoms wrong_type(const std::string &type, Box *target)
{
    if (type == "symbol")
        return {sim::atom(int64_t{7}), sim::atom(2.5)};
    if (suit_of_type(type) & (kSuitsLongAttr | kSuitsFloatAttr))
        return {sim::atom("vword"), sim::atom_typed(99)};
    if (type == "atom")
        return {sim::atom_object(target ? sim::object_of(target) : nullptr), sim::atom_typed(99)};
    return {sim::atom(2.5), sim::atom("vword"), sim::atom_typed(99)};
}

sim::Atoms get(Box *x, const std::string &name)
{
    step("get attribute " + name);
    return alive(x) ? sim::attr_get(sim::object_of(x), name) : sim::Atoms{};
}

void set(Box *x, const std::string &name, const std::string &list, const sim::Atoms &atoms)
{
    step("set attribute " + name + " (" + list + ")");
    if (alive(x))
        sim::attr_set(sim::object_of(x), name, atoms);
}

void attribute_get(Builder &b)
{
    for (const sim::AttributeInfo &a : b.cls.attributes) {
        b.add("attr/" + a.name + "/get", [c = b.cls.name, name = a.name] {
            Patch pt(c);
            Box *x = pt.make("symbol");
            get(x, name);
            remove(x);
            service_all();
        });
    }
}

void attribute_set(Builder &b)
{
    for (const sim::AttributeInfo &a : b.cls.attributes) {
        std::vector<std::string> sets;
        for (const ArgList *l : lists_for(suit_of_type(a.type), b.o.strictness))
            sets.push_back(l->name);
        sets.emplace_back("wrong-type");
        if (b.o.strictness >= kEveryList)
            sets.emplace_back("message");
        for (const std::string &list : sets) {
            b.add("attr/" + a.name + "/" + list, [c = b.cls.name, name = a.name, type = a.type, list] {
                Patch pt(c);
                Box *x = pt.make("symbol");
                if (!alive(x))
                    return;
                if (list == "message") {
                    step("send " + sim::label(x) + " " + name + " (vother), a message named like the attribute");
                    sim::send(x, name, {sim::atom(kOther)});
                } else {
                    set(x, name, list, list == "wrong-type" ? wrong_type(type, pt.target) : arg_list(list).make(pt.target));
                }
                get(x, name);  // what the set left must read back
                service_all();
                remove(x);
                service_all();
            });
        }
    }
}

// The single values of the attribute's type: what a round trip must keep.
std::vector<const ArgList *> values_of(const sim::AttributeInfo &a)
{
    std::vector<const ArgList *> out;
    for (const ArgList *l : lists_for(suit_of_type(a.type), 1)) {
        if (l->make(nullptr).size() == 1 && (l->suits & suit_of_type(a.type)) && !(l->suits & kSuitsNone))
            out.push_back(l);
    }
    return out;
}

// Where the host keeps the value as it is given (no method of the module's
// between), it reads back as it was set; else what was read, set again,
// reads back the same.
bool kept_as_given(const sim::AttributeInfo &a)
{
    return !a.has_getter && !a.has_setter && (a.type == "long" || a.type == "float" || a.type == "float64" ||
                                             a.type == "symbol");
}

void attribute_round_trip(Builder &b)
{
    for (const sim::AttributeInfo &a : b.cls.attributes) {
        b.add("attr/" + a.name + "/round-trip", [c = b.cls.name, a, values = values_of(a)] {
            Patch pt(c);
            Box *x = pt.make("symbol");
            for (const ArgList *l : values) {
                if (!alive(x))
                    break;
                const sim::Atoms given = l->make(pt.target);
                set(x, a.name, l->name, given);
                const sim::Atoms read = get(x, a.name);
                if (kept_as_given(a)) {
                    if (!atoms_equal(read, given))
                        misread("attribute " + a.name + " set to " + atoms_text(given) + " (" +
                                                   l->name + ") reads back " + atoms_text(read));
                    continue;
                }
                set(x, a.name, "what it read", read);
                const sim::Atoms again = get(x, a.name);
                if (!atoms_equal(again, read))
                    misread("attribute " + a.name + " set to what it read, " + atoms_text(read) +
                                               " (after " + l->name + "), reads back " + atoms_text(again));
            }
            service_all();
            remove(x);
            service_all();
        });
        b.add("attr/" + a.name + "/recreate", [c = b.cls.name, a, values = values_of(a)] {
            // A new object reads as the first did, and takes the values
            // that an earlier one was given: nothing of a freed object's
            // stays behind for the next.
            Patch pt(c);
            Box *x = pt.make("symbol");
            const sim::Atoms fresh = get(x, a.name);
            sim::Atoms last;
            for (const ArgList *l : values) {
                set(x, a.name, l->name, l->make(pt.target));
                last = get(x, a.name);
            }
            remove(x);
            service_all();
            // In a patch of its own, as the first one's was at its start: an
            // attribute may show what the patch around it holds.
            step("new patcher vpatch, as the first");
            Patch second(c);
            x = second.make("symbol");
            if (!alive(x))
                return;
            const sim::Atoms again = get(x, a.name);
            if (!atoms_equal(again, fresh))
                misread("attribute " + a.name + " of a new object reads " + atoms_text(again) +
                                           ", the first one's read " + atoms_text(fresh));
            if (!values.empty()) {
                set(x, a.name, "the last value read", last);
                const sim::Atoms read = get(x, a.name);
                if (!atoms_equal(read, last))
                    misread("attribute " + a.name + " of a new object given " + atoms_text(last) +
                                               ", as the freed one read, reads back " + atoms_text(read));
            }
            remove(x);
            service_all();
        });
    }
}

void editor_assist(Builder &b)
{
    b.add("editor/assist", [c = b.cls.name] {
        Patch pt(c);
        Box *x = pt.make("symbol");
        step("assist for inlets and outlets 0 to 15");
        for (int64_t kind : {1, 2}) {
            for (int64_t i = 0; i < 16 && alive(x); ++i)
                sim::assist(x, kind, i, "vsentinel");
        }
        remove(x);
        service_all();
    });
}

void editor_dblclick(Builder &b)
{
    b.add("editor/dblclick", [c = b.cls.name, m = b.messages] {
        Patch pt(c);
        Box *x = pt.make("symbol");
        poke(x, m, pt.target);
        for (int i = 0; i < 2 && alive(x); ++i) {
            step("dblclick " + sim::label(x));
            sim::dblclick(x);
        }
        service_all();
        remove(x);
        service_all();
    });
}

constexpr const char *notifications[] = {"free", "modified", "attr-modified"};

void notify_followed(Builder &b)
{
    for (const char *n : notifications) {
        b.add(std::string("notify/") + n + "/followed", [c = b.cls.name, m = b.messages, n] {
            Patch pt(c);
            Box *x = pt.make("symbol");
            poke(x, m, pt.target);
            service_all();
            // From each box that the object follows, as the host sends it;
            // the box itself stays.
            for (Box *from : followed_boxes(x)) {
                if (alive(from)) {
                    step(std::string("notify from ") + sim::label(from) + ": " + n);
                    sim::notify_clients(from, notify_symbol(n), notify_data(n, from));
                }
            }
            poke(x, m, pt.target);
            service_all();
            remove(x);
            service_all();
        });
    }
}

void notify_unfollowed(Builder &b)
{
    for (const char *n : notifications) {
        b.add(std::string("notify/") + n + "/unfollowed", [c = b.cls.name, m = b.messages, n] {
            Patch pt(c);
            Box *x = pt.make("symbol");
            poke(x, m, pt.target);
            service_all();
            // From a box that it does not follow: straight to its notify, as
            // from a registration it does not know.
            if (alive(x)) {
                step(std::string("notify from ") + kOther + ", which it does not follow: " + n);
                object_method_imp(sim::object_of(x), gensym("notify"), gensym(""), notify_symbol(n), pt.other,
                                  notify_data(n, pt.other), nullptr, nullptr, nullptr, nullptr);
            }
            poke(x, m, pt.target);
            service_all();
            remove(x);
            service_all();
        });
    }
}

void life_rename(Builder &b)
{
    b.add("life/rename", [c = b.cls.name, m = b.messages] {
        Patch pt(c);
        Box *x = pt.make("symbol");
        poke(x, m, pt.target);
        const std::pair<Box **, const char *> renames[] = {
            {&x, "vrenamed"}, {&pt.target, "vgone"}, {&pt.target, kTarget},
            {&x, kTarget} /* a name that another box holds */, {&x, ""},
        };
        for (const auto &[box, name] : renames) {
            if (alive(*box)) {
                step("rename " + sim::label(*box) + " to \"" + name + "\"");
                sim::rename_box(*box, name);
            }
            poke(x, m, pt.target);
        }
        service_all();
        remove(x);
        service_all();
    });
}

void life_delete_pending(Builder &b)
{
    b.add("life/delete-pending", [c = b.cls.name, m = b.messages] {
        Patch pt(c);
        // Deleted with whatever the messages queued still pending.
        Box *x = pt.make("symbol");
        poke(x, m, pt.target);
        remove(x);
        service_all();
        // And its target deleted under it, with its work pending.
        x = pt.make("symbol");
        poke(x, m, pt.target);
        remove(pt.target);
        poke(x, m, nullptr);
        remove(x);
        service_all();
    });
}

void life_delete_patcher(Builder &b)
{
    b.add("life/delete-patcher", [c = b.cls.name, m = b.messages] {
        Patch pt(c);
        Patcher *sub = nullptr;
        step("new subpatcher box vsubbox, holding a target and the object");
        Box *holder = sim::new_subpatcher_box(pt.p, "vsub", "vsubbox", &sub);
        Box *inner_target = sim::new_box(sub, "recorder", {}, kTarget);
        Box *x = pt.make("symbol", sub);
        poke(x, m, inner_target);
        // The subpatcher goes with everything in it, work still pending.
        remove(holder);
        service_all();
    });
}

void life_reentry(Builder &b)
{
    b.add("life/reentry", [c = b.cls.name, m = b.messages] {
        Patch pt(c);
        // The object names the forwarder, which names the object: what the
        // object sends there comes straight back into it, and what the
        // forwarder is sent reaches it forwarded.
        step(std::string("new box vobj: ") + c + " (vfwd), and vfwd: veskforward (vobj)");
        Box *x = sim::new_box(pt.p, c, {sim::atom(kForwarder)}, kObject);
        Box *f = sim::new_box(pt.p, kForwardClass, {sim::atom(kObject)}, kForwarder);
        poke(f, m, pt.target);
        poke(x, m, pt.target);
        service_all();
        poke(f, m, pt.target);
        remove(x);
        poke(f, m, pt.target);  // to a name that is gone now
        remove(f);
        service_all();
    });
}

void life_nesting(Builder &b)
{
    b.add("life/nesting", [c = b.cls.name, m = b.messages] {
        Patch pt(c);
        // A chain of forwarders, each naming the next, the last the object:
        // sent from near its head, the message reaches the object at the
        // host's depth limit and just past it.
        step("new boxes vn0 .. vn" + std::to_string(kChain - 1) + ": veskforward, each naming the next, the last vobj");
        std::vector<Box *> chain(kChain, nullptr);
        for (int i = kChain - 1; i >= 0; --i) {
            const std::string next = i + 1 < kChain ? "vn" + std::to_string(i + 1) : kObject;
            chain[static_cast<size_t>(i)] =
                sim::new_box(pt.p, kForwardClass, {sim::atom(next.c_str())}, "vn" + std::to_string(i));
        }
        arm();
        Box *x = pt.make("symbol");
        for (int i = 0; i < 4; ++i)
            poke(chain[static_cast<size_t>(i)], m, pt.target);
        service_all();
        remove(x);
        for (Box *&f : chain)
            remove(f);
        service_all();
    });
    b.tests.back().arms_late = true;
}

void life_deep_patcher(Builder &b)
{
    b.add("life/deep-patcher", [c = b.cls.name, m = b.messages] {
        Patch pt(c);
        // The object at the bottom of subpatchers nested as deep as the
        // host's dispatch goes, the outermost deleted around it.
        Patcher *in = pt.p;
        Box *outer = nullptr;
        step("new subpatcher boxes " + std::to_string(kDepthLimit) + " deep, vouter outermost");
        for (int i = 0; i < kDepthLimit; ++i) {
            Patcher *sub = nullptr;
            Box *holder = sim::new_subpatcher_box(in, "vlevel", i == 0 ? "vouter" : "", &sub);
            if (!outer)
                outer = holder;
            in = sub;
        }
        Box *inner_target = sim::new_box(in, "recorder", {}, kTarget);
        Box *x = pt.make("symbol", in);
        poke(x, m, inner_target);
        service_all();
        poke(x, m, inner_target);
        remove(outer);
        service_all();
    });
}

void life_delete_target(Builder &b)
{
    b.add("life/delete-target", [c = b.cls.name, m = b.messages] {
        Patch pt(c);
        Box *x = pt.make("symbol");
        poke(x, m, pt.target);
        service_all();
        remove(pt.target);
        poke(x, m, nullptr);
        service_all();
        step("new box vtarget: recorder");
        pt.target = sim::new_box(pt.p, "recorder", {}, kTarget);  // the name back, on a new box
        poke(x, m, pt.target);
        service_all();
        remove(x);
        service_all();
    });
}

void life_recreate(Builder &b)
{
    b.add("life/recreate", [c = b.cls.name, m = b.messages] {
        Patch pt(c);
        Box *x = pt.make("symbol");
        poke(x, m, pt.target);
        remove(x);
        x = pt.make("symbol");  // the same name again at once, the first one's work pending
        poke(x, m, pt.target);
        service_all();
        Box *twin = pt.make("symbol", nullptr, "vtwin");
        poke(twin, m, pt.target);
        service_all();
        remove(twin);
        remove(x);
        service_all();
    });
}

void sequences(Builder &b)
{
    for (Test &t : sequence_tests(b.cls, SequenceOptions{b.o.seed, b.o.sequences, b.o.forwarder}))
        b.add(std::move(t.name), std::move(t.body));
}

void work_service(Builder &b)
{
    b.add("work/service", [c = b.cls.name, m = b.messages] {
        Patch pt(c);
        Box *x = pt.make("symbol");
        poke(x, m, pt.target);
        step("service once");
        sim::service();  // one round, then more work on top of what is left
        poke(x, m, pt.target);
        service_all();
        poke(x, m, pt.target);
        service_all();
        remove(x);
        service_all();
    });
}

// Every family, in the order of the tests.
//   pattern, from, needs, life, cycles, allocation variants, what, build
constexpr Family families[] = {
    {"create/LIST", 1, kNeedsNothing, false, false, true,
     "makes the object with the list, services, deletes it; every list at every strictness", creation},
    {"message/SEL/LIST", 1, kNeedsNothing, false, false, true,
     "sends `SEL` with the list twice, services, deletes. `SEL` is each message of the class's table, then `bang`, "
     "`int`, `float` and `list` when the class has no such method, and selectors that no class knows: `unknown` "
     "(`vunknown`), `unknown-format` (`%s%n`) and `unknown-non-utf8`. Each takes the lists that suit its kind, from "
     "2 every list",
     message_tests},
    {"repeat/SEL", 2, kNeedsNothing, false, false, false,
     "sends `SEL` 1000 times, the lists that suit it in turn, a service every 100, so that a fault on the Nth "
     "message is reached; counts the host's blocks (and the C heap's allocations, where they can be counted) made "
     "per message after the first 100. `repeat/SEL/to-patcher` the same with a subpatcher's box as `vtarget`. "
     "Not run again with allocations failing",
     repeat_tests},
    {"attr/NAME/get", 1, kNeedsAttributes, false, false, true, "reads the attribute", attribute_get},
    {"attr/NAME/LIST", 1, kNeedsAttributes, false, false, true,
     "sets it with the list and reads it back: the lists that suit its type, `wrong-type` (numbers for a symbol, a "
     "symbol for a number, ...); from 2 every list, and `message` (a message named like the attribute)",
     attribute_set},
    {"attr/NAME/round-trip", 1, kNeedsAttributes, false, false, true,
     "sets it with each single value of its type, each of which must read back as given where the host keeps the "
     "value (no getter or setter of the module's), else what was read, set again, must read back the same; "
     "`attr/NAME/recreate`: a new object made after one was given values and freed reads as the first did, and "
     "takes the value that one read",
     attribute_round_trip},
    {"editor/assist", 1, kNeedsAssist, false, false, true,
     "asks for the text of inlets and outlets 0 to 15 in a buffer that holds a sentinel; the host checks that the "
     "text ends within it",
     editor_assist},
    {"editor/dblclick", 1, kNeedsDblclick, false, false, true, "each message, then two double-clicks",
     editor_dblclick},
    {"notify/MSG/followed", 1, kNeedsNotify, true, false, true,
     "each message, so that the object follows what it follows; then `MSG` (`free`, `modified`, `attr-modified` "
     "with the box's attribute as data) from every box that it is attached to, as the host sends it, though the box "
     "stays; then each message again",
     notify_followed},
    {"notify/MSG/unfollowed", 1, kNeedsNotify, true, false, true,
     "the same, straight to its `notify` from `vother`, which it does not follow", notify_unfollowed},
    {"life/rename", 1, kNeedsNothing, true, true, true,
     "each message after each rename: its box renamed, its target renamed away and back, its box given a name that "
     "another box holds, its name cleared",
     life_rename},
    {"life/delete-pending", 1, kNeedsNothing, true, true, true,
     "each message, then its box deleted with that work still queued; then a new object whose target is deleted "
     "under it with its work queued, messages again, the object deleted",
     life_delete_pending},
    {"life/delete-patcher", 1, kNeedsNothing, true, true, true,
     "the object and its target in a subpatcher, each message, then the subpatcher's box deleted with everything in "
     "it",
     life_delete_patcher},
    {"life/reentry", 1, kNeedsForwarder, true, true, true,
     "the object named by a forwarder `vfwd` and naming it in turn (`veskforward vobj`, the object made with "
     "`vfwd`): each message to the forwarder, which reaches the object forwarded, and to the object, whose sends "
     "come straight back into it; then the object deleted and the forwarder sent to again",
     life_reentry},
    {"life/nesting", 1, kNeedsForwarder, true, false, true,
     "a chain of 257 forwarders, each naming the next and the last the object; each message from the first four, so "
     "that it reaches the object one level under the host's depth limit of 256, at it, and past it; allocations fail "
     "only after the chain is made",
     life_nesting},
    {"life/deep-patcher", 4, kNeedsNothing, true, false, true,
     "the object and its target at the bottom of 256 nested subpatchers, each message, the outermost deleted",
     life_deep_patcher},
    {"life/delete-target", 4, kNeedsNothing, true, true, true,
     "its target deleted while it follows it, each message, a new box of the same name, each message",
     life_delete_target},
    {"life/recreate", 4, kNeedsNothing, true, true, true,
     "deleted with its work queued and made again at once with the same name, and a twin of it", life_recreate},
    {"work/service", 1, kNeedsNothing, false, false, true,
     "each message, one service, each message, services until nothing is left, each message, again", work_service},
    {"sequence/SEED", 2, kNeedsNothing, true, false, false,
     "300 random steps from the seed: messages with random values, the edges of each type half the time, "
     "interleaved with edits of the patch (its box or its target renamed, the target deleted and made again, the "
     "object deleted and made again, a subpatcher around an object deleted), services, attributes set and read, "
     "notifications, the editor's calls; `--sequences K` of them (4), the first from `--seed N`. One that finds "
     "something is shrunk to a shortest sequence that still does and written as a scenario; not run again with "
     "allocations failing",
     sequences},
};

// What a level adds that is not a family of its own.
constexpr std::pair<int, std::string_view> level_notes[] = {
    {1, "every message, attribute and creation with the lists that suit it, the edges of its type among them"},
    {2, "every message and attribute with every list; the tests of the patch's life through their cycle 16 times"},
    {3, "every test again with each of its allocations failing in turn; the tests of the patch's life under the host "
        "choices that change what a module must do"},
    {4, "more of the patch's life"},
    {5, "every test under each other value of each host choice"},
};

std::string needs_text(unsigned needs)
{
    std::string out;
    const std::pair<unsigned, const char *> names[] = {{kNeedsAttributes, "attributes"},
                                                       {kNeedsAssist, "an `assist` method"},
                                                       {kNeedsDblclick, "a `dblclick` method"},
                                                       {kNeedsNotify, "a `notify` method"},
                                                       {kNeedsForwarder, "the `veskforward` class loaded"}};
    for (const auto &[bit, name] : names) {
        if (needs & bit)
            out += (out.empty() ? "" : ", ") + std::string(name);
    }
    return out.empty() ? "" : out;
}

std::string suits_text(unsigned suits)
{
    std::string out;
    const std::pair<unsigned, const char *> names[] = {
        {kSuitsNone, "none"},         {kSuitsLong, "long"},          {kSuitsFloat, "float"},
        {kSuitsMessage, "message"},   {kSuitsLongAttr, "integer"},   {kSuitsFloatAttr, "float"},
        {kSuitsSymbolAttr, "symbol"}, {kSuitsAtomAttr, "atom"}};
    std::string methods, attrs;
    for (const auto &[bit, name] : names) {
        std::string &into = bit < kSuitsLongAttr ? methods : attrs;
        if (suits & bit)
            into += (into.empty() ? "" : ", ") + std::string(name);
    }
    if (!methods.empty())
        out = "methods: " + methods;
    if (!attrs.empty())
        out += (out.empty() ? "" : "; ") + std::string("attributes: ") + attrs;
    return out.empty() ? "nothing" : out;
}

}  // namespace

std::vector<Test> battery(const sim::ClassInfo &cls, const BatteryOptions &options)
{
    Builder b{cls, options, {}, {}};
    for (const sim::MethodInfo &m : cls.methods) {
        if (m.kind != KIND_PRIVATE)
            b.messages.push_back(Message{m.selector, m.kind});
    }
    for (const Family &f : families) {
        if (options.strictness >= f.from && b.has(f.needs)) {
            b.family = &f;
            f.build(b);
        }
    }
    return std::move(b.tests);
}

std::vector<std::string> argument_list_rows()
{
    std::vector<std::string> out;
    for (const ArgList &l : arg_lists())
        out.push_back("| `" + l.name + "` | " + l.shown + " | " + suits_text(l.suits) + " | " + std::to_string(l.from) +
                      " |");
    return out;
}

std::vector<std::string> family_rows()
{
    std::vector<std::string> out;
    for (const Family &f : families) {
        const std::string needs = needs_text(f.needs);
        out.push_back("| `" + std::string(f.pattern) + "` | " + std::to_string(f.from) + " | " +
                      (needs.empty() ? "" : "(needs " + needs + ") ") + std::string(f.what) + " |");
    }
    return out;
}

std::vector<std::string> level_summary()
{
    std::vector<std::string> out;
    for (const auto &entry : level_notes) {
        const int level = entry.first;
        const std::string_view note = entry.second;
        std::string line = std::to_string(level) + " ";
        // A kind of test by its name ("create") where the level brings
        // the kind in, else each test by its own ("life/recreate").
        std::vector<std::string> added;
        for (const Family &f : families) {
            if (f.from != level)
                continue;
            const std::string_view kind = f.pattern.substr(0, f.pattern.find('/'));
            const bool older = std::any_of(std::begin(families), std::end(families), [&](const Family &g) {
                return g.from < level && g.pattern.substr(0, g.pattern.find('/')) == kind;
            });
            const std::string name(older ? f.pattern : kind);
            if (std::find(added.begin(), added.end(), name) == added.end())
                added.push_back(name);
        }
        std::string kinds;
        for (const std::string &k : added)
            kinds += (kinds.empty() ? "" : ", ") + k;
        if (!kinds.empty())
            line += kinds + " tests; ";
        out.push_back(line + std::string(note));
    }
    return out;
}

Outcome run_test(const Test &test, const Variant &variant, const std::function<void(const std::string &)> &trace)
{
    // What an earlier test left is that test's: it was reported there.
    sim::clear_faults();
    sim::reset();
    // The atoms the host hands the object sit against a page that faults:
    // a read past them, or of them once the call is over, stops the test.
    sim::set_atom_fences(true);
    if (!variant.choice.empty())
        sim::set_host_choice(variant.choice, variant.value);
    failing = variant.failing;
    armed = false;
    own_findings.clear();
    current_trace = &trace;
    if (!test.arms_late)
        arm();
    test.body();
    arm();  // a test that returned before it armed itself has no allocations to fail
    current_trace = nullptr;
    sim::service_all();
    Outcome out;
    out.allocations = sim::allocation_attempts() - armed_at;
    sim::clear_faults();
    if (trace)
        trace_console(trace);
    out.findings = std::exchange(own_findings, {});
    for (const std::string &text : sim::reset())
        out.findings.push_back(classify(text));
    return out;
}

void trace_console(const std::function<void(const std::string &)> &trace)
{
    for (const sim::ConsoleLine &l : sim::console())
        trace("console: " + l.line());
}

}  // namespace validate
