// Faulty on purpose: the object clears its state (everything after the
// outlet) in one sweep, on creation and on `clear`, but sizes the sweep as
// everything after the header: it writes sizeof(Outlet *) bytes past the end
// of its record, a small write that lands in the host's guard right after
// the record.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "host/host.h"

namespace {

struct foverrun {
    ObjectHeader header;
    Outlet *out;
    int64_t count;  // the state starts here
    double total;
};

Class *overrun_class;

void clear_state(foverrun *x)
{
    auto *state = reinterpret_cast<unsigned char *>(x) + offsetof(foverrun, count);
    std::memset(state, 0, sizeof(foverrun) - sizeof(ObjectHeader));  // the fault: the outlet is not state
}

void *overrun_new(Symbol *, int32_t, Atom *)
{
    auto *x = static_cast<foverrun *>(object_alloc(overrun_class));
    if (!x)
        return nullptr;
    clear_state(x);
    x->out = outlet_new(x, nullptr);
    return x;
}

void overrun_free(foverrun *)
{
}

void overrun_int(foverrun *x, int64_t n)
{
    ++x->count;
    x->total += static_cast<double>(n);
}

void overrun_clear(foverrun *x)
{
    clear_state(x);
}

void overrun_assist(foverrun *, Box *, int64_t kind, int64_t index, char *text)
{
    if (index == 0)
        std::snprintf(text, ASSIST_TEXT_SIZE, "%s", kind == 1 ? "numbers to add, clear" : "nothing yet");
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("foverrun", HOST_METHOD(overrun_new), HOST_METHOD(overrun_free), sizeof(foverrun),
                         nullptr, KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(overrun_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(c, HOST_METHOD(overrun_clear), "clear", KIND_NONE);
    class_addmethod(c, HOST_METHOD(overrun_assist), "assist", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), c);
    overrun_class = c;
}
