// The benchmark cases and the two bench classes that they use.
//
// The stock "recorder" logs every delivery as text, which costs far more than
// forwarding itself; a message whose cost is to be read off therefore goes to
// "benchsink", a class of this file that only counts what it receives. The
// numbered-inlet and patcher cases need real inlet chains and so use the
// stock classes; their direct and forwarded variants log the same delivery.
#include "cases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "orvosim/world.h"

namespace bench {
namespace {

// ------------------------------------------------------------ benchsink --

struct Sink {
    // The header has to stay the first member: sink_of casts the host's object pointer straight to
    // Sink, so both must share one address.
    ObjectHeader header;
    // sink_new sets no field after object_alloc, and the fan-in checks expect a new box to start
    // from a count of zero.
    int64_t received;
    int64_t last;  // the integer, the float truncated, or the atom count
    // Written by sink_message alone, so bang, int and float leave the former selector in place.
    // observe prints "-" while it is null.
    Symbol *last_selector;
};

// Filled in once by define_sink and read by sink_new, so the class has to be defined before the
// first benchsink box is made.
Class *sink_class = nullptr;

void *sink_new(Symbol *, int32_t, Atom *)
{
    return object_alloc(sink_class);
}

// A Sink owns no memory of its own; its one pointer is to a symbol, which is not the sink's to
// free.
void sink_free(Sink *) {}

void sink_bang(Sink *x)
{
    ++x->received;
    x->last = 0;
}

void sink_int(Sink *x, int64_t n)
{
    ++x->received;
    x->last = n;
}

// The conversion drops the fraction towards zero, so 2.5 is kept as 2.
void sink_float(Sink *x, double f)
{
    ++x->received;
    x->last = static_cast<int64_t>(f);
}

// Serves both "list" and "anything", so the selector is what tells them apart afterwards. "set"
// with the atom 5 leaves last at 1, the number of atoms, and not at 5, because the atoms
// themselves are not read.
void sink_message(Sink *x, Symbol *s, int32_t argc, Atom *)
{
    ++x->received;
    x->last = argc;
    x->last_selector = s;
}

bool define_sink(std::string *why)
{
    sink_class = class_new("benchsink", HOST_METHOD(sink_new), HOST_METHOD(sink_free),
                           sizeof(Sink), nullptr, KIND_MESSAGE, KIND_NONE);
    if (!sink_class) {
        *why = "class_new(\"benchsink\") failed";
        return false;
    }
    // The kinds listed after each name must agree with the C++ signature of the method, since
    // HOST_METHOD erases the type: KIND_LONG goes with the int64_t of sink_int, KIND_FLOAT with
    // the double of sink_float, and KIND_MESSAGE with selector, count and atoms. KIND_NONE ends
    // the list.
    class_addmethod(sink_class, HOST_METHOD(sink_bang), "bang", KIND_NONE);
    class_addmethod(sink_class, HOST_METHOD(sink_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(sink_class, HOST_METHOD(sink_float), "float", KIND_FLOAT, KIND_NONE);
    class_addmethod(sink_class, HOST_METHOD(sink_message), "list", KIND_MESSAGE, KIND_NONE);
    class_addmethod(sink_class, HOST_METHOD(sink_message), "anything", KIND_MESSAGE, KIND_NONE);
    class_register(gensym("box"), sink_class);
    return true;
}

// ---------------------------------------------------------- benchclient --
// A family member as the announcement sees one: it answers "getp" and
// "getn" with its patcher and its name.

struct Client {
    // First for the same reason as in Sink: the object pointer that the host hands out is used as
    // a Client pointer.
    ObjectHeader header;
    Patcher *patcher;
    Symbol *name;
};

Class *client_class = nullptr;

void *client_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<Client *>(object_alloc(client_class));
    if (x) {
        // While a patcher is being built the host binds the symbol "#P" to it. The binding is read
        // here, at creation, because later it may be gone or stand for another patcher.
        x->patcher = reinterpret_cast<Patcher *>(gensym("#P")->s_thing);
        x->name = gensym("client");
    }
    return x;
}

void client_free(Client *) {}

// Answers from the field filled at creation, so a walk that asks for the patcher pays for the call
// and one read, not for a search.
void *client_getp(Client *x, void *, void *, void *, void *, void *, void *, void *, void *)
{
    return x->patcher;
}

void *client_getn(Client *x, void *, void *, void *, void *, void *, void *, void *, void *)
{
    return x->name;
}

bool define_client(std::string *why)
{
    client_class = class_new("benchclient", HOST_METHOD(client_new), HOST_METHOD(client_free),
                             sizeof(Client), nullptr, KIND_MESSAGE, KIND_NONE);
    if (!client_class) {
        *why = "class_new(\"benchclient\") failed";
        return false;
    }
    class_addmethod(client_class, HOST_METHOD(client_getp), "getp", KIND_PRIVATE, KIND_NONE);
    class_addmethod(client_class, HOST_METHOD(client_getn), "getn", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), client_class);
    return true;
}

// ------------------------------------------------------------- helpers --

uint64_t misuses_seen = 0;
// make_cases reads this once, when cases() is first called, and the resulting list is kept.
// prepare must therefore have loaded the module before anyone asks for the cases, or those that
// need it stay out for the rest of the run.
bool module_loaded = false;

// The cast is unchecked: the caller must know that b holds a benchsink. observe compares the class
// name first, and check_delivery goes by logged_target.
Sink *sink_of(Box *b)
{
    return reinterpret_cast<Sink *>(sim::object_of(b));
}

Symbol *sym(const char *text)
{
    return gensym(text);
}

// Looks up the selector and copies the atoms during setup, so that step_send has nothing left to
// do but send.
void set_message(Fixture &fx, void *receiver, const char *selector, const sim::Atoms &atoms)
{
    fx.receiver = receiver;
    fx.selector = sym(selector);
    fx.argc = static_cast<int32_t>(atoms.size());
    // The copy stops after four atoms while argc takes the full size, so a message of the table
    // may have four atoms at most. The longest one, list3, has three.
    for (size_t i = 0; i < atoms.size() && i < 4; ++i) fx.argv[i] = atoms[i];
}

// The result is false in every case, which lets callers write "return fail(...)" or put it behind
// || as the failing branch of a check.
bool fail(std::string *why, std::string text)
{
    *why = std::move(text);
    return false;
}

// The console must stay quiet while a case is built: a report means that
// the world is not what the case claims to measure.
bool console_quiet(std::string *why)
{
    if (sim::console().empty()) return true;
    return fail(why, "console: " + sim::console().front().text);
}

// A forwarding object in p whose target name is name, resolved by one
// message (a bang) so that the loop measures the resolved path.
Object *new_forwarder(Patcher *p, const char *name, std::string *why)
{
    Box *b = sim::new_box(p, "veskforward", {sim::atom(name)}, "fwd");
    if (!b) {
        fail(why, "no veskforward box");
        return nullptr;
    }
    Object *x = sim::object_of(b);
    // This bang does reach the target, so a sink behind a forwarding object has already counted
    // one message before the case sends its own. Checks of the count must allow for it.
    object_method_typed(x, common_symbols_gettable()->sym_bang, 0, nullptr, nullptr);
    // Drops what the bang logged, so that the log starts empty for the message of the case.
    sim::clear_deliveries();
    // A name that cannot be resolved is expected to show as console text, and the object is then
    // not handed out as resolved.
    if (!console_quiet(why)) return nullptr;
    return x;
}

// ------------------------------------------------------------- messages --
// One table of messages; each gives a direct and a forwarded case.

enum class Target { Sink, Recorder3, Subpatcher, This };
// Target chooses what setup_message builds, Direct which part of it the direct variant talks to.
// The two must fit together: Inlet2 needs the recorder made with argument 3, and the two Patcher
// values other than OwnPatcher need the subpatcher.
enum class Direct { Object, Inlet2, PatcherInlet0, PatcherObject, OwnPatcher };

struct MessageSpec {
    const char *what;
    Target target;
    const char *selector;  // as sent to the forwarding object
    sim::Atoms atoms;
    Direct direct;         // where the same message goes straight
    // What should arrive, in both variants. It differs from selector where the forwarding object
    // interprets the message: "in2" with 7 is sent to it and "int" with 7 is expected, and "inx"
    // with "set" and 5 becomes "set" with 5.
    const char *direct_selector;
    sim::Atoms direct_atoms;
};

const std::vector<MessageSpec> &message_specs()
{
    using sim::atom;
    // Built on the first call and constant from then on, so an index into it identifies a message
    // for the whole run.
    static const std::vector<MessageSpec> specs = {
        {"bang", Target::Sink, "bang", {}, Direct::Object, "bang", {}},
        {"int", Target::Sink, "int", {atom(7)}, Direct::Object, "int", {atom(7)}},
        {"float", Target::Sink, "float", {atom(2.5)}, Direct::Object, "float", {atom(2.5)}},
        {"list3", Target::Sink, "list", {atom(1), atom(2), atom(3)}, Direct::Object, "list",
         {atom(1), atom(2), atom(3)}},
        {"set5", Target::Sink, "set", {atom(5)}, Direct::Object, "set", {atom(5)}},
        {"in0_7", Target::Sink, "in0", {atom(7)}, Direct::Object, "int", {atom(7)}},
        {"in2_7", Target::Recorder3, "in2", {atom(7)}, Direct::Inlet2, "int", {atom(7)}},
        {"int_recorder", Target::Recorder3, "int", {atom(7)}, Direct::Object, "int", {atom(7)}},
        {"patcher_set5", Target::Subpatcher, "set", {atom(5)}, Direct::PatcherInlet0, "set",
         {atom(5)}},
        {"inx_set5", Target::Subpatcher, "inx", {atom("set"), atom(5)}, Direct::PatcherObject,
         "set", {atom(5)}},
        {"this_float", Target::This, "float", {atom(2.5)}, Direct::OwnPatcher, "float",
         {atom(2.5)}},
    };
    return specs;
}

// param: the message's place in message_specs() * 2 + (1 for the forwarded variant).
bool setup_message(Fixture &fx, int64_t param, std::string *why)
{
    // For param 13 the index is 6, which is in2_7, and the remainder 1 makes it the forwarded
    // variant. An index beyond the table throws from at().
    const MessageSpec &m = message_specs().at(static_cast<size_t>(param / 2));
    const bool forwarded = (param % 2) == 1;

    fx.patcher = sim::new_patcher("bench");
    Patcher *sub = nullptr;
    switch (m.target) {
    case Target::Sink: fx.box = sim::new_box(fx.patcher, "benchsink", {}, "t"); break;
    case Target::Recorder3:
        fx.box = sim::new_box(fx.patcher, "recorder", {sim::atom(3)}, "t");
        // Tells check_delivery that the target is no benchsink: it must look at the delivery log,
        // and must not cast the object to Sink.
        fx.logged_target = true;
        break;
    case Target::Subpatcher:
        fx.box = sim::new_subpatcher_box(fx.patcher, "sub", "t", &sub);
        // The inlet box gives the subpatcher an inlet 0, which the direct variant of patcher_set5
        // uses as its receiver.
        if (sub) sim::new_inlet_box(sub);
        fx.logged_target = true;
        break;
    // No box is made here: the message is meant for the patcher itself, so fx.box stays null and
    // the check below leaves this target out.
    case Target::This: fx.logged_target = true; break;
    }
    if (m.target != Target::This && !fx.box) return fail(why, "no target box");

    void *target = fx.box ? static_cast<void *>(sim::object_of(fx.box)) : nullptr;
    if (forwarded) {
        // "t" is the name that each target box was given above; "this" stands for the patcher that
        // holds the forwarding object.
        fx.forwarder = new_forwarder(fx.patcher, m.target == Target::This ? "this" : "t", why);
        if (!fx.forwarder) return false;
        set_message(fx, fx.forwarder, m.selector, m.atoms);
        return true;
    }
    void *receiver = nullptr;
    switch (m.direct) {
    case Direct::Object: receiver = target; break;
    case Direct::Inlet2: receiver = sim::inlet(target, 2); break;
    case Direct::PatcherInlet0: receiver = sim::inlet(sub, 0); break;
    case Direct::PatcherObject: receiver = sub; break;
    case Direct::OwnPatcher: receiver = fx.patcher; break;
    }
    // One test covers all five choices, since an object, inlet or subpatcher that could not be had
    // leaves receiver null.
    if (!receiver) return fail(why, "no direct receiver");
    set_message(fx, receiver, m.direct_selector, m.direct_atoms);
    return true;
}

// Shared by both variants of a message, which differ only in what setup_message put into the
// fixture. The comparison is thus between receivers and not between two pieces of bench code.
void step_send(Fixture &fx)
{
    object_method_typed(fx.receiver, fx.selector, fx.argc, fx.argv, nullptr);
}

// ------------------------------------------------------ patch-size cases --
// A patch of param boxes: named fillers, the target "target" last but one,
// and a forwarding object (last) whose target is "target".

bool setup_patch(Fixture &fx, int64_t param, std::string *why)
{
    fx.patcher = sim::new_patcher("big");
    char name[32];
    // Two places are kept for the target and the forwarding object. With param 10 the fillers are
    // b0 to b7, which makes ten boxes in all. With param 2 or less there is no filler, and the
    // test for other_box below fails the setup.
    for (int64_t i = 0; i + 2 < param; ++i) {
        std::snprintf(name, sizeof name, "b%lld", static_cast<long long>(i));
        Box *b = sim::new_box(fx.patcher, "benchsink", {}, name);
        if (!b) return fail(why, "no filler box");
        // Keeps the first filler, a box that no forwarding object names, for the baseline in
        // step_quiet_then_send.
        if (!fx.other_box) fx.other_box = b;
    }
    fx.box = sim::new_box(fx.patcher, "benchsink", {}, "target");
    if (!fx.box || !fx.other_box) return fail(why, "no target box");
    fx.forwarder = new_forwarder(fx.patcher, "target", why);
    if (!fx.forwarder) return false;
    fx.syms[0] = sym("target");
    fx.syms[1] = sym("nothing");
    fx.syms[2] = common_symbols_gettable()->sym_free;
    set_message(fx, fx.forwarder, "int", {sim::atom(7)});
    return true;
}

void step_resolvebox_hit(Fixture &fx)
{
    Symbol *attr = nullptr;
    fx.result = jpatcher_resolvebox(fx.patcher, fx.syms[0], &attr);
}

// setup_patch gives no box the name "nothing", so the host has to find out that the name is
// absent, at whatever that costs for this size of patch.
void step_resolvebox_miss(Fixture &fx)
{
    Symbol *attr = nullptr;
    fx.result = jpatcher_resolvebox(fx.patcher, fx.syms[1], &attr);
}

// The target's box says `free` (the forwarding object drops its target),
// and the next message resolves the name again and attaches anew.
void step_free_then_send(Fixture &fx)
{
    // Only the notification is sent and the box itself lives on, so the name leads back to the
    // same box and the step does not include the cost of deleting and making one.
    sim::notify_clients(fx.box, fx.syms[2], nullptr);
    step_send(fx);
}

// The same notification from a box that nobody follows, and the same
// message to the resolved forwarding object: the baseline of the above.
void step_quiet_then_send(Fixture &fx)
{
    sim::notify_clients(fx.other_box, fx.syms[2], nullptr);
    step_send(fx);
}

// The target's box is deleted and a new box takes its name; then one
// message, through the forwarding object or straight to the new target.
void replace_target(Fixture &fx)
{
    // The old box goes first, so that two boxes never hold the name "target" at once. fx.box must
    // then be moved to the new one, because the next step deletes whatever it points to.
    sim::delete_box(fx.box);
    fx.box = sim::new_box(fx.patcher, "benchsink", {}, "target");
}

// Replacing the box is part of the timed step here and in the direct variant alike, so the
// difference between the two figures is that of the message.
void step_replace_send_forwarded(Fixture &fx)
{
    replace_target(fx);
    step_send(fx);
}

void step_replace_send_direct(Fixture &fx)
{
    replace_target(fx);
    // fx.receiver cannot be used, since setup_patch set it to the forwarding object, and a stored
    // target would be gone after the replacement. The object is asked for anew from fx.box.
    object_method_typed(sim::object_of(fx.box), fx.selector, fx.argc, fx.argv, nullptr);
}

// ------------------------------------------------------------- fan-in --
// param forwarding objects in one patcher, all naming the box "target":
// what making them and their first messages costs, and deleting the box
// that they all follow, which each hears of and lets go of.

bool make_fan_target(Fixture &fx, std::string *why)
{
    fx.box = sim::new_box(fx.patcher, "benchsink", {}, "target");
    return fx.box != nullptr || fail(why, "no target box");
}

// param forwarding objects naming "target", each resolved by a bang.
bool make_fan(Fixture &fx, int64_t param, std::string *why)
{
    const Atom name = sim::atom("target");
    Symbol *bang = common_symbols_gettable()->sym_bang;
    for (int64_t i = 0; i < param; ++i) {
        Box *b = sim::new_box(fx.patcher, "veskforward", {name});
        if (!b) return fail(why, "no veskforward box");
        // Recorded before the bang, so that the fixture knows every box made so far, also if a
        // later one fails.
        fx.forwarder_boxes.push_back(b);
        object_method_typed(sim::object_of(b), bang, 0, nullptr, nullptr);
    }
    return true;
}

// Every forwarding object follows the target, which heard each one's bang.
bool fan_follows(Fixture &fx, int64_t param, int64_t received_before, std::string *why)
{
    // The size must match exactly: a smaller one means that a forwarding object did not attach, a
    // larger one that something is attached beyond one per object.
    if (sim::clients_of(fx.box).size() != static_cast<size_t>(param))
        return fail(why, "not every forwarding object follows the target");
    // Each object's resolving bang is forwarded once. With param 100 and a new target the count
    // must be 100.
    if (sink_of(fx.box)->received != received_before + param)
        return fail(why, "the target did not hear every forwarding object");
    return console_quiet(why);
}

// The step makes the forwarding objects; the preparation deletes those of
// the step before, outside the count.
void prepare_fan_resolve(Fixture &fx)
{
    // The list is emptied after the boxes are deleted, or the next round would delete them a
    // second time. The target stays and goes on counting. The fan that setup_fan_resolve leaves
    // behind is what the first call deletes.
    for (Box *b : fx.forwarder_boxes) sim::delete_box(b);
    fx.forwarder_boxes.clear();
}

// One step makes the whole fan, so its time and counters are for param objects together: for 100,
// a hundred boxes and a hundred bangs. A step cannot report failure, so why is dropped here.
void step_fan_resolve(Fixture &fx)
{
    std::string why;
    make_fan(fx, fx.depth, &why);
}

bool setup_fan_resolve(Fixture &fx, int64_t param, std::string *why)
{
    fx.patcher = sim::new_patcher("fan");
    // Steps are not given param, so the size of the fan travels to step_fan_resolve in this field.
    fx.depth = static_cast<int32_t>(param);
    if (!make_fan_target(fx, why) || !make_fan(fx, param, why)) return false;
    return fan_follows(fx, param, 0, why);
}

// The step deletes the box that every forwarding object follows; the
// preparation makes a new one of that name and lets each of them resolve
// it and attach, outside the count.
void prepare_fan_delete(Fixture &fx)
{
    // The objects of the fan are kept from step to step and only the target is new. If that cannot
    // be made, there is nothing to resolve and the bangs are left out.
    std::string why;
    if (!make_fan_target(fx, &why)) return;
    Symbol *bang = common_symbols_gettable()->sym_bang;
    for (Box *b : fx.forwarder_boxes)
        object_method_typed(sim::object_of(b), bang, 0, nullptr, nullptr);
}

void step_fan_delete(Fixture &fx)
{
    // The pointer is cleared as the box is deleted, so that observe, which reads the target's
    // count at the end, finds null and not a deleted box.
    sim::delete_box(std::exchange(fx.box, nullptr));
}

bool setup_fan_delete(Fixture &fx, int64_t param, std::string *why)
{
    fx.patcher = sim::new_patcher("fan");
    if (!make_fan_target(fx, why) || !make_fan(fx, param, why) || !fan_follows(fx, param, 0, why))
        return false;
    // front() needs at least one forwarding object, so param must be 1 or more. The first object
    // stands for the others in the check that follows.
    Object *first = sim::object_of(fx.forwarder_boxes.front());
    step_fan_delete(fx);
    if (!sim::attachments_of(first).empty())
        return fail(why, "a forwarding object still follows the deleted box");
    // And once more the way the steps go: each forwarding object resolves
    // the new box and follows it.
    prepare_fan_delete(fx);
    // The count before is 0 again, because prepare_fan_delete has made a new sink that has heard
    // only this round of bangs.
    if (!fan_follows(fx, param, 0, why)) return false;
    // Leaves the fixture without a target, the state from which prepare_fan_delete starts;
    // otherwise a second box named "target" would be made beside the first.
    step_fan_delete(fx);
    return true;
}

#if defined(VESK_BENCH_LAYER)

// ------------------------------------------------------------- paths --
// param levels of subpatchers "s1" .. "s<param>", three unnamed fillers in
// front of each subpatcher box, and a value box "leaf" at the bottom.

bool setup_path(Fixture &fx, int64_t param, std::string *why)
{
    // For param 2 this gives the path "s1:s2:leaf", with three segments and a depth of 2: segments
    // holds one entry more than depth, the last being the leaf.
    fx.patcher = sim::new_patcher("top");
    Patcher *p = fx.patcher;
    std::string path;
    char name[32];
    for (int64_t level = 1; level <= param; ++level) {
        for (int i = 0; i < 3; ++i) sim::new_box(p, "benchsink");
        std::snprintf(name, sizeof name, "s%lld", static_cast<long long>(level));
        Patcher *sub = nullptr;
        if (!sim::new_subpatcher_box(p, name, name, &sub) || !sub)
            return fail(why, "no subpatcher box");
        fx.segments.push_back(sym(name));
        path += name;
        path += ':';
        p = sub;
    }
    for (int i = 0; i < 3; ++i) sim::new_box(p, "benchsink");
    fx.box = sim::new_box(p, "value", {}, "leaf");
    if (!fx.box) return fail(why, "no leaf box");
    fx.segments.push_back(sym("leaf"));
    path += "leaf";
    // The client sits in the top patcher, where the path starts, so the search has to go down
    // through all param levels.
    Box *client = sim::new_box(fx.patcher, "benchsink");
    if (!client) return fail(why, "no client box");
    fx.client = sim::object_of(client);
    fx.depth = static_cast<int32_t>(param);
    fx.binding.name = sym(path.c_str());
    fx.binding.attr_name = common_symbols_gettable()->sym_nothing;
    // Both ways to the leaf are proved before any timing, as a search that gives up early would
    // look fast.
    if (vlib_find_path_box(fx.client, fx.patcher, fx.depth, fx.segments.data()) != fx.box)
        return fail(why, "the path search does not find the leaf");
    if (vlib_binding_resolve(fx.client, fx.patcher, &fx.binding) != 0 || fx.binding.box != fx.box)
        return fail(why, "the binding does not resolve to the leaf");
    return console_quiet(why);
}

void step_find_path(Fixture &fx)
{
    fx.result = vlib_find_path_box(fx.client, fx.patcher, fx.depth, fx.segments.data());
}

// The binding was resolved once in setup_path and is used again each time, so this measures
// resolving a binding that already holds its box.
void step_resolve_binding(Fixture &fx)
{
    fx.result = reinterpret_cast<void *>(vlib_binding_resolve(fx.client, fx.patcher, &fx.binding));
}

// ------------------------------------------------------- announcements --
// A client param patchers below the top (three fillers beside each
// subpatcher box), and no storage object: the walk names every patcher on
// the way and meets nobody.

bool setup_bubble(Fixture &fx, int64_t param, std::string *why)
{
    fx.patcher = sim::new_patcher("top");
    Patcher *p = fx.patcher;
    char name[32];
    for (int64_t level = 1; level <= param; ++level) {
        for (int i = 0; i < 3; ++i) sim::new_box(p, "benchsink");
        std::snprintf(name, sizeof name, "s%lld", static_cast<long long>(level));
        Patcher *sub = nullptr;
        if (!sim::new_subpatcher_box(p, name, name, &sub) || !sub)
            return fail(why, "no subpatcher box");
        p = sub;
    }
    for (int i = 0; i < 3; ++i) sim::new_box(p, "benchsink");
    // p is now the deepest patcher, so a client for param 1 sits inside s1, and the walk up to the
    // top grows by one patcher with each level.
    Box *client = sim::new_box(p, "benchclient", {}, "client");
    if (!client) return fail(why, "no client box");
    fx.client = sim::object_of(client);
    // One announcement is made during setup, so that a complaint of the host fails the case before
    // it is timed.
    vlib_bubble_now(fx.client, nullptr);
    return console_quiet(why);
}

void step_bubble(Fixture &fx)
{
    fx.result = vlib_bubble_now(fx.client, nullptr);
}

// ---------------------------------------------------------- registries --

bool setup_registry(Fixture &fx, int64_t, std::string *why)
{
    fx.patcher = sim::new_patcher("top");
    Box *b = sim::new_box(fx.patcher, "benchsink");
    if (!b) return fail(why, "no box");
    fx.client = sim::object_of(b);
    fx.result = sim::new_registry("bench.registry");
    if (!fx.result) return fail(why, "no registry");
    fx.syms[0] = sym("bench.registry");
    fx.syms[1] = sym("key");
    // "absent" serves twice: as a key that the registry lacks, and in step_registry_absent as the
    // name of a registry that does not exist.
    fx.syms[2] = sym("absent");
    // Besides checking the registry, this leaves the key in place: the lookup steps find it, and
    // step_registry_store writes over an existing entry.
    if (vlib_registry_store(fx.syms[0], fx.syms[1], fx.client) != 0)
        return fail(why, "the registry is not found");
    fx.text[0] = 0;
    return true;
}

void step_registry_store(Fixture &fx)
{
    vlib_registry_store(fx.syms[0], fx.syms[1], fx.client);
}

void step_registry_lookup(Fixture &fx)
{
    fx.result = vlib_registry_lookup(fx.syms[0], fx.syms[1]);
}

void step_registry_lookup_miss(Fixture &fx)
{
    fx.result = vlib_registry_lookup(fx.syms[0], fx.syms[2]);
}

void step_registry_absent(Fixture &fx)
{
    fx.result = vlib_registry_lookup(fx.syms[2], fx.syms[1]);
}

// The store puts back what the removal took, so each step starts from the same registry as the one
// before.
void step_registry_remove_store(Fixture &fx)
{
    vlib_registry_remove(fx.syms[0], fx.syms[1], fx.client);
    vlib_registry_store(fx.syms[0], fx.syms[1], fx.client);
}

// The host's own lookup: the registry by name, then the key.
void step_registry_host(Fixture &fx)
{
    // The registry is found by name within every step, as in the vlib lookups that this is
    // compared with. sym("nobox") is looked up here too and is part of the time.
    auto *table = static_cast<Hashtab *>(object_findregistered(sym("nobox"), fx.syms[0]));
    Object *value = nullptr;
    hashtab_lookup(table, fx.syms[1], &value);
    fx.result = value;
}

void step_exclude_free(Fixture &fx)
{
    fx.result = reinterpret_cast<void *>(vlib_exclude_registry_free(fx.client));
}

// -------------------------------------------------------------- naming --

bool setup_naming(Fixture &fx, int64_t, std::string *why)
{
    fx.patcher = sim::new_patcher("top");
    Patcher *named = nullptr, *own = nullptr;
    fx.boxes[0] = sim::new_subpatcher_box(fx.patcher, "", "mixer", &named);
    fx.boxes[1] = sim::new_subpatcher_box(fx.patcher, "fx", "", &own);
    // The third kind of patcher is one hosted by a box. Number 2 of the four is used, and the
    // check below expects the box name and that number joined: "synth.2".
    fx.boxes[2] = sim::new_hoster_box(fx.patcher, 4, "voice.pat", "synth");
    fx.boxes[3] = sim::new_box(fx.patcher, "benchsink", {}, "gain");
    if (!named || !own || !fx.boxes[2] || !fx.boxes[3]) return fail(why, "no boxes");
    fx.patchers[0] = named;
    fx.patchers[1] = own;
    fx.patchers[2] = sim::hoster_patcher(fx.boxes[2], 2);
    fx.client = sim::object_of(fx.boxes[3]);
    // syms[0] and syms[1] differ only in the number in brackets, for step_names_match.
    // step_box_name_matches sets the first of them against the box that is named plain "gain".
    fx.syms[0] = sym("gain[3]");
    fx.syms[1] = sym("gain[7]");
    fx.syms[2] = sym("u123456789");
    fx.syms[3] = sym("a:b:c");
    if (vlib_patcher_name(fx.patchers[2], 0) != sym("synth.2"))
        return fail(why, "the hosted patcher is not named synth.2");
    return console_quiet(why);
}

void step_patcher_name_box(Fixture &fx)
{
    fx.result = vlib_patcher_name(fx.patchers[0], 0);
}

void step_patcher_name_own(Fixture &fx)
{
    fx.result = vlib_patcher_name(fx.patchers[1], 0);
}

void step_patcher_name_top(Fixture &fx)
{
    fx.result = vlib_patcher_name(fx.patcher, 0);
}

void step_patcher_name_hosted(Fixture &fx)
{
    fx.result = vlib_patcher_name(fx.patchers[2], 0);
}

void step_box_name(Fixture &fx)
{
    fx.result = vlib_box_name(fx.boxes[3]);
}

void step_is_auto_name(Fixture &fx)
{
    // A number is widened to the size of a pointer first, so that it can be kept in the same void
    // pointer field as the other results.
    fx.result = reinterpret_cast<void *>(static_cast<intptr_t>(vlib_is_auto_name(fx.syms[2])));
}

void step_names_match(Fixture &fx)
{
    fx.result = reinterpret_cast<void *>(
        static_cast<intptr_t>(vlib_names_match(fx.syms[0], fx.syms[1])));
}

void step_box_name_matches(Fixture &fx)
{
    fx.result = vlib_box_name_matches(fx.patcher, fx.boxes[3], fx.syms[0]);
}

void step_append_index(Fixture &fx)
{
    // vlib_append_index replaces the symbol through the pointer it is given. Working on a local
    // copy keeps fx.syms[0] at "gain[3]", so that every step starts from the same name.
    Symbol *s = fx.syms[0];
    vlib_append_index(&s, 3);
    fx.result = s;
}

void step_strip_extension(Fixture &fx)
{
    // The extension is cut off in place, so the text has to be written afresh for each step.
    // sizeof counts the final zero as well, ten bytes in all, and this copy is part of the time.
    std::memcpy(fx.text, "voice.pat", sizeof "voice.pat");
    vlib_strip_extension(fx.text);
}

void step_split_path(Fixture &fx)
{
    int32_t count = 0;
    Symbol **segments = nullptr;
    vlib_split_path(fx.syms[3], &count, &segments);
    // The array of segments belongs to the caller. Freeing it within the step keeps memory from
    // growing over the run, and puts the allocation and its release into the figure.
    sysmem_freeptr(segments);
    fx.result = reinterpret_cast<void *>(static_cast<intptr_t>(count));
}

// A round trip from mode 6 to its symbol and back, so the time is that of both functions.
void step_interp_mode(Fixture &fx)
{
    fx.result = reinterpret_cast<void *>(
        static_cast<intptr_t>(vlib_interp_mode(vlib_interp_symbol(6))));
}

void step_in_forwarded_context(Fixture &fx)
{
    fx.result = reinterpret_cast<void *>(static_cast<intptr_t>(vlib_in_forwarded_context()));
}

#endif  // VESK_BENCH_LAYER

// Checks that one step of a message case reaches its target: a delivery
// that is not made would make a case cheap for the wrong reason.
bool check_delivery(const Case &c, Fixture &fx, std::string *why)
{
    // Read from the name and not from param, so the suffixes given in make_cases must go on
    // matching the even and odd values there.
    const bool forwarded = c.name.ends_with("/forwarded");
    // Sink targets count what they receive; the others log a delivery.
    Sink *target_sink = fx.logged_target ? nullptr : sink_of(fx.box);
    // The check is for a rise of exactly one over this reading, since the sink of a forwarded
    // variant has already counted the resolving bang.
    const int64_t received = target_sink ? target_sink->received : 0;
    const size_t logged = sim::deliveries().size();
    c.step(fx);
    if (!console_quiet(why)) return false;
    if (target_sink)
        return target_sink->received == received + 1 || fail(why, "the sink received nothing");
    if (sim::deliveries().size() != logged + 1) return fail(why, "no delivery was logged");
    const sim::Delivery &d = sim::deliveries().back();
    const bool in_forwarded =
        std::find(d.contexts.begin(), d.contexts.end(), EVENTCONTEXT_FORWARDED) != d.contexts.end();
    // Holds in both directions: a forwarded message must arrive inside the forwarded context, and
    // a direct one must not. Sinks keep no contexts, so only the logged targets are checked for
    // this.
    if (in_forwarded != forwarded) return fail(why, "unexpected event context at " + d.receiver);
    const MessageSpec &m = message_specs().at(static_cast<size_t>(c.param / 2));
    // The selector and the number of atoms are compared, but not the values of the atoms.
    if (d.selector != m.direct_selector || d.atoms.size() != m.direct_atoms.size())
        return fail(why, "unexpected delivery: " + d.selector + " at " + d.receiver);
    sim::clear_deliveries();
    return true;
}

std::vector<Case> make_cases()
{
    std::vector<Case> all;
    // Even the host_hit, host_miss and direct cases of this block depend on the module, because
    // setup_patch makes a veskforward box for each of them.
    if (module_loaded) {
        const auto &specs = message_specs();
        for (size_t i = 0; i < specs.size(); ++i) {
            const std::string base = std::string("msg/") + specs[i].what;
            // Direct gets the even value and forwarded the odd one, the pairing that setup_message
            // takes apart again.
            all.push_back({base + "/direct", setup_message, step_send, int64_t(i * 2)});
            all.push_back({base + "/forwarded", setup_message, step_send, int64_t(i * 2 + 1)});
        }
        for (int64_t n : {10, 1000, 100000}) {
            const std::string size = std::to_string(n);
            all.push_back({"resolve/host_hit/" + size, setup_patch, step_resolvebox_hit, n});
            all.push_back({"resolve/host_miss/" + size, setup_patch, step_resolvebox_miss, n});
            all.push_back({"resolve/" + size + "/cached", setup_patch, step_quiet_then_send, n});
            all.push_back({"resolve/" + size + "/resolving", setup_patch, step_free_then_send, n});
        }
        for (int64_t n : {10, 1000, 100000}) {
            const std::string size = std::to_string(n);
            all.push_back({"replaced/" + size + "/direct", setup_patch, step_replace_send_direct, n});
            all.push_back(
                {"replaced/" + size + "/forwarded", setup_patch, step_replace_send_forwarded, n});
        }
        // 100 for the check that the cases still work; 10,000 and 40,000
        // for the growth.
        for (int64_t n : {100, 10000, 40000}) {
            const std::string size = std::to_string(n);
            all.push_back({"fanin/" + size + "/resolve", setup_fan_resolve, step_fan_resolve, n,
                           prepare_fan_resolve, 1});
            all.push_back({"fanin/" + size + "/delete", setup_fan_delete, step_fan_delete, n,
                           prepare_fan_delete, 1});
        }
    }
#if defined(VESK_BENCH_LAYER)
    for (int64_t depth = 1; depth <= 8; ++depth) {
        const std::string d = std::to_string(depth);
        all.push_back({"path/find/" + d, setup_path, step_find_path, depth});
        all.push_back({"path/resolve/" + d, setup_path, step_resolve_binding, depth});
    }
    for (int64_t depth : {1, 2, 4, 8, 16, 32, 64, 128, 254})
        all.push_back({"bubble/" + std::to_string(depth), setup_bubble, step_bubble, depth});
    all.push_back({"registry/host_lookup", setup_registry, step_registry_host, 0});
    all.push_back({"registry/lookup", setup_registry, step_registry_lookup, 0});
    all.push_back({"registry/lookup_miss", setup_registry, step_registry_lookup_miss, 0});
    all.push_back({"registry/no_registry", setup_registry, step_registry_absent, 0});
    all.push_back({"registry/store", setup_registry, step_registry_store, 0});
    all.push_back({"registry/remove_store", setup_registry, step_registry_remove_store, 0});
    all.push_back({"registry/exclude_free_none", setup_registry, step_exclude_free, 0});
    all.push_back({"naming/patcher_name_box", setup_naming, step_patcher_name_box, 0});
    all.push_back({"naming/patcher_name_own", setup_naming, step_patcher_name_own, 0});
    all.push_back({"naming/patcher_name_top", setup_naming, step_patcher_name_top, 0});
    all.push_back({"naming/patcher_name_hosted", setup_naming, step_patcher_name_hosted, 0});
    all.push_back({"naming/box_name", setup_naming, step_box_name, 0});
    all.push_back({"naming/is_auto_name", setup_naming, step_is_auto_name, 0});
    all.push_back({"naming/names_match", setup_naming, step_names_match, 0});
    all.push_back({"naming/box_name_matches", setup_naming, step_box_name_matches, 0});
    all.push_back({"naming/append_index", setup_naming, step_append_index, 0});
    all.push_back({"naming/strip_extension", setup_naming, step_strip_extension, 0});
    all.push_back({"naming/split_path", setup_naming, step_split_path, 0});
    all.push_back({"naming/interp_mode", setup_naming, step_interp_mode, 0});
    all.push_back({"naming/in_forwarded_context", setup_naming, step_in_forwarded_context, 0});
#endif
    return all;
}

}  // namespace

std::vector<std::string> observe(const Case &c)
{
    std::vector<std::string> seen;
    Fixture fx;
    std::string why;
    if (setup(c, fx, &why)) {
        // setup turns the log off for message cases, so it has to be switched on again before the
        // step whose deliveries are to be listed.
        sim::set_delivery_log(true);
        run_prepared_steps(c, fx, 1);
    } else {
        seen.push_back("setup: " + why);
    }
    // Deliveries and console lines are listed also when setup failed, which shows how far it got.
    for (const sim::Delivery &d : sim::deliveries()) seen.push_back(d.text());
    for (const sim::ConsoleLine &line : sim::console()) seen.push_back("console: " + line.line());
    // fx.box may be null, as after step_fan_delete, or hold another class, so both are tested
    // before the cast. For msg/int/forwarded the line reads "target received 3, last 7 -": the
    // resolving bang, the check in setup and the step here.
    if (fx.box && object_classname_compare(sim::object_of(fx.box), sym("benchsink"))) {
        const Sink *sink = sink_of(fx.box);
        seen.push_back("target received " + std::to_string(sink->received) + ", last " +
                       std::to_string(sink->last) + " " +
                       (sink->last_selector ? sink->last_selector->s_name : "-"));
    }
    // Must come before teardown, which sets the count back to zero. The same goes for whatever is
    // read through fx, since teardown resets the world it points into.
    if (misuses_seen) seen.push_back("misuses: " + std::to_string(misuses_seen));
    for (const std::string &p : teardown()) seen.push_back("host: " + p);
    return seen;
}

bool delivers_as(const Case &c, const std::vector<std::string> &strict, std::string *why)
{
    const std::vector<std::string> here = observe(c);
    if (here == strict) return true;
    size_t i = 0;
    while (i < strict.size() && i < here.size() && strict[i] == here[i]) ++i;
    *why = "under the lean host the case does not deliver what it delivers under the strict host, "
           "so its lean figures would not measure the same work: at line " +
           std::to_string(i + 1) + ", strict: \"" + (i < strict.size() ? strict[i] : "(nothing)") +
           "\", lean: \"" + (i < here.size() ? here[i] : "(nothing)") + "\"";
    return false;
}

#if defined(VESK_BENCH_STRICT_COUNT)
bool delivers_as_strict(const Case &c, std::string *why)
{
    // The strict host's program prints what it made of the case, one line
    // each (vesk_count --observe).
    std::string command = VESK_BENCH_STRICT_COUNT;
    // The name is put between single quotes for the shell, so a case name must not contain one.
    // Those of make_cases consist of letters, digits, slashes and underscores.
    command += " --observe '";
    command += c.name;
    command += "'";
    FILE *out = popen(command.c_str(), "r");
    if (!out) {
        *why = "cannot run ";
        *why += command;
        return false;
    }
    std::vector<std::string> strict;
    std::string line;
    // Reads to the end of the output before pclose waits for the program, which could otherwise
    // block on a full pipe. exchange hands over the finished line and empties it for the next.
    for (int ch; (ch = std::fgetc(out)) != EOF;) {
        if (ch == '\n')
            strict.push_back(std::exchange(line, {}));
        else
            line += static_cast<char>(ch);
    }
    // Output alone is not enough: a program that ends with a failure status may have printed only
    // part of the case, so nothing is compared then.
    if (pclose(out) != 0) {
        *why = command;
        *why += " failed";
        return false;
    }
    return delivers_as(c, strict, why);
}
#endif

bool prepare(std::string *why)
{
    static bool prepared = false;
    if (prepared) return true;
    // Installed before the classes and the module, so that misuse while they are being set up is
    // counted as well. Only the first five reports are printed, but the count goes on.
    sim::set_misuse_handler([](const std::string &text) {
        if (misuses_seen++ < 5) std::fprintf(stderr, "host misuse: %s\n", text.c_str());
    });
    if (!define_sink(why) || !define_client(why)) return false;
#if defined(VESK_BENCH_MODULE)
    if (!sim::load_module(VESK_BENCH_MODULE, why)) return false;
    module_loaded = true;
#endif
#if defined(VESK_BENCH_LAYER)
    vlib_init();
#endif
    // Set only once everything has succeeded, so a failed call is not remembered as done.
    prepared = true;
    return true;
}

const std::vector<Case> &cases()
{
    // Built once and not changed afterwards. Callers keep pointers to its elements, as the
    // benchmark program does for each registered case, and these stay valid for that reason.
    static const std::vector<Case> all = make_cases();
    return all;
}

const Case *find_case(const std::string &name)
{
    for (const Case &c : cases())
        if (c.name == name) return &c;
    return nullptr;
}

bool setup(const Case &c, Fixture &fx, std::string *why)
{
    // On failure the world may be half built, so the caller has to call teardown in that case too.
    if (!c.setup(fx, c.param, why)) return false;
    if (c.name.starts_with("msg/")) {
        // Checked with the log on; counted with it off, as a host without
        // a test log delivers.
        if (!check_delivery(c, fx, why)) return false;
        sim::set_delivery_log(false);
        return true;
    }
    // Other cases have no delivery check; one full round, with preparation, is run instead, and
    // the console must still be silent after it. Timing thus starts from a fixture that has been
    // through a step.
    run_prepared_steps(c, fx, 1);
    return console_quiet(why);
}

// Leaves out c.prepare, so it suits only cases without one, or a caller that prepares by itself.
// Without preparation a second step_fan_delete would find no box to delete.
void run_steps(const Case &c, Fixture &fx, int64_t n)
{
    for (int64_t i = 0; i < n; ++i) {
        c.step(fx);
    }
}

void run_prepared_steps(const Case &c, Fixture &fx, int64_t n)
{
    for (int64_t i = 0; i < n; ++i) {
        if (c.prepare) c.prepare(fx);
        c.step(fx);
    }
}

std::vector<std::string> teardown()
{
    // Every pointer in the fixture belongs to the world that is reset here, so the fixture must
    // not be used again.
    std::vector<std::string> problems = sim::reset();
    // Cleared after the reset, so that misuse reported during it is not charged to the next case.
    // Callers who want the count must call misuse_count before teardown.
    misuses_seen = 0;
    return problems;
}

uint64_t misuse_count()
{
    return misuses_seen;
}

}  // namespace bench
