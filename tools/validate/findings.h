// What the validator finds: each text that the host reports (misuse, and
// the problems that reset() lists) sorted into one kind, and the kinds that
// only the running of a test can show (a crash, an abort, a hang).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace validate {

enum class Kind {
    Crash,
    Abort,
    Hang,
    Misuse,
    Leak,
    OpenContext,
    StaleAttachment,
    FreedWork,
    Overrun,
    Format,
    RoundTrip,   // an attribute that reads back otherwise than it was set
    Allocation,  // a message that allocates every time, when real time is asked for
    // Not a finding: what a test measured, for the summary (the allocations
    // per message of a repeat test).
    Info,
};
constexpr int kKinds = 13;

// Whether a kind is a finding (all but Info).
constexpr bool is_finding(Kind k)
{
    return k != Kind::Info;
}

// The kind as a finding line writes it: "crash", "open context", ...
const char *kind_name(Kind k);

struct Finding {
    Kind kind;
    std::string detail;
};

// One text from sim::reset() or a misuse report, as a finding. The text is
// made printable (see printable()).
Finding classify(std::string_view host_text);

// Text fit for one line: control bytes and bytes that are not UTF-8 as
// \xNN, and at most max bytes of it, the rest cut with "...".
std::string printable(std::string_view text, size_t max = 400);

// The finding with its numbers and addresses taken out, so that the same
// fault met again in another variant of a test (another allocation, another
// serial number) compares equal.
std::string shape(const Finding &f);

// "SIGSEGV (signal 11)", or "signal N" for one without a usual name.
std::string signal_text(int signal);

}  // namespace validate
