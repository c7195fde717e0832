#pragma once
// The C heap's allocations in the validator's own process, counted, so that
// a module that calls malloc or new on every message is seen as well as one
// that takes the host's blocks (which the simulated host counts itself).
//
// What counts, made by any thread of this process since it started, once per
// call that the program makes (an allocation function calling another, as
// libstdc++'s operator new calls malloc, is one):
// - malloc, calloc, memalign, posix_memalign, aligned_alloc, valloc, pvalloc
//   and every form of operator new and new[], when they return a block;
// - realloc and reallocarray when they return a block and there was none
//   (a null pointer) or the block did not hold the size asked for;
// - not free, operator delete, a realloc within the block, nor an
//   allocation that fails.
//
// How:
// - Linux with glibc: the executable that links this library defines those
//   functions itself, and each counts and calls the next definition: glibc's,
//   or under valgrind's memcheck its replacement of glibc's (with
//   --soname-synonyms=somalloc=nouserintercepts; without it valgrind replaces
//   the executable's own as well, memcheck sees every block either way, new
//   and delete paired as before).
// - A sanitizer's build (AddressSanitizer and the others that bring their
//   own allocator): the sanitizer owns the heap; its allocation hook counts
//   every block that it makes, where a realloc always makes one.
// - Windows and other systems: no counting (heap_counting() is false, the
//   count stays 0); the host's blocks are still counted by the host.
//
// Costs a thread-local flag and one relaxed atomic increment per call.

#include <cstdint>

namespace validate {

// Whether this build and process count the C heap's allocations. The first
// call tries: it makes a block with malloc and one with operator new, and
// sees that they count. Under valgrind it is false unless valgrind runs with
// --soname-synonyms=somalloc=nouserintercepts (by default it replaces the
// executable's allocation functions too, and no count is made).
bool heap_counting();

// The number of allocations counted so far (see above); 0 where
// heap_counting() is false.
std::uint64_t heap_allocations();

}  // namespace validate
