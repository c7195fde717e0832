/* The layer's interface header as a C module of the family sees it: it must
 * compile as C, and C must lay out the shared records as C++ does, since a
 * helper made by one module is read by every other. */
#include <stddef.h>

#include "c_header.h"
#include "vlib/vlib.h"

void vlibtest_c_layout(vlibtest_layout *out)
{
    out->binding_size = sizeof(vlib_binding);
    out->binding_attr_name = offsetof(vlib_binding, attr_name);
    out->helper_size = sizeof(vlib_obex_helper);
    out->helper_box = offsetof(vlib_obex_helper, box);
    out->helper_retries = offsetof(vlib_obex_helper, retries);
    out->helper_task = offsetof(vlib_obex_helper, task);
    out->helper_pending_name = offsetof(vlib_obex_helper, pending_name);
    out->symbols_size = sizeof(vlib_symbol_table);
    out->bubble_entries = VLIB_BUBBLE_ENTRIES;
}

Symbol *vlibtest_c_interp_symbol(int32_t mode)
{
    return vlib_interp_symbol(mode);
}

int vlibtest_c_unbind(vlib_binding *r)
{
    vlib_binding_init(r, false);
    return r->box == NULL && r->attr_owner == NULL;
}
