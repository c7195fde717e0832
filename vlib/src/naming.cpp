// Patcher and box naming: the names that stand for patchers in paths, the
// scripting names of boxes, automatic names, and file extensions of titles.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "naming.h"

namespace {

// Known file extensions of patcher titles, in the order they are tried.
constexpr std::string_view extensions[] = {
    ".ovb", ".pat", ".help", ".txt", ".ovt", ".js", ".java", ".xml",
};

// A hosted patcher's title is worked on in a copy of this many bytes, its
// terminating NUL included.
constexpr size_t title_copy_size = 1024;

// Room for a point and a signed 32-bit number ("-2147483648").
constexpr size_t index_suffix_room = 1 + 11;

// The automatic names are "u" and exactly nine digits.
constexpr size_t auto_name_digits = 9;

CommonSymbols *common() { return common_symbols_gettable(); }

bool is_none(Symbol *s) { return s == nullptr || s == common()->sym_nothing; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether ext (a text's tail from its last point) is a known extension.
bool is_known_extension(std::string_view ext)
{
    for (std::string_view known : extensions) {
        if (known.size() != ext.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < known.size() && same; ++i)
            same = ascii_lower(ext[i]) == known[i];
        if (same)
            return true;
    }
    return false;
}

// Copies text into out (title_copy_size bytes), cut short when it is longer.
// A cut never splits a UTF-8 sequence, so the copy is still valid text.
void copy_title(const char *text, char (&out)[title_copy_size])
{
    size_t len = std::strlen(text);
    if (len >= title_copy_size) {
        len = title_copy_size - 1;
        while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80)
            --len;
    }
    std::memcpy(out, text, len);
    out[len] = '\0';
}

// Methods of a hosting object (an association), as they are called here.
using parentpatcher_fn = void *(*)(void *assoc, Patcher **parent);
using getindex_fn = void *(*)(void *assoc, Patcher *p);
using subpatcher_fn = void *(*)(void *assoc, intptr_t n, void *arg);

// Case A: p sits in box, which lies in container.
Symbol *boxed_patcher_name(Patcher *p, int32_t assign, Box *box, Patcher *container)
{
    if (Symbol *given = vlib_box_name(box))
        return given;
    Symbol *name = jpatcher_get_name(p);
    if (is_none(name))
        name = common()->sym_patcher;
    if (assign == 0)
        return name;
    jbox_set_varname(box, name); // when refused, the box's own answer is taken below
    Symbol *now = vlib_box_name(box);
    jpatcher_set_dirty(container, 1);
    return now;
}

// The box of parent whose object is assoc, or null.
Box *find_assoc_box(Patcher *parent, void *assoc, Box *holder)
{
    if (holder != nullptr && jbox_get_object(holder) == assoc && jbox_get_patcher(holder) == parent)
        return holder;
    for (Box *b = jpatcher_get_firstobject(parent); b != nullptr; b = jbox_get_nextobject(b))
        if (jbox_get_object(b) == assoc)
            return b;
    return nullptr;
}

// The base name of a nameless association's patchers: the title of its
// first patcher without a known extension, else "voxset~".
Symbol *hosted_base_name(void *assoc)
{
    auto subpatcher = reinterpret_cast<subpatcher_fn>(zgetfn(assoc, common()->sym_subpatcher));
    if (subpatcher == nullptr)
        return vlib_symbols.voxset;
    auto *first = static_cast<Patcher *>(subpatcher(assoc, 0, nullptr));
    if (first == nullptr)
        return vlib_symbols.voxset;
    Symbol *title = object_attr_getsym(first, gensym("title"));
    if (is_none(title) || title->s_name[0] == '\0') // an empty text is no title either
        return vlib_symbols.voxset;
    char copy[title_copy_size];
    copy_title(title->s_name, copy);
    vlib_strip_extension(copy);
    return gensym(copy);
}

// Appends the index; false when there was no memory for it (name is then
// left as it was).
bool appended(Symbol **name, int32_t index)
{
    Symbol *before = *name;
    vlib_append_index(name, index);
    return *name != before;
}

// Case B: p has no box, or its box lies in no patcher. Strict: null rather
// than a name without its index when there is no memory for the index.
Symbol *hosted_patcher_name(Patcher *p, int32_t assign, Box *holder, bool strict)
{
    void *assoc = nullptr;
    object_method_imp(p, gensym("getassoc"), &assoc, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr);
    if (assoc == nullptr)
        return vlib_symbols.top;

    Patcher *parent = nullptr;
    if (auto get_parent =
            reinterpret_cast<parentpatcher_fn>(zgetfn(assoc, common()->sym_parentpatcher)))
        get_parent(assoc, &parent);
    if (parent == nullptr)
        return vlib_symbols.top;

    Box *assoc_box = find_assoc_box(parent, assoc, holder);
    if (assoc_box == nullptr)
        return vlib_symbols.top;

    int32_t index = 0;
    if (auto get_index = reinterpret_cast<getindex_fn>(zgetfn(assoc, gensym("getindex")))) {
        // The low 32 bits of the answer, as a signed number.
        auto bits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(get_index(assoc, p)));
        index = static_cast<int32_t>(bits);
    }

    if (Symbol *given = vlib_box_name(assoc_box)) {
        if (index != 0 && !appended(&given, index) && strict)
            return nullptr;
        return given;
    }

    Symbol *name = hosted_base_name(assoc);
    if (assign != 0) {
        jbox_set_varname(assoc_box, name);
        name = jbox_get_varname(assoc_box);
        jpatcher_set_dirty(parent, 1);
    }
    if (name != nullptr && !appended(&name, index) && strict)
        return nullptr;
    return name;
}

Symbol *patcher_name(Patcher *p, int32_t assign, Box *holder, bool strict)
{
    Box *box = jpatcher_get_box(p);
    Patcher *container = box != nullptr ? jbox_get_patcher(box) : nullptr;
    if (box != nullptr && container != nullptr)
        return boxed_patcher_name(p, assign, box, container);
    return hosted_patcher_name(p, assign, holder, strict);
}

} // namespace

