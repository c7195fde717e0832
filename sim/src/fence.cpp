// Atom fences (sim::set_atom_fences): the atoms that the host hands a module
// for one call sit at the end of a mapping of their own, against a page that
// is never accessible, so that a read one atom past the count faults at once;
// when the call returns, the copy's pages are made inaccessible too, so that
// a module that kept the pointer faults at its next read. The regions stay in
// a bounded quarantine, the oldest taken again for a new call, and are freed
// at reset() and when the fences go off.
//
// A fault in a region is told in one line on standard error, written
// without allocating (the signal handler, or the vectored exception handler
// on Windows), and the process then dies of the fault as it would have. Any
// other fault goes to the handler that was there before (a sanitizer's).
#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#else
#  include <signal.h>
#  include <sys/mman.h>
#  include <ucontext.h>
#  include <unistd.h>

#  include <cerrno>
#endif

#include <atomic>
#include <cstring>

#include "fence.h"

namespace sim::detail {

bool fences_on = false;

namespace {

// How many regions are kept: those of the calls that are running, and of
// the calls that returned last, inaccessible.
constexpr size_t kSlots = 4096;

enum class SlotState : uint8_t { Empty, Live, Closed };

// One mapping: a guard page, data pages, and a guard page, the guards never
// accessible. The atoms of its call end where the second guard starts, and
// those of the data pages that the call does not need stay inaccessible.
struct Region {
    char *base;   // the first guard page
    size_t data;  // bytes of data pages, a multiple of the page size
    char *open;   // where the pages made accessible for the call start
    Atom *argv;
    int32_t argc;
    FencedCall call;
    const char *name;  // the text of an interned symbol, or null
    SlotState state;
    bool drop;  // freed once its call returns (released while it ran)
};

// A plain array, so that the fault handler reads it without allocating.
Region regions[kSlots];
size_t cursor = 0;  // the slot to take next: the one used longest ago
size_t mapped = 0;  // regions mapped now
size_t page = 0;

// ------------------------------------------------------------ platform --

#if defined(_WIN32)

size_t page_size()
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize;
}

char *map_inaccessible(size_t bytes)
{
    return static_cast<char *>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
}

void unmap(char *p, size_t)
{
    VirtualFree(p, 0, MEM_RELEASE);
}

bool set_access(char *p, size_t bytes, bool accessible)
{
    DWORD old;
    return VirtualProtect(p, bytes, accessible ? PAGE_READWRITE : PAGE_NOACCESS, &old) != 0;
}

void write_error(const char *text, size_t n)
{
    DWORD done = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(n), &done, nullptr);
}

#else

size_t page_size()
{
    const long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<size_t>(n) : 4096;
}

char *map_inaccessible(size_t bytes)
{
    void *p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char *>(p);
}

void unmap(char *p, size_t bytes)
{
    munmap(p, bytes);
}

bool set_access(char *p, size_t bytes, bool accessible)
{
    return mprotect(p, bytes, accessible ? PROT_READ | PROT_WRITE : PROT_NONE) == 0;
}

