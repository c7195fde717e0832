// The random sequences. A sequence is made once, from its seed, as steps
// that are each one statement of the runner's language: the test plays them
// on the world the way the runner plays that statement, so that the scenario
// written from a sequence replays to what the test found. Shrinking drops
// steps; whatever a dropped step leaves meaningless (a message to a box that
// is no longer made) goes with it, so every candidate is a scenario that the
// runner accepts.
#include "sequence.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "child.h"
#include "scenario.h"
#include "values.h"

namespace validate {

uint64_t next_random(uint64_t &state)
{
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

namespace {

using runner::AtomKind;
using runner::AtomSpec;

// The refs of the patch, each also the scripting name that its box starts
// with, but for the subpatcher's boxes, which are named like those outside.
constexpr const char *kPatch = "vpatch";
constexpr const char *kTarget = "vtarget";
constexpr const char *kOther = "vother";
constexpr const char *kObject = "vobj";
constexpr const char *kSubBox = "vsubbox";
constexpr const char *kSubTitle = "vsub";
constexpr const char *kSubTarget = "vsubtarget";
constexpr const char *kSubObject = "vsubobj";
constexpr const char *kForwarder = "vfwd";
constexpr const char *kForwardClass = "veskforward";
constexpr const char *kRecorder = "recorder";

// ------------------------------------------------------------- numbers --

class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}

    uint64_t next() { return next_random(state_); }

    // Uniform in [0, n), n > 0: what lies past the last whole multiple of n
    // is drawn again.
    uint64_t below(uint64_t n)
    {
        const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
        for (;;) {
            const uint64_t x = next();
            if (x < limit)
                return x % n;
        }
    }

    int64_t between(int64_t lo, int64_t hi)
    {
        return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo) + 1));
    }

    bool percent(int p) { return below(100) < static_cast<uint64_t>(p); }

    template <typename T>
    const T &pick(const std::vector<T> &v)
    {
        return v[static_cast<size_t>(below(v.size()))];
    }

private:
    uint64_t state_;
};

// ---------------------------------------------------------------- steps --

enum class Op { Patcher, Box, Subpatcher, Send, AttrSet, AttrGet, Rename, Delete, Notify, Service, DblClick, Assist };

// One statement. ref is what it acts on or makes; word is the class of a
// box, a message's selector, an attribute, a new scripting name, a
// notification or a patcher's title, as the statement has it.
struct Step {
    Op op = Op::Service;
    std::string ref;
    std::string word;
    std::string varname;    // Box, Subpatcher: the scripting name it is made with
    std::string container;  // Box, Subpatcher: the patcher that it goes in
    std::vector<AtomSpec> atoms;
    bool flag = false;  // Service: until nothing is left; Assist: an outlet
    int64_t index = 0;  // Assist
};

std::string atoms_text(const std::vector<AtomSpec> &atoms)
{
    std::string s;
    for (const AtomSpec &a : atoms) {
        s += ' ';
        s += runner::format_atom(a);  // appended: g++ 12 at -O3 warns of " " + a string (-Wrestrict)
    }
    return s;
}

// The statement of a step, as the runner reads it.
std::string statement(const Step &s)
{
    using runner::quote_symbol;
    switch (s.op) {
    case Op::Patcher: return "patcher " + s.ref + " @title " + quote_symbol(s.word);
    case Op::Box:
        return "box " + s.ref + " " + quote_symbol(s.word) + atoms_text(s.atoms) +
               (s.varname.empty() ? "" : " @name " + quote_symbol(s.varname));
    case Op::Subpatcher:
        return "subpatcher " + s.ref + " @title " + quote_symbol(s.word) + " @name " + quote_symbol(s.varname);
    case Op::Send: return "send " + s.ref + " " + quote_symbol(s.word) + atoms_text(s.atoms);
    case Op::AttrSet: return "attr " + s.ref + " " + quote_symbol(s.word) + " =" + atoms_text(s.atoms);
    case Op::AttrGet: return "attr " + s.ref + " " + quote_symbol(s.word);
    case Op::Rename: return "rename " + s.ref + " " + quote_symbol(s.word);
    case Op::Delete: return "delete " + s.ref;
    case Op::Notify: return "notify " + s.ref + " " + quote_symbol(s.word);
    case Op::Service: return s.flag ? "service all" : "service";
    case Op::DblClick: return "dblclick " + s.ref;
    case Op::Assist: return "assist " + s.ref + (s.flag ? " outlet " : " inlet ") + std::to_string(s.index);
    }
    return {};
}

