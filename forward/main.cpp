// The module entry: defines the veskforward class. Read it as the class's
// table of methods.
#include <cstddef>

#include "forward/forward.h"

// Fills the shared symbol table, builds the class with its message methods and one attribute, then
// registers it under "box". The constructor later allocates from the class pointer kept in this
// table, and the message methods take their selectors from it. The symbols are therefore in place
// before the class is registered.
forward_module_state forward_state{};

extern "C" MODULE_EXPORT void ext_main(void *host_data)
{
    (void)host_data;
    forward_state.common = common_symbols_gettable();
    // forward_has_name compares addresses with this copy, so a name counts as empty only when it
    // is null or this very symbol.
    forward_state.sym_nothing = forward_state.common->sym_nothing;
    forward_state.sym_bang = forward_state.common->sym_bang;
    forward_state.sym_int = forward_state.common->sym_int;
    forward_state.sym_float = forward_state.common->sym_float;
    forward_state.sym_list = forward_state.common->sym_list;

    Class *c = class_new("veskforward", HOST_METHOD(forward_new), HOST_METHOD(forward_free),
                         static_cast<int64_t>(sizeof(forward_object)), nullptr, KIND_MESSAGE,
                         KIND_NONE);
    if (c == nullptr) {
        return;  // nothing to register: boxes of the class cannot be made
    }
    // Tells the host where the record keeps its extension, which forward_new fills with the
    // dumpout outlet.
    class_obexoffset_set(c, static_cast<int64_t>(offsetof(forward_object, obex)));

    class_addmethod(c, HOST_METHOD(forward_bang), "bang", KIND_NONE);
    // The kind has to match the C signature: KIND_LONG pairs with the int64_t parameter,
    // KIND_FLOAT below with a double.
    class_addmethod(c, HOST_METHOD(forward_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(c, HOST_METHOD(forward_float), "float", KIND_FLOAT, KIND_NONE);
    class_addmethod(c, HOST_METHOD(forward_list), "list", KIND_MESSAGE, KIND_NONE);
    // Takes selectors without a method of their own, so "in0" and "inx" arrive here and are
    // classified by their text.
    class_addmethod(c, HOST_METHOD(forward_anything), "anything", KIND_MESSAGE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(forward_assist), "assist", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(object_obex_dumpout), "dumpout", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(forward_notify), "notify", KIND_PRIVATE, KIND_NONE);
    class_addmethod(c, HOST_METHOD(forward_dblclick), "dblclick", KIND_PRIVATE, KIND_NONE);

    // The accessors do all the reading and writing: no storage in the record.
    Object *send = attr_offset_new("send", forward_state.common->sym_symbol, 0,
                                   HOST_METHOD(forward_send_get), HOST_METHOD(forward_send_set), 0);
    // Without the attribute the class is still registered, and the creation argument still names a
    // target.
    if (send != nullptr) {
        class_addattr(c, send);
    }

    forward_state.sym_this = gensym("this");
    forward_state.sym_in0 = gensym("in0");

    class_register(gensym("box"), c);
    forward_state.forward_class = c;
}
