// Symbols (interned for the process, compared by identity) and atoms.
#include <charconv>

#include "path.h"

namespace sim::detail {

// Turns texts into unique Symbol pointers and builds, reads and prints the atoms that carry them.
// Each new text is copied into the world and entered in a lookup table, so equal texts yield the
// same pointer and symbols can be compared by address. The extern "C" functions wrap this with
// entry tracing and misuse reports, while the sim helpers build atoms directly. Symbol and table
// key both point into stored elements, so those containers must not move elements as they grow.
Symbol *intern(std::string_view text)
{
    World &w = world();
    auto it = w.symbol_table.find(text);
    if (it != w.symbol_table.end())
        return it->second;
    // The copy comes first because the caller's buffer may not outlive the call; s_name and the
    // table key both view the copy.
    const std::string &kept = w.symbol_texts.emplace_back(text);
    Symbol &s = w.symbols.emplace_back(Symbol{kept.c_str(), nullptr});
    w.symbol_table.emplace(std::string_view(kept), &s);
    return &s;
}

// Returns null for an unknown text and adds nothing, so a caller can test whether a text is taken.
Symbol *find_symbol(std::string_view text)
{
    World &w = world();
    auto it = w.symbol_table.find(text);
    return it == w.symbol_table.end() ? nullptr : it->second;
}

// Can be run again: common_table_problems calls it to refill an overwritten table, and interning
// gives back the same pointers. The lambda interns through world(), not w, so make_world sets
// the_world before this runs.
void init_symbols_common(World &w)
{
    auto in = [](std::string_view text) { return intern(text); };
    CommonSymbols &c = w.common;
    c.sym_nothing = in("");
    c.sym_anything = in("anything");
    c.sym_attr_modified = in("attr_modified");
    c.sym_bang = in("bang");
    c.sym_float = in("float");
    c.sym_free = in("free");
    c.sym_getname = in("getname");
    c.sym_getvalueof = in("getvalueof");
    c.sym_int = in("int");
    c.sym_list = in("list");
    c.sym_modified = in("modified");
    c.sym_name = in("name");
    c.sym_newobj = in("newobj");
    c.sym_parentpatcher = in("parentpatcher");
    c.sym_patcher = in("patcher");
    c.sym_setvalueof = in("setvalueof");
    c.sym_subpatcher = in("subpatcher");
    c.sym_symbol = in("symbol");
}

void init_symbols(World &w)
{
    auto in = [](std::string_view text) { return intern(text); };
    init_symbols_common(w);
    w.s_hash_p = in("#P");
    w.s_hash_b = in("#B");
    w.s_box = in("box");
    w.s_nobox = in("nobox");
    w.s_notify = in("notify");
    w.s_assist = in("assist");
    w.s_dblclick = in("dblclick");
    w.s_dumpout = in("dumpout");
    w.s_getassoc = in("getassoc");
    w.s_getindex = in("getindex");
    w.s_title = in("title");
}

HostErr null_atom(const char *op)
{
    misuse("%s: null atom", op);
    return HOST_FAILED;
}

}  // namespace sim::detail

using namespace sim::detail;