bool makes(const Step &s)
{
    return s.op == Op::Patcher || s.op == Op::Box || s.op == Op::Subpatcher;
}

// What the patch holds after each step, as far as the statements tell:
// which refs are alive, where, and under which scripting name (a name that
// another box of the patcher holds is refused, as by default). A step is
// kept only where the runner's reader accepts it and the host makes what it
// makes.
class Model {
public:
    bool valid(const Step &s) const
    {
        for (const AtomSpec &a : s.atoms) {
            if (a.kind == AtomKind::Object && !alive(a.text))
                return false;
        }
        switch (s.op) {
        case Op::Patcher: return !alive(s.ref);
        case Op::Box:
        case Op::Subpatcher:
            return !alive(s.ref) && holds_boxes(s.container) &&
                   (s.varname.empty() || !held(s.container, s.varname, s.ref));
        case Op::Send:
        case Op::AttrSet:
        case Op::AttrGet: return alive(s.ref);
        case Op::Rename:
        case Op::Delete:
        case Op::Notify:
        case Op::DblClick:
        case Op::Assist: return alive(s.ref) && things_.at(s.ref).kind != Kind::Patcher;
        case Op::Service: return true;
        }
        return false;
    }

    void apply(const Step &s)
    {
        switch (s.op) {
        case Op::Patcher: things_[s.ref] = Thing{Kind::Patcher, "", "", true}; break;
        case Op::Box: things_[s.ref] = Thing{Kind::Box, s.container, s.varname, true}; break;
        case Op::Subpatcher: things_[s.ref] = Thing{Kind::Subpatcher, s.container, s.varname, true}; break;
        case Op::Delete: kill(s.ref); break;
        case Op::Rename: {
            Thing &t = things_.at(s.ref);
            if (s.word.empty() || !held(t.container, s.word, s.ref))
                t.varname = s.word;
            break;
        }
        default: break;
        }
    }

    bool alive(const std::string &ref) const
    {
        auto it = things_.find(ref);
        return it != things_.end() && it->second.alive;
    }

private:
    enum class Kind { Patcher, Subpatcher, Box };
    struct Thing {
        Kind kind;
        std::string container;
        std::string varname;
        bool alive;
    };
    std::map<std::string, Thing> things_;

    bool holds_boxes(const std::string &ref) const { return alive(ref) && things_.at(ref).kind != Kind::Box; }

    bool held(const std::string &container, const std::string &name, const std::string &except) const
    {
        return std::any_of(things_.begin(), things_.end(), [&](const auto &t) {
            return t.first != except && t.second.alive && t.second.kind != Kind::Patcher &&
                   t.second.container == container && t.second.varname == name;
        });
    }

    void kill(const std::string &ref)
    {
        things_.at(ref).alive = false;
        for (auto &[name, t] : things_) {
            if (t.alive && t.container == ref)
                kill(name);
        }
    }
};

// ----------------------------------------------------------- sequences --

struct Message {
    std::string selector;
    int32_t kind;
};

struct Sequence {
    std::vector<Step> patch;  // the patcher, its two recorders and the object
    std::vector<Step> steps;  // the random steps
};

class Generator {
public:
    Generator(const sim::ClassInfo &cls, uint64_t seed, bool forwarder)
        : cls_(cls), rng_(seed), forwarder_(forwarder)
    {
        for (const sim::MethodInfo &m : cls.methods) {
            if (m.kind != KIND_PRIVATE)
                messages_.push_back(Message{m.selector, m.kind});
        }
        const Message common[] = {{"bang", KIND_NONE}, {"int", KIND_LONG}, {"float", KIND_FLOAT}, {"list", KIND_MESSAGE}};
        for (const Message &c : common) {
            if (std::none_of(messages_.begin(), messages_.end(), [&](const Message &m) { return m.selector == c.selector; }))
                messages_.push_back(c);
        }
        for (const sim::MethodInfo &m : cls.methods) {
            if (m.kind == KIND_PRIVATE) {
                has_notify_ = has_notify_ || m.selector == "notify";
                has_dblclick_ = has_dblclick_ || m.selector == "dblclick";
                has_assist_ = has_assist_ || m.selector == "assist";
            }
        }
    }

