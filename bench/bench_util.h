// What every benchmark program shares: its main, and the lookups and ratios of its summary.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace bench {

// a / b, or 0 when b is not positive (the other side did not run or measured nothing), so a
// summary never prints an infinity or a NaN.
inline double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

// The figure kept for a benchmark name, or 0 when that benchmark did not run (a filter left it out).
inline double figure(const std::map<std::string, double>& figures, const std::string& name) {
    auto it = figures.find(name);
    return it == figures.end() ? 0 : it->second;
}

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
