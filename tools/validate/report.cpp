// Writing the report and the log.
#include "report.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <iomanip>
#include <map>
#include <set>
#include <tuple>

#if defined(_WIN32)
#  include <io.h>
#  define VALIDATE_ISATTY(fd) _isatty(fd)
#else
#  include <unistd.h>
#  define VALIDATE_ISATTY(fd) isatty(fd)
#endif

namespace validate {

std::string run_name(const Plan &plan, const Run &run)
{
    std::string s = plan.classes[run.cls] + ": " + plan.tests[run.cls][run.test];
    if (run.choice >= 0) {
        const auto &[name, value] = plan.choices[static_cast<size_t>(run.choice)];
        s += " under " + name + "=" + value;
    }
    if (run.failing != 0)
        s += " with allocation " + std::to_string(run.failing) + " failing";
    return s;
}

namespace {

struct ClassTotals {
    uint64_t runs = 0;
    uint64_t passed = 0;
    std::array<uint64_t, kKinds> kinds{};
};

void write_log(std::ostream &log, const std::string &name, const std::vector<std::string> &lines, const Run &run)
{
    log << "== " << name << "\n";
    for (const std::string &l : lines)
        log << l << "\n";
    if (!run.output.empty()) {
        log << "-- output\n" << run.output;
        if (run.output.back() != '\n')
            log << "\n";
    }
    log << "-- trace\n" << run.trace;
    if (!run.trace.empty() && run.trace.back() != '\n')
        log << "\n";
    log << "\n";
}

}  // namespace

size_t write_report(std::ostream &out, std::ostream *log, const Plan &plan, std::vector<Run> runs, bool only_failed)
{
    std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) {
        return std::tie(a.cls, a.test, a.choice, a.failing) < std::tie(b.cls, b.test, b.choice, b.failing);
    });
    std::vector<ClassTotals> totals(plan.classes.size());
    size_t lines_written = 0;
    std::vector<std::string> information;  // what the tests measured, after the summary
    for (size_t i = 0; i < runs.size();) {
        // One test: all its runs, the defaults' first.
        size_t j = i;
        while (j < runs.size() && runs[j].cls == runs[i].cls && runs[j].test == runs[i].test)
            ++j;
        std::set<std::string> seen_default;  // shapes found by the test's run under the defaults
        std::map<int, std::set<std::string>> seen_choice;  // and by its run under each choice
        std::map<uint64_t, std::set<std::string>> seen_failing;  // and under the defaults with each allocation failing
        bool any = false;
        ClassTotals &t = totals[runs[i].cls];
        for (size_t k = i; k < j; ++k) {
            Run &r = runs[k];
            ++t.runs;
            for (const Finding &f : r.findings) {
                if (!is_finding(f.kind) && r.choice < 0 && r.failing == 0)
                    information.push_back(run_name(plan, r) + ": " + f.detail);
            }
            r.findings.erase(std::remove_if(r.findings.begin(), r.findings.end(),
                                            [](const Finding &f) { return !is_finding(f.kind); }),
                             r.findings.end());
            if (r.findings.empty()) {
                ++t.passed;
                continue;
            }
            std::vector<std::string> lines;
            std::map<std::string, size_t> repeats;
            std::vector<std::pair<std::string, const Finding *>> kept;
            for (const Finding &f : r.findings) {
                const std::string s = shape(f);
                if (r.choice < 0 && r.failing == 0) {
                    seen_default.insert(s);
                } else if (seen_default.count(s) ||
                           (r.failing != 0 && (seen_choice[r.choice].count(s) ||
                                               (r.choice >= 0 && seen_failing[r.failing].count(s))))) {
                    continue;  // met in a run that this one varies
                }
                if (r.failing == 0)
                    seen_choice[r.choice].insert(s);
                else if (r.choice < 0)
                    seen_failing[r.failing].insert(s);
                if (repeats[s]++ == 0)
                    kept.emplace_back(s, &f);
            }
            const std::string name = run_name(plan, r);
            for (const auto &[s, f] : kept) {
                std::string line = name + ": " + kind_name(f->kind) + ": " + f->detail;
                if (repeats[s] > 1)
                    line += " (and " + std::to_string(repeats[s] - 1) + " more like it)";
                out << line << "\n";
                lines.push_back(line);
                ++t.kinds[static_cast<size_t>(f->kind)];
                ++lines_written;
            }
            if (lines.empty())
                continue;  // nothing of its own, and yet not passed
            any = true;
            if (log)
                write_log(*log, name, lines, r);
        }
        if (!any && !only_failed)
            out << plan.classes[runs[i].cls] << ": " << plan.tests[runs[i].cls][runs[i].test] << ": passed\n";
        i = j;
    }

    // The summary: a column per class, a row per count.
    size_t label_width = 0;
    for (int k = 0; k < kKinds; ++k) {
        if (is_finding(static_cast<Kind>(k)))
            label_width = std::max(label_width, std::string(kind_name(static_cast<Kind>(k))).size());
    }
    label_width = std::max<size_t>(label_width, 11) + 2;
    if (lines_written > 0 || !only_failed)
        out << "\n";
    out << std::left << std::setw(static_cast<int>(label_width)) << "summary";
    std::vector<int> widths;
    for (const std::string &c : plan.classes) {
        widths.push_back(static_cast<int>(std::max<size_t>(c.size(), 8)) + 2);
        out << std::right << std::setw(widths.back()) << c;
    }
    out << "\n";
    auto row = [&](const std::string &label, auto value) {
        out << std::left << std::setw(static_cast<int>(label_width)) << ("  " + label);
        for (size_t c = 0; c < plan.classes.size(); ++c)
            out << std::right << std::setw(widths[c]) << value(c);
        out << "\n";
    };
    row("tests", [&](size_t c) { return plan.tests[c].size(); });
    row("runs", [&](size_t c) { return totals[c].runs; });
    row("passed", [&](size_t c) { return totals[c].passed; });
    for (int k = 0; k < kKinds; ++k) {
        if (is_finding(static_cast<Kind>(k)))
            row(kind_name(static_cast<Kind>(k)), [&](size_t c) { return totals[c].kinds[static_cast<size_t>(k)]; });
    }
    out << std::left;
    if (!information.empty()) {
        out << "\nallocations per message (information; --realtime makes one every time a finding)\n";
        for (const std::string &l : information)
            out << "  " << l << "\n";
    }
    return lines_written;
}

Progress::Progress(uint64_t units) : on_(VALIDATE_ISATTY(2) != 0), units_(units) {}

void Progress::run_done(bool failed)
{
    ++runs_;
    failed_ += failed ? 1 : 0;
    if (!on_)
        return;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (now - last_ms_ < 100)
        return;
    last_ms_ = now;
    std::fprintf(stderr, "\rvalidate: %llu of %llu begun, %llu runs, %llu failed   ",
                 static_cast<unsigned long long>(units_done_), static_cast<unsigned long long>(units_),
                 static_cast<unsigned long long>(runs_), static_cast<unsigned long long>(failed_));
    std::fflush(stderr);
}

void Progress::end()
{
    if (on_)
        std::fprintf(stderr, "\r%72s\r", "");
}

}  // namespace validate