    Sequence make(int count)
    {
        Sequence seq;
        Step p{Op::Patcher, kPatch, kPatch, {}, {}, {}, false, 0};
        seq.patch = {p, recorder(kTarget, kTarget, kPatch), recorder(kOther, kOther, kPatch),
                     object(kObject, kPatch)};
        for (const Step &s : seq.patch)
            model_.apply(s);
        while (out_.size() < static_cast<size_t>(std::max(count, 0)))
            one();
        out_.resize(static_cast<size_t>(std::max(count, 0)));
        seq.steps = std::move(out_);
        return seq;
    }

private:
    const sim::ClassInfo &cls_;
    Random rng_;
    bool forwarder_;
    std::vector<Message> messages_;
    bool has_notify_ = false, has_dblclick_ = false, has_assist_ = false;
    Model model_;
    std::vector<Step> out_;

    static Step recorder(const char *ref, const char *varname, const char *container)
    {
        return Step{Op::Box, ref, kRecorder, varname, container, {}, false, 0};
    }

    Step object(const char *ref, const char *container) const
    {
        return Step{Op::Box, ref, cls_.name, kObject, container, {AtomSpec{AtomKind::Symbol, 0, 0.0, kTarget, 0}},
                    false, 0};
    }

    bool emit(Step s)
    {
        if (!model_.valid(s))
            return false;
        model_.apply(s);
        out_.push_back(std::move(s));
        return true;
    }

    std::vector<std::string> alive(std::initializer_list<const char *> refs) const
    {
        std::vector<std::string> out;
        for (const char *r : refs) {
            if (model_.alive(r))
                out.emplace_back(r);
        }
        return out;
    }

    // -------------------------------------------------------- values --

    int64_t int_value()
    {
        if (rng_.percent(50))
            return int_edges[rng_.below(std::size(int_edges))].value;
        if (rng_.percent(50))
            return rng_.between(-16, 16);
        return static_cast<int64_t>(rng_.next());
    }

    double float_value()
    {
        if (rng_.percent(50))
            return float_edges[rng_.below(std::size(float_edges))].value;
        if (rng_.percent(50))
            return static_cast<double>(rng_.between(-64, 64)) / 4.0;
        const double unit = static_cast<double>(rng_.next() >> 11) / 9007199254740992.0;  // [0, 1)
        return std::ldexp(rng_.percent(50) ? -unit : unit, static_cast<int>(rng_.between(-40, 40)));
    }

    // long: whether the symbol of 64 KiB may be drawn, once a message.
    std::string symbol_value(bool *long_allowed)
    {
        static const std::vector<std::string> names = {kTarget, kOther, kObject, "vgone", "vrenamed", kSubTitle, "this"};
        static const std::vector<std::string> words = {"vword", "set", "in0", "in3", "in9", "inx", "bang", "int", "symbol"};
        if (rng_.percent(20)) {
            const SymbolEdge e = symbol_edges[rng_.below(std::size(symbol_edges))].edge;
            if (e != SymbolEdge::Long || *long_allowed) {
                *long_allowed = *long_allowed && e != SymbolEdge::Long;
                return std::string(symbol_text(e));
            }
        }
        return rng_.percent(55) ? rng_.pick(names) : rng_.pick(words);
    }

    AtomSpec symbol_atom(bool *long_allowed) { return AtomSpec{AtomKind::Symbol, 0, 0.0, symbol_value(long_allowed), 0}; }
    AtomSpec int_atom() { return AtomSpec{AtomKind::Int, int_value(), 0.0, {}, 0}; }
    AtomSpec float_atom() { return AtomSpec{AtomKind::Float, 0, float_value(), {}, 0}; }

    AtomSpec any_atom(bool *long_allowed)
    {
        const uint64_t r = rng_.below(100);
        if (r < 35)
            return int_atom();
        if (r < 60)
            return float_atom();
        if (r < 90)
            return symbol_atom(long_allowed);
        if (r < 95) {
            const std::vector<std::string> objects = alive({kTarget, kOther, kObject, kPatch});
            return AtomSpec{AtomKind::Object, 0, 0.0, rng_.pick(objects), 0};
        }
        return AtomSpec{AtomKind::Typed, 0, 0.0, {}, 99};  // a type that no host defines
    }

    std::vector<AtomSpec> list()
    {
        const int n = rng_.percent(10) ? list_edges[rng_.below(std::size(list_edges))]
                                       : static_cast<int>(rng_.between(0, 4));
        bool long_allowed = true;
        std::vector<AtomSpec> out;
        for (int i = 0; i < n; ++i)
            out.push_back(any_atom(&long_allowed));
        return out;
    }

    std::vector<AtomSpec> fitting(int32_t kind)
    {
        switch (kind) {
        case KIND_NONE: return {};
        case KIND_LONG: return {int_atom()};
        case KIND_FLOAT: return {float_atom()};
        default: return list();
        }
    }