extern "C" {

// Hands out the world's own table, not a copy. A write through it shows up in check() and reset(),
// which compare each entry with its text.
CommonSymbols *common_symbols_gettable(void)
{
    SIM_ENTRY;
    CommonSymbols *c = &world().common;
    SIM_ENTRY_TRACE("() -> %p", static_cast<void *>(c));
    return c;
}

Symbol *gensym(const char *s)
{
    SIM_ENTRY;
    if (!s) [[unlikely]] {
        SIM_ENTRY_MISUSE("(null): no text");
        return world().common.sym_nothing;
    }
    Symbol *r = intern(std::string_view(s));
    SIM_ENTRY_TRACE("(\"%s\") -> %p", s, static_cast<void *>(r));
    return r;
}

Symbol *symbol_unique(void)
{
    SIM_ENTRY;
    World &w = world();
    // Walks the nine-digit space in a scrambled but fixed order, or in
    // order from 1, skipping any text that was ever interned (a box may
    // hold it).
    for (;;) {
        // A counter of 0 gives 123456789, the next 123464708. 7919 shares no factor with
        // 1000000000, so values do not repeat until the whole range is used, provided the product
        // does not overflow.
        const uint64_t n = w.choices.unique == UniqueChoice::Sequential
                               ? ++w.unique_sequential % 1000000000u
                               : (w.unique_counter++ * 7919u + 123456789u) % 1000000000u;
        char text[16];
        std::snprintf(text, sizeof text, "u%09llu", static_cast<unsigned long long>(n));
        // Asking intern here would hide a clash by returning the existing symbol. The counter has
        // already moved on, so the retry tries a new number.
        if (find_symbol(text))
            continue;
        Symbol *r = intern(text);
        SIM_ENTRY_TRACE("() -> %s", r->s_name);
        return r;
    }
}

// A null atom or one of another type gives sym_nothing without a misuse, but a symbol atom that
// holds null returns null.
Symbol *atom_getsym(const Atom *a)
{
    SIM_ENTRY;
    Symbol *r = world().common.sym_nothing;
    if (a && a->a_type == ATOM_SYM)
        r = a->a_w.w_sym;
    SIM_ENTRY_TRACE("(%p) -> %s", static_cast<const void *>(a), r ? r->s_name : "null");
    return r;
}

// Callers test the result as a truth value, so HOST_OK has to be zero.
static HostErr atom_target_ok(Atom *a, const char *op)
{
    if (!a) [[unlikely]] {
        misuse("%s: null atom", op);
        return HOST_FAILED;
    }
    return HOST_OK;
}

HostErr atom_setsym(Atom *a, Symbol *s)
{
    SIM_ENTRY;
    if (atom_target_ok(a, op))
        return HOST_FAILED;
    // Type and value change together, since readers choose the a_w member by a_type.
    a->a_type = ATOM_SYM;
    a->a_w.w_sym = s;
    SIM_ENTRY_TRACE("(%p, %s) -> 0", static_cast<void *>(a), s ? s->s_name : "null");
    return HOST_OK;
}

HostErr atom_setobj(Atom *a, void *o)
{
    SIM_ENTRY;
    if (atom_target_ok(a, op))
        return HOST_FAILED;
    a->a_type = ATOM_OBJ;
    a->a_w.w_obj = static_cast<Object *>(o);
    SIM_ENTRY_TRACE("(%p, %p) -> 0", static_cast<void *>(a), o);
    return HOST_OK;
}

}  // extern "C"

namespace sim {

Atom atom(int64_t n)
{
    Atom a{};
    a.a_type = ATOM_LONG;
    a.a_w.w_long = n;
    return a;
}

// Without this overload an int argument would be ambiguous between int64_t and double.
Atom atom(int n)
{
    return atom(static_cast<int64_t>(n));
}

Atom atom(double f)
{
    Atom a{};
    a.a_type = ATOM_FLOAT;
    a.a_w.w_float = f;
    return a;
}

// Null counts as empty text here and, unlike in gensym, is not reported.
Atom atom(const char *text)
{
    return atom(intern(text ? text : ""));
}

Atom atom(Symbol *s)
{
    Atom a{};
    a.a_type = ATOM_SYM;
    a.a_w.w_sym = s;
    return a;
}

Atom atom_object(void *o)
{
    Atom a{};
    a.a_type = ATOM_OBJ;
    a.a_w.w_obj = static_cast<Object *>(o);
    return a;
}

Atom atom_typed(int16_t type_code)
{
    Atom a{};
    a.a_type = type_code;
    a.a_w.w_long = 0;
    return a;
}

std::string to_string(const Atom &a)
{
    switch (a.a_type) {
    case ATOM_LONG:
        return std::to_string(a.a_w.w_long);
    case ATOM_FLOAT: {
        char buf[64];
        // Writes the shortest text that reads back as the same value, independent of locale, so
        // 2.0 prints as "2", just like the integer. No terminator is written, hence the length
        // from r.ptr.
        auto r = std::to_chars(buf, buf + sizeof buf, a.a_w.w_float);
        return std::string(buf, r.ptr);
    }
    case ATOM_SYM:
        return a.a_w.w_sym ? std::string(a.a_w.w_sym->s_name) : std::string("<null symbol>");
    case ATOM_OBJ:
        return "<obj " + (a.a_w.w_obj ? label(a.a_w.w_obj) : std::string("null")) + ">";
    default:
        return "<type " + std::to_string(a.a_type) + ">";
    }
}

std::string message_text(Symbol *selector, int32_t argc, const Atom *argv)
{
    std::string out = selector ? selector->s_name : "<null>";
    // A null argv or a count of zero or less leaves the selector alone; "list" with 1 and 2.5
    // gives "list 1 2.5".
    for (int32_t i = 0; argv && i < argc; ++i) {
        out += ' ';
        out += to_string(argv[i]);
    }
    return out;
}

}  // namespace sim
