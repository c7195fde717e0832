// The console: lines attributed to an object (object_error) or to nobody
// (error), kept for tests to read.
#include "internal.h"

namespace sim::detail {

void console_line(const void *source, std::string text)
{
    World &w = world();
    ConsoleLine line;
    line.source = source;
    line.source_label = source ? sim::label(source) : std::string();
    line.text = std::move(text);
    SIM_TRACE("console: %s", line.line().c_str());
    w.console.push_back(std::move(line));
}

namespace {

// Whether fmt holds a %n directive: it would write through an argument, and
// the C runtime of the host's platform refuses it.
bool writes_count(const char *fmt)
{
    for (const char *c = fmt; *c; ++c) {
        if (*c != '%')
            continue;
        ++c;
        if (*c == '%')
            continue;
        // Position ("1$"), flags, width, precision and length, then the
        // conversion.
        while (*c && std::strchr("0123456789$-+ #'*.hlLqjzt", *c))
            ++c;
        if (*c == 'n')
            return true;
        if (!*c)
            break;
    }
    return false;
}

}  // namespace

}  // namespace sim::detail

using namespace sim::detail;

extern "C" {

void object_error(void *x, const char *fmt, ...)
{
    SIM_ENTRY;
    if (!fmt) {
        SIM_ENTRY_MISUSE(": null format");
        return;
    }
    if (writes_count(fmt)) {
        SIM_ENTRY_MISUSE(": the format \"%s\" holds a %%n directive; the line is not written", fmt);
        return;
    }
    // The line is kept whatever x is, so that nothing a module says is
    // lost; a bad source is reported as well.
    if (x)
        live(x, op);
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    console_line(x, std::move(text));
}

void error(const char *fmt, ...)
{
    SIM_ENTRY;
    if (!fmt) {
        SIM_ENTRY_MISUSE(": null format");
        return;
    }
    if (writes_count(fmt)) {
        SIM_ENTRY_MISUSE(": the format \"%s\" holds a %%n directive; the line is not written", fmt);
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    console_line(nullptr, std::move(text));
}

}  // extern "C"

namespace sim {

std::string ConsoleLine::line() const
{
    return (source ? source_label : std::string("error")) + ": " + text;
}

const std::vector<ConsoleLine> &console()
{
    return world().console;
}

void clear_console()
{
    world().console.clear();
}

}  // namespace sim
