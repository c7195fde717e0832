// Path resolution: a binding's name is looked up by the host's resolver
// first, and read as a colon-separated path through nested subpatchers when
// the host finds nothing.
#include <cstring>
#include <limits>
#include <string_view>

#include "naming.h"

namespace {

CommonSymbols *common() { return common_symbols_gettable(); }

bool is_none(Symbol *s) { return s == nullptr || s == common()->sym_nothing; }

// Walks the segments of a path: a segment is the text up to the next colon
// or the end, and the run of colons after it separates it from the next.
// Only the first segment can be empty; colons at the end add none.
struct SegmentReader {
    const char *next;

    bool done() const { return *next == '\0'; }

    std::string_view take()
    {
        const char *start = next;
        while (*next != '\0' && *next != ':')
            ++next;
        std::string_view segment(start, static_cast<size_t>(next - start));
        while (*next == ':')
            ++next;
        return segment;
    }
};

// Frees the segment array however the resolution ends.
struct SegmentsGuard {
    Symbol **segments;
    ~SegmentsGuard() { sysmem_freeptr(segments); }
};

// The names of p's subpatchers and the scripting names of its boxes are
// compared with segments by identity: both are interned.
Box *find_in(void *client, Patcher *p, int32_t depth, Symbol **segments)
{
    for (Box *b = jpatcher_get_firstobject(p); b != nullptr; b = jbox_get_nextobject(b)) {
        if (depth == 0) {
            Symbol *name = jbox_get_varname(b);
            if (!is_none(name) && name == *segments)
                return b;
            continue;
        }
        if (depth < 0)
            continue;
        Object *o = jbox_get_object(b);
        if (o == nullptr)
            continue;
        int32_t index = 0;
        while (Patcher *sub = object_subpatcher(o, &index, nullptr)) {
            if (vlib::patcher_name(sub, 0, b) != *segments)
                continue;
            if (Box *found = find_in(client, sub, depth - 1, segments + 1)) {
                // Names are fixed innermost first, each once the search
                // inside its patcher has succeeded.
                vlib::patcher_name(sub, 1, b);
                return found;
            }
        }
    }
    return nullptr;
}

// r->box is set: binds it when it passes the bindability test, else unbinds
// and forgets the attribute. 0 or -1.
HostErr bind_found_box(vlib_binding *r)
{
    r->attr_owner = nullptr;
    Object *owner = nullptr;
    if (vlib_binding_bindable(r, &owner)) {
        r->attr_owner = owner;
        return HOST_OK;
    }
    r->box = nullptr;
    r->attr_owner = nullptr;
    r->attr_name = common()->sym_nothing;
    return HOST_FAILED;
}

} // namespace

extern "C" void vlib_split_path(Symbol *name, int32_t *count, Symbol ***segments)
{
    *count = 0;
    *segments = nullptr;
    if (name == nullptr || name->s_name[0] == '\0')
        return;

    // First pass: count, and refuse a segment that does not fit the copy
    // that is interned, rather than cut it into a name that it is not.
    int64_t n = 0;
    SegmentReader counter{name->s_name};
    do {
        if (counter.take().size() >= VLIB_SEGMENT_MAX)
            return;
        ++n;
    } while (!counter.done());
    if (n > std::numeric_limits<int32_t>::max())
        return;

    auto *array = static_cast<Symbol **>(
        sysmem_newptr(n * static_cast<int64_t>(sizeof(Symbol *))));
    if (array == nullptr)
        return;

    char copy[VLIB_SEGMENT_MAX];
    SegmentReader reader{name->s_name};
    for (int64_t i = 0; i < n; ++i) {
        std::string_view segment = reader.take();
        std::memcpy(copy, segment.data(), segment.size());
        copy[segment.size()] = '\0';
        array[i] = gensym(copy);
    }
    *count = static_cast<int32_t>(n);
    *segments = array;
}

extern "C" Box *vlib_find_path_box(void *client, Patcher *p, int32_t depth, Symbol **segments)
{
    if (p == nullptr || segments == nullptr)
        return nullptr;
    return find_in(client, p, depth, segments);
}

extern "C" HostErr vlib_binding_resolve(void *client, Patcher *p, vlib_binding *r)
{
    if (is_none(r->name) || p == nullptr)
        return HOST_FAILED;

    Symbol *attr = nullptr;
    if (Box *b = jpatcher_resolvebox(p, r->name, &attr)) {
        if (attr != nullptr)
            r->attr_name = attr;
        r->box = b;
        return bind_found_box(r);
    }

    int32_t n = 0;
    Symbol **segments = nullptr;
    vlib_split_path(r->name, &n, &segments);
    if (segments == nullptr)
        return HOST_FAILED; // a name that cannot be split designates no box
    SegmentsGuard guard{segments};

    Box *found = find_in(client, p, n - 1, segments);
    if (found == nullptr)
        return HOST_FAILED; // the record keeps whatever it held
    // A path has no attribute part: what the walk finds is a value binding.
    r->box = found;
    r->attr_name = common()->sym_nothing;
    return bind_found_box(r);
}

extern "C" HostErr vlib_binding_attach(void *client, Patcher *p, vlib_binding *r)
{
    if (vlib_binding_resolve(client, p, r) != HOST_OK)
        return HOST_FAILED;
    // Attached once, however often the binding is made again: a host may
    // count each attach of the same pair.
    object_detach_byptr(client, r->box);
    vlib_attach_box(client, r->box);
    return HOST_OK;
}
