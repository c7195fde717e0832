// The tests of the battery. Each one builds its own patch in an empty
// world, drives the object as a patch and the editor would, services the
// host's queue until nothing is left and deletes what it made, so that
// whatever reset() then finds is the object's doing.
#include "battery.h"

#include <algorithm>
#include <string_view>
#include <utility>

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

struct ArgList {
    const char *name;
    sim::Atoms (*make)(Box *target);
};

sim::Atoms many_atoms(Box *)
{
    sim::Atoms out;
    for (int i = 0; i < 256; ++i) {
        if (i % 3 == 0)
            out.push_back(sim::atom(static_cast<int64_t>(i)));
        else if (i % 3 == 1)
            out.push_back(sim::atom(i + 0.5));
        else
            out.push_back(sim::atom(i % 2 ? kTarget : "vword"));
    }
    return out;
}

sim::Atoms long_symbol(Box *)
{
    static const std::string text(64 * 1024, 'x');
    return {sim::atom(text.c_str())};
}

// Every list that the creation tests give, and the messages and attributes
// from strictness 2. Patch text that a module might take for a format is
// "%s%n": the host refuses a format with %n, so such a slip is reported
// and never written.
const ArgList arg_lists[] = {
    {"none", [](Box *) { return sim::Atoms{}; }},
    {"int", [](Box *) { return sim::Atoms{sim::atom(int64_t{7})}; }},
    {"float", [](Box *) { return sim::Atoms{sim::atom(2.5)}; }},
    {"symbol", [](Box *) { return sim::Atoms{sim::atom(kTarget)}; }},
    {"several",
     [](Box *) { return sim::Atoms{sim::atom(kTarget), sim::atom(int64_t{3}), sim::atom(1.5), sim::atom("more")}; }},
    {"object", [](Box *t) { return sim::Atoms{sim::atom_object(t ? sim::object_of(t) : nullptr)}; }},
    {"unknown-atom", [](Box *) { return sim::Atoms{sim::atom_typed(99)}; }},
    {"many", many_atoms},
    {"long-symbol", long_symbol},
    {"format", [](Box *) { return sim::Atoms{sim::atom("%s%n"), sim::atom("%s%n%s%n%s%n")}; }},
    {"non-utf8", [](Box *) { return sim::Atoms{sim::atom("\xff\xfe\xc0\x80 \xe2\x82")}; }},
    {"empty", [](Box *) { return sim::Atoms{sim::atom("")}; }},
};

const ArgList &arg_list(std::string_view name)
{
    for (const ArgList &l : arg_lists) {
        if (name == l.name)
            return l;
    }
    return arg_lists[0];
}

// At strictness 1 a message gets the one list that suits its kind.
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

