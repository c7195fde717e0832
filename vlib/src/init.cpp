// Layer initialisation: the symbols that the layer compares by handle, the
// helper class "vesk_obex", and the names of the interpolation modes.
#include "obex.h"
#include "vlib/vlib.h"

vlib_symbol_table vlib_symbols;
Class *vlib_obex_class;

namespace {

// The helper class that this module's copy of the layer made and
// registered, if it did: its destructor is this copy's vlib_obex_free.
Class *made_here = nullptr;

constexpr const char *interp_names[VLIB_INTERP_MODES] = {
    "off", "linear", "thresh", "ithresh", "pow", "exp", "table",
};

constexpr int32_t interp_fallback = 1; // "linear"

} // namespace

extern "C" void vlib_init(void)
{
    // The class name comes first: the lookup below needs it.
    vlib_symbols.vesk_obex = gensym("vesk_obex");

    // Whichever module of the family the host loaded first defined the
    // helper class; every later one adopts it.
    Symbol *nobox = gensym("nobox");
    Class *c = class_getifloaded(nobox, vlib_symbols.vesk_obex);
    if (c == nullptr) {
        // The creator hands the constructor its arguments directly.
        c = class_new("vesk_obex", HOST_METHOD(vlib_obex_new), HOST_METHOD(vlib_obex_free),
                      static_cast<int64_t>(sizeof(vlib_obex_helper)), nullptr, KIND_PRIVATE,
                      KIND_NONE);
        if (c != nullptr && class_register(nobox, c) == HOST_OK)
            made_here = c;
    }
    vlib_obex_class = c;
    vlib::set_helper_class_ours(c != nullptr && c == made_here);

    vlib_symbols.top = gensym("<<top>>");
    vlib_symbols.isvesk = gensym("isvesk");
    vlib_symbols.veskstorage = gensym("veskstorage");
    vlib_symbols.vesk_new = gensym("vesk_new");
    vlib_symbols.voxset = gensym("voxset~");
    vlib_symbols.getp = gensym("getp");
    vlib_symbols.getn = gensym("getn");
    for (int32_t m = 0; m < VLIB_INTERP_MODES; ++m)
        vlib_symbols.interp[m] = gensym(interp_names[m]);
    vlib_symbols.empty = gensym("");
}

extern "C" Symbol *vlib_interp_symbol(int32_t mode)
{
    if (mode < 0 || mode >= VLIB_INTERP_MODES)
        mode = interp_fallback;
    return vlib_symbols.interp[mode];
}

extern "C" int32_t vlib_interp_mode(Symbol *s)
{
    if (s == nullptr)
        return interp_fallback;
    for (int32_t m = 0; m < VLIB_INTERP_MODES; ++m)
        if (vlib_symbols.interp[m] == s)
            return m;
    return interp_fallback;
}

extern "C" bool vlib_is_interp_symbol(Symbol *s)
{
    if (s == nullptr)
        return false;
    for (Symbol *mode : vlib_symbols.interp)
        if (mode == s)
            return true;
    return false;
}
