// Memory blocks (sysmem_*), counted and checked, and the faults that make
// fallible allocations fail on demand.
#include <algorithm>
#include <cstdlib>

#include "guard.h"
#include "internal.h"

namespace sim::detail {

namespace {

// A block's bytes sit between two guards; the host hands out the address
// after the front one.
char *raw_of(void *p)
{
    return static_cast<char *>(p) - guard_bytes;
}

}  // namespace

bool fallible_allocation()
{
    World &w = world();
    ++w.attempts;
    if (w.fail_all)
        return false;
    if (w.fail_at != 0 && w.attempts == w.fail_at) {
        w.fail_at = 0;
        return false;
    }
    return true;
}

void memory_reset(World &w, std::vector<std::string> &out)
{
    std::vector<std::pair<void *, Block>> leaks;
    w.blocks.for_each([&](void *p, const Block &b) {
        if (!b.freed)
            leaks.emplace_back(p, b);
    });
    std::sort(leaks.begin(), leaks.end(),
              [](const auto &a, const auto &b) { return a.second.serial < b.second.serial; });
    for (auto &[ptr, b] : leaks) {
        out.push_back(format("block of %lld bytes from sysmem_newptr never freed (allocation #%llu)",
                             static_cast<long long>(b.size), static_cast<unsigned long long>(b.serial)));
        char *raw = raw_of(ptr);
        if (!guard_intact(raw) || !guard_intact(raw + guard_bytes + b.size))
            out.push_back(format("block of %lld bytes from sysmem_newptr (allocation #%llu): something wrote "
                                 "outside the block",
                                 static_cast<long long>(b.size), static_cast<unsigned long long>(b.serial)));
        std::free(raw);
    }
    w.blocks.clear();
    w.live_blocks = 0;
    w.block_serial = 0;
    w.blocks_made = 0;
}

}  // namespace sim::detail

using namespace sim::detail;

extern "C" {

void *sysmem_newptr(int64_t size)
{
    SIM_ENTRY;
    World &w = world();
    if (size < 0) [[unlikely]] {
        SIM_ENTRY_MISUSE("(%lld): negative size", static_cast<long long>(size));
        return nullptr;
    }
    void *p = nullptr;
    // The attempt counts under either answer to a zero-byte request, so that
    // the nth allocation is the same one whatever the host's choice.
    if (fallible_allocation() && (size != 0 || w.choices.zero_block == ZeroBlockChoice::Block)) {
        // A zero-byte request still gets a block of its own, so that each
        // result can be freed exactly once.
        const auto bytes = static_cast<size_t>(size);
        if (auto *raw = static_cast<char *>(std::malloc(bytes + 2 * guard_bytes))) {
            p = raw + guard_bytes;
            guard_set(raw);
            guard_set(raw + guard_bytes + bytes);
            w.blocks.put(p, Block{size, ++w.block_serial, false});
            ++w.live_blocks;
            ++w.blocks_made;
        }
    }
    if (w.tracing) [[unlikely]]
        trace_emit("%s(%lld) -> %p", entry_name.text, static_cast<long long>(size), p);
    return p;
}

void sysmem_freeptr(void *p)
{
    SIM_ENTRY;
    World &w = world();
    if (w.tracing) [[unlikely]]
        trace_emit("%s(%p)", entry_name.text, p);
    if (!p)
        return;
    Block *b = w.blocks.find(p);
    if (!b || b->freed) [[unlikely]] {
        if (b)
            SIM_ENTRY_MISUSE("(%p): block freed twice", p);
        else
            SIM_ENTRY_MISUSE("(%p): not a block from sysmem_newptr", p);
        return;
    }
    b->freed = true;
    --w.live_blocks;
    char *raw = raw_of(p);
    const bool before = guard_intact(raw), after = guard_intact(raw + guard_bytes + b->size);
    if (!before || !after) [[unlikely]]
        SIM_ENTRY_MISUSE("(%p): something wrote outside the block of %lld bytes (%s)", p,
               static_cast<long long>(b->size), before ? "past its end" : after ? "before it" : "on both sides");
    std::free(raw);
}

namespace {

// The size of the block at p when a copy of bytes overruns it, else -1.
int64_t overrun(World &w, const void *p, int64_t bytes)
{
    const Block *b = w.blocks.find(p);
    if (b && !b->freed && b->size < bytes) [[unlikely]]
        return b->size;
    return -1;
}

}  // namespace

void sysmem_copyptr(const void *src, void *dst, int64_t bytes)
{
    SIM_ENTRY;
    World &w = world();
    if (w.tracing) [[unlikely]]
        trace_emit("%s(%p, %p, %lld)", entry_name.text, src, dst, static_cast<long long>(bytes));
    if (bytes <= 0 || !src || !dst) [[unlikely]] {
        if (bytes < 0)
            SIM_ENTRY_MISUSE(": negative byte count %lld", static_cast<long long>(bytes));
        else if (bytes > 0)
            SIM_ENTRY_MISUSE(": null %s with %lld bytes", src ? "destination" : "source",
                   static_cast<long long>(bytes));
        return;
    }
    // When either side is a host block, the copy must stay inside it.
    int64_t size = overrun(w, src, bytes);
    if (size < 0)
        size = overrun(w, dst, bytes);
    if (size >= 0) [[unlikely]] {
        SIM_ENTRY_MISUSE(": %lld bytes overrun a block of %lld", static_cast<long long>(bytes),
                         static_cast<long long>(size));
        return;
    }
    std::memmove(dst, src, static_cast<size_t>(bytes));
}

}  // extern "C"

namespace sim {

void fail_nth_allocation(uint64_t n)
{
    World &w = world();
    w.fail_at = n == 0 ? 0 : w.attempts + n;
}

void fail_every_allocation(bool on)
{
    world().fail_all = on;
}

void clear_faults()
{
    World &w = world();
    w.fail_at = 0;
    w.fail_all = false;
}

uint64_t allocation_attempts()
{
    return world().attempts;
}

uint64_t live_blocks()
{
    return world().live_blocks;
}

uint64_t blocks_allocated()
{
    return world().blocks_made;
}

}  // namespace sim
