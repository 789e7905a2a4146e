// SPDX-License-Identifier: MIT
// The benchmark program of the hooks, the queue, the thread pool and the shared-memory
// allocator, each beside its peer. Runs named BM_Family/SIDE/ARGS pair up by family and
// arguments; at the end the ratio of our throughput to each peer's is printed.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Splits "BM_Family/side/args" into the pair key ("BM_Family/args") and the side.
bool split_name(const std::string &name, std::string *key, std::string *side) {
    const auto first = name.find('/');
    if (first == std::string::npos) return false;
    const auto second = name.find('/', first + 1);
    *side = name.substr(first + 1,
                        second == std::string::npos ? std::string::npos : second - first - 1);
    *key = name.substr(0, first) + (second == std::string::npos ? "" : name.substr(second));
    return true;
}

// The console output as usual, keeping every run's items per second for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit RatioReporter(OutputOptions opts) : ConsoleReporter(opts) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end()) continue;
            std::string key, side;
            if (split_name(run.benchmark_name(), &key, &side)) rates_[key][side] = it->second;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        printf("\nThroughput ratios (ours / peer):\n");
        for (const auto &[key, sides] : rates_) {
            auto ours = sides.find("kel");
            if (ours == sides.end()) continue;
            for (const auto &[side, rate] : sides)
                if (side != "kel" && rate > 0)
                    printf("  %-36s kel/%-12s %6.2f\n", key.c_str(), side.c_str(),
                           ours->second / rate);
        }
    }

  private:
    std::map<std::string, std::map<std::string, double>> rates_;
};

}  // namespace

int main(int argc, char **argv) {
    bool tabular = false;
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--benchmark_counters_tabular=true") == 0) tabular = true;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    using Opts = benchmark::ConsoleReporter::OutputOptions;
    int opts = isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color : 0;
    if (tabular) opts |= benchmark::ConsoleReporter::OO_Tabular;
    RatioReporter reporter(static_cast<Opts>(opts));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
