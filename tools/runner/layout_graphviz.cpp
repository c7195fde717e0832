// The layout by Graphviz's library: dot places the frames and boxes and
// routes the arrows; its SVG renderer draws them.
#include <graphviz/gvc.h>

#include <memory>

#include "layout.h"

namespace runner {

namespace {

// What the library would print, kept for the one line that says why a
// graph was refused. The library takes a plain function, hence the global.
std::string library_says;

int keep_message(char *text) {
    library_says += text;
    return 0;
}

}  // namespace

bool layout_available() { return true; }

bool layout_svg(const std::string &dot, std::string *svg, std::string *why) {
    library_says.clear();
    agseterr(AGERR);  // warnings are the page's business, not the console's
    agusererrf previous = agseterrf(keep_message);
    std::unique_ptr<GVC_t, int (*)(GVC_t *)> gvc(gvContext(), gvFreeContext);
    std::unique_ptr<Agraph_t, int (*)(Agraph_t *)> graph(agmemread(dot.c_str()), agclose);
    bool ok = false;
    if (gvc && graph && gvLayout(gvc.get(), graph.get(), "dot") == 0) {
        char *data = nullptr;
        unsigned int length = 0;
        if (gvRenderData(gvc.get(), graph.get(), "svg", &data, &length) == 0 && data) {
            svg->assign(data, length);
            ok = true;
        }
        gvFreeRenderData(data);
        gvFreeLayout(gvc.get(), graph.get());
    }
    agseterrf(previous);
    if (!ok) {
        *why = "the layout library refused the drawing";
        if (!library_says.empty()) *why += ": " + library_says;
        while (!why->empty() && why->back() == '\n') why->pop_back();
    }
    return ok;
}

}  // namespace runner
