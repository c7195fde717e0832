// Sorting the host's texts into kinds. The host words each report the same
// way every time (sim/src), so a few fixed phrases tell the kinds apart; a
// text that none of them matches is misuse, the host's catch-all.
#include "findings.h"

#include "scenario.h"

#include <csignal>
#include <cctype>

namespace validate {

namespace {

constexpr std::array<const char *, kKinds> kind_names = {
    "crash", "abort", "hang", "misuse", "leak", "open context", "stale attachment", "work for a freed object",
    "overrun", "format", "round trip", "allocation per message", "information",
};

bool has(std::string_view text, std::string_view phrase)
{
    return text.find(phrase) != std::string_view::npos;
}

}  // namespace

const char *kind_name(Kind k)
{
    return kind_names[static_cast<size_t>(k)];
}

Finding classify(std::string_view text)
{
    constexpr std::string_view misuse_prefix = "misuse: ";
    if (text.substr(0, misuse_prefix.size()) == misuse_prefix) {
        std::string_view rest = text.substr(misuse_prefix.size());
        Kind k = Kind::Misuse;
        // The guards after a record and around a block, and a copy longer
        // than its block, are writes where the module had no room.
        if (has(rest, "past the end of") || has(rest, "outside the block") || has(rest, "overrun a block"))
            k = Kind::Overrun;
        else if (has(rest, "%n directive"))
            k = Kind::Format;
        return {k, printable(rest)};
    }
    Kind k = Kind::Misuse;
    if (has(text, "event context") && has(text, "never closed"))
        k = Kind::OpenContext;
    else if (has(text, "still attached to") || has(text, "stale attachment"))
        k = Kind::StaleAttachment;
    else if (has(text, "the object was freed first") || has(text, "never run"))
        k = Kind::FreedWork;  // work left when reset() frees everything is left for a freed object too
    else if (has(text, "never freed"))
        k = Kind::Leak;
    return {k, printable(text)};
}

std::string printable(std::string_view text, size_t max)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (out.size() >= max) {
            out += "...";
            break;
        }
        // As the runner shows a byte in a message, but on one line.
        const size_t n = text[i] == '\n' ? 0 : runner::visible_char_at(text, i);
        if (n == 0) {
            out += runner::hex_byte(static_cast<unsigned char>(text[i]));
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string shape(const Finding &f)
{
    std::string out = kind_name(f.kind);
    out += ':';
    const std::string &d = f.detail;
    for (size_t i = 0; i < d.size();) {
        if (d[i] == '0' && i + 1 < d.size() && d[i + 1] == 'x') {
            out += 'P';
            i += 2;
            while (i < d.size() && std::isxdigit(static_cast<unsigned char>(d[i])))
                ++i;
        } else if (std::isdigit(static_cast<unsigned char>(d[i]))) {
            out += 'N';
            while (i < d.size() && std::isdigit(static_cast<unsigned char>(d[i])))
                ++i;
        } else {
            out += d[i++];
        }
    }
    return out;
}

std::string signal_text(int signal)
{
    const char *name = nullptr;
    switch (signal) {
    case SIGSEGV: name = "SIGSEGV"; break;
    case SIGABRT: name = "SIGABRT"; break;
    case SIGFPE: name = "SIGFPE"; break;
    case SIGILL: name = "SIGILL"; break;
#if defined(SIGBUS)
    case SIGBUS: name = "SIGBUS"; break;
#endif
#if defined(SIGKILL)
    case SIGKILL: name = "SIGKILL"; break;
#endif
#if defined(SIGTRAP)
    case SIGTRAP: name = "SIGTRAP"; break;
#endif
    default: break;
    }
    std::string n = "signal " + std::to_string(signal);
    return name ? std::string(name) + " (" + n + ")" : n;
}

}  // namespace validate
