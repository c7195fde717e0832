// How long N boxes take to ask for the same scripting name in one patcher
// when the host makes the taken name unique ("name[1]", "name[2]", ...).
// Prints one line per N; not a test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvosim/testing.h"

int main(int argc, char **argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {1000, 3000, 10000};
    std::string why;
    if (!sim::set_host_choice("rename", "unique", &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 2;
    }
    for (int n : sizes) {
        Patcher *top = sim::new_patcher("top");
        std::vector<Box *> boxes;
        for (int i = 0; i < n; ++i)
            boxes.push_back(sim::new_box(top, "recorder"));
        Symbol *name = gensym("gain");
        const auto start = std::chrono::steady_clock::now();
        for (Box *b : boxes)
            jbox_set_varname(b, name);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        const std::string last = jbox_get_varname(boxes.back())->s_name;
        std::printf("N=%d: %.1f ms (last box: %s)\n", n, took.count(), last.c_str());
        sim::reset();
        if (!sim::set_host_choice("rename", "unique", &why))
            return 2;
    }
    return 0;
}
