// Writing the report and the log.
#include "report.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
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

// The name is built from indices into the plan: run.test counts within the class's own tests, so
// run.cls has to pick the row first. A run under choice 2 with its third allocation failing reads
// "CLASS: TEST under NAME=VALUE with allocation 3 failing"; under the defaults both suffixes are
// absent.
std::string run_name(const Plan &plan, const Run &run)
{
    std::string s = module_text(plan.classes[run.cls]);
    s += ": ";
    s += test_text(plan.tests[run.cls][run.test]);
    // A negative choice means the defaults and must not reach the cast, which would turn it into a
    // huge index.
    if (run.choice >= 0) {
        const auto &[name, value] = plan.choices[static_cast<size_t>(run.choice)];
        s += " under ";
        s += name;
        s += "=";
        s += value;
    }
    if (run.failing != 0) {
        s += " with allocation ";
        s += std::to_string(run.failing);
        s += " failing";
    }
    return s;
}

namespace {

// The summary's first heading, and the widths that keep it to a terminal's
// 80 columns however many classes, kinds and long names there are.
constexpr const char *kSummaryLabel = "summary";
constexpr size_t kSummaryWidth = 80;
constexpr size_t kSummaryClassWidth = 24;
constexpr size_t kSummaryGap = 2;

// One class's counts. runs and passed count runs, while kinds counts report lines, after repeats
// have been folded or dropped. So runs minus passed need not equal the sum of kinds.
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
    // The trace heading is written even for an empty trace, unlike the output's. Text that lacks a
    // final newline gets one, so that the next heading starts on a line of its own.
    log << "-- trace\n" << run.trace;
    if (!run.trace.empty() && run.trace.back() != '\n')
        log << "\n";
    log << "\n";
}

// Text padded to a width on the left or on the right, by the characters
// that it shows.
void pad(std::ostream &out, const std::string &text, size_t width, bool right)
{
    // The comparison comes before the subtraction because the widths are unsigned: text wider than
    // the column would otherwise ask for an enormous fill. Such text is written whole, without
    // padding.
    const std::string fill(width > text_width(text) ? width - text_width(text) : 0, ' ');
    out << (right ? fill : "") << text << (right ? "" : fill);
}

struct Column {
    std::string heading;
    std::vector<uint64_t> values;  // per class
    size_t width = 0;
};

// The summary: a row per class and a column per count, the kinds found
// among them, in blocks that each fit kSummaryWidth; then what the short
// headings stand for.
void write_summary(std::ostream &out, const Plan &plan, const std::vector<ClassTotals> &totals)
{
    std::vector<std::string> names;
    size_t name_width = std::string_view(kSummaryLabel).size();
    for (const std::string &c : plan.classes) {
        std::string n = printable(c, kSummaryClassWidth);
        // A shortened name can come out wider than the limit, so it is cut again at 21, which with
        // the three dots makes 24.
        if (text_width(n) > kSummaryClassWidth)
            n = printable(c, kSummaryClassWidth - 3);  // room for the "..."
        name_width = std::max(name_width, text_width(n));
        names.push_back(std::move(n));
    }
    std::vector<Column> columns(3);
    columns[0].heading = "tests";
    columns[1].heading = "runs";
    columns[2].heading = "passed";
    for (size_t c = 0; c < plan.classes.size(); ++c) {
        columns[0].values.push_back(plan.tests[c].size());
        columns[1].values.push_back(totals[c].runs);
        columns[2].values.push_back(totals[c].passed);
    }
    std::vector<std::string> legend;
    for (int k = 0; k < kKinds; ++k) {
        const KindInfo &info = kind_info(static_cast<Kind>(k));
        // A kind gets a column when at least one class has a line of it; kinds that are not
        // findings get none.
        if (!is_finding(info.kind) || std::none_of(totals.begin(), totals.end(), [&](const ClassTotals &t) {
                return t.kinds[static_cast<size_t>(k)] != 0;
            }))
            continue;
        Column col;
        col.heading = info.heading;
        for (const ClassTotals &t : totals)
            col.values.push_back(t.kinds[static_cast<size_t>(k)]);
        columns.push_back(std::move(col));
        if (std::string_view(info.heading) != info.name) {
            std::string l = info.heading;
            l += " = ";
            l += info.name;
            legend.push_back(std::move(l));
        }
    }
    for (Column &col : columns) {
        col.width = col.heading.size();
        for (uint64_t v : col.values)
            col.width = std::max(col.width, std::to_string(v).size());
    }
    // The columns cut into blocks, each after the class's name.
    std::vector<std::pair<size_t, size_t>> blocks;
    // Each block is a half-open range of columns and starts again from the name's width. With
    // names 24 wide, "tests", "runs" and "passed" bring the width to 24+7+6+8 = 45; columns 8 wide
    // then add 10 each, to 55, 65 and 75, and a fourth would make 85, so it opens the next block.
    // A block takes its first column whatever its width, so the loop moves on.
    size_t width = name_width;
    for (size_t i = 0; i < columns.size(); ++i) {
        const size_t w = kSummaryGap + columns[i].width;
        if (blocks.empty() || width + w > kSummaryWidth) {
            blocks.emplace_back(i, i);
            width = name_width;
        }
        ++blocks.back().second;
        width += w;
    }
    const std::string gap(kSummaryGap, ' ');
    for (const auto &[first, last] : blocks) {
        if (first != 0)
            out << "\n";
        pad(out, kSummaryLabel, name_width, false);
        for (size_t i = first; i < last; ++i) {
            out << gap;
            pad(out, columns[i].heading, columns[i].width, true);
        }
        out << "\n";
        for (size_t c = 0; c < names.size(); ++c) {
            pad(out, names[c], name_width, false);
            for (size_t i = first; i < last; ++i) {
                out << gap;
                pad(out, std::to_string(columns[i].values[c]), columns[i].width, true);
            }
            out << "\n";
        }
    }
    std::string line;
    for (const std::string &l : legend) {
        // The 2 is for the "; " between entries: a line of 70 takes an entry of 8 (80 in all), but
        // one of 9 goes to the next line. An entry too long for a line stands alone, uncut.
        if (!line.empty() && line.size() + 2 + l.size() > kSummaryWidth) {
            out << line << "\n";
            line.clear();
        }
        if (!line.empty())
            line += "; ";
        line += l;
    }
    if (!line.empty())
        out << line << "\n";
}

}  // namespace