    std::vector<AtomSpec> attribute_value(const std::string &type)
    {
        if (rng_.percent(15))
            return list();  // of any type and length: none, the wrong type, many
        bool long_allowed = true;
        if (type == "symbol")
            return {symbol_atom(&long_allowed)};
        if (type == "long" || type == "char" || type == "int32")
            return {int_atom()};
        if (type == "float" || type == "float32" || type == "float64")
            return {float_atom()};
        return list();
    }

    // --------------------------------------------------------- steps --

    void send()
    {
        const std::vector<std::string> to = alive({kObject, kObject, kSubObject, kForwarder});
        if (to.empty()) {
            emit(object(kObject, kPatch));
            return;
        }
        const Message &m = rng_.pick(messages_);
        emit(Step{Op::Send, rng_.pick(to), m.selector, {}, {}, rng_.percent(10) ? list() : fitting(m.kind), false, 0});
    }

    void service() { emit(Step{Op::Service, {}, {}, {}, {}, {}, rng_.percent(40), 0}); }

    void attribute()
    {
        const std::vector<std::string> on = alive({kObject, kSubObject});
        if (on.empty() || cls_.attributes.empty())
            return service();
        const sim::AttributeInfo &a = cls_.attributes[rng_.below(cls_.attributes.size())];
        const std::string &ref = rng_.pick(on);
        const uint64_t r = rng_.below(100);
        if (r < 30)
            emit(Step{Op::AttrGet, ref, a.name, {}, {}, {}, false, 0});
        else if (r < 85)
            emit(Step{Op::AttrSet, ref, a.name, {}, {}, attribute_value(a.type), false, 0});
        else
            emit(Step{Op::Send, ref, a.name, {}, {}, attribute_value(a.type), false, 0});  // a message named like it
    }

    void rename()
    {
        const std::vector<std::string> boxes = alive({kObject, kTarget, kOther, kSubObject, kSubTarget});
        if (boxes.empty())
            return service();
        const std::string &ref = rng_.pick(boxes);
        // Each box's names: away from what the object follows, back, onto a
        // name that another box holds, none.
        std::vector<std::string> names;
        if (ref == kObject || ref == kSubObject)
            names = {"vrenamed", kTarget, "", kObject};
        else if (ref == kOther)
            names = {kTarget, kOther, ""};
        else
            names = {"vgone", kTarget, ""};
        emit(Step{Op::Rename, ref, rng_.pick(names), {}, {}, {}, false, 0});
    }

    void target()
    {
        const bool inside = model_.alive(kSubBox) && rng_.percent(30);
        const char *ref = inside ? kSubTarget : kTarget;
        if (model_.alive(ref))
            emit(Step{Op::Delete, ref, {}, {}, {}, {}, false, 0});
        else
            emit(recorder(ref, kTarget, inside ? kSubBox : kPatch));  // the name back, on a new box
    }

    void the_object()
    {
        if (model_.alive(kObject))
            emit(Step{Op::Delete, kObject, {}, {}, {}, {}, false, 0});
        else
            emit(object(kObject, kPatch));
    }

    void subpatcher()
    {
        if (!model_.alive(kSubBox)) {
            // The object and a target of its name in a subpatcher, to be
            // deleted around them.
            emit(Step{Op::Subpatcher, kSubBox, kSubTitle, kSubBox, kPatch, {}, false, 0});
            emit(recorder(kSubTarget, kTarget, kSubBox));
            emit(object(kSubObject, kSubBox));
        } else if (rng_.percent(60) || (model_.alive(kSubObject) && model_.alive(kSubTarget))) {
            emit(Step{Op::Delete, kSubBox, {}, {}, {}, {}, false, 0});
        } else if (!model_.alive(kSubObject)) {
            emit(object(kSubObject, kSubBox));
        } else {
            emit(recorder(kSubTarget, kTarget, kSubBox));
        }
    }

    void notify()
    {
        const std::vector<std::string> from = alive({kTarget, kOther, kObject, kSubTarget, kSubObject});
        if (from.empty())
            return service();
        emit(Step{Op::Notify, rng_.pick(from), rng_.percent(50) ? "free" : "modified", {}, {}, {}, false, 0});
    }

    void editor()
    {
        const std::vector<std::string> on = alive({kObject, kSubObject});
        if (on.empty())
            return service();
        if (has_dblclick_ && (!has_assist_ || rng_.percent(50)))
            emit(Step{Op::DblClick, rng_.pick(on), {}, {}, {}, {}, false, 0});
        else
            emit(Step{Op::Assist, rng_.pick(on), {}, {}, {}, {}, rng_.percent(50), rng_.between(0, 3)});
    }

