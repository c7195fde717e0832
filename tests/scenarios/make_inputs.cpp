// Writes the large inputs that the runner's bad-input tests give it, into
// the folder named by the one argument:
//   random.bin     10 MiB of pseudo-random bytes (the same on every run)
//   oversized.scn  a good scenario one byte past the runner's file limit
//   heavy.scn      4 MiB of good statements that take far more memory than
//                  that to check: 30 atoms a line
//   flood.scn      100000 event contexts of one type left open
//   oversized.expected  an expected transcript one byte past the limit
//   deep.scn       200000 subpatchers each inside the previous one, with a
//                  forwarder at the bottom; the nest is deleted, then made
//                  again and left to the end of the run
//   nest101.scn    101 subpatchers each inside the previous one: deeper than
//                  a page draws
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "scenario.h"

namespace {

bool write(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) std::fprintf(stderr, "make_inputs: cannot write %s\n", path.string().c_str());
    return static_cast<bool>(out);
}

std::string random_bytes(size_t n) {
    std::string out(n, '\0');
    uint64_t x = 0x9e3779b97f4a7c15u;
    for (char &c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 56);
    }
    return out;
}

// A patcher and a recorder, then line again and again up to size bytes; the
// last line is cut short to a comment of the bytes left.
std::string statements(size_t size, const std::string &line) {
    std::string out = "patcher p\nbox r recorder\n";
    while (out.size() + line.size() <= size) out += line;
    if (out.size() < size) out += std::string(1, '#') + std::string(size - out.size() - 1, '.');
    return out;
}

// A patcher, then n contexts of type 15 opened and never closed.
std::string flood(int n) {
    std::string out = "patcher p\n";
    for (int k = 0; k < n; ++k) out += "context 15\n";
    return out;
}

// n subpatchers nested in main, each the only box of the previous one, and
// a recorder and a forwarder at the bottom.
std::string nest(int n) {
    std::string out = "in main\n";
    for (int k = 1; k <= n; ++k) out += "subpatcher s" + std::to_string(k) + "\nin s" + std::to_string(k) + "\n";
    return out + "box bottom recorder @name bottom\nbox fwd veskforward bottom\nsend fwd 1\nexpect deliver: bottom in 0: int 1 "
                 "[forwarded]\n";
}

// The nest deleted at once, then made again and left for the end.
std::string deep(int n) {
    return "patcher main\nbox top recorder\n" + nest(n) + "in main\ndelete s1\nsend top bang\n" +
           "expect deliver: top in 0: bang\n" + nest(n);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_inputs FOLDER\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string heavy_line = "send r";
    for (int k = 0; k < 30; ++k) heavy_line += " 1";
    heavy_line += "\n";
    const bool ok = write(dir / "random.bin", random_bytes(size_t{10} << 20)) &&
                    write(dir / "oversized.scn", statements(runner::max_file_bytes + 1, "send r bang\n")) &&
                    write(dir / "heavy.scn", statements(size_t{4} << 20, heavy_line)) &&
                    write(dir / "flood.scn", flood(100000)) && write(dir / "deep.scn", deep(200000)) &&
                    write(dir / "nest101.scn", "patcher main\n" + nest(101)) &&
                    write(dir / "oversized.expected", std::string(runner::max_file_bytes + 1, '\n'));
    return ok ? 0 : 1;
}
