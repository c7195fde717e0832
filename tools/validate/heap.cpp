// Counting the C heap's allocations: see heap.h for what counts. Three
// builds: the sanitizers' (their allocation hook), Linux with glibc (the
// allocation functions defined here, in the executable, each calling the
// next definition), and the rest (no counting).
#include "heap.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer) || __has_feature(hwaddress_sanitizer)
#define VESK_HEAP_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__)
#ifndef VESK_HEAP_SANITIZER
#define VESK_HEAP_SANITIZER 1
#endif
#endif

#if defined(VESK_HEAP_SANITIZER)
#define VESK_HEAP_HOOKS 1
#elif defined(__linux__) && defined(__GLIBC__) && !defined(_WIN32)
#define VESK_HEAP_INTERPOSE 1
#endif

#if defined(VESK_HEAP_INTERPOSE)
#include <dlfcn.h>
#include <malloc.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#endif

namespace {

std::atomic<std::uint64_t> counted{0};

}  // namespace

// ---------------------------------------------------------------------------
#if defined(VESK_HEAP_HOOKS)
// The sanitizer's allocator makes every block (malloc, new, a realloc's new
// block, ...) and calls the hooks installed here for each; blocks made before
// they are installed (at this file's static construction) do not count.

extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void *, std::size_t), void (*free_hook)(const volatile void *));

namespace {

void on_malloc(const volatile void *, std::size_t) { counted.fetch_add(1, std::memory_order_relaxed); }
void on_free(const volatile void *) {}

// 0: not tried yet, 1: installed, 2: the sanitizer refused.
std::atomic<int> hooks{0};

bool install_hooks() {
  int state = hooks.load(std::memory_order_acquire);
  if (state == 0) {
    int expected = 0;
    if (hooks.compare_exchange_strong(expected, 3, std::memory_order_acq_rel)) {
      state = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0 ? 1 : 2;
      hooks.store(state, std::memory_order_release);
    } else {
      while ((state = hooks.load(std::memory_order_acquire)) == 3) {
      }
    }
  }
  while (state == 3) {
    state = hooks.load(std::memory_order_acquire);
  }
  return state == 1;
}

[[maybe_unused]] const bool installed_at_start = install_hooks();

}  // namespace

namespace validate {

bool heap_counting() { return install_hooks(); }

std::uint64_t heap_allocations() {
  return install_hooks() ? counted.load(std::memory_order_relaxed) : 0;
}

}  // namespace validate

// ---------------------------------------------------------------------------
#elif defined(VESK_HEAP_INTERPOSE)
// The executable's own malloc, free, ..., operator new: the dynamic linker
// binds every object's calls to them (libc's and libstdc++'s internal ones
// included), and each calls the definition that comes next in the search
// order (dlsym(RTLD_NEXT)), glibc's or valgrind's replacement of it. A call
// that another of them makes (operator new calling malloc) is not counted
// again: a thread-local flag marks the outermost one.
//
// dlsym may itself allocate while the next definitions are being looked up;
// those blocks (and any other thread's made meanwhile) come from a small
// static arena, never given back, which free() and realloc() recognise.