    void forwarder()
    {
        if (model_.alive(kForwarder))
            emit(Step{Op::Delete, kForwarder, {}, {}, {}, {}, false, 0});
        else
            emit(Step{Op::Box, kForwarder, kForwardClass, kForwarder, kPatch,
                      {AtomSpec{AtomKind::Symbol, 0, 0.0, kObject, 0}}, false, 0});
    }

    void one()
    {
        struct Choice {
            int weight;
            void (Generator::*make)();
        };
        const Choice choices[] = {
            {42, &Generator::send},
            {10, &Generator::service},
            {cls_.attributes.empty() ? 0 : 9, &Generator::attribute},
            {8, &Generator::rename},
            {7, &Generator::target},
            {4, &Generator::the_object},
            {4, &Generator::subpatcher},
            {has_notify_ ? 5 : 0, &Generator::notify},
            {has_dblclick_ || has_assist_ ? 2 : 0, &Generator::editor},
            {forwarder_ ? 3 : 0, &Generator::forwarder},
        };
        int total = 0;
        for (const Choice &c : choices)
            total += c.weight;
        int r = static_cast<int>(rng_.below(static_cast<uint64_t>(total)));
        for (const Choice &c : choices) {
            if (r < c.weight) {
                (this->*c.make)();
                return;
            }
            r -= c.weight;
        }
    }
};

Sequence make_sequence(const sim::ClassInfo &cls, uint64_t seed, bool forwarder, int steps)
{
    // The seed is mixed once more, so that neighbouring seeds start far apart.
    uint64_t mixed = seed;
    return Generator(cls, next_random(mixed), forwarder).make(steps);
}

// The steps that a candidate plays: the patch, the kept steps that still
// mean something after those dropped, and the end: the queue serviced, the
// objects deleted, the queue serviced again. kept_out, when not null,
// receives the indices of the steps kept.
std::vector<Step> script(const Sequence &seq, const std::vector<size_t> &kept, std::vector<size_t> *kept_out)
{
    Model model;
    std::vector<Step> out;
    for (const Step &s : seq.patch) {
        model.apply(s);
        out.push_back(s);
    }
    for (size_t i : kept) {
        const Step &s = seq.steps[i];
        if (!model.valid(s))
            continue;
        model.apply(s);
        out.push_back(s);
        if (kept_out)
            kept_out->push_back(i);
    }
    out.push_back(Step{Op::Service, {}, {}, {}, {}, {}, true, 0});
    for (const char *ref : {kForwarder, kSubObject, kObject}) {
        if (model.alive(ref))
            out.push_back(Step{Op::Delete, ref, {}, {}, {}, {}, false, 0});
    }
    out.push_back(Step{Op::Service, {}, {}, {}, {}, {}, true, 0});
    return out;
}

std::vector<size_t> all_steps(const Sequence &seq)
{
    std::vector<size_t> v(seq.steps.size());
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = i;
    return v;
}

// The statements of a script with the "in" statements that put each new box
// where it goes.
std::vector<std::string> statements(const std::vector<Step> &steps)
{
    std::vector<std::string> out;
    std::string current;
    for (const Step &s : steps) {
        if (s.op == Op::Patcher) {
            current = s.ref;
        } else if ((s.op == Op::Box || s.op == Op::Subpatcher) && s.container != current) {
            out.push_back("in " + s.container);
            current = s.container;
        }
        out.push_back(statement(s));
    }
    return out;
}

// ------------------------------------------------------------- playing --

// Plays a script on the world as the runner plays its statements: the same
// calls of the host's world, the same labels, and the same stop where a
// step needs a box whose creation failed.
class Player {
public:
    void play(const std::vector<Step> &steps)
    {
        for (const Step &s : steps) {
            trace_step(printable(statement(s), 300));
            if (!act(s))
                return;
        }
    }

private:
    struct Handle {
        Box *box = nullptr;
        Patcher *patcher = nullptr;
        std::string container;
    };
    std::map<std::string, Handle> handles_;

    void keep(const std::string &ref, Handle h)
    {
        for (const void *p : {static_cast<const void *>(h.box),
                              h.box ? static_cast<const void *>(sim::object_of(h.box)) : nullptr,
                              static_cast<const void *>(h.patcher)}) {
            if (p)
                sim::set_label(p, ref);
        }
        handles_[ref] = std::move(h);
    }

