// Writes the page's line of code for each kind's mend into a C file, each
// in a function of its own, so that the build compiles them against
// host/host.h as a module author would: a line that does not compile
// fails the build. A line that fills an attribute's value (*argv) is in a
// getter, every other in a method; what the lines use of the object is in
// its record below.
#include <fstream>
#include <iostream>

#include "findings.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: validate_mend_lines OUT.c\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "/* Written by validate_mend_lines from the table of kinds. */\n"
           "#include <math.h>\n#include <string.h>\n\n#include \"host/host.h\"\n\n"
           "struct mend_object {\n    ObjectHeader header;\n    Patcher *patcher;\n    Symbol *name;\n"
           "    void *kept;\n    Qelem *ready;\n    struct { int64_t level; } state;\n    int64_t gain;\n"
           "    Atom *atoms;\n    int32_t room;\n};\n";
    for (int k = 0; k < validate::kKinds; ++k) {
        const validate::KindInfo &info = validate::kind_info(static_cast<validate::Kind>(k));
        if (!validate::is_finding(info.kind))
            continue;
        const bool getter = std::string_view(info.code).find("*argv") != std::string_view::npos;
        out << "\n/* " << info.name << " */\n"
            << (getter ? "HostErr" : "void") << " mend_" << k << "(struct mend_object *x, Symbol *s, "
            << (getter ? "int32_t *argc, Atom **argv" : "int32_t argc, Atom *argv") << ");\n"
            << (getter ? "HostErr" : "void") << " mend_" << k << "(struct mend_object *x, Symbol *s, "
            << (getter ? "int32_t *argc, Atom **argv" : "int32_t argc, Atom *argv") << ")\n{\n"
            << "    void *scratch = NULL, *copy = NULL;\n    int ok = 0;\n    double step = 0;\n"
            << "    (void)x; (void)s; (void)argc; (void)argv; (void)scratch; (void)copy; (void)ok; (void)step;\n"
            << "    " << info.code << "\n"
            << (getter ? "    return HOST_OK;\n" : "") << "}\n";
    }
    out.close();
    if (!out) {
        std::cerr << "validate_mend_lines: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
