/* What the C unit of the tests reports about the layer's header. */
#ifndef VLIBTEST_C_HEADER_H
#define VLIBTEST_C_HEADER_H

#include <stddef.h>

#include "vlib/vlib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vlibtest_layout {
    size_t binding_size;
    size_t binding_attr_name;
    size_t helper_size;
    size_t helper_box;
    size_t helper_retries;
    size_t helper_task;
    size_t helper_pending_name;
    size_t symbols_size;
    size_t bubble_entries;
} vlibtest_layout;

/* Sizes and offsets of the shared records as C compiles them. */
void vlibtest_c_layout(vlibtest_layout *out);

/* vlib_interp_symbol called from C. */
Symbol *vlibtest_c_interp_symbol(int32_t mode);

/* vlib_binding_init(r, false) called from C; 1 when r came out unbound. */
int vlibtest_c_unbind(vlib_binding *r);

#ifdef __cplusplus
}
#endif

#endif
