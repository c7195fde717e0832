// Lays a graph out and draws it, for the runner's page: Graphviz's library
// where the build found it, else a stand-in that only says it is missing.
#pragma once

#include <string>
#include <string_view>

namespace runner {

// Whether this build can lay a patch out.
bool layout_available();

// The one line that --html prints where it cannot.
inline constexpr std::string_view layout_missing =
    "this build has no graph layout library (Graphviz's libgvc), so it cannot draw a page";

// Lays out a graph written in the dot language and renders it as SVG. False
// with *why set when the library refuses the graph (or is missing).
bool layout_svg(const std::string &dot, std::string *svg, std::string *why);

}  // namespace runner