// write() alone: this runs in the signal handler.
void write_error(const char *text, size_t n)
{
    while (n > 0) {
        const ssize_t k = write(2, text, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return;
        text += k;
        n -= static_cast<size_t>(k);
    }
}

#endif

// ------------------------------------------------------------- regions --

void free_region(Region &r)
{
    r.state = SlotState::Empty;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    unmap(r.base, r.data + 2 * page);
    r.base = nullptr;
    r.data = 0;
    --mapped;
}

// ---------------------------------------------------------- the report --

// What a fault handler may use: no allocation, no stdio.
struct Line {
    char text[256];
    size_t n = 0;

    void add(const char *s, size_t max = sizeof text)
    {
        for (size_t k = 0; s[k] && k < max && n < sizeof text - 1; ++k)
            text[n++] = s[k];
    }
    void add_number(long long v)
    {
        char digits[24];
        size_t k = 0;
        unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            digits[k++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u > 0);
        if (v < 0 && n < sizeof text - 1)
            text[n++] = '-';
        while (k > 0 && n < sizeof text - 1)
            text[n++] = digits[--k];
    }
    void add_name(const char *name)
    {
        constexpr size_t kMax = 64;
        add("\"");
        add(name, kMax);
        if (std::strlen(name) > kMax)
            add("...");
        add("\"");
    }
};

// The region whose mapping holds addr, or null.
const Region *region_at(uintptr_t addr)
{
    for (const Region &r : regions) {
        if (r.state == SlotState::Empty)
            continue;
        const auto base = reinterpret_cast<uintptr_t>(r.base);
        if (addr >= base && addr - base < r.data + 2 * page)
            return &r;
    }
    return nullptr;
}

// access: 0 a read, 1 a write, -1 not known (told as a read).
void report(const Region &r, uintptr_t addr, int access)
{
    const auto start = reinterpret_cast<uintptr_t>(r.argv);
    const auto end = start + static_cast<uintptr_t>(r.argc) * sizeof(Atom);
    // The atom at addr, counted from the first (negative before it).
    const long long atom = addr >= start ? static_cast<long long>((addr - start) / sizeof(Atom))
                                         : -static_cast<long long>((start - addr + sizeof(Atom) - 1) / sizeof(Atom));
    const bool wrote = access == 1;
    Line line;
    line.add("orvosim: ");
    if (r.state == SlotState::Live) {
        // Past the end, into the second guard; or before the start, into a
        // data page that the call does not need, or the first guard.
        line.add(wrote ? "wrote " : "read ");
        line.add(addr >= end ? "past" : "before");
        line.add(" the atoms it was given (");
    } else {
        line.add("atoms used after the call (");
    }
    line.add_number(r.argc);
    line.add(r.argc == 1 ? " atom, " : " atoms, ");
    line.add(wrote ? "written at atom " : access == 0 ? "read at atom " : "at atom ");
    line.add_number(atom);
    line.add(", ");
    switch (r.call) {
    case FencedCall::Message: line.add("message "); break;
    case FencedCall::Creation: line.add("creation of "); break;
    case FencedCall::Attribute: line.add("attribute "); break;
    case FencedCall::Deferred: line.add(r.name ? "deferred call " : "deferred call"); break;
    }
    if (r.name)
        line.add_name(r.name);
    line.add(")\n");
    write_error(line.text, line.n);
}

// --------------------------------------------------------- the handler --

#if defined(_WIN32)

void *handler = nullptr;

LONG CALLBACK on_exception(EXCEPTION_POINTERS *e)
{
    const EXCEPTION_RECORD *rec = e->ExceptionRecord;
    if (rec->ExceptionCode == static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION) && rec->NumberParameters >= 2) {
        const auto addr = static_cast<uintptr_t>(rec->ExceptionInformation[1]);
        if (const Region *r = region_at(addr)) {
            const ULONG_PTR how = rec->ExceptionInformation[0];
            report(*r, addr, how == 0 ? 0 : how == 1 ? 1 : -1);
            // Ended with the exception's code, as an unhandled one ends it.
            TerminateProcess(GetCurrentProcess(), static_cast<UINT>(EXCEPTION_ACCESS_VIOLATION));
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void install_handler()
{
    if (!handler)
        handler = AddVectoredExceptionHandler(1, on_exception);
}

void remove_handler()
{
    if (handler) {
        RemoveVectoredExceptionHandler(handler);
        handler = nullptr;
    }
}

#else

struct sigaction before_segv;
struct sigaction before_bus;
bool installed = false;

// The signal's default action, taken when the access faults again on the
// handler's return (or at once, for a signal that was sent, not a fault).
void die_by_default(int sig, const siginfo_t *info)
{
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (info->si_code <= 0)
        raise(sig);
}

int access_of(void *context)
{
#if defined(__linux__) && defined(__x86_64__)
    // The page fault's error code: bit 1 set for a write.
    const auto *uc = static_cast<const ucontext_t *>(context);
    return (uc->uc_mcontext.gregs[REG_ERR] & 2) ? 1 : 0;
#else
    (void)context;
    return -1;
#endif
}

void on_fault(int sig, siginfo_t *info, void *context)
{
    const int saved_errno = errno;
    const auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
    if (const Region *r = info->si_code > 0 ? region_at(addr) : nullptr) {
        report(*r, addr, access_of(context));
        die_by_default(sig, info);
        errno = saved_errno;
        return;
    }
    errno = saved_errno;
    // Not ours: to what was there before.
    const struct sigaction &before = sig == SIGBUS ? before_bus : before_segv;
    if (before.sa_flags & SA_SIGINFO) {
        if (before.sa_sigaction) {
            before.sa_sigaction(sig, info, context);
            return;
        }
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(sig);
        return;
    }
    die_by_default(sig, info);
}

bool handler_is_ours(int sig)
{
    struct sigaction now;
    return sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == on_fault;
}

void install_handler()
{
    if (installed)
        return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fault;
    // On the alternate stack where there is one (a sanitizer's), so that a
    // stack overflow still reaches the handler before.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &before_segv);
    sigaction(SIGBUS, &sa, &before_bus);
    // A sanitizer that keeps the signal to itself (AddressSanitizer with
    // handle_segv=2 or allow_user_segv_handler=0) leaves its own in place:
    // a fault in a fence is then its report.
    installed = handler_is_ours(SIGSEGV) || handler_is_ours(SIGBUS);
}

void remove_handler()
{
    if (!installed)
        return;
    // A handler installed since, which may hand faults on to this one,
    // stays, and so does this one under it.
    bool restored = true;
    for (int sig : {SIGSEGV, SIGBUS}) {
        if (handler_is_ours(sig))
            sigaction(sig, sig == SIGBUS ? &before_bus : &before_segv, nullptr);
        else
            restored = false;
    }
    installed = !restored;
}

#endif

}  // namespace

int fence_open(FencedCall call, const Symbol *name, const Atom *atoms, size_t count, Atom **argv)
{
    if (count == 0) {
        *argv = nullptr;
        return -1;
    }
    if (page == 0)
        page = page_size();
    if (count > (SIZE_MAX - 3 * page) / sizeof(Atom))
        return -1;
    // The slot used longest ago that no running call holds.
    size_t slot = kSlots;
    for (size_t k = 0; k < kSlots; ++k) {
        const size_t i = (cursor + k) % kSlots;
        if (regions[i].state != SlotState::Live) {
            slot = i;
            break;
        }
    }
    if (slot == kSlots)
        return -1;
    cursor = (slot + 1) % kSlots;
    Region &r = regions[slot];
    const size_t bytes = count * sizeof(Atom);
    const size_t pages = (bytes + page - 1) / page * page;
    if (r.base && r.data < pages)
        free_region(r);
    if (!r.base) {
        char *m = map_inaccessible(pages + 2 * page);
        if (!m)
            return -1;
        r.base = m;
        r.data = pages;
        r.state = SlotState::Closed;
        ++mapped;
    }
    char *guard = r.base + page + r.data;
    char *open = guard - pages;
    if (!set_access(open, pages, true))
        return -1;
    auto *start = reinterpret_cast<Atom *>(guard - bytes);
    // What sits before the atoms on their first page is zero, whatever an
    // earlier call left there.
    std::memset(open, 0, static_cast<size_t>(reinterpret_cast<char *>(start) - open));
    std::memcpy(start, atoms, bytes);
    r.open = open;
    r.argv = start;
    r.argc = static_cast<int32_t>(count);
    r.call = call;
    r.name = name ? name->s_name : nullptr;
    r.drop = false;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    r.state = SlotState::Live;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    *argv = start;
    return static_cast<int>(slot);
}

void fence_close(int slot)
{
    Region &r = regions[slot];
    set_access(r.open, static_cast<size_t>(r.base + page + r.data - r.open), false);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    r.state = SlotState::Closed;
    if (r.drop)
        free_region(r);
}

void fences_release()
{
    if (mapped == 0)
        return;
    for (Region &r : regions) {
        if (r.state == SlotState::Live)
            r.drop = true;
        else if (r.base)
            free_region(r);
    }
    cursor = 0;
}

}  // namespace sim::detail

namespace sim {

void set_atom_fences(bool on)
{
    using namespace sim::detail;
    if (on == fences_on)
        return;
    if (on) {
        install_handler();
        fences_on = true;
    } else {
        fences_on = false;
        fences_release();
        remove_handler();
    }
}

bool atom_fences()
{
    return sim::detail::fences_on;
}

}  // namespace sim
