// The names fuzzer: any text as a path, a scripting name, a title or an
// extension, through the layer's splitting, path resolution in a nested
// patch, name matching, automatic names, extension stripping and copying,
// patcher naming and the naming helper of a family client.
//
// Where the rules of a name are simple enough to restate, the fuzzer checks
// the layer's answer against its own restatement (below, `ref`); everywhere
// it fails on a crash, a sanitizer report, a misuse of the host API, and on
// anything the strict host finds wrong at tear-down.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "patch_tracker.h"
#include "orvosim/world.h"
#include "vlib/vlib.h"

namespace {

// ------------------------------------------------- restated naming rules --
namespace ref {

// Cuts at runs of colons, so "sub::fx:a" gives "sub", "fx", "a". A leading colon leaves an empty
// first segment (":a" gives "" and "a"), while a trailing one adds nothing ("a:" gives "a"). An
// empty text gives no segments.
std::vector<std::string> split(std::string_view t) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < t.size()) {
        const size_t colon = t.find(':', i);
        const size_t end = colon == std::string_view::npos ? t.size() : colon;
        out.emplace_back(t.substr(i, end - i));
        i = end;
        // Swallows the whole run of colons, which also guarantees progress when the segment before
        // it was empty.
        while (i < t.size() && t[i] == ':') {
            ++i;
        }
    }
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for a "u" followed by exactly nine digits, whatever comes after them: "u000000001x" passes,
// while ten digits in a row fail because the run is counted to its end.
bool is_auto(std::string_view t) {
    if (t.empty() || t[0] != 'u') {
        return false;
    }
    size_t run = 0;
    while (1 + run < t.size() && is_digit(t[1 + run])) {
        ++run;
    }
    return run == 9;
}

// Compares up to the first '['. Without a bracket, find gives npos and substr keeps the whole
// text, so "gain[2]" matches "gain", and "[2]" matches the empty name.
bool names_match(std::string_view a, std::string_view b) {
    return a.substr(0, a.find('[')) == b.substr(0, b.find('['));
}

// Entries must be lower case and start with their dot: same_ignoring_case folds only the text it
// tests, and strip compares from the dot on.
constexpr std::string_view kExtensions[] = {".ovb", ".pat", ".help", ".txt",
                                            ".ovt", ".js",  ".java", ".xml"};

// Folds A to Z by hand, so the result does not depend on the locale. The second argument has to be
// lower case already.
bool same_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

// Looks at the last dot only and removes at most one extension: "a.pat.txt" becomes "a.pat",
// "voxset~.0" stays whole because ".0" is not in the table, and ".pat" becomes empty.
std::string strip(std::string t) {
    const size_t dot = t.rfind('.');
    if (dot == std::string::npos) {
        return t;
    }
    for (std::string_view e : kExtensions) {
        if (same_ignoring_case(std::string_view(t).substr(dot), e)) {
            return t.substr(0, dot);
        }
    }
    return t;
}

// Returns what follows the last colon that has something after it. "sub:a" gives "a", but "a:"
// stays "a:" and "a:b:" gives "b:", because a colon at the very end does not count.
std::string leaf(std::string_view name) {
    // The decrement sits in the test, so the unsigned index stops at 0 without wrapping and an
    // empty name skips the loop.
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == ':' && i + 1 < name.size()) {
            return std::string(name.substr(i + 1));
        }
    }
    return std::string(name);
}

}  // namespace ref

std::string_view text_of(const Symbol *s) { return s == nullptr ? "<null>" : s->s_name; }

// A name the way gensym sees it: up to the first NUL.
std::string c_text(const std::string &s) { return std::string(s.c_str()); }

// ------------------------------------------------------------ the client --
// A minimal member of the family: it carries the naming helper, as the
// family's binding objects do.
struct Client {
    ObjectHeader header;
    void *obex;
};

// Set by define_client_class during initialization, which has to happen before a box of this class
// is made.
Class *client_class = nullptr;

// A missing or non-symbol first argument leaves the name null, which the helper receives as
// something different from an empty symbol; World::client produces both.
void *client_new(Symbol *, int32_t argc, Atom *argv) {
    auto *x = static_cast<Client *>(object_alloc(client_class));
    if (x == nullptr) {
        return nullptr;
    }
    Symbol *name = nullptr;
    if (argc > 0 && argv != nullptr && argv[0].a_type == ATOM_SYM) {
        name = argv[0].a_w.w_sym;
    }
    vlib_obex_setup(x, name);
    return x;
}

