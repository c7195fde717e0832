// The patch fuzzer: each input drives a small world through a sequence of
// operations against the built veskforward module, as patches and users
// would: forwarding objects and targets of every kind are created, messages
// with any selector and atoms of any type and count arrive, `send` changes,
// boxes are deleted, renamed and recreated, notifications and queued work
// run, and allocations fail.
//
// A run fails on a crash or a sanitizer report, on any misuse of the host
// API (at once), and on anything the strict host finds wrong when the world
// is torn down: blocks never freed, event contexts left open, work never run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "patch_tracker.h"
#include "orvosim/world.h"

namespace {

// Names that boxes and forwarding objects share often, so that targets
// resolve; the fuzzer adds any text of its own.
constexpr const char *kNames[] = {
    "a", "b", "c", "sub", "this", "a[1]", "u000000001", "in0", "", "level", "a::level",
    "a::label", "b::level", "sub::a", "hoster", "x y",
};

// Selectors: the inlet selectors, their near misses, the repackaged ones,
// and names that the host or the class gives a meaning of its own.
constexpr const char *kSelectors[] = {
    "in0", "in1", "in2", "in3", "in9", "inx", "in", "in10", "ina", "inX", "i", "n", "int",
    "bang", "float", "list", "set", "symbol", "anything", "", "send", "assist", "notify",
    "dblclick", "dumpout", "free", "getvalueof", "in0 ", "inx\x01",
};

constexpr const char *kNotifications[] = {"free", "modified", "attr_modified", "setvalueof", ""};

// Each box's role to the target: whether it is a forwarding object.
struct World : fuzz::PatchTracker<bool> {
    fuzz::Input &in;
    int open_contexts = 0;

    std::string name() {
        const uint8_t b = in.byte();
        if (b < 200) {
            return kNames[b % std::size(kNames)];
        }
        if (b < 230) {
            // Long names, near the lengths that buffers of the layer know.
            return std::string(static_cast<size_t>(in.u16() % 1100), static_cast<char>('a' + b % 3));
        }
        return in.text(600);
    }

    std::string selector() {
        const uint8_t b = in.byte();
        if (b < 220) {
            return kSelectors[b % std::size(kSelectors)];
        }
        return in.text(300);
    }

    Patcher *patcher() { return patchers[in.pick(patchers.size())]; }

    Box *any_box() { return boxes.empty() ? nullptr : boxes[in.pick(boxes.size())].box; }

    Box *forward_box() {
        std::vector<Box *> fwd;
        for (const fuzz::Tracked<bool> &t : boxes) {
            if (t.role) {
                fwd.push_back(t.box);
            }
        }
        return fwd.empty() ? nullptr : fwd[in.pick(fwd.size())];
    }

    Atom one_atom() {
        switch (in.pick(9)) {
        case 0:
            return sim::atom(static_cast<int64_t>(static_cast<int8_t>(in.byte())));
        case 1: {
            constexpr int64_t extremes[] = {std::numeric_limits<int64_t>::min(),
                                            std::numeric_limits<int64_t>::max(), 0, -1,
                                            int64_t{1} << 32};
            return sim::atom(in.pick_from(extremes));
        }
        case 2: {
            // Floats that no 64-bit integer holds (infinities, NaN, 1e308)
            // are left out while the simulated host converts a float for an
            // integer method without a range check.
            constexpr double floats[] = {0.0, -0.0, 2.5, -1e-308, 9.2e18, -7.5};
            return sim::atom(in.pick_from(floats));
        }
        case 3:
            return sim::atom(name().c_str());
        case 4:
            return sim::atom(selector().c_str());
        case 5: {
            Box *b = any_box();
            void *o = b;
            if (b != nullptr && in.byte() % 2) {
                o = sim::object_of(b);
            }
            return sim::atom_object(o);
        }
        case 6:
            return sim::atom_typed(static_cast<int16_t>(in.u16()));
        case 7:
            return sim::atom_typed(0);
        default:
            return sim::atom_object(nullptr);
        }
    }

    sim::Atoms atoms() {
        const uint8_t b = in.byte();
        const size_t count = b < 240 ? b % 6 : static_cast<size_t>(b - 239) * 37;
        sim::Atoms out;
        for (size_t i = 0; i < count && !(in.done() && i > 8); ++i) {
            out.push_back(one_atom());
        }
        return out;
    }