    void forget(const std::string &ref)
    {
        handles_.erase(ref);
        std::vector<std::string> inner;
        for (const auto &[name, h] : handles_) {
            if (h.container == ref)
                inner.push_back(name);
        }
        for (const std::string &name : inner)
            forget(name);
    }

    const Handle *find(const std::string &ref) const
    {
        auto it = handles_.find(ref);
        return it == handles_.end() ? nullptr : &it->second;
    }

    static void *object(const Handle &h)
    {
        return h.box ? static_cast<void *>(sim::object_of(h.box)) : static_cast<void *>(h.patcher);
    }

    bool atoms(const std::vector<AtomSpec> &specs, sim::Atoms *out) const
    {
        for (const AtomSpec &a : specs) {
            switch (a.kind) {
            case AtomKind::Int: out->push_back(sim::atom(a.i)); break;
            case AtomKind::Float: out->push_back(sim::atom(a.f)); break;
            case AtomKind::Symbol: out->push_back(sim::atom(a.text.c_str())); break;
            case AtomKind::Typed: out->push_back(sim::atom_typed(a.type)); break;
            case AtomKind::Object: {
                const Handle *h = find(a.text);
                if (!h)
                    return false;
                out->push_back(sim::atom_object(object(*h)));
                break;
            }
            }
        }
        return true;
    }

    bool act(const Step &s)
    {
        if (s.op == Op::Patcher) {
            Patcher *p = sim::new_patcher(s.word);
            if (!p)
                return false;
            keep(s.ref, Handle{nullptr, p, {}});
            return true;
        }
        if (s.op == Op::Service) {
            if (s.flag)
                sim::service_all();
            else
                sim::service();
            return true;
        }
        if (makes(s)) {
            const Handle *in = find(s.container);
            if (!in)
                return false;
            Patcher *p = in->patcher;
            if (s.op == Op::Subpatcher) {
                Patcher *sub = nullptr;
                Box *b = sim::new_subpatcher_box(p, s.word, s.varname, &sub);
                if (!b)
                    return false;
                keep(s.ref, Handle{b, sub, s.container});
                return true;
            }
            sim::Atoms args;
            if (!atoms(s.atoms, &args))
                return false;
            if (Box *b = sim::new_box(p, s.word, args, s.varname))
                keep(s.ref, Handle{b, nullptr, s.container});
            return true;
        }
        const Handle *h = find(s.ref);
        if (!h)
            return false;
        sim::Atoms values;
        if (!atoms(s.atoms, &values))
            return false;
        switch (s.op) {
        case Op::Send: sim::send(h->box, s.word, values); break;
        case Op::AttrSet: sim::attr_set(object(*h), s.word, values); break;
        case Op::AttrGet: sim::attr_get(object(*h), s.word); break;
        case Op::Rename: sim::rename_box(h->box, s.word); break;
        case Op::Delete:
            sim::delete_box(h->box);
            forget(s.ref);
            break;
        case Op::Notify: sim::notify_clients(h->box, gensym(s.word.c_str()), nullptr); break;
        case Op::DblClick: sim::dblclick(h->box); break;
        case Op::Assist: sim::assist(h->box, s.flag ? 2 : 1, s.index, "<untouched>"); break;
        default: break;
        }
        return true;
    }
};

Test script_test(std::string name, std::vector<Step> steps)
{
    auto shared = std::make_shared<const std::vector<Step>>(std::move(steps));
    return Test{std::move(name), [shared] { Player().play(*shared); }};
}

// ----------------------------------------------------------- shrinking --

bool fatal(Kind k)
{
    return k == Kind::Crash || k == Kind::Abort || k == Kind::Hang;
}

bool like(const Finding &f, const Finding &wanted)
{
    return fatal(wanted.kind) ? f.kind == wanted.kind : shape(f) == shape(wanted);
}

class Shrinker {
public:
    Shrinker(const Sequence &seq, const Variant &variant, const Finding &wanted, const ReproduceOptions &o)
        : seq_(seq), variant_(variant), wanted_(wanted), max_runs_(o.max_runs)
    {
        run_options_.jobs = std::max(1, o.jobs);
        run_options_.time_limit_seconds = std::max(1, o.time_limit_seconds);
#if defined(_WIN32)
        // A child here is the validator started again, which knows nothing of
        // these candidates: they run in this process, which only a finding
        // that leaves the process standing allows (see reproduce()).
        run_options_.in_process = true;
#endif
    }

    size_t runs() const { return runs_; }
    // What the last candidate that found it found.
    const Finding &found() const { return found_; }