void client_free(Client *) {}

// Passes each notification on to the naming helper unfiltered, and answers HOST_OK whatever the
// helper did with it.
HostErr client_notify(Client *x, Symbol *s, Symbol *message, void *sender, void *data) {
    vlib_obex_notify(x, s, message, sender, data);
    return HOST_OK;
}

// The methods and the obex offset are set before the class is registered. The name "namesclient"
// must stay the same as in client() and deep_chain(), which make their boxes by it.
void define_client_class() {
    client_class = class_new("namesclient", HOST_METHOD(client_new), HOST_METHOD(client_free),
                             sizeof(Client), nullptr, KIND_MESSAGE, KIND_NONE);
    class_obexoffset_set(client_class, offsetof(Client, obex));
    class_addmethod(client_class, HOST_METHOD(client_notify), "notify", KIND_PRIVATE, KIND_NONE);
    vlib_obex_addmethods(client_class);
    class_register(gensym("box"), client_class);
}

// -------------------------------------------------------------- the world --
constexpr const char *kNames[] = {
    "a", "b", "sub", "fx", "sub:a", "sub::fx:a", ":a", "a:", "u123456789", "u000000001x",
    "gain[2]", "gain", "level", "", "voice.pat", "voxset~.0", "<<top>>", "patcher", "a::level",
};

// What a box is to the target: a family client, or a storage object.
struct Role {
    // Both flags start false, so a box kept without a role is neither picked as a client nor
    // switched as a storage object.
    bool client = false;
    bool storage = false;
};
constexpr Role kClient{true, false};

// The state of one run. The input is held by reference, so all operations draw from the same
// stream and the order of their reads decides what an input means. At least one patcher must be
// kept before the first step, because patcher() takes a remainder by their number.
struct World : fuzz::PatchTracker<Role> {
    fuzz::Input &in;
    // Set when a step asks for a failing allocation, and left set for the rest of the run, since
    // the failure may strike in a later step. Checks whose answer depends on memory being
    // available are relaxed from then on.
    bool faults_armed = false;

    // The first byte picks the source: below 140 the table, 140 to 169 a long run, the rest free
    // text. Past the end of the input the byte is 0, so the name is "a".
    std::string name() {
        const uint8_t b = in.byte();
        if (b < 140) {
            // The table has 19 entries, so byte 21 gives entry 2, "sub". A small set of names
            // makes boxes, paths and registry keys meet often.
            return kNames[b % std::size(kNames)];
        }
        if (b < 170) {
            // Runs of one character, around the lengths that the layer's
            // buffers know (a 512-character segment, a 1024-character title).
            const size_t len = in.u16() % 1300;
            // The fill is a character that some naming rule looks at, or a plain "a". Byte 140
            // gives index 2, a dot; byte 141 gives a bracket.
            const char fill = "a:.[u9"[b % 6];
            return std::string(len, fill) + in.text(8);
        }
        return in.text();
    }

    // pick reads a single byte, so with more than 256 patchers, as after a deep chain, the later
    // ones are out of reach here.
    Patcher *patcher() { return patchers[in.pick(patchers.size())]; }
    // The empty case is answered before pick, which would divide by zero, and it consumes no
    // input.
    Box *any_box() { return boxes.empty() ? nullptr : boxes[in.pick(boxes.size())].box; }
    // Builds the list anew on each call, since boxes come and go between steps. Returns the box's
    // object, or null when there is no client.
    Object *any_client() {
        std::vector<Box *> clients;
        for (const fuzz::Tracked<Role> &t : boxes) {
            if (t.role.client) {
                clients.push_back(t.box);
            }
        }
        return clients.empty() ? nullptr : sim::object_of(clients[in.pick(clients.size())]);
    }

    // ------------------------------------------------- checked operations --

