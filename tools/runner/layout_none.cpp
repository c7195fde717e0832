// The layout where the build found no layout library: every page is refused.
#include "layout.h"

namespace runner {

bool layout_available() { return false; }

bool layout_svg(const std::string &, std::string *, std::string *why) {
    *why = std::string(layout_missing);
    return false;
}

}  // namespace runner
