// The count of the C heap's allocations in this process: each kind of
// allocation counts once, what allocates nothing counts nothing, and the
// allocation functions still do what they do.
#include "heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#if defined(__linux__)
#include <dlfcn.h>
#include <malloc.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define HEAP_TEST_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#ifndef HEAP_TEST_SANITIZER
#define HEAP_TEST_SANITIZER 1
#endif
#endif

namespace {

using validate::heap_allocations;
using validate::heap_counting;

// Every block goes through here, so that no allocation is optimised away.
void *volatile sink = nullptr;

bool aligned_to(const void *block, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(block) % alignment == 0;
}

// Valgrind replaces the program's allocation functions with its own unless
// it is told to leave them (see heap.h); it preloads its libraries.
bool under_valgrind() {
  const char *preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

class Heap : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__linux__) && defined(__GLIBC__)
    if (!under_valgrind()) {
      ASSERT_TRUE(heap_counting()) << "the C heap is counted on Linux with glibc";
    }
#endif
    if (!heap_counting()) {
      EXPECT_EQ(heap_allocations(), 0u);
      GTEST_SKIP() << "no counting of the C heap in this build";
    }
  }
};

TEST_F(Heap, EachMallocAndEachNewCountsOnce) {
  constexpr int n = 64;
  std::uint64_t before = heap_allocations();
  for (int i = 0; i < n; ++i) {
    sink = std::malloc(16 + static_cast<std::size_t>(i));
    ASSERT_NE(sink, nullptr);
    std::free(sink);
  }
  EXPECT_EQ(heap_allocations() - before, std::uint64_t{n});

  before = heap_allocations();
  for (int i = 0; i < n; ++i) {
    sink = ::operator new(24);
    ::operator delete(sink);
    sink = ::operator new[](40);
    ::operator delete[](sink);
    sink = ::operator new(8, std::nothrow);
    ASSERT_NE(sink, nullptr);
    ::operator delete(sink, std::nothrow);
    sink = ::operator new(100, std::align_val_t{128});
    EXPECT_TRUE(aligned_to(sink, 128));
    ::operator delete(sink, std::align_val_t{128});
  }
  EXPECT_EQ(heap_allocations() - before, std::uint64_t{4 * n});
}

TEST_F(Heap, NothingCountsWhereNothingIsAllocated) {
  std::uint64_t before = heap_allocations();
  std::array<int, 256> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    numbers[i] = static_cast<int>((i * 7919) % 251);
  }
  std::sort(numbers.begin(), numbers.end());
  std::array<int, 256> copy{};
  std::memcpy(copy.data(), numbers.data(), sizeof numbers);
  std::free(nullptr);
  EXPECT_TRUE(std::is_sorted(copy.begin(), copy.end()));
  EXPECT_EQ(heap_allocations(), before);
  EXPECT_EQ(heap_allocations(), before);
}

TEST_F(Heap, CallocIsZeroedAndReallocKeepsTheContents) {
  std::uint64_t before = heap_allocations();
  auto *zeroed = static_cast<unsigned char *>(std::calloc(1000, 4));
  ASSERT_NE(zeroed, nullptr);
  sink = zeroed;
  EXPECT_EQ(heap_allocations() - before, 1u);
  EXPECT_TRUE(std::all_of(zeroed, zeroed + 4000, [](unsigned char c) { return c == 0; }));
  for (int i = 0; i < 4000; ++i) {
    zeroed[i] = static_cast<unsigned char>(i * 13);
  }

  // Growing well past what the block holds: a new block, counted, with the
  // same bytes at its start.
  before = heap_allocations();
  auto *grown = static_cast<unsigned char *>(std::realloc(zeroed, 1 << 20));
  ASSERT_NE(grown, nullptr);
  sink = grown;
  EXPECT_EQ(heap_allocations() - before, 1u);
  for (int i = 0; i < 4000; ++i) {
    ASSERT_EQ(grown[i], static_cast<unsigned char>(i * 13)) << "byte " << i;
  }

  // Shrinking keeps the start too; it needs no more memory, which counts
  // nothing where the heap is interposed (a sanitizer's realloc always makes
  // a new block, and its hook counts that).
  before = heap_allocations();
  auto *shrunk = static_cast<unsigned char *>(std::realloc(grown, 64));
  ASSERT_NE(shrunk, nullptr);
  sink = shrunk;
#if !defined(HEAP_TEST_SANITIZER)
  EXPECT_EQ(heap_allocations(), before);
#endif
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(shrunk[i], static_cast<unsigned char>(i * 13)) << "byte " << i;
  }
  std::free(shrunk);

  before = heap_allocations();
  sink = std::realloc(nullptr, 32);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(heap_allocations() - before, 1u);
  std::free(sink);
}

TEST_F(Heap, AlignedAllocationsCountAndAreAligned) {
  std::uint64_t before = heap_allocations();
  void *a = std::aligned_alloc(64, 256);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(aligned_to(a, 64));
  std::memset(a, 0xab, 256);
  sink = a;
  void *b = nullptr;
  ASSERT_EQ(posix_memalign(&b, 256, 100), 0);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(aligned_to(b, 256));
  sink = b;
  EXPECT_EQ(heap_allocations() - before, 2u);
#if defined(__linux__) && defined(__GLIBC__)
  void *c = memalign(512, 10);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(aligned_to(c, 512));
  sink = c;
  void *d = valloc(10);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(aligned_to(d, 4096));
  sink = d;
  EXPECT_EQ(heap_allocations() - before, 4u);
  std::free(d);
  std::free(c);
#endif
  std::free(b);
  std::free(a);
}

#if defined(__linux__) && defined(__GLIBC__) && !defined(HEAP_TEST_SANITIZER)
// A failed allocation makes no block and counts nothing (a sanitizer stops
// the program at one instead).
TEST_F(Heap, AFailedAllocationDoesNotCount) {
  std::uint64_t before = heap_allocations();
  volatile std::size_t huge = (SIZE_MAX >> 2) + 1;
  sink = ::operator new(huge, std::nothrow);
  EXPECT_EQ(sink, nullptr);
  sink = std::calloc(huge, 8);
  EXPECT_EQ(sink, nullptr);
  EXPECT_EQ(heap_allocations(), before);
}
#endif

#if defined(__linux__)
// What another object of the process allocates counts too: libc's strdup
// calls malloc, and a module that the host loads finds the process's malloc
// as dlsym does here.
TEST_F(Heap, AllocationsOfOtherObjectsCount) {
  std::uint64_t before = heap_allocations();
  char *copy = strdup("vtarget");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "vtarget");
  EXPECT_EQ(heap_allocations() - before, 1u);
  std::free(copy);

  void *found = dlsym(RTLD_DEFAULT, "malloc");
  ASSERT_NE(found, nullptr);
  void *(*loaded_malloc)(std::size_t) = nullptr;
  std::memcpy(&loaded_malloc, &found, sizeof found);
  before = heap_allocations();
  sink = loaded_malloc(48);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(heap_allocations() - before, 1u);
  std::free(sink);
}
#endif

TEST_F(Heap, OtherThreadsCount) {
  constexpr int n = 100;
  std::uint64_t before = heap_allocations();
  std::thread worker([] {
    for (int i = 0; i < n; ++i) {
      sink = std::malloc(8);
      std::free(sink);
    }
  });
  worker.join();
  EXPECT_GE(heap_allocations() - before, std::uint64_t{n});
}

}  // namespace
