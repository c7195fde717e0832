// Atom fences (sim::set_atom_fences): the atoms that the host itself hands a
// module for one call, copied into memory whose end sits against an
// inaccessible page, and made inaccessible when the call returns. A fault in
// such memory is told on standard error (fence.cpp), and the process then
// dies of it as it would have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "internal.h"

namespace sim::detail {

// Whether the host fences the atoms that it hands modules: the one test
// that each entry point makes, and all that the fences cost when off.
SIM_LOCAL extern bool fences_on;

// What the fenced atoms are to the call, for the line that a fault in them
// writes: `message "sel"`, `creation of "class"`, `attribute "name"`,
// `deferred call "sel"`.
enum class FencedCall : uint8_t { Message, Creation, Attribute, Deferred };

// A fenced copy of count atoms for one call, from the bounded quarantine of
// fenced regions: its slot, with *argv where the copy starts, so that
// argv[count] is the first byte of the inaccessible page. -1 when there is
// nothing to fence (count 0: *argv is null, as the host passes then) or no
// region could be made (*argv untouched). name (may be null) is the
// selector, class or attribute, kept for the line.
int fence_open(FencedCall call, const Symbol *name, const Atom *atoms, size_t count, Atom **argv);
// The call has returned: the copy becomes inaccessible and stays in
// quarantine until its slot is taken again for a later call.
void fence_close(int slot);
// Every region that no call is using is freed (a live one as its call
// returns): at reset() and when the fences are switched off.
void fences_release();

// The atoms of one fenced call, for as long as it lives: a fenced copy, or a
// copy of its own when no fenced region could be made, so that the call
// gets the same atoms either way.
class FenceScope {
public:
    FenceScope(FencedCall call, const Symbol *name, const Atom *atoms, size_t count)
    {
        slot_ = fence_open(call, name, atoms, count, &argv_);
        if (slot_ < 0 && count > 0) {
            spare_.assign(atoms, atoms + count);
            argv_ = spare_.data();
        }
    }
    ~FenceScope()
    {
        if (slot_ >= 0)
            fence_close(slot_);
    }
    FenceScope(const FenceScope &) = delete;
    FenceScope &operator=(const FenceScope &) = delete;

    Atom *argv() const { return argv_; }

private:
    int slot_ = -1;
    Atom *argv_ = nullptr;
    std::vector<Atom> spare_;
};

// Calls f(argc, argv) with a fenced copy of the count atoms at atoms, and
// closes the copy when f returns; answers what f answers.
template <class F>
decltype(auto) with_fenced_atoms(FencedCall call, const Symbol *name, const Atom *atoms, size_t count, F &&f)
{
    FenceScope scope(call, name, atoms, count);
    return f(static_cast<int32_t>(count), scope.argv());
}

}  // namespace sim::detail
