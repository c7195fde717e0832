// Path resolution: a binding's name is looked up by the host's resolver
// first, and read as a colon-separated path through nested subpatchers when
// the host finds nothing.
#include <algorithm>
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

// Where the walk stands in one patcher on the path while it searches the
// patcher below: the box and object whose subpatcher it went into, the
// index of the next subpatcher of that object, and the subpatcher itself.
struct Level {
    Box *box;
    Object *object;
    Patcher *sub;
    int32_t index;
};

// The levels between a patcher and the one being searched, outermost first.
// Paths of up to 256 subpatchers (as deep as the host's messages nest)
// fit in the record itself, 8 KiB on the stack whatever the depth, so that
// they take no memory; deeper ones move to a block that doubles as needed,
// never beyond the depth of the search.
class LevelStack {
public:
    explicit LevelStack(int32_t depth) : limit_(depth) {}
    LevelStack(const LevelStack &) = delete;
    LevelStack &operator=(const LevelStack &) = delete;
    ~LevelStack()
    {
        if (levels_ != inline_)
            sysmem_freeptr(levels_);
    }

    bool empty() const { return count_ == 0; }
    int32_t size() const { return count_; }

    // False when there is no memory for another level.
    bool push(const Level &level)
    {
        if (count_ == capacity_ && !grow())
            return false;
        levels_[count_++] = level;
        return true;
    }

    Level pop() { return levels_[--count_]; }

private:
    static constexpr int32_t inline_levels = 256;

    bool grow()
    {
        const int64_t wanted = std::min<int64_t>(int64_t{capacity_} * 2, limit_);
        if (wanted <= capacity_)
            return false;
        auto *bigger = static_cast<Level *>(
            sysmem_newptr(wanted * static_cast<int64_t>(sizeof(Level))));
        if (bigger == nullptr)
            return false;
        std::memcpy(bigger, levels_, static_cast<size_t>(count_) * sizeof(Level));
        if (levels_ != inline_)
            sysmem_freeptr(levels_);
        levels_ = bigger;
        capacity_ = static_cast<int32_t>(wanted);
        return true;
    }

    Level inline_[inline_levels];
    Level *levels_ = inline_;
    int32_t count_ = 0;
    int32_t capacity_ = inline_levels;
    int32_t limit_;
};

// Depth-first, the earliest box and within it the earliest subpatcher
// first; a subpatcher whose name matches but that does not hold the rest of
// the path is left for the next one. The names of subpatchers and the
// scripting names of boxes are compared with segments by identity: both are
// interned. The descent is a loop over an explicit stack of levels, so that
// a path may be as deep as its count of segments allows. Without memory for
// a deeper level the walk finds nothing.
Box *find_in(Patcher *p, int32_t depth, Symbol **segments)
{
    LevelStack stack(depth);
    Box *b = jpatcher_get_firstobject(p);
    Object *o = nullptr;
    int32_t index = 0;
    bool in_subpatchers = false; // taking o's subpatchers, else b is next
    for (;;) {
        const int32_t level = stack.size();
        if (!in_subpatchers) {
            if (b == nullptr) {
                // This patcher holds no rest of the path: back to its parent's
                // next subpatcher.
                if (stack.empty())
                    return nullptr;
                const Level up = stack.pop();
                b = up.box;
                o = up.object;
                index = up.index;
                in_subpatchers = true;
                continue;
            }
            if (level == depth) {
                Symbol *name = jbox_get_varname(b);
                if (!is_none(name) && name == segments[level])
                    break;
                b = jbox_get_nextobject(b);
                continue;
            }
            if (depth < 0 || (o = jbox_get_object(b)) == nullptr) {
                b = jbox_get_nextobject(b);
                continue;
            }
            index = 0;
            in_subpatchers = true;
        }
        Patcher *sub = object_subpatcher(o, &index, nullptr);
        if (sub == nullptr) {
            in_subpatchers = false;
            b = jbox_get_nextobject(b);
            continue;
        }
        if (vlib::patcher_name(sub, 0, b) != segments[level])
            continue;
        if (!stack.push(Level{b, o, sub, index}))
            return nullptr;
        b = jpatcher_get_firstobject(sub);
        in_subpatchers = false;
    }
    // Names are fixed innermost first, each once the search inside its
    // patcher has succeeded.
    Box *found = b;
    while (!stack.empty()) {
        const Level up = stack.pop();
        vlib::patcher_name(up.sub, 1, up.box);
    }
    return found;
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

extern "C" Box *vlib_find_path_box(void * /*client*/, Patcher *p, int32_t depth, Symbol **segments)
{
    if (p == nullptr || segments == nullptr)
        return nullptr;
    return find_in(p, depth, segments);
}

extern "C" HostErr vlib_binding_resolve(void * /*client*/, Patcher *p, vlib_binding *r)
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

    Box *found = find_in(p, n - 1, segments);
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