    void split(const std::string &text) {
        // Starts at -1 so that a call which never writes the count is caught by the check below.
        int32_t count = -1;
        Symbol **segments = nullptr;
        vlib_split_path(gensym(text.c_str()), &count, &segments);
        const std::vector<std::string> want = ref::split(c_text(text));
        bool too_long = false;
        for (const std::string &s : want) {
            // One segment of VLIB_SEGMENT_MAX characters or more is enough for the whole path to
            // be refused; the layer must not return the other segments or a shortened one.
            too_long = too_long || s.size() >= VLIB_SEGMENT_MAX;
        }
        if (count < 0 || (count == 0) != (segments == nullptr)) {
            fuzz::fail("split: count and array disagree", {text});
        }
        // A count of 0 is right for an empty text, for an overlong segment, or possibly after a
        // failed allocation. In other cases segments were dropped.
        if (count == 0 && !want.empty() && !too_long && !faults_armed) {
            fuzz::fail("split: segments lost", {text});
        }
        if (count > 0) {
            if (too_long || static_cast<size_t>(count) != want.size()) {
                fuzz::fail("split: wrong segment count", {text});
            }
            for (int32_t i = 0; i < count; ++i) {
                if (segments[i] == nullptr || want[static_cast<size_t>(i)] != segments[i]->s_name) {
                    fuzz::fail("split: wrong segment", {text, std::string(text_of(segments[i]))});
                }
            }
        }
        // The array is the caller's to free, while the symbols it points to are left alone.
        sysmem_freeptr(segments);
    }

    // Checks the small text rules on a pair of names. Expected values are worked out from the
    // symbols' own texts, so both sides judge the same characters.
    void texts(const std::string &a_text, const std::string &b_text) {
        Symbol *a = gensym(a_text.c_str());
        Symbol *b = gensym(b_text.c_str());
        if (vlib_is_auto_name(a) != ref::is_auto(a->s_name)) {
            fuzz::fail("automatic name misjudged", {a->s_name});
        }
        const int32_t match = vlib_names_match(a, b);
        // The answer must be exactly 1 or 0, not just non-zero, and must not change when the names
        // trade places.
        if (match != (ref::names_match(a->s_name, b->s_name) ? 1 : 0) ||
            match != vlib_names_match(b, a)) {
            fuzz::fail("names misjudged", {a->s_name, b->s_name});
        }

        // The layer cuts the text in place, so it gets a copy; writing into s_name would change
        // the symbol for all its users. Reading back through c_str stops at the new end.
        std::string stripped = a->s_name;
        stripped.push_back('\0');
        vlib_strip_extension(stripped.data());
        if (std::string(stripped.c_str()) != ref::strip(a->s_name)) {
            fuzz::fail("extension stripped wrongly", {a->s_name, stripped.c_str()});
        }

        // The extension copy, into buffers of every size around its length.
        const std::string_view text = a->s_name;
        const size_t dot = text.rfind('.');
        const std::string ext = dot == std::string_view::npos ? "" : std::string(text.substr(dot));
        // Sizes run from 0 to two more than the length. For ".pat", 4 is one short because the
        // terminator needs a place, and 5 just fits.
        const size_t size = in.pick(ext.size() + 3);
        // One byte more than the layer is told of. It must still be '#' afterwards, which for size
        // 0 means that nothing was written at its start.
        std::vector<char> out(size + 1, '#');
        vlib_copy_extension(a->s_name, out.data(), size);
        if (out[size] != '#') {
            fuzz::fail("extension copied past its buffer", {a->s_name});
        }
        if (size > 0) {
            // strnlen keeps the read inside the buffer; a length equal to size means that no
            // terminator was found.
            const std::string got(out.data(), strnlen(out.data(), size));
            if (got.size() == size) {
                fuzz::fail("extension copy not terminated", {a->s_name});
            }
            // The copy is all or nothing: ".pat" into 4 bytes must give an empty text, not ".pa".
            const std::string want = ext.size() < size ? ext : "";
            if (got != want) {
                fuzz::fail("wrong extension copied", {a->s_name, got});
            }
        }

        Symbol *indexed = a;
        // Keeps the low 32 bits, so negative indexes occur too: "gain" with -1 must become
        // "gain.-1".
        const auto index = static_cast<int32_t>(in.u64());
        vlib_append_index(&indexed, index);
        const std::string want_indexed = std::string(a->s_name) + "." + std::to_string(index);
        // After an armed fault the name may come back unchanged, but a name that did change must
        // still be the right one.
        if (indexed != a || !faults_armed) {
            if (indexed == nullptr || want_indexed != indexed->s_name) {
                fuzz::fail("index appended wrongly", {a->s_name, std::string(text_of(indexed))});
            }
        }
        Symbol *none = nullptr;
        vlib_append_index(&none, index);
        if (none != nullptr) {
            fuzz::fail("index appended to no name");
        }

        vlib_binding r{a, nullptr, nullptr, gensym("")};
        // An empty name has no leaf, so the answer must be false even against an empty b, where
        // the restated rule alone would call them equal.
        if (vlib_binding_leaf_is(&r, b) != (a_text.c_str()[0] != '\0' && ref::leaf(a->s_name) == b->s_name)) {
            fuzz::fail("leaf misjudged", {a->s_name, b->s_name});
        }
    }

