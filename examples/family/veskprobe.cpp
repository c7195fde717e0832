// veskprobe: a small binding object of the vesk family, the worked example
// of the family authors' guide (docs/family.md).
//
//   veskprobe PATH [NAME]
//
// PATH designates the box of an object that holds a value: "knob" for the
// box whose scripting name is knob, "sub:knob" for the box knob inside the
// subpatcher sub. The attribute `value` reads and writes that value, and a
// number or a list sent to the probe writes it. The probe's own box gets the
// scripting name NAME (without one, a unique name), and the probe announces
// itself to the storage objects above it whenever that name changes. The
// attribute `forwarded` tells whether the last value written reached the
// probe through a forwarding object.
#include <cstddef>
#include <cstdint>

#include "vlib/vlib.h"

namespace {

struct probe {
    ObjectHeader header;   // first, as the host requires of every object
    void *obex;            // the extension: the layer keeps the naming helper here
    Patcher *patcher;      // the probe's patcher, where PATH is looked up
    vlib_binding binding;  // PATH, and the box that it designates once bound
    int64_t forwarded;     // the last value written came through a forwarding object
};

Class *probe_class;

// A creation argument as a symbol; the empty symbol when there is none.
Symbol *symbol_argument(int32_t argc, Atom *argv, int32_t i)
{
    if (i >= argc || argv == nullptr || argv[i].a_type != ATOM_SYM || argv[i].a_w.w_sym == nullptr)
        return vlib_symbols.empty;
    return argv[i].a_w.w_sym;
}

void *probe_new(Symbol * /*classname*/, int32_t argc, Atom *argv)
{
    auto *x = static_cast<probe *>(object_alloc(probe_class));
    if (x == nullptr)
        return nullptr;
    // The host binds "#P" to the patcher under construction while a
    // constructor runs.
    x->patcher = reinterpret_cast<Patcher *>(gensym("#P")->s_thing);
    vlib_binding_init(&x->binding, true);
    x->binding.name = symbol_argument(argc, argv, 0);
    x->forwarded = 0;
    // The box is not known yet: the helper names it later. The empty symbol
    // asks for a unique name.
    vlib_obex_setup(x, symbol_argument(argc, argv, 1));
    return x;
}

// Binds the probe when it is not bound: the host's resolver first, then the
// walk down a colon path; the probe is then attached to the bound box.
bool bound(probe *x)
{
    if (x->binding.box != nullptr)
        return true;
    if (vlib_binding_attach(x, x->patcher, &x->binding) == HOST_OK)
        return true;
    object_error(x, "nothing to bind to at (%s)", x->binding.name->s_name);
    return false;
}

HostErr probe_value_get(probe *x, Object * /*attr*/, int32_t *argc, Atom **argv)
{
    if (!bound(x))
        return HOST_FAILED;
    return vlib_binding_getvalue(&x->binding, argc, argv);
}

HostErr probe_value_set(probe *x, Object * /*attr*/, int32_t argc, Atom *argv)
{
    x->forwarded = vlib_in_forwarded_context() ? 1 : 0;
    if (!bound(x))
        return HOST_FAILED;
    return vlib_binding_setvalue(&x->binding, argc, argv);
}

void probe_int(probe *x, int64_t n)
{
    Atom a;
    atom_setlong(&a, n);
    probe_value_set(x, nullptr, 1, &a);
}

void probe_float(probe *x, double f)
{
    Atom a;
    atom_setfloat(&a, f);
    probe_value_set(x, nullptr, 1, &a);
}

void probe_list(probe *x, Symbol * /*s*/, int32_t argc, Atom *argv)
{
    probe_value_set(x, nullptr, argc, argv);
}

// A read-only attribute: the getter answers one atom (allocated when the
// caller gives none, and then the caller's), the setter refuses.
HostErr probe_forwarded_get(probe *x, Object * /*attr*/, int32_t *argc, Atom **argv)
{
    if (argc == nullptr || argv == nullptr)
        return HOST_OK;
    if (*argc <= 0 || *argv == nullptr) {
        *argv = static_cast<Atom *>(sysmem_newptr(static_cast<int64_t>(sizeof(Atom))));
        if (*argv == nullptr) {
            *argc = 0;
            return HOST_NOMEMORY;
        }
    }
    *argc = 1;
    atom_setlong(*argv, x->forwarded);
    return HOST_OK;
}

HostErr probe_forwarded_set(probe * /*x*/, Object * /*attr*/, int32_t /*argc*/, Atom * /*argv*/)
{
    return HOST_FAILED;
}

// Every notification goes to the layer first: the helper follows the
// probe's own box. The binding then sorts it.
HostErr probe_notify(probe *x, Symbol *s, Symbol *message, void *sender, void *data)
{
    vlib_obex_notify(x, s, message, sender, data);
    if (vlib_binding_classify(&x->binding, s, message, sender, data) == 3) {
        // The bound box is being deleted. The probe lets go of it and keeps
        // the path, so that its next use binds to whatever the path
        // designates then.
        object_detach_byptr(x, sender);
        vlib_binding_init(&x->binding, false);
    }
    return HOST_OK;
}

void probe_free(probe *x)
{
    if (x->binding.box != nullptr)
        object_detach_byptr(x, x->binding.box);
    // What the layer still keeps for the probe goes with it; the host frees
    // the helper itself with the probe's extension.
    vlib_obex_release(x);
}

void add_attribute(Class *c, const char *name, const char *type, HostMethod get, HostMethod set)
{
    if (Object *attr = attr_offset_new(name, gensym(type), 0, get, set, 0))
        class_addattr(c, attr);
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void * /*host_data*/)
{
    vlib_init();  // the layer's symbols and the helper class, before anything else of it
    Class *c = class_new("veskprobe", HOST_METHOD(probe_new), HOST_METHOD(probe_free),
                         static_cast<int64_t>(sizeof(probe)), nullptr, KIND_MESSAGE, KIND_NONE);
    if (c == nullptr)
        return;
    class_obexoffset_set(c, static_cast<int64_t>(offsetof(probe, obex)));
    // The `name` attribute and the private methods "isvesk", "getb", "getp",
    // "getn" and "bubble_now".
    vlib_obex_addmethods(c);
    class_addmethod(c, HOST_METHOD(probe_notify), "notify", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(probe_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(c, HOST_METHOD(probe_float), "float", KIND_FLOAT, KIND_NONE);
    class_addmethod(c, HOST_METHOD(probe_list), "list", KIND_MESSAGE, KIND_NONE);
    add_attribute(c, "value", "atom", HOST_METHOD(probe_value_get), HOST_METHOD(probe_value_set));
    add_attribute(c, "forwarded", "long", HOST_METHOD(probe_forwarded_get),
                  HOST_METHOD(probe_forwarded_set));
    probe_class = c;
    class_register(gensym("box"), c);
}