Symbol *vlib::patcher_name(Patcher *p, int32_t assign, Box *holder)
{
    return ::patcher_name(p, assign, holder, true);
}

extern "C" Symbol *vlib_patcher_name(Patcher *p, int32_t assign)
{
    // No patcher cannot be placed; the host is not asked about null.
    if (p == nullptr)
        return vlib_symbols.top;
    // Without memory for an index the name stays without it, as announcements
    // expect; the path walk uses the strict form instead.
    return ::patcher_name(p, assign, nullptr, false);
}

extern "C" Symbol *vlib_box_name(Box *b)
{
    if (b == nullptr)
        return nullptr;
    Symbol *name = jbox_get_varname(b);
    return is_none(name) ? nullptr : name;
}

extern "C" bool vlib_is_auto_name(Symbol *name)
{
    const char *text = name->s_name;
    if (text[0] != 'u')
        return false;
    size_t digits = 0;
    while (is_digit(text[1 + digits]))
        ++digits;
    return digits == auto_name_digits;
}

extern "C" int32_t vlib_names_match(Symbol *a, Symbol *b)
{
    if (a == b)
        return 1;
    const char *x = a->s_name;
    const char *y = b->s_name;
    for (; *x != '\0' && *y != '\0'; ++x, ++y) {
        if (*x == '[' && *y == '[')
            return 1;
        if (*x != *y)
            return 0;
    }
    // One text has ended (or both have): the rest of the other must be a
    // bracket suffix.
    const char rest = *x != '\0' ? *x : *y;
    return rest == '[' ? 1 : 0;
}

extern "C" Symbol *vlib_box_name_matches(Patcher *p, Box *b, Symbol *name)
{
    if (p == nullptr || b == nullptr)
        return nullptr;
    Symbol *v = vlib_box_name(b);
    if (v == nullptr)
        return nullptr;

    bool own_live_auto = false;
    if (vlib_is_auto_name(v)) {
        Box *holder = jpatcher_resolvebox(p, v, nullptr);
        if (holder != nullptr && holder != b)
            return nullptr; // the automatic name belongs to another box
        own_live_auto = holder == b;
    }

    if (is_none(name) || name == v)
        return v;
    if (own_live_auto && vlib_is_auto_name(name))
        return v;
    return vlib_names_match(name, v) != 0 ? v : nullptr;
}

extern "C" bool vlib_auto_name_taken(Patcher *p, Box *b, Symbol *name, uint8_t *found)
{
    // Without a patcher there is no other box to hold the name.
    if (p == nullptr || name == nullptr || !vlib_is_auto_name(name))
        return false;
    Box *holder = jpatcher_resolvebox(p, name, nullptr);
    if (holder == nullptr)
        return false;
    if (holder != b)
        return true;
    if (found != nullptr)
        *found = 1;
    return false;
}

extern "C" void vlib_append_index(Symbol **name, int32_t index)
{
    if (*name == nullptr)
        return;
    const size_t size = std::strlen((*name)->s_name) + index_suffix_room + 1;
    auto *text = static_cast<char *>(sysmem_newptr(static_cast<int64_t>(size)));
    if (text == nullptr)
        return;
    std::snprintf(text, size, "%s.%" PRId32, (*name)->s_name, index);
    *name = gensym(text);
    sysmem_freeptr(text);
}

extern "C" void vlib_strip_extension(char *text)
{
    char *dot = std::strrchr(text, '.');
    if (dot != nullptr && is_known_extension(dot))
        *dot = '\0';
}

extern "C" void vlib_copy_extension(const char *text, char *out, size_t out_size)
{
    if (out_size == 0)
        return;
    out[0] = '\0';
    const char *dot = text != nullptr ? std::strrchr(text, '.') : nullptr;
    if (dot == nullptr)
        return;
    const size_t len = std::strlen(dot);
    if (len < out_size)
        std::memcpy(out, dot, len + 1);
}
