// What every benchmark program shares: its main, and the lookups and ratios of its summary.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

// a / b, or 0 when b is not positive (the other side did not run or measured nothing), so a
// summary never prints an infinity or a NaN.
inline double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

// The time of row i of the benchmark tables, 2024-05-01 00:00:00 plus i milliseconds, as the
// date and time words of a command.
inline std::string row_time_text(uint64_t i) {
    uint64_t ms = i % 1000, s = i / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "2024-05-%02llu %02llu:%02llu:%02llu.%03llu", 1 + (unsigned long long)(s / 86400),
                  (unsigned long long)(s / 3600 % 24), (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60),
                  (unsigned long long)ms);
    return text;
}

// The figure kept for a benchmark name, or 0 when that benchmark did not run (a filter left it out).
inline double figure(const std::map<std::string, double>& figures, const std::string& name) {
    auto it = figures.find(name);
    return it == figures.end() ? 0 : it->second;
}

// Real and CPU time per iteration, in seconds, of each benchmark run, by its name.
struct run_times {
    std::map<std::string, double> real, cpu;
};
inline run_times& times_of_runs() {
    static run_times times;
    return times;
}

// A console reporter that keeps every run's times in times_of_runs() for a summary.
class timing_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            times_of_runs().real[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
            times_of_runs().cpu[r.benchmark_name()] = r.cpu_accumulated_time / static_cast<double>(r.iterations);
        }
    }
};

// Runs the benchmarks the command line selects through `Reporter` (a console reporter that keeps
// the figures the summary reads), then prints the summary.
template <class Reporter>
int run_with_summary(int argc, char** argv, void (*print_summary)()) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_summary();
    return 0;
}

} // namespace bench