    // Makes a box that hosts one to three patchers and checks the name of each one: the title
    // without its extension, then a dot and the patcher's index.
    void hosted(const std::string &title, bool assign) {
        Patcher *p = patcher();
        const int count = 1 + static_cast<int>(in.pick(3));
        Box *h = sim::new_hoster_box(p, count, title, {});
        if (h == nullptr) {
            return;
        }
        keep(h, p);
        for (int i = 0; i < count; ++i) {
            Patcher *hp = sim::hoster_patcher(h, i);
            if (hp == nullptr) {
                continue;
            }
            keep_patcher(hp, h);
            // Read before the patcher's name is asked for, as the state that the call starts from.
            const bool renamed = vlib_box_name(h) != nullptr;
            Symbol *got = vlib_patcher_name(hp, assign ? 1 : 0);
            const std::string t = c_text(title);
            if (renamed || assign || faults_armed || t.size() > 1023) {
                continue;  // named by an earlier call, or past the plain rule
            }
            // The title "voice.pat" gives "voice.1" for the second patcher, and an empty title
            // gives "voxset~.0" for the first.
            const std::string base = t.empty() ? std::string("voxset~") : ref::strip(t);
            const std::string want = base + "." + std::to_string(i);
            if (got == nullptr || want != got->s_name) {
                fuzz::fail("hosted patcher misnamed", {title, want, std::string(text_of(got))});
            }
        }
    }

    void subpatcher() {
        Patcher *p = patcher();
        const std::string own = name();
        // Two byte values in three leave the box without a scripting name, so that the fallbacks
        // below are reached.
        const std::string var = in.byte() % 3 ? std::string{} : name();
        Patcher *sub = nullptr;
        Box *b = sim::new_subpatcher_box(p, own, var, &sub);
        if (b == nullptr) {
            return;
        }
        // Box and patcher are recorded before the early return, so later steps can use them even
        // when the name is not checked.
        keep(b, p);
        keep_patcher(sub, b);
        if (sub == nullptr || faults_armed) {
            return;
        }
        Symbol *got = vlib_patcher_name(sub, 0);
        Symbol *boxname = vlib_box_name(b);
        const std::string own_text = c_text(own);
        // The box's name wins, then the patcher's own text, then "patcher". Unlike a hosted title,
        // the own text keeps its extension: "voice.pat" stays "voice.pat".
        const std::string want = boxname != nullptr ? std::string(boxname->s_name)
                                 : own_text.empty() ? std::string("patcher")
                                                    : own_text;
        if (got == nullptr || want != got->s_name) {
            fuzz::fail("subpatcher misnamed", {own, want, std::string(text_of(got))});
        }
    }

    void client() {
        Patcher *p = patcher();
        sim::Atoms args;
        switch (in.pick(3)) {
        case 0:
            args.push_back(sim::atom(name().c_str()));
            break;
        case 1:
            args.push_back(sim::atom(""));
            break;
        default:
            break;  // no name asked for
        }
        const std::string var = in.byte() % 2 ? std::string{} : name();
        keep(sim::new_box(p, "namesclient", args, var), p, kClient);
    }