    // Whether the steps as they are find it.
    bool reproduces(const std::vector<size_t> &kept) { return first_found({kept}).has_value(); }

    // Delta debugging over the kept steps: drop each of n parts in turn,
    // n from 2 and doubling while no part can go, down to single steps.
    std::vector<size_t> shrink(std::vector<size_t> current)
    {
        size_t parts = 2;
        while (!current.empty() && runs_ < max_runs_) {
            parts = std::min(parts, current.size());
            std::vector<std::vector<size_t>> candidates;
            for (size_t k = 0; k < parts; ++k) {
                const size_t from = current.size() * k / parts, to = current.size() * (k + 1) / parts;
                std::vector<size_t> c(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(from));
                c.insert(c.end(), current.begin() + static_cast<std::ptrdiff_t>(to), current.end());
                candidates.push_back(std::move(c));
            }
            std::optional<std::vector<size_t>> smaller;
            // A round at a time, as many as run at once (twice over), so that a
            // success ends the round early.
            const size_t batch = static_cast<size_t>(run_options_.jobs) * 2;
            for (size_t at = 0; at < candidates.size() && !smaller && runs_ < max_runs_; at += batch) {
                std::vector<std::vector<size_t>> round(
                    candidates.begin() + static_cast<std::ptrdiff_t>(at),
                    candidates.begin() + static_cast<std::ptrdiff_t>(std::min(candidates.size(), at + batch)));
                if (std::optional<size_t> hit = first_found(round))
                    smaller = round[*hit];
            }
            if (smaller) {
                current = std::move(*smaller);
                parts = std::max<size_t>(parts - 1, 2);
            } else if (parts >= current.size()) {
                break;
            } else {
                parts = std::min(parts * 2, current.size());
            }
        }
        return current;
    }

    // The candidate's steps as the script keeps them.
    std::vector<size_t> kept(const std::vector<size_t> &c) const
    {
        std::vector<size_t> k;
        script(seq_, c, &k);
        return k;
    }

private:
    const Sequence &seq_;
    Variant variant_;
    Finding wanted_;
    size_t max_runs_;
    size_t runs_ = 0;
    Finding found_{};
    RunOptions run_options_;
    std::set<std::vector<size_t>> tried_;

    // Runs the candidates not tried before (replacing each by the steps
    // that it keeps), each in a child of its own; the first that finds it.
    std::optional<size_t> first_found(const std::vector<std::vector<size_t>> &candidates)
    {
        std::vector<size_t> index;  // unit -> candidate
        std::vector<Test> tests;
        for (size_t i = 0; i < candidates.size() && runs_ + tests.size() < max_runs_; ++i) {
            std::vector<size_t> k;
            std::vector<Step> steps = script(seq_, candidates[i], &k);
            if (!tried_.insert(k).second)
                continue;
            index.push_back(i);
            tests.push_back(script_test("candidate", std::move(steps)));
        }
        if (tests.empty())
            return std::nullopt;
        runs_ += tests.size();
        std::vector<std::optional<Finding>> found(tests.size());
        run_units(
            tests.size(), run_options_,
            [&](size_t unit, uint64_t, TraceBuffer &trace) {
                return run_test(tests[unit], variant_, [&trace](const std::string &l) { trace.add(l); });
            },
            [&](VariantReport &&r) {
                for (Finding &f : r.findings) {
                    if (!found[r.unit] && like(f, wanted_))
                        found[r.unit] = std::move(f);
                }
            });
        for (size_t u = 0; u < tests.size(); ++u) {
            if (found[u]) {
                found_ = std::move(*found[u]);
                return index[u];
            }
        }
        return std::nullopt;
    }
};

std::string file_name_part(std::string_view text)
{
    std::string out;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        out += plain ? c : '_';
    }
    return out.empty() ? "class" : out;
}

}  // namespace

// ------------------------------------------------------------ interface --

bool sequence_seed(std::string_view name, uint64_t *seed)
{
    constexpr std::string_view prefix = "sequence/";
    if (name.substr(0, prefix.size()) != prefix || name.size() == prefix.size() || name.size() > prefix.size() + 20)
        return false;
    uint64_t s = 0;
    for (char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (s > (UINT64_MAX - d) / 10)
            return false;
        s = s * 10 + d;
    }
    *seed = s;
    return true;
}

