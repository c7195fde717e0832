// The one world of the process: reporting (misuse, problems, trace), labels,
// and the teardown that reset() performs.
#include <algorithm>
#include <cstdio>

#include "fence.h"
#include "internal.h"

namespace sim::detail {

World *the_world = nullptr;

World::World()
{
    hot_clear(*this);
    choices_defaults(*this);
}

World &make_world()
{
    // Made on first use and never destroyed: modules may still hold symbols
    // while the process exits, and statics of other libraries may call in.
    // The stock classes are defined through the host's own operations,
    // which call back in here while the world is being made.
    if (!the_world) {
        the_world = new World;
        init_symbols(*the_world);
        register_stock_classes(*the_world);
        choices_restore(*the_world);
    }
    return *the_world;
}

std::string vformat(const char *fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return std::string("<bad format: ") + fmt + ">";
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

void misuse(const char *fmt, ...)
{
    World &w = world();
    va_list ap;
    va_start(ap, fmt);
    std::string text = "misuse: " + vformat(fmt, ap);
    va_end(ap);
    w.misuses.push_back(text);
    if (w.misuse_handler)
        w.misuse_handler(text);
    else
        std::fprintf(stderr, "orvosim: %s\n", text.c_str());
}

void problem(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    world().problems.push_back(vformat(fmt, ap));
    va_end(ap);
}

void trace_emit(const char *fmt, ...)
{
    World &w = world();
    if (!w.tracer)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    // The tracer may itself call the host: it must not trace itself.
    w.tracing = false;
    w.tracer(text);
    w.tracing = true;
}

const char *L(const void *handle)
{
    // A small ring, so that one trace or misuse text can name several
    // handles.
    static std::string ring[8];
    static unsigned next = 0;
    std::string &slot = ring[next++ % 8];
    slot = handle ? sim::label(handle) : std::string("null");
    return slot.c_str();
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

void set_misuse_handler(MisuseHandler handler)
{
    world().misuse_handler = std::move(handler);
}

const std::vector<std::string> &misuses()
{
    return world().misuses;
}

std::vector<std::string> take_misuses()
{
    return std::exchange(world().misuses, {});
}

void set_tracer(Tracer tracer)
{
    World &w = world();
    w.tracer = std::move(tracer);
    w.tracing = static_cast<bool>(w.tracer);
}

bool set_tracing(bool on)
{
    World &w = world();
    const bool was = w.tracing;
    w.tracing = on && static_cast<bool>(w.tracer);
    return was;
}

namespace {

// The predefined table is the host's: a module only reads it.
void common_table_problems(World &w, std::vector<std::string> &out)
{
    static const char *const texts[] = {"",         "anything", "attr_modified", "bang",          "float",
                                        "free",     "getname",  "getvalueof",    "int",           "list",
                                        "modified", "name",     "newobj",        "parentpatcher", "patcher",
                                        "setvalueof", "subpatcher", "symbol"};
    constexpr size_t n = sizeof(CommonSymbols) / sizeof(Symbol *);
    static_assert(n == sizeof texts / sizeof texts[0], "one text per predefined symbol");
    Symbol *const *entries = reinterpret_cast<Symbol *const *>(&w.common);
    for (size_t i = 0; i < n; ++i) {
        if (entries[i] != find_symbol(texts[i])) {
            out.push_back(format("the predefined symbol table was written to (entry %zu, \"%s\")", i, texts[i]));
            entries = nullptr;
            break;
        }
    }
    if (!entries)
        init_symbols_common(w);
}

}  // namespace

std::vector<std::string> check()
{
    World &w = world();
    std::vector<std::string> out = w.problems;
    out.insert(out.end(), w.misuses.begin(), w.misuses.end());
    pending_work_problems(w, out);
    common_table_problems(w, out);
    const std::vector<const EventContext *> open = open_contexts(w);
    for (auto it = open.rbegin(); it != open.rend(); ++it)  // the outermost first
        out.push_back(format("event context of type %d never closed", static_cast<int>((*it)->ec_type)));
    std::vector<Block> live;
    w.blocks.for_each([&](void *, const Block &b) {
        if (!b.freed)
            live.push_back(b);
    });
    std::sort(live.begin(), live.end(), [](const Block &a, const Block &b) { return a.serial < b.serial; });
    for (const Block &b : live)
        out.push_back(format("block of %lld bytes from sysmem_newptr never freed (allocation #%llu)",
                             static_cast<long long>(b.size), static_cast<unsigned long long>(b.serial)));
    return out;
}

std::vector<std::string> reset()
{
    World &w = world();
    std::vector<std::string> out = std::exchange(w.problems, {});
    {
        auto m = std::exchange(w.misuses, {});
        out.insert(out.end(), m.begin(), m.end());
    }
    // What the run left behind is judged before the teardown, which itself
    // queues work (free notifications) that nobody will service.
    pending_work_problems(w, out);
    contexts_reset(w, out);
    common_table_problems(w, out);

    w.tearing_down = true;
    w.depth = 0;
    std::vector<Patcher *> tops = std::exchange(w.top_patchers, {});
    for (Patcher *p : tops) {
        if (!is_live(p))
            continue;
        delete_patcher_contents(p);
        free_object(p);
    }
    for (Hashtab *h : std::exchange(w.world_registries, {})) {
        if (is_live(h))
            free_object(h);
    }
    // Objects that nothing owns any more and that were never freed.
    std::vector<ObjState *> order = w.object_order;
    for (ObjState *st : order) {
        if (st->life != Life::Live || st->cls->host_owned || st->permanent)
            continue;
        out.push_back(format("object %s of class \"%s\" never freed", L(st->self), st->cls->name.c_str()));
        free_object(st->self);
    }
    for (ObjState *st : order) {
        if (st->life == Life::Live && !st->permanent)
            free_object(st->self);
    }
    w.tearing_down = false;

    {
        auto p = std::exchange(w.problems, {});
        out.insert(out.end(), p.begin(), p.end());
        auto m = std::exchange(w.misuses, {});
        out.insert(out.end(), m.begin(), m.end());
    }
    deferred_reset(w, out);
    memory_reset(w, out);

    // Release the quarantine; what lives as long as its class stays.
    std::vector<ObjState *> kept;
    for (ObjState *st : w.object_order) {
        if (st->permanent) {
            kept.push_back(st);
            continue;
        }
        w.objects.erase(st->self);
        release_quarantined(st);
        delete st;
    }
    w.object_order = std::move(kept);
    w.registry.clear();
    // Written only where it changed: a child process forked for one test
    // then copies only the pages of the classes that it used.
    for (auto &c : w.classes) {
        if (c->serial != 0)
            c->serial = 0;
    }
    w.patcher_serial = 0;
    ++w.label_generation;

    w.deliveries.clear();
    w.log_deliveries = true;
    w.console.clear();
    w.shown.clear();
    w.dirty.clear();
    w.storage_calls.clear();
    w.attempts = 0;
    w.fail_at = 0;
    w.fail_all = false;
    w.filings.clear();
    w.services_done = 0;
    w.current_inlet = 0;
    fences_release();  // the fences themselves stay on or off
    choices_restore(w);
    return out;
}

}  // namespace sim