    // Takes one binding through its life: resolve or attach, sort a notification, recheck, read
    // and write back the value, release.
    void resolve() {
        Patcher *p = patcher();
        Object *client = any_client();
        vlib_binding r{};
        vlib_binding_init(&r, true);
        r.name = gensym(name().c_str());
        if (in.byte() % 3 == 0) {
            r.attr_name = gensym(name().c_str());
        }
        // Attaching needs a client. Without one, the test stops early, no byte is read, and the
        // plain resolution runs with a null client.
        const bool attach = client != nullptr && in.byte() % 2;
        const HostErr result = attach ? vlib_binding_attach(client, p, &r)
                                      : vlib_binding_resolve(client, p, &r);
        if (result != 0 && result != -1) {
            fuzz::fail("resolution answered neither 0 nor -1");
        }
        if (result == 0 && r.box == nullptr) {
            fuzz::fail("resolution succeeded without a box", {r.name->s_name});
        }
        if (result == 0) {
            constexpr const char *messages[] = {"modified", "setvalueof", "attr_modified", "free", "other"};
            // One time in four the sender is picked from all boxes, so that notifications from a
            // stranger are tried as well.
            Box *sender = in.byte() % 4 ? r.box : any_box();
            const int32_t kind = vlib_binding_classify(&r, nullptr, gensym(in.pick_from(messages)),
                                                       sender, nullptr);
            // Kinds run from 0 to 3, and a sender other than the bound box has to be sorted as 0.
            if (kind < 0 || kind > 3 || (kind != 0 && sender != r.box)) {
                fuzz::fail("a notification sorted wrongly", {r.name->s_name, std::to_string(kind)});
            }
            (void)vlib_binding_recheck(client, &r);
            // Zero and null ask for a new array, which is freed here once its value has been
            // written back.
            int32_t argc = 0;
            Atom *argv = nullptr;
            (void)vlib_binding_getvalue(&r, &argc, &argv);
            if (argv != nullptr) {
                (void)vlib_binding_setvalue(&r, argc, argv);
                sysmem_freeptr(argv);
            }
        }
        if (client != nullptr) {
            // Saved before the release, because the check after it still needs the box.
            Box *bound = r.box;
            vlib_binding_release(client, p, &r, in.byte() % 2);
            // The release detaches the client from the box that the host's
            // resolver finds for the name now; a box that only the path walk
            // found (the name "a:", or a path through subpatchers) is not
            // found that way, and the client would stay attached to it after
            // it is gone. The client lets go of it itself.
            if (attach && bound != nullptr && sim::is_attached(client, bound)) {
                object_detach_byptr(client, bound);
            }
        }
    }

    void box_questions() {
        Box *b = any_box();
        Patcher *p = patcher();
        Symbol *n = in.byte() % 4 ? gensym(name().c_str()) : nullptr;
        Symbol *got = vlib_box_name_matches(p, b, n);
        // Compares symbol pointers, not texts: the answer has to be the box's own name symbol or
        // null.
        if (got != nullptr && got != vlib_box_name(b)) {
            fuzz::fail("a box answered with a name that is not its own");
        }
        if (n != nullptr && b != nullptr) {
            // 7 is neither 0 nor 1, so a write to the flag shows. A name that is not automatic
            // must leave it untouched.
            uint8_t found = 7;
            const bool taken = vlib_auto_name_taken(p, b, n, &found);
            if (!vlib_is_auto_name(n) && (taken || found != 7)) {
                fuzz::fail("a name that is not automatic counted as taken");
            }
        }
    }

    // A chain of subpatchers, deeper than an announcement's arrays reach,
    // with a client at the bottom that announces itself.
    void deep_chain() {
        Patcher *p = patcher();
        const uint8_t how_deep = in.byte();
        // Bytes below 240 give 1 to 8 levels (17 gives 2); the other 16 values give 250 to 265.
        const int depth = how_deep < 240 ? 1 + how_deep % 8 : 250 + in.byte() % 16;
        const bool storage_on_top = in.byte() % 2;
        if (storage_on_top) {
            // Kept without the storage role, so the step that switches acceptance does not pick
            // this box.
            keep(sim::new_box(p, "veskstorage", {}, {}), p);
        }
        for (int i = 0; i < depth; ++i) {
            Patcher *sub = nullptr;
            Box *b = sim::new_subpatcher_box(p, "", {}, &sub);
            if (b == nullptr || sub == nullptr) {
                return;
            }
            keep(b, p);
            keep_patcher(sub, b);
            // The next level is built inside this one, and the client ends up in the innermost
            // patcher.
            p = sub;
        }
        Box *c = sim::new_box(p, "namesclient", {sim::atom("deep")});
        keep(c, p, kClient);
        (void)sim::service_all(100);
    }