    void step() {
        switch (in.pick(23)) {
        case 0: {  // a plain target with some inlets
            Patcher *p = patcher();
            const int inlets = 1 + static_cast<int>(in.pick(6));
            keep(sim::new_box(p, "recorder", {sim::atom(inlets)}, name()), p, false);
            break;
        }
        case 1: {  // a subpatcher target, with inlets of its own
            Patcher *p = patcher();
            Patcher *sub = nullptr;
            const std::string own = name();
            const std::string var = name();
            Box *b = sim::new_subpatcher_box(p, own, var, &sub);
            keep(b, p, false);
            if (b != nullptr) {
                keep_patcher(sub, b);
            }
            break;
        }
        case 2: {
            Patcher *p = patcher();
            keep(sim::new_inlet_box(p), p, false);
            break;
        }
        case 3:
        case 4: {  // a forwarding object, with any creation arguments
            Patcher *p = patcher();
            const std::string var = in.byte() % 2 ? name() : std::string{};
            keep(sim::new_box(p, "veskforward", atoms(), var), p, true);
            break;
        }
        case 5:
        case 6:
        case 7: {  // any message to a forwarding object
            if (Box *f = forward_box()) {
                const std::string s = selector();
                sim::send(f, s, atoms());
            }
            break;
        }
        case 8: {  // the repackaged messages, through the host's dispatch
            if (Box *f = forward_box()) {
                constexpr const char *kinds[] = {"bang", "int", "float", "list"};
                const char *s = in.pick_from(kinds);
                sim::send(f, s, atoms());
            }
            break;
        }
        case 9: {
            if (Box *f = forward_box()) {
                sim::attr_set(sim::object_of(f), "send", atoms());
            }
            break;
        }
        case 10: {
            if (Box *f = forward_box()) {
                (void)sim::attr_get(sim::object_of(f), "send");
            }
            break;
        }
        case 11: {
            if (Box *b = any_box()) {
                forget(b);
                sim::delete_box(b);
            }
            break;
        }
        case 12: {
            if (Box *b = any_box()) {
                (void)sim::rename_box(b, name());
            }
            break;
        }
        case 13: {
            if (Box *f = forward_box()) {
                const int64_t kind = static_cast<int8_t>(in.byte());
                const int64_t index = static_cast<int8_t>(in.byte());
                (void)sim::assist(f, kind, index);
            }
            break;
        }
        case 14: {
            if (Box *f = forward_box()) {
                sim::dblclick(f);
            }
            break;
        }
        case 15:
            (void)sim::service();
            break;
        case 16:
            sim::fail_nth_allocation(1 + in.pick(6));
            break;
        case 17: {  // a boxless hosted patcher and an attribute holder
            Patcher *p = patcher();
            const int count = 1 + static_cast<int>(in.pick(3));
            const std::string title = name();
            const std::string var = name();
            Box *h = sim::new_hoster_box(p, count, title, var);
            keep(h, p, false);
            if (h != nullptr) {
                keep_patcher(sim::hoster_patcher(h, 0), h);
            }
            keep(sim::new_box(p, "attrholder", {}, name()), p, false);
            break;
        }
        case 18: {  // a notification, as if the box's object had changed
            if (Box *b = any_box()) {
                const char *m = in.pick_from(kNotifications);
                sim::notify_clients(b, gensym(m), nullptr);
            }
            break;
        }
        case 21: {  // an attribute of a box or of its object changes
            if (Box *b = any_box()) {
                constexpr const char *box_attrs[] = {"hidden", "color"};
                constexpr const char *object_attrs[] = {"level", "label"};
                if (in.byte() % 2) {
                    (void)sim::attr_set(b, in.pick_from(box_attrs), atoms());
                } else {
                    const char *attr = in.pick_from(object_attrs);
                    (void)sim::attr_set(sim::object_of(b), attr, atoms());
                }
            }
            break;
        }
        case 19: {
            if (in.byte() % 2 && open_contexts < 4) {
                sim::begin_context(static_cast<int32_t>(in.pick(16)));
                ++open_contexts;
            } else if (open_contexts > 0) {
                sim::end_context();
                --open_contexts;
            }
            break;
        }
        case 20: {
            Patcher *p = patcher();
            keep(sim::new_box(p, "value", {}, name()), p, false);
            break;
        }
        default:
            sim::clear_deliveries();
            sim::clear_console();
            break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    sim::set_misuse_handler([](const std::string &what) { fuzz::fail("misuse of the host API", {what}); });
    if (std::getenv("FUZZ_TRACE") != nullptr) {
        // Every call between the code under test and the host, for reading a
        // failing input's story.
        sim::set_tracer([](const std::string &call) { std::fprintf(stderr, "trace: %s\n", call.c_str()); });
    }
    std::string why;
    if (!sim::load_module(VESK_FORWARD_MODULE, &why)) {
        fuzz::fail("cannot load the module", {why});
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in{data, size};
    {
        World w{{}, in};
        w.keep_patcher(sim::new_patcher("top"), nullptr);
        for (int steps = 0; !in.done() && steps < 4000; ++steps) {
            w.step();
        }
        sim::clear_faults();
        while (w.open_contexts > 0) {
            sim::end_context();
            --w.open_contexts;
        }
        sim::service_all(100);
        // The boxes go as a user deletes them, and the work that their
        // deletion defers runs, before the world is torn down.
        while (Box *b = jpatcher_get_firstobject(w.patchers[0])) {
            sim::delete_box(b);
        }
        sim::service_all(100);
    }
    const std::vector<std::string> problems = sim::reset();
    if (!problems.empty()) {
        fuzz::fail("the strict host found problems at tear-down", problems);
    }
    return 0;
}
