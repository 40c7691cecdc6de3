#pragma once

// The main of a Google Benchmark bench whose figures are checked as the other benches check
// theirs: each run's time and counters must be figures a run can give, and a run that ended in
// an error, or a filter that left no benchmark to run, fails the bench.

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace tlbench {

class TCheckedReporter : public benchmark::ConsoleReporter
{
public:
    TCheckedReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run> &ARuns) override
    {
        ConsoleReporter::ReportRuns(ARuns);
        for (const Run &run : ARuns) {
            const std::string name = run.benchmark_name();
            if (run.error_occurred) {
                std::fprintf(stderr, "bench failed: %s: %s\n", name.c_str(), run.error_message.c_str());
                Failed = true;
                continue;
            }
            try {
                // The spread of repetitions may well be zero.
                if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean" && run.aggregate_name != "median")
                    continue;
                Possible((name + " time").c_str(), run.GetAdjustedRealTime());
                for (const auto &[counter, value] : run.counters)
                    Possible((name + ' ' + counter).c_str(), value.value);
            } catch (const EImpossibleFigure &AError) {
                std::fprintf(stderr, "bench failed: %s\n", AError.what());
                Failed = true;
            }
        }
    }

    bool Failed = false;
};

// Runs the benchmarks that the arguments pick, with AExtraArguments first; 1 when a figure is
// impossible or none ran.
inline int RunCheckedBenchmarks(int argc, char **argv, std::vector<char *> AExtraArguments = {})
{
    std::vector<char *> args(argv, argv + argc);
    args.insert(args.begin() + 1, AExtraArguments.begin(), AExtraArguments.end());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    TCheckedReporter reporter;
    const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (ran == 0)
        std::fprintf(stderr, "bench failed: no benchmark ran\n");
    return ran == 0 || reporter.Failed ? 1 : 0;
}

} // namespace tlbench
