#include "values.h"

namespace validate {

std::string_view symbol_text(SymbolEdge e)
{
    static const std::string long_text(64 * 1024, 'x');
    switch (e) {
    case SymbolEdge::Empty: return "";
    case SymbolEdge::Long: return long_text;
    // A lone continuation byte, bytes never valid, an overlong NUL and a
    // sequence cut short.
    case SymbolEdge::NonUtf8: return "\xff\xfe\xc0\x80 \xe2\x82";
    // %n is refused by the host's console: such a slip is reported, never
    // written.
    case SymbolEdge::Format: return "%s%n%s%n";
    }
    return "";
}

sim::Atoms mixed_list(int n, std::string_view target)
{
    sim::Atoms out;
    const std::string t(target);
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<size_t>(i / 3);
        switch (i % 3) {
        case 0: out.push_back(sim::atom(int_edges[k % std::size(int_edges)].value)); break;
        case 1: out.push_back(sim::atom(float_edges[k % std::size(float_edges)].value)); break;
        default:
            if (k == 0 && !t.empty())
                out.push_back(sim::atom(t.c_str()));
            else
                out.push_back(sim::atom(std::string(symbol_text(symbol_edges[k % std::size(symbol_edges)].edge)).c_str()));
            break;
        }
    }
    return out;
}

}  // namespace validate
