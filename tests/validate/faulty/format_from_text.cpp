// Faulty on purpose: a creation argument that names no mode is reported on
// the console with a line built from the argument's text, and that line is
// then given as the format, so patch text such as "%s%n" becomes directives.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"

namespace {

struct fformat {
    ObjectHeader header;
    Outlet *out;
    int32_t wrap;  // the mode: wrap (1) or clip (0)
    int64_t value;
};

Class *format_class;

void *format_new(Symbol *, int32_t argc, Atom *argv)
{
    auto *x = static_cast<fformat *>(object_alloc(format_class));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    if (argc > 0 && argv[0].a_type == ATOM_SYM) {
        const char *mode = argv[0].a_w.w_sym->s_name;
        if (std::strcmp(mode, "wrap") == 0) {
            x->wrap = 1;
        } else if (std::strcmp(mode, "clip") != 0) {
            const std::string line = "no mode " + std::string(mode) + ": clip";
            // The fault, which the compiler would refuse.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            object_error(x, line.c_str());
#pragma GCC diagnostic pop
        }
    }
    return x;
}

void format_free(fformat *)
{
}

void format_int(fformat *x, int64_t n)
{
    x->value = x->wrap ? n % 128 : (n < 0 ? 0 : n > 127 ? 127 : n);
}

void format_assist(fformat *, Box *, int64_t kind, int64_t index, char *text)
{
    if (index == 0)
        std::snprintf(text, ASSIST_TEXT_SIZE, "%s", kind == 1 ? "a number to wrap or clip" : "nothing yet");
}

}  // namespace

extern "C" MODULE_EXPORT void ext_main(void *)
{
    Class *c = class_new("fformat", HOST_METHOD(format_new), HOST_METHOD(format_free), sizeof(fformat), nullptr,
                         KIND_MESSAGE, KIND_NONE);
    if (!c)
        return;
    class_addmethod(c, HOST_METHOD(format_int), "int", KIND_LONG, KIND_NONE);
    class_addmethod(c, HOST_METHOD(format_assist), "assist", KIND_PRIVATE, KIND_NONE);
    class_register(gensym("box"), c);
    format_class = c;
}