    void registries() {
        const std::string reg = name();
        Symbol *r = gensym(reg.c_str());
        // Looks the name up first, so a registry is not registered twice under one name.
        if (in.byte() % 2 && object_findregistered(gensym("nobox"), r) == nullptr) {
            (void)sim::new_registry(reg);
        }
        Symbol *key = gensym(name().c_str());
        Object *value = any_client();
        switch (in.pick(5)) {
        case 0:
            (void)vlib_registry_store(r, key, value);
            break;
        case 1:
            (void)vlib_registry_lookup(r, key);
            break;
        // Half the time no expected value is given; otherwise it is the picked client, which may
        // differ from what was stored under the key.
        case 2:
            (void)vlib_registry_remove(r, key, in.byte() % 2 ? value : nullptr);
            break;
        case 3:
            (void)vlib_registry_free(gensym("nobox"), r);
            break;
        default:
            if (value != nullptr) {
                (void)vlib_exclude_registry_free(value);
            }
            break;
        }
    }

    // The announcement from a patcher up, as a family object starts it with
    // arrays that it has filled itself up to count.
    void bubble_from() {
        Object *c = any_client();
        if (c == nullptr) {
            return;
        }
        void *up[VLIB_BUBBLE_ENTRIES] = {};
        Symbol *names[VLIB_BUBBLE_ENTRIES] = {};
        // The remainder is by one more than the capacity, so completely full arrays, with no room
        // for another entry, also occur.
        const int32_t count = static_cast<int32_t>(in.u16() % (VLIB_BUBBLE_ENTRIES + 1));
        Patcher *p = patcher();
        for (int32_t i = 0; i < count; ++i) {
            up[i] = p;
            names[i] = gensym("n");
        }
        constexpr const char *messages[] = {"vesk_new", "other"};
        vlib_bubble_up_first(c, p, up, names, count, gensym(in.pick_from(messages)));
    }

    void client_questions() {
        Object *c = any_client();
        if (c == nullptr) {
            return;
        }
        (void)sim::attr_get(c, "name");
        (void)vlib_obex_getb(c);
        (void)vlib_obex_getp(c);
        (void)vlib_obex_getn(c);
        if (in.byte() % 2) {
            vlib_obex_set_name(c, gensym(name().c_str()));
        }
        if (in.byte() % 2) {
            // Runs the set-up again on a client that already had it in client_new, with a new name
            // or with none.
            vlib_obex_setup(c, in.byte() % 2 ? gensym(name().c_str()) : nullptr);
        }
        if (in.byte() % 4 == 0) {
            Box *other = any_box();
            (void)vlib_send_disconnect(c, other, static_cast<int32_t>(in.u64()), c, -1);
        }
    }

