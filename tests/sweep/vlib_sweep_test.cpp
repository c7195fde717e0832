// The layer's key behaviours with each allocation failing in turn: the
// naming helper of family clients (its creation, the queued naming, the
// `name` attribute and the announcement), path splitting and resolution
// through nested subpatchers, and the naming of hosted patchers.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "sweep.h"
#include "vlib/vlib.h"

namespace {

using sweep::Outcome;

// ----------------------------------------------------------- the client --
struct Client {
    ObjectHeader header;
    void *obex;
};

Class *client_class = nullptr;

void *client_new(Symbol *, int32_t argc, Atom *argv) {
    auto *x = static_cast<Client *>(object_alloc(client_class));
    if (x == nullptr) {
        return nullptr;
    }
    vlib_obex_setup(x, argc > 0 && argv != nullptr ? atom_getsym(argv) : nullptr);
    return x;
}

void client_free(Client *) {}

HostErr client_notify(Client *x, Symbol *s, Symbol *message, void *sender, void *data) {
    vlib_obex_notify(x, s, message, sender, data);
    return HOST_OK;
}

void define_client_class() {
    static const bool done = [] {
        vlib_init();
        client_class = class_new("sweepclient", HOST_METHOD(client_new), HOST_METHOD(client_free),
                                 sizeof(Client), nullptr, KIND_MESSAGE, KIND_NONE);
        class_obexoffset_set(client_class, offsetof(Client, obex));
        vlib_obex_addmethods(client_class);
        class_addmethod(client_class, HOST_METHOD(client_notify), "notify", KIND_PRIVATE, KIND_NONE);
        class_register(gensym("box"), client_class);
        return true;
    }();
    (void)done;
}

std::string text_of(const Symbol *s) { return s == nullptr ? "<null>" : s->s_name; }

// Notes are "key=value"; a faulty run may give, for a key, the clean value or
// one of the fallbacks listed for it.
std::map<std::string, std::string> by_key(const std::vector<std::string> &notes) {
    std::map<std::string, std::string> m;
    for (const std::string &n : notes) {
        const size_t eq = n.find('=');
        m[n.substr(0, eq)] = n.substr(eq + 1);
    }
    return m;
}

sweep::Allowed fallbacks(std::map<std::string, std::vector<std::string>> allowed) {
    return [allowed](const Outcome &clean, const Outcome &faulty, uint64_t) {
        const auto want = by_key(clean.notes);
        const auto got = by_key(faulty.notes);
        auto may = [&](const std::string &key, const std::string &value) {
            const auto alt = allowed.find(key);
            return alt != allowed.end() &&
                   std::find(alt->second.begin(), alt->second.end(), value) != alt->second.end();
        };
        for (const auto &[key, value] : want) {
            EXPECT_TRUE(got.count(key) > 0 || may(key, "<absent>")) << "no note of " << key;
        }
        for (const auto &[key, value] : got) {
            const auto w = want.find(key);
            ASSERT_NE(w, want.end()) << "a note the clean run did not make: " << key;
            if (value == w->second) {
                continue;
            }
            EXPECT_TRUE(may(key, value)) << key << " is " << value << " where the clean run had " << w->second;
        }
    };
}

class VlibSweep : public sweep::SweepTest {
protected:
    void SetUp() override {
        SweepTest::SetUp();
        define_client_class();
    }
};

// A box that could not take a name, a helper that could not be made, and a
// getter without memory for its atom all leave the client unnamed: its box
// keeps the name it had, and the helper reports null or nothing.
TEST_F(VlibSweep, HelperNamesBoxesAndAnnounces) {
    const std::vector<std::string> unnamed = {"<null>", "", "<no box>", "<none>"};
    sweep([](Outcome &out) {
        Patcher *p = sim::new_patcher("main");
        (void)sim::new_box(p, "veskstorage", {}, "store");
        struct Made {
            const char *key;
            Box *box;
        };
        const Made made[] = {
            {"named", sim::new_box(p, "sweepclient", {sim::atom("knob")})},
            {"unique", sim::new_box(p, "sweepclient", {sim::atom("")})},
            {"kept", sim::new_box(p, "sweepclient", {}, "pre")},
            {"bracket", sim::new_box(p, "sweepclient", {sim::atom("x")}, "x[2]")},
        };
        (void)sim::service_all(100);
        for (const Made &m : made) {
            if (m.box == nullptr) {
                out.notes.push_back(std::string(m.key) + "=<no box>");
                out.notes.push_back(std::string(m.key) + ".box=<no box>");
                continue;
            }
            Symbol *n = vlib_obex_getn(sim::object_of(m.box));
            // An automatic name differs from run to run: only its form counts.
            const bool automatic = n != nullptr && vlib_is_auto_name(n);
            out.notes.push_back(std::string(m.key) + "=" + (automatic ? "<auto>" : text_of(n)));
            Symbol *v = jbox_get_varname(m.box);
            const bool auto_box = v != nullptr && vlib_is_auto_name(v);
            out.notes.push_back(std::string(m.key) + ".box=" + (auto_box ? "<auto>" : text_of(v)));
        }
        if (made[0].box != nullptr) {
            Object *c = sim::object_of(made[0].box);
            out.notes.push_back("set=" + std::to_string(sim::attr_set(c, "name", {sim::atom("dial")})));
            const sim::Atoms got = sim::attr_get(c, "name");
            out.notes.push_back("get=" + (got.empty() ? std::string("<none>") : sim::to_string(got[0])));
            (void)vlib_bubble_now(c, nullptr);
        }
        out.notes.push_back("announcements=" + std::to_string(sim::storage_calls().size()));
        // The boxes go as a user deletes them, and the checks that their
        // deletion defers run, before the world is torn down.
        while (Box *b = jpatcher_get_firstobject(p)) {
            sim::delete_box(b);
        }
        (void)sim::service_all(100);
    }, {"vesk: could not change name", "could not create", "could not make", "no memory",
        "out of memory", "error resolving object to box"},
    [unnamed](const Outcome &clean, const Outcome &faulty, uint64_t n) {
        std::map<std::string, std::vector<std::string>> alt;
        for (const char *key : {"named", "unique", "kept", "bracket"}) {
            alt[key] = unnamed;
            alt[std::string(key) + ".box"] = {"<null>", "", "<no box>", "pre", "x[2]"};
        }
        alt["named.box"].push_back("dial");
        alt["named"].push_back("dial");
        alt["set"] = {"-1", "<absent>"};
        alt["get"] = {"<none>", "", "knob", "<null>", "<null symbol>", "<absent>"};
        // Fewer announcements when a client could not be named or made.
        for (int k = 0; k < 8; ++k) {
            alt["announcements"].push_back(std::to_string(k));
        }
        fallbacks(alt)(clean, faulty, n);
    });
}

TEST_F(VlibSweep, PathsResolveThroughNestedSubpatchers) {
    sweep_after_setup([](Outcome &out) {
        Patcher *top = sim::new_patcher("top");
        Patcher *outer = nullptr;
        Patcher *inner = nullptr;
        (void)sim::new_subpatcher_box(top, "outer", "", &outer);
        if (outer != nullptr) {
            (void)sim::new_subpatcher_box(outer, "inner", "", &inner);
        }
        if (inner != nullptr) {
            (void)sim::new_box(inner, "value", {}, "knob");
        }
        out.begin();

        int32_t count = -1;
        Symbol **segments = nullptr;
        vlib_split_path(gensym("outer::inner:knob:"), &count, &segments);
        std::string split = std::to_string(count);
        for (int32_t i = 0; i < count; ++i) {
            split.append(" ").append(text_of(segments[i]));
        }
        sysmem_freeptr(segments);
        out.notes.push_back("split=" + split);

        vlib_binding r{};
        vlib_binding_init(&r, true);
        r.name = gensym("outer:inner:knob");
        const HostErr result = vlib_binding_resolve(nullptr, top, &r);
        out.notes.push_back("resolve=" + std::to_string(result));
        out.notes.push_back("bound=" + std::string(r.box != nullptr ? "yes" : "no"));
        if (result == 0) {
            Atom a = sim::atom(int64_t{3});
            out.notes.push_back("set=" + std::to_string(vlib_binding_setvalue(&r, 1, &a)));
            int32_t argc = 0;
            Atom *argv = nullptr;
            out.notes.push_back("get=" + std::to_string(vlib_binding_getvalue(&r, &argc, &argv)));
            sysmem_freeptr(argv);
        }
    }, {}, fallbacks({
        // Without memory for the segments a path splits into nothing and
        // resolves to nothing; a value read without memory for its atoms
        // answers the host's -4.
        {"split", {"0"}},
        {"resolve", {"-1"}},
        {"bound", {"no"}},
        {"set", {"<absent>"}},
        {"get", {"<absent>", "-4"}},
    }));
}

TEST_F(VlibSweep, HostedPatchersAreNamedWithTheirIndex) {
    sweep_after_setup([](Outcome &out) {
        Patcher *top = sim::new_patcher("top");
        Box *h = sim::new_hoster_box(top, 3, "voice.pat");
        Box *named = sim::new_hoster_box(top, 2, "", "synth");
        out.begin();
        for (int i = 0; i < 3; ++i) {
            Patcher *hp = h != nullptr ? sim::hoster_patcher(h, i) : nullptr;
            out.notes.push_back("voice" + std::to_string(i) + "=" +
                                (hp != nullptr ? text_of(vlib_patcher_name(hp, 1)) : "<no box>"));
        }
        Patcher *sp = named != nullptr ? sim::hoster_patcher(named, 1) : nullptr;
        out.notes.push_back("synth=" + (sp != nullptr ? text_of(vlib_patcher_name(sp, 0)) : "<no box>"));
        Symbol *s = gensym("level");
        vlib_append_index(&s, -1);
        out.notes.push_back("index=" + text_of(s));
    }, {}, fallbacks({
        // Without memory for the suffix a name keeps its symbol; a title
        // that the host cannot read for want of memory counts as none, and
        // the box then takes the name of an untitled hosting object.
        {"voice0", {"voice", "voxset~.0", "voxset~"}},
        {"voice1", {"voice", "voxset~.1", "voxset~"}},
        {"voice2", {"voice", "voxset~.2", "voxset~"}},
        {"synth", {"synth", "<no box>"}},
        {"index", {"level"}},
    }));
}

}  // namespace