std::vector<Test> sequence_tests(const sim::ClassInfo &cls, const SequenceOptions &o)
{
    std::vector<Test> tests;
    for (int i = 0; i < o.count; ++i) {
        const uint64_t s = o.seed + static_cast<uint64_t>(i);
        // Made when it runs: a plan of many sequences holds none of their steps.
        tests.push_back(Test{"sequence/" + std::to_string(s), [cls, s, o] {
                                 const Sequence seq = make_sequence(cls, s, o.forwarder, o.steps);
                                 Player().play(script(seq, all_steps(seq), nullptr));
                             }});
    }
    return tests;
}

std::vector<std::string> sequence_statements(const sim::ClassInfo &cls, uint64_t seed, bool forwarder, int steps)
{
    const Sequence seq = make_sequence(cls, seed, forwarder, steps);
    return statements(script(seq, all_steps(seq), nullptr));
}


Reproduction reproduce(const sim::ClassInfo &cls, const std::string &test_name, const Variant &variant,
                       const Finding &finding, const ReproduceOptions &o)
{
    Reproduction r;
    uint64_t seed = 0;
    if (!sequence_seed(test_name, &seed)) {
        r.error = printable(test_name, 80) + " is not a sequence test";
        return r;
    }
    const Sequence seq = make_sequence(cls, seed, o.forwarder, o.steps);
    std::vector<size_t> kept = all_steps(seq);
    r.original = kept.size();

    // Shrinking needs every candidate in a process of its own, where a crash,
    // an abort or a hang is a finding too; on Windows the candidates can only
    // run in this one, which such a finding would end.
    bool can_shrink = true;
#if defined(_WIN32)
    can_shrink = !fatal(finding.kind);
#endif
    std::string how;
    Shrinker shrinker(seq, variant, finding, o);
    if (!can_shrink) {
        how = "not shrunk: on Windows the candidates would run in the validator's own process, which this "
              "kind of finding ends";
    } else if (!shrinker.reproduces(kept)) {
        how = "not shrunk: the whole sequence, run again, did not find it";
    } else {
        kept = shrinker.kept(shrinker.shrink(kept));
        r.shrunk = true;
        r.found = shrinker.found();
        how = "shrunk from " + std::to_string(r.original) + " steps to " + std::to_string(kept.size()) + " in " +
              std::to_string(shrinker.runs()) + " runs" +
              (shrinker.runs() >= o.max_runs ? " (the most it may take: it may shrink further)" : "");
    }
    r.runs = shrinker.runs();
    r.steps = kept.size();

    const std::string module = o.module.empty() ? cls.module : o.module;
    std::string replay = "orvorun --module " + printable(module, 400);
    std::string text;
    text += "# " + printable(cls.name, 200) + ": " + test_name + ": " + kind_name(finding.kind) + ": " +
            printable(finding.detail, 2000) + "\n";
    text += "# Found by orvorun validate in the random sequence of seed " + std::to_string(seed) + " (" +
            std::to_string(r.original) + " steps" + (o.forwarder ? ", with the forwarder" : "") + "), " + how +
            ".\n";
    if (r.shrunk)
        text += "# These steps find: " + std::string(kind_name(r.found.kind)) + ": " + printable(r.found.detail, 2000) +
                "\n";
    text += "# Module: " + printable(module, 400) + "; class " + printable(cls.name, 200) + ".\n";
    if (!variant.choice.empty()) {
        text += "# Under the host choice " + variant.choice + "=" + variant.value + ".\n";
        replay += " --host-choices " + variant.choice + "=" + variant.value;
    }
    if (variant.failing != 0)
        text += "# With allocation " + std::to_string(variant.failing) + " failing: the first statement.\n";
    text += "# Replay: " + replay + " THIS-FILE\n";
    if (variant.failing != 0)
        text += "fail " + std::to_string(variant.failing) + "\n";
    for (const std::string &line : statements(script(seq, kept, nullptr)))
        text += line + "\n";

    const runner::ParseResult parsed = runner::parse(text, "sequence");
    if (!parsed.ok()) {
        r.error = "the scenario does not read back: " + parsed.errors.front().text();
        return r;
    }
    std::error_code ec;
    const std::filesystem::path dir(o.directory.empty() ? "." : o.directory);
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        r.error = "cannot make the folder " + printable(dir.string()) + ": " + ec.message();
        return r;
    }
    const std::filesystem::path path = dir / (file_name_part(cls.name) + "-sequence-" + std::to_string(seed) + ".scn");
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        const int error = errno;
        r.error = "cannot write " + printable(path.string()) + ": " +
                  (error != 0 ? std::error_code(error, std::generic_category()).message()
                              : std::string("it cannot be opened"));
        return r;
    }
    r.path = path.string();
    return r;
}

}  // namespace validate
