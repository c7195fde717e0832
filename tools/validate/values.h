// The values that the validator gives a module: the edges of each type of
// atom, where faults of arithmetic, conversion and text live. The battery
// sends each of them, and the random sequences draw from them more often
// than from the rest of a type's range.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "orvosim/world.h"

namespace validate {

struct IntEdge {
    const char *name;  // part of a test's name: "message/int/int-min"
    int64_t value;
    const char *shown;  // as the pages give it
};

struct FloatEdge {
    const char *name;
    double value;
    const char *shown;
};

inline constexpr IntEdge int_edges[] = {
    {"zero", 0, "0"},
    {"one", 1, "1"},
    {"minus-one", -1, "-1"},
    {"max", std::numeric_limits<int64_t>::max(), "9223372036854775807"},
    {"min", std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
    {"power-of-two", int64_t{1} << 53, "2^53"},
};

inline constexpr FloatEdge float_edges[] = {
    {"zero", 0.0, "0.0"},
    {"minus-zero", -0.0, "-0.0"},
    {"infinity", std::numeric_limits<double>::infinity(), "+infinity"},
    {"minus-infinity", -std::numeric_limits<double>::infinity(), "-infinity"},
    {"nan", std::numeric_limits<double>::quiet_NaN(), "NaN"},
    {"denormal", std::numeric_limits<double>::denorm_min(), "4.9e-324, the smallest denormal"},
    {"max", std::numeric_limits<double>::max(), "1.8e308, the largest double"},
    {"minus-max", -std::numeric_limits<double>::max(), "-1.8e308"},
};

// Symbols: the empty one, one of 64 KiB, bytes that are not UTF-8, and
// text that a module might take for a format.
enum class SymbolEdge { Empty, Long, NonUtf8, Format };

struct SymbolEdgeInfo {
    const char *name;
    SymbolEdge edge;
    const char *shown;
};

inline constexpr SymbolEdgeInfo symbol_edges[] = {
    {"empty", SymbolEdge::Empty, "the empty symbol"},
    {"long-symbol", SymbolEdge::Long, "a symbol of 64 KiB"},
    {"non-utf8", SymbolEdge::NonUtf8, "a symbol of bytes that are not UTF-8"},
    {"format", SymbolEdge::Format, "`%s%n%s%n`: patch text that a module might give the console as a format"},
};

// The text of a symbol edge (the long one made once).
std::string_view symbol_text(SymbolEdge e);

// Mixed lists: how many atoms, of every kind in turn.
inline constexpr int list_edges[] = {1, 2, 256};

// A list of n atoms of mixed kinds: integers, floats and symbols, with
// the edges among them. target, when not empty, is the first symbol.
sim::Atoms mixed_list(int n, std::string_view target = {});

}  // namespace validate