    void step() {
        // Numbers 0 to 22; 16 is the one that falls to default. Operations listed under two
        // numbers come up about twice as often.
        switch (in.pick(23)) {
        case 17: {  // a notification, as when the box's object changes
            if (Box *b = any_box()) {
                constexpr const char *messages[] = {"free", "modified", "attr_modified", "other"};
                sim::notify_clients(b, gensym(in.pick_from(messages)), nullptr);
            }
            break;
        }
        case 18:
            client_questions();
            break;
        case 19:
            deep_chain();
            break;
        case 20:
            registries();
            break;
        case 21:
            bubble_from();
            break;
        case 22: {
            std::vector<Box *> storage;
            for (const fuzz::Tracked<Role> &t : boxes) {
                if (t.role.storage) {
                    storage.push_back(t.box);
                }
            }
            if (!storage.empty()) {
                Box *b = storage[in.pick(storage.size())];
                sim::set_storage_accepts(b, in.byte() % 2);
            }
            break;
        }
        case 0:
        case 1:
            split(name());
            break;
        case 2:
        case 3: {
            const std::string a = name();
            texts(a, name());
            break;
        }
        case 4:
            subpatcher();
            break;
        case 5: {
            Patcher *p = patcher();
            constexpr const char *classes[] = {"value", "attrholder", "recorder", "veskstorage"};
            const char *cls = in.pick_from(classes);
            Box *b = sim::new_box(p, cls, {}, name());
            keep(b, p);
            if (b != nullptr && std::string_view(cls) == "veskstorage") {
                // The class is known only here, so the flag goes on the entry just kept, and only
                // if the box was made.
                boxes.back().role.storage = true;
            }
            break;
        }
        case 6:
            client();
            break;
        case 7: {
            const std::string title = name();
            hosted(title, in.byte() % 2);
            break;
        }
        case 8:
        case 9:
            resolve();
            break;
        case 10:
            if (Box *b = any_box()) {
                (void)sim::rename_box(b, name());
            }
            break;
        case 11:
            if (Box *b = any_box()) {
                // The tracker lets go while the box still exists, so that later picks cannot
                // return a deleted one.
                forget(b);
                sim::delete_box(b);
            }
            break;
        case 12:
            (void)sim::service();
            break;
        case 13:
            // Makes one of the next 1 to 8 allocations fail, perhaps in a later step.
            sim::fail_nth_allocation(1 + in.pick(8));
            faults_armed = true;
            break;
        case 14:
            box_questions();
            break;
        case 15: {
            Patcher *p = patcher();
            (void)vlib_patcher_name(p, in.byte() % 2);
            break;
        }
        default:
            if (Object *c = any_client()) {
                if (in.byte() % 2) {
                    sim::Atoms atoms;
                    const size_t n = in.pick(3);
                    for (size_t i = 0; i < n; ++i) {
                        // One atom in four is a number, and the list may be empty, so the setter
                        // also meets values that are not names.
                        atoms.push_back(in.byte() % 4 ? sim::atom(name().c_str()) : sim::atom(1));
                    }
                    (void)sim::attr_set(c, "name", atoms);
                } else {
                    (void)vlib_bubble_now(c, nullptr);
                }
            }
            break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Turns a wrong host call into an abort at the moment it happens, so the input that led to it
    // is kept.
    sim::set_misuse_handler([](const std::string &what) { fuzz::fail("misuse of the host API", {what}); });
    if (std::getenv("FUZZ_TRACE") != nullptr) {
        // Every call between the code under test and the host, for reading a
        // failing input's story.
        sim::set_tracer([](const std::string &call) { std::fprintf(stderr, "trace: %s\n", call.c_str()); });
    }
    // The layer is initialized before the client class, whose definition already calls into it.
    vlib_init();
    define_client_class();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in{data, size};
    {
        // Filing is at once while the top patcher is made; a late mode may be chosen only after
        // that.
        sim::set_box_filing(sim::BoxFiling::AtOnce);
        World w{{}, in};
        // The top patcher has no box and must be kept first: patcher() needs an entry to pick, and
        // the tear-down empties patchers[0].
        w.keep_patcher(sim::new_patcher("top"), nullptr);
        if (in.byte() % 4 == 0) {
            // The host files boxes late, or never: the helper retries.
            const sim::BoxFiling mode =
                in.byte() % 2 ? sim::BoxFiling::Never : sim::BoxFiling::AfterServices;
            sim::set_box_filing(mode, static_cast<int>(in.pick(14)));
        }
        // The step limit bounds the time that one long input can take.
        for (int steps = 0; !in.done() && steps < 2000; ++steps) {
            w.step();
        }
        // An armed failure that has not struck yet is withdrawn, so it cannot hit the tear-down.
        sim::clear_faults();
        sim::service_all(100);
        // The boxes go as a user deletes them, and the work that their
        // deletion defers runs, before the world is torn down.
        while (Box *b = jpatcher_get_firstobject(w.patchers[0])) {
            sim::delete_box(b);
        }
        sim::service_all(100);
    }
    // Comes after the block, so the World is gone before the host is reset and reports what was
    // left behind.
    const std::vector<std::string> problems = sim::reset();
    // Restored before the verdict, so that the filing mode of this input does not carry over to
    // the next.
    sim::set_box_filing(sim::BoxFiling::AtOnce);
    if (!problems.empty()) {
        fuzz::fail("the strict host found problems at tear-down", problems);
    }
    return 0;
}
