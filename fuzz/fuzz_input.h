// Reading a fuzzer's input as a stream of small decisions. Every read
// succeeds: past the end of the input it yields zeros and empty texts, so a
// target never has to check how much is left, and a short input simply ends
// its run early (see Input::done).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

struct Input {
    const uint8_t *data;
    size_t size;

    bool done() const { return size == 0; }

    uint8_t byte() {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }

    uint16_t u16() {
        const uint16_t lo = byte();
        return static_cast<uint16_t>(lo | (byte() << 8));
    }

    uint64_t u64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v |= static_cast<uint64_t>(byte()) << (8 * i);
        }
        return v;
    }

    // One of n choices (n > 0).
    size_t pick(size_t n) { return byte() % n; }

    template <typename T, size_t N>
    const T &pick_from(const T (&table)[N]) {
        return table[pick(N)];
    }

    // A text of any bytes: a length byte (255: a 16-bit length follows),
    // then that many bytes, cut to what is left and to max. Texts reach the
    // host as C strings, so the text ends at its first NUL.
    std::string text(size_t max = 4096) {
        size_t len = byte();
        if (len == 255) {
            len = u16();
        }
        len = std::min({len, max, size});
        std::string s(reinterpret_cast<const char *>(data), len);
        data += len;
        size -= len;
        s.resize(std::strlen(s.c_str()));
        return s;
    }
};

// A failure that the fuzzer must report: print it and abort, so that
// libFuzzer keeps the input.
[[noreturn]] inline void fail(std::string_view what, const std::vector<std::string> &details = {}) {
    std::fprintf(stderr, "fuzz failure: %.*s\n", static_cast<int>(what.size()), what.data());
    for (const std::string &d : details) {
        std::fprintf(stderr, "  %s\n", d.c_str());
    }
    std::abort();
}

}  // namespace fuzz