namespace {

struct next_functions {
  void *(*malloc_fn)(std::size_t) = nullptr;
  void (*free_fn)(void *) = nullptr;
  void *(*calloc_fn)(std::size_t, std::size_t) = nullptr;
  void *(*realloc_fn)(void *, std::size_t) = nullptr;
  int (*posix_memalign_fn)(void **, std::size_t, std::size_t) = nullptr;
  void *(*aligned_alloc_fn)(std::size_t, std::size_t) = nullptr;
  void *(*memalign_fn)(std::size_t, std::size_t) = nullptr;
  void *(*valloc_fn)(std::size_t) = nullptr;
  void *(*pvalloc_fn)(std::size_t) = nullptr;
  void *(*new_fn)(std::size_t) = nullptr;
  void *(*new_array_fn)(std::size_t) = nullptr;
  void *(*new_nothrow_fn)(std::size_t, const std::nothrow_t &) noexcept = nullptr;
  void *(*new_array_nothrow_fn)(std::size_t, const std::nothrow_t &) noexcept = nullptr;
  void *(*new_aligned_fn)(std::size_t, std::align_val_t) = nullptr;
  void *(*new_array_aligned_fn)(std::size_t, std::align_val_t) = nullptr;
  void *(*new_aligned_nothrow_fn)(std::size_t, std::align_val_t, const std::nothrow_t &) noexcept = nullptr;
  void *(*new_array_aligned_nothrow_fn)(std::size_t, std::align_val_t, const std::nothrow_t &) noexcept = nullptr;
};

// Written by the one thread that moves `state` from 0 to 1, read by the
// others once they see 2.
next_functions next;
std::atomic<int> state{0};  // 0: not looked up, 1: being looked up, 2: ready

// The mangled names of operator new: size_t is unsigned long ('m') on LP64.
#if __SIZEOF_SIZE_T__ == __SIZEOF_LONG__
#define VESK_SIZE_CODE "m"
#else
#define VESK_SIZE_CODE "j"
#endif

template <typename F>
void look_up(F &out, const char *name) {
  void *found = dlsym(RTLD_NEXT, name);
  static_assert(sizeof out == sizeof found);
  std::memcpy(&out, &found, sizeof out);
}

void resolve() {
  int expected = 0;
  if (!state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    return;
  }
  look_up(next.malloc_fn, "malloc");
  look_up(next.free_fn, "free");
  look_up(next.calloc_fn, "calloc");
  look_up(next.realloc_fn, "realloc");
  look_up(next.posix_memalign_fn, "posix_memalign");
  look_up(next.aligned_alloc_fn, "aligned_alloc");
  look_up(next.memalign_fn, "memalign");
  look_up(next.valloc_fn, "valloc");
  look_up(next.pvalloc_fn, "pvalloc");
  look_up(next.new_fn, "_Znw" VESK_SIZE_CODE);
  look_up(next.new_array_fn, "_Zna" VESK_SIZE_CODE);
  look_up(next.new_nothrow_fn, "_Znw" VESK_SIZE_CODE "RKSt9nothrow_t");
  look_up(next.new_array_nothrow_fn, "_Zna" VESK_SIZE_CODE "RKSt9nothrow_t");
  look_up(next.new_aligned_fn, "_Znw" VESK_SIZE_CODE "St11align_val_t");
  look_up(next.new_array_aligned_fn, "_Zna" VESK_SIZE_CODE "St11align_val_t");
  look_up(next.new_aligned_nothrow_fn, "_Znw" VESK_SIZE_CODE "St11align_val_tRKSt9nothrow_t");
  look_up(next.new_array_aligned_nothrow_fn, "_Zna" VESK_SIZE_CODE "St11align_val_tRKSt9nothrow_t");
  if (next.malloc_fn == nullptr || next.free_fn == nullptr || next.calloc_fn == nullptr ||
      next.realloc_fn == nullptr || next.posix_memalign_fn == nullptr) {
    // Only a statically linked program has no libc after it; nothing to
    // call then.
    __builtin_trap();
  }
  state.store(2, std::memory_order_release);
}

// Whether the next definitions can be called; false while they are being
// looked up (by this thread, inside dlsym, or by another).
inline bool ready() {
  if (state.load(std::memory_order_acquire) == 2) [[likely]] {
    return true;
  }
  resolve();
  return state.load(std::memory_order_acquire) == 2;
}

// The bootstrap arena: a bump allocator over static memory. Each block has
// its size in the 8 bytes before it.
constexpr std::size_t arena_size = 64 * 1024;
alignas(64) unsigned char arena[arena_size];
std::atomic<std::size_t> arena_used{0};

bool in_arena(const void *block) {
  auto address = reinterpret_cast<std::uintptr_t>(block);
  auto start = reinterpret_cast<std::uintptr_t>(arena);
  return address >= start && address < start + arena_size;
}

std::size_t arena_block_size(const void *block) {
  std::size_t size = 0;
  std::memcpy(&size, static_cast<const unsigned char *>(block) - sizeof size, sizeof size);
  return size;
}

void *arena_alloc(std::size_t size, std::size_t alignment) {
  constexpr std::size_t header = 16;
  if (alignment < header) {
    alignment = header;
  }
  if ((alignment & (alignment - 1)) != 0 || size > arena_size || alignment > arena_size) {
    return nullptr;
  }
  std::size_t need = (header + alignment + size + 15) & ~std::size_t{15};
  std::size_t offset = arena_used.fetch_add(need, std::memory_order_relaxed);
  if (offset > arena_size || need > arena_size - offset) {
    return nullptr;
  }
  auto base = reinterpret_cast<std::uintptr_t>(arena + offset) + header;
  auto aligned = (base + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
  auto *block = arena + (aligned - reinterpret_cast<std::uintptr_t>(arena));
  std::memcpy(block - sizeof size, &size, sizeof size);
  return block;  // zeroed: static, and never handed out twice
}

bool valid_alignment(std::size_t alignment) {
  return alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment % sizeof(void *) == 0;
}

// Whether this thread is inside one of the functions below already.
__attribute__((tls_model("initial-exec"))) thread_local bool inside = false;

// The outermost allocation call of a thread counts its block.
class outermost {
 public:
  outermost() : outer_(!inside) { inside = true; }
  ~outermost() {
    if (outer_) {
      inside = false;
    }
  }
  outermost(const outermost &) = delete;
  outermost &operator=(const outermost &) = delete;
  void count(const void *block) const {
    if (outer_ && block != nullptr) {
      counted.fetch_add(1, std::memory_order_relaxed);
    }
  }

 private:
  bool outer_;
};

// operator new when no library after the executable defines it (a static
// libstdc++): malloc, the new-handler, bad_alloc.
void *new_fallback(std::size_t size, std::size_t alignment) {
  if (size == 0) {
    size = 1;
  }
  for (;;) {
    void *block = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
      block = std::malloc(size);
    } else if (posix_memalign(&block, alignment, size) != 0) {
      block = nullptr;
    }
    if (block != nullptr) {
      return block;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      throw std::bad_alloc();
    }
    handler();
  }
}

void *new_fallback_nothrow(std::size_t size, std::size_t alignment) noexcept {
  try {
    return new_fallback(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

// Whether the process's own lookups find these definitions (the executable
// exports them, so that what it loads calls them), and whether calling them
// counts: valgrind, unless told otherwise, replaces an executable's
// allocation functions with its own as it does glibc's.
bool interposed() {
  void *found_malloc = dlsym(RTLD_DEFAULT, "malloc");
  void *found_new = dlsym(RTLD_DEFAULT, "_Znw" VESK_SIZE_CODE);
  void *(*own_malloc)(std::size_t) noexcept = &malloc;
  void *(*own_new)(std::size_t) = &::operator new;
  if (found_malloc == nullptr || found_new == nullptr ||
      std::memcmp(&found_malloc, &own_malloc, sizeof own_malloc) != 0 ||
      std::memcmp(&found_new, &own_new, sizeof own_new) != 0) {
    return false;
  }
  void *(*volatile call_malloc)(std::size_t) noexcept = own_malloc;
  void *(*volatile call_new)(std::size_t) = own_new;
  std::uint64_t before = counted.load(std::memory_order_relaxed);
  void *block = call_malloc(1);
  bool malloc_counts = counted.load(std::memory_order_relaxed) != before;
  std::free(block);
  before = counted.load(std::memory_order_relaxed);
  block = call_new(1);
  bool new_counts = counted.load(std::memory_order_relaxed) != before;
  ::operator delete(block);
  return malloc_counts && new_counts;
}

}  // namespace

extern "C" {

void *malloc(std::size_t size) noexcept {
  outermost call;
  void *block = ready() ? next.malloc_fn(size) : arena_alloc(size, 16);
  call.count(block);
  return block;
}

void free(void *block) noexcept {
  if (block == nullptr || in_arena(block)) {
    return;
  }
  if (ready()) {
    next.free_fn(block);
  }
}

void *calloc(std::size_t count, std::size_t size) noexcept {
  outermost call;
  void *block = nullptr;
  if (ready()) {
    block = next.calloc_fn(count, size);
  } else if (std::size_t total = 0; !__builtin_mul_overflow(count, size, &total)) {
    block = arena_alloc(total, 16);
  }
  call.count(block);
  return block;
}

void *realloc(void *block, std::size_t size) noexcept {
  outermost call;
  if (block != nullptr && in_arena(block)) {
    // Out of the arena, into a block of the heap (or of the arena again
    // while the lookup goes on); the arena's block is not given back.
    if (size == 0) {
      return nullptr;
    }
    std::size_t old_size = arena_block_size(block);
    void *moved = ready() ? next.malloc_fn(size) : arena_alloc(size, 16);
    if (moved != nullptr) {
      std::memcpy(moved, block, old_size < size ? old_size : size);
      if (size > old_size) {
        call.count(moved);
      }
    }
    return moved;
  }
  if (!ready()) {
    // No block of the heap exists before the lookup: only a new one here.
    void *made = block == nullptr ? arena_alloc(size, 16) : nullptr;
    call.count(made);
    return made;
  }
  bool grows = block == nullptr || size > malloc_usable_size(block);
  void *result = next.realloc_fn(block, size);
  if (grows) {
    call.count(result);
  }
  return result;
}

void *reallocarray(void *block, std::size_t count, std::size_t size) noexcept {
  std::size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, total);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) noexcept {
  outermost call;
  int result = 0;
  if (ready()) {
    result = next.posix_memalign_fn(out, alignment, size);
  } else if (!valid_alignment(alignment)) {
    result = EINVAL;
  } else if (void *block = arena_alloc(size, alignment); block != nullptr) {
    *out = block;
  } else {
    result = ENOMEM;
  }
  if (result == 0) {
    call.count(*out);
  }
  return result;
}

void *aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  outermost call;
  void *block = nullptr;
  if (!ready()) {
    block = arena_alloc(size, alignment);
  } else if (next.aligned_alloc_fn != nullptr) {
    block = next.aligned_alloc_fn(alignment, size);
  } else if (next.posix_memalign_fn(&block, alignment, size) != 0) {
    block = nullptr;
  }
  call.count(block);
  return block;
}

void *memalign(std::size_t alignment, std::size_t size) noexcept {
  outermost call;
  void *block = nullptr;
  if (ready() && next.memalign_fn != nullptr) {
    block = next.memalign_fn(alignment, size);
  } else if (!ready()) {
    block = arena_alloc(size, alignment);
  } else if (next.posix_memalign_fn(&block, alignment, size) != 0) {
    block = nullptr;
  }
  call.count(block);
  return block;
}

void *valloc(std::size_t size) noexcept {
  outermost call;
  void *block = nullptr;
  if (ready() && next.valloc_fn != nullptr) {
    block = next.valloc_fn(size);
  } else if (!ready()) {
    block = arena_alloc(size, 4096);
  } else if (next.posix_memalign_fn(&block, 4096, size) != 0) {
    block = nullptr;
  }
  call.count(block);
  return block;
}

void *pvalloc(std::size_t size) noexcept {
  outermost call;
  void *block = nullptr;
  std::size_t rounded = (size + 4095) & ~std::size_t{4095};
  if (ready() && next.pvalloc_fn != nullptr) {
    block = next.pvalloc_fn(size);
  } else if (rounded < size) {
    errno = ENOMEM;
  } else if (!ready()) {
    block = arena_alloc(rounded, 4096);
  } else if (next.posix_memalign_fn(&block, 4096, rounded) != 0) {
    block = nullptr;
  }
  call.count(block);
  return block;
}

}  // extern "C"

// operator new in each form, forwarded to the next definition (libstdc++'s,
// which calls malloc, or valgrind's, which does not): counted once either
// way. operator delete is not replaced: libstdc++'s (or valgrind's) frees
// what the next operator new made.

void *operator new(std::size_t size) {
  outermost call;
  void *block = ready() && next.new_fn != nullptr ? next.new_fn(size) : new_fallback(size, 0);
  call.count(block);
  return block;
}

void *operator new[](std::size_t size) {
  outermost call;
  void *block = ready() && next.new_array_fn != nullptr ? next.new_array_fn(size) : new_fallback(size, 0);
  call.count(block);
  return block;
}

void *operator new(std::size_t size, const std::nothrow_t &tag) noexcept {
  outermost call;
  void *block = ready() && next.new_nothrow_fn != nullptr ? next.new_nothrow_fn(size, tag)
                                                          : new_fallback_nothrow(size, 0);
  call.count(block);
  return block;
}

void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept {
  outermost call;
  void *block = ready() && next.new_array_nothrow_fn != nullptr ? next.new_array_nothrow_fn(size, tag)
                                                                : new_fallback_nothrow(size, 0);
  call.count(block);
  return block;
}

void *operator new(std::size_t size, std::align_val_t alignment) {
  outermost call;
  void *block = ready() && next.new_aligned_fn != nullptr
                    ? next.new_aligned_fn(size, alignment)
                    : new_fallback(size, static_cast<std::size_t>(alignment));
  call.count(block);
  return block;
}

void *operator new[](std::size_t size, std::align_val_t alignment) {
  outermost call;
  void *block = ready() && next.new_array_aligned_fn != nullptr
                    ? next.new_array_aligned_fn(size, alignment)
                    : new_fallback(size, static_cast<std::size_t>(alignment));
  call.count(block);
  return block;
}

void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &tag) noexcept {
  outermost call;
  void *block = ready() && next.new_aligned_nothrow_fn != nullptr
                    ? next.new_aligned_nothrow_fn(size, alignment, tag)
                    : new_fallback_nothrow(size, static_cast<std::size_t>(alignment));
  call.count(block);
  return block;
}

void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &tag) noexcept {
  outermost call;
  void *block = ready() && next.new_array_aligned_nothrow_fn != nullptr
                    ? next.new_array_aligned_nothrow_fn(size, alignment, tag)
                    : new_fallback_nothrow(size, static_cast<std::size_t>(alignment));
  call.count(block);
  return block;
}

namespace validate {

bool heap_counting() {
  static const bool works = interposed();
  return works;
}

std::uint64_t heap_allocations() { return heap_counting() ? counted.load(std::memory_order_relaxed) : 0; }

}  // namespace validate

// ---------------------------------------------------------------------------
#else
// Windows (and any system other than Linux with glibc): the C runtime's heap
// is not counted here; the host's blocks still are, by the host.

namespace validate {

bool heap_counting() { return false; }

std::uint64_t heap_allocations() { return counted.load(std::memory_order_relaxed); }

}  // namespace validate

#endif
