// Faulty on purpose: the object follows the box that its argument names,
// and a new number sets a queued task that reports it to that box's object,
// counting its reports in the record of what it follows. When the box goes
// (deleted, or its `free` heard), the record goes with it, but the task
// stays set: serviced after that, it reads through the record that is no
// more. It takes a new number, the box lost and the queue serviced, in that
// order, with the object still there.
#include <cstdio>

#include "host/host.h"

namespace {

struct Followed {
    Box *box;
    Object *object;
    int64_t reports;
};

struct fseqtask {
    ObjectHeader header;
    Outlet *out;
    Patcher *patcher;
    Symbol *name;
    Followed *followed;  // a block, or null
    Qelem *task;
    int64_t value;
};

Class *task_class;

void task_report(fseqtask *x)
{
    ++x->followed->reports;  // the fault: the record may be gone
    Atom a;
    atom_setlong(&a, x->value);
    object_method_typed(x->followed->object, gensym("int"), 1, &a, nullptr);
}

void *task_new(Symbol *, int32_t argc, Atom *argv)
{
    auto *x = static_cast<fseqtask *>(object_alloc(task_class));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    x->patcher = reinterpret_cast<Patcher *>(gensym("#P")->s_thing);
    x->name = argc > 0 && argv[0].a_type == ATOM_SYM ? argv[0].a_w.w_sym : gensym("");
    x->task = qelem_new(x, HOST_METHOD(task_report));
    return x;
}

void lose(fseqtask *x)
{
    if (!x->followed)
        return;
    object_detach_byptr(x, x->followed->box);
    sysmem_freeptr(x->followed);
    x->followed = nullptr;
}

void task_free(fseqtask *x)
{
    qelem_free(x->task);
    lose(x);
}

void task_int(fseqtask *x, int64_t n)
{
    if (!x->followed && x->name && *x->name->s_name) {
        Symbol *attr = nullptr;
        Box *b = jpatcher_resolvebox(x->patcher, x->name, &attr);
        auto *f = b ? static_cast<Followed *>(sysmem_newptr(sizeof(Followed))) : nullptr;
        if (f && object_attach_byptr(x, b) == HOST_OK) {
            *f = Followed{b, jbox_get_object(b), 0};
            x->followed = f;
        } else {
            sysmem_freeptr(f);
        }
    }
    // Only a new number is reported: what comes back from the report is
    // not reported again.
    if (x->followed && x->task && n != x->value) {
        x->value = n;
        qelem_set(x->task);
    }
}

HostErr task_notify(fseqtask *x, Symbol *, Symbol *message, void *sender, void *)
{
    if (message == common_symbols_gettable()->sym_free && x->followed && sender == x->followed->box)
        lose(x);
    return HOST_OK;
}

void task_assist(fseqtask *, Box *, int64_t kind, int64_t index, char *text)
{
    if (index == 0)
        std::snprintf(text, ASSIST_TEXT_SIZE, "%s", kind == 1 ? "numbers to report" : "nothing");
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("fseqtask", HOST_METHOD(task_new), HOST_METHOD(task_free), sizeof(fseqtask), nullptr,
                         KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(task_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(c, HOST_METHOD(task_notify), "notify", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(task_assist), "assist", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), c);
    task_class = c;
}