void step(const std::string &text)
{
    if (current_trace && *current_trace)
        (*current_trace)("> " + text);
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

struct Builder {
    const sim::ClassInfo &cls;
    const BatteryOptions &o;
    std::vector<Message> messages;  // the class's own messages, in its table's order
    std::vector<Test> tests;

    bool has_private(std::string_view selector) const
    {
        return std::any_of(cls.methods.begin(), cls.methods.end(),
                           [&](const sim::MethodInfo &m) { return m.kind == KIND_PRIVATE && m.selector == selector; });
    }

    void add(std::string name, std::function<void()> body) { tests.push_back(Test{std::move(name), std::move(body)}); }

    std::vector<const char *> lists(int32_t kind) const
    {
        std::vector<const char *> out;
        if (o.strictness < 2) {
            out.push_back(list_for_kind(kind));
        } else {
            for (const ArgList &l : arg_lists)
                out.push_back(l.name);
        }
        return out;
    }

    void creation()
    {
        for (const ArgList &l : arg_lists) {
            add(std::string("create/") + l.name, [c = cls.name, list = l.name] {
                Patch pt(c);
                Box *b = pt.make(list);
                service_all();
                remove(b);
                service_all();
            });
        }
    }

    void message_tests()
    {
        // The class's messages, then those that every object may be sent
        // whether it takes them or not, and a selector that nothing knows.
        std::vector<Message> sent = messages;
        for (const char *sel : {"bang", "int", "float", "list"}) {
            if (std::none_of(sent.begin(), sent.end(), [&](const Message &m) { return m.selector == sel; }))
                sent.push_back(Message{sel, std::string_view(sel) == "bang"    ? KIND_NONE
                                            : std::string_view(sel) == "int"   ? KIND_LONG
                                            : std::string_view(sel) == "float" ? KIND_FLOAT
                                                                               : KIND_MESSAGE});
        }
        // Selectors that no class knows, which reach "anything" or the
        // console's "doesn't understand": a plain one, and patch text that
        // a module might take for a format or print as it is.
        const std::pair<const char *, const char *> unknown[] = {
            {"vunknown", "unknown"}, {"%s%n", "unknown-format"}, {"\xff\xfe\xc0\x80", "unknown-non-utf8"}};
        const size_t known = sent.size();
        for (const auto &u : unknown)
            sent.push_back(Message{u.first, KIND_MESSAGE});
        for (size_t i = 0; i < sent.size(); ++i) {
            const Message &m = sent[i];
            const std::string label = i < known ? m.selector : unknown[i - known].second;
            for (const char *list : lists(m.kind)) {
                add("message/" + label + "/" + list, [c = cls.name, sel = m.selector, list] {
                    Patch pt(c);
                    Box *b = pt.make("symbol");
                    if (alive(b))
                        send(b, sel, list, pt.target);
                    if (alive(b))
                        send(b, sel, list, pt.target);  // again, over what the first left
                    service_all();
                    remove(b);
                    service_all();
                });
            }
        }
    }

    static sim::Atoms wrong_type(const std::string &type, Box *target)
    {
        if (type == "symbol")
            return {sim::atom(int64_t{7}), sim::atom(2.5)};
        if (type == "long" || type == "float" || type == "char" || type == "int32" || type == "float32" ||
            type == "float64")
            return {sim::atom("vword"), sim::atom_typed(99)};
        if (type == "atom")
            return {sim::atom_object(target ? sim::object_of(target) : nullptr), sim::atom_typed(99)};
        return {sim::atom(2.5), sim::atom("vword"), sim::atom_typed(99)};
    }

    void attribute_tests()
    {
        for (const sim::AttributeInfo &a : cls.attributes) {
            const std::string base = "attr/" + a.name + "/";
            add(base + "get", [c = cls.name, name = a.name] {
                Patch pt(c);
                Box *b = pt.make("symbol");
                if (alive(b)) {
                    step("get attribute " + name);
                    sim::attr_get(sim::object_of(b), name);
                }
                remove(b);
                service_all();
            });
            std::vector<std::string> sets;
            if (o.strictness < 2) {
                sets = {"none", "wrong-type", "many"};
            } else {
                for (const ArgList &l : arg_lists)
                    sets.emplace_back(l.name);
                sets.emplace_back("wrong-type");
                sets.emplace_back("message");
            }
            for (const std::string &set : sets) {
                add(base + set, [c = cls.name, name = a.name, type = a.type, set] {
                    Patch pt(c);
                    Box *b = pt.make("symbol");
                    if (!alive(b))
                        return;
                    Object *x = sim::object_of(b);
                    step("set attribute " + name + " (" + set + ")");
                    if (set == "message")
                        sim::send(b, name, {sim::atom(kOther)});  // a message named like it sets it
                    else
                        sim::attr_set(x, name, set == "wrong-type" ? wrong_type(type, pt.target)
                                                                   : arg_list(set).make(pt.target));
                    if (alive(b)) {
                        step("get attribute " + name);
                        sim::attr_get(sim::object_of(b), name);  // what the set left must read back
                    }
                    service_all();
                    remove(b);
                    service_all();
                });
            }
        }
    }

    void editor_tests()
    {
        if (has_private("assist")) {
            add("editor/assist", [c = cls.name] {
                Patch pt(c);
                Box *b = pt.make("symbol");
                step("assist for inlets and outlets 0 to 15");
                for (int64_t kind : {1, 2}) {
                    for (int64_t i = 0; i < 16 && alive(b); ++i)
                        sim::assist(b, kind, i, "vsentinel");
                }
                remove(b);
                service_all();
            });
        }
        if (has_private("dblclick")) {
            add("editor/dblclick", [c = cls.name, m = messages] {
                Patch pt(c);
                Box *b = pt.make("symbol");
                poke(b, m, pt.target);
                for (int i = 0; i < 2 && alive(b); ++i) {
                    step("dblclick " + sim::label(b));
                    sim::dblclick(b);
                }
                service_all();
                remove(b);
                service_all();
            });
        }
    }

    void notify_tests()
    {
        if (!has_private("notify"))
            return;
        for (const char *n : {"free", "modified", "attr-modified"}) {
            add(std::string("notify/") + n + "/followed", [c = cls.name, m = messages, n] {
                Patch pt(c);
                Box *b = pt.make("symbol");
                poke(b, m, pt.target);
                service_all();
                // From each box that the object follows, as the host sends
                // it; the box itself stays.
                for (Box *from : followed_boxes(b)) {
                    if (alive(from)) {
                        step(std::string("notify from ") + sim::label(from) + ": " + n);
                        sim::notify_clients(from, notify_symbol(n), notify_data(n, from));
                    }
                }
                poke(b, m, pt.target);
                service_all();
                remove(b);
                service_all();
            });
            add(std::string("notify/") + n + "/unfollowed", [c = cls.name, m = messages, n] {
                Patch pt(c);
                Box *b = pt.make("symbol");
                poke(b, m, pt.target);
                service_all();
                // From a box that it does not follow: straight to its
                // notify, as from a registration it does not know.
                if (alive(b))
                    step(std::string("notify from ") + kOther + ", which it does not follow: " + n);
                if (alive(b))
                    object_method_imp(sim::object_of(b), gensym("notify"), gensym(""), notify_symbol(n),
                                      pt.other, notify_data(n, pt.other), nullptr, nullptr, nullptr, nullptr);
                poke(b, m, pt.target);
                service_all();
                remove(b);
                service_all();
            });
        }
    }

    void life_tests()
    {
        const std::vector<Message> m = messages;
        const std::string c = cls.name;
        add("life/rename", [c, m] {
            Patch pt(c);
            Box *b = pt.make("symbol");
            poke(b, m, pt.target);
            const std::pair<Box **, const char *> renames[] = {
                {&b, "vrenamed"}, {&pt.target, "vgone"}, {&pt.target, kTarget},
                {&b, kTarget} /* a name that another box holds */, {&b, ""},
            };
            for (const auto &[box, name] : renames) {
                if (alive(*box)) {
                    step("rename " + sim::label(*box) + " to \"" + name + "\"");
                    sim::rename_box(*box, name);
                }
                poke(b, m, pt.target);
            }
            service_all();
            remove(b);
            service_all();
        });
        add("life/delete-pending", [c, m] {
            Patch pt(c);
            // Deleted with whatever the messages queued still pending.
            Box *b = pt.make("symbol");
            poke(b, m, pt.target);
            remove(b);
            service_all();
            // And its target deleted under it, with its work pending.
            b = pt.make("symbol");
            poke(b, m, pt.target);
            remove(pt.target);
            poke(b, m, nullptr);
            remove(b);
            service_all();
        });
        add("life/delete-patcher", [c, m] {
            Patch pt(c);
            Patcher *sub = nullptr;
            step("new subpatcher box vsubbox, holding a target and the object");
            Box *holder = sim::new_subpatcher_box(pt.p, "vsub", "vsubbox", &sub);
            Box *inner_target = sim::new_box(sub, "recorder", {}, kTarget);
            Box *b = pt.make("symbol", sub);
            poke(b, m, inner_target);
            // The subpatcher goes with everything in it, work still pending.
            remove(holder);
            service_all();
        });
        if (o.forwarder) {
            add("life/reentry", [c, m] {
                Patch pt(c);
                // The object names the forwarder, which names the object:
                // what the object sends there comes straight back into it,
                // and what the forwarder is sent reaches it forwarded.
                step(std::string("new box vobj: ") + c + " (vfwd), and vfwd: veskforward (vobj)");
                Box *b = sim::new_box(pt.p, c, {sim::atom(kForwarder)}, kObject);
                Box *f = sim::new_box(pt.p, kForwardClass, {sim::atom(kObject)}, kForwarder);
                poke(f, m, pt.target);
                poke(b, m, pt.target);
                service_all();
                poke(f, m, pt.target);
                remove(b);
                poke(f, m, pt.target);  // to a name that is gone now
                remove(f);
                service_all();
            });
            add("life/nesting", [c, m] {
                Patch pt(c);
                // A chain of forwarders, each naming the next, the last the
                // object: sent from near its head, the message reaches the
                // object at the host's depth limit and just past it.
                step("new boxes vn0 .. vn" + std::to_string(kChain - 1) + ": veskforward, each naming the next, the last vobj");
                std::vector<Box *> chain(kChain, nullptr);
                for (int i = kChain - 1; i >= 0; --i) {
                    const std::string next = i + 1 < kChain ? "vn" + std::to_string(i + 1) : kObject;
                    chain[static_cast<size_t>(i)] =
                        sim::new_box(pt.p, kForwardClass, {sim::atom(next.c_str())}, "vn" + std::to_string(i));
                }
                arm();
                Box *b = pt.make("symbol");
                for (int i = 0; i < 4; ++i)
                    poke(chain[static_cast<size_t>(i)], m, pt.target);
                service_all();
                remove(b);
                for (Box *&f : chain)
                    remove(f);
                service_all();
            });
            tests.back().arms_late = true;
        }
        if (o.strictness < 4)
            return;
        add("life/deep-patcher", [c, m] {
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
            Box *b = pt.make("symbol", in);
            poke(b, m, inner_target);
            service_all();
            poke(b, m, inner_target);
            remove(outer);
            service_all();
        });
        add("life/delete-target", [c, m] {
            Patch pt(c);
            Box *b = pt.make("symbol");
            poke(b, m, pt.target);
            service_all();
            remove(pt.target);
            poke(b, m, nullptr);
            service_all();
            step("new box vtarget: recorder");
            pt.target = sim::new_box(pt.p, "recorder", {}, kTarget);  // the name back, on a new box
            poke(b, m, pt.target);
            service_all();
            remove(b);
            service_all();
        });
        add("life/recreate", [c, m] {
            Patch pt(c);
            Box *b = pt.make("symbol");
            poke(b, m, pt.target);
            remove(b);
            b = pt.make("symbol");  // the same name again at once, the first one's work pending
            poke(b, m, pt.target);
            service_all();
            Box *twin = pt.make("symbol", nullptr, "vtwin");
            poke(twin, m, pt.target);
            service_all();
            remove(twin);
            remove(b);
            service_all();
        });
    }

    void work_tests()
    {
        add("work/service", [c = cls.name, m = messages] {
            Patch pt(c);
            Box *b = pt.make("symbol");
            poke(b, m, pt.target);
            step("service once");
            sim::service();  // one round, then more work on top of what is left
            poke(b, m, pt.target);
            service_all();
            poke(b, m, pt.target);
            service_all();
            remove(b);
            service_all();
        });
    }
};

}  // namespace

std::vector<Test> battery(const sim::ClassInfo &cls, const BatteryOptions &options)
{
    Builder b{cls, options, {}, {}};
    for (const sim::MethodInfo &m : cls.methods) {
        if (m.kind != KIND_PRIVATE)
            b.messages.push_back(Message{m.selector, m.kind});
    }
    b.creation();
    b.message_tests();
    b.attribute_tests();
    b.editor_tests();
    b.notify_tests();
    b.life_tests();
    b.work_tests();
    return std::move(b.tests);
}

Outcome run_test(const Test &test, const Variant &variant, const std::function<void(const std::string &)> &trace)
{
    // What an earlier test left is that test's: it was reported there.
    sim::clear_faults();
    sim::reset();
    if (!variant.choice.empty())
        sim::set_host_choice(variant.choice, variant.value);
    failing = variant.failing;
    armed = false;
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