// Takes the runs by value, since it sorts them and erases from their findings. The result counts
// the finding lines written, not the "passed" lines or the summary; log may be null.
size_t write_report(std::ostream &out, std::ostream *log, const Plan &plan, std::vector<Run> runs, bool only_failed)
{
    // The dropping of repeats below depends on this order. Within a test the defaults (negative
    // choice) precede the choices, and within each of those the run with no failing allocation (0)
    // comes first, so a run comes after those it is compared with.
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
            // Measurements are collected before the next step erases them, and from the plain
            // default run alone, so that the varied runs don't repeat them.
            for (const Finding &f : r.findings) {
                if (!is_finding(f.kind) && r.choice < 0 && r.failing == 0)
                    information.push_back(run_name(plan, r) + ": " + f.detail);
            }
            r.findings.erase(std::remove_if(r.findings.begin(), r.findings.end(),
                                            [](const Finding &f) { return !is_finding(f.kind); }),
                             r.findings.end());
            // Tested after the erasure: a run that brought nothing but measurements counts as
            // passed.
            if (r.findings.empty()) {
                ++t.passed;
                continue;
            }
            std::vector<std::string> lines;
            std::map<std::string, size_t> repeats;
            std::vector<std::pair<std::string, const Finding *>> kept;
            // Example: a shape found under choice 1 with allocation 3 failing is dropped if the
            // test's default run had it, or choice 1 with nothing failing, or the defaults with
            // allocation 3 failing. Otherwise it is this run's own.
            for (const Finding &f : r.findings) {
                const std::string s = shape(f);
                if (r.choice < 0 && r.failing == 0) {
                    seen_default.insert(s);
                } else if (seen_default.count(s) ||
                           (r.failing != 0 && (seen_choice[r.choice].count(s) ||
                                               (r.choice >= 0 && seen_failing[r.failing].count(s))))) {
                    continue;  // met in a run that this one varies
                }
                // A run adds to sets that it does not itself consult, so a second finding of the
                // same shape within one run is not dropped but counted in repeats. Runs that vary
                // both choice and allocation add to neither set.
                if (r.failing == 0)
                    seen_choice[r.choice].insert(s);
                else if (r.choice < 0)
                    seen_failing[r.failing].insert(s);
                // The first finding of a shape supplies the detail that is printed; three alike
                // give one line ending "(and 2 more like it)". The pointers stay good because
                // r.findings is not changed after the erasure above.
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
        // A finding is dropped only if an earlier run of this test printed its shape, so when no
        // line was written, none of the test's runs had a finding.
        if (!any && !only_failed)
            out << module_text(plan.classes[runs[i].cls]) << ": " << test_text(plan.tests[runs[i].cls][runs[i].test])
                << ": passed\n";
        i = j;
    }

    if (lines_written > 0 || !only_failed)
        out << "\n";
    write_summary(out, plan, totals);
    if (!information.empty()) {
        out << "\nallocations per message (information; --realtime makes one every time a finding)\n";
        for (const std::string &l : information)
            out << "  " << l << "\n";
    }
    return lines_written;
}

Progress::Progress(uint64_t units) : on_(VALIDATE_ISATTY(2) != 0), units_(units) {}

// Counts each run even when standard error is no terminal, but draws at most once in 100 ms, so
// the line may lag behind the counts. The steady clock keeps that interval right when the system's
// time is changed. The trailing spaces cover what a longer line left behind.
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

// Blanks 72 columns and returns to the left edge, so that what is written next does not mix with
// the progress line.
void Progress::end()
{
    if (on_)
        std::fprintf(stderr, "\r%72s\r", "");
}

}  // namespace validate
