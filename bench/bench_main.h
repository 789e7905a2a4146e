// SPDX-License-Identifier: MIT
// The one main and ratio printer every benchmark program shares. Runs are named
// BM_Family/IMPL[/ARGS] (see bench/targets.txt); ours are IMPL "kel" or "kel_VARIANT". Every
// program runs each benchmark several times with the repetitions of all benchmarks interleaved
// at random, so ours and the peer's samples alternate in time, and prints at the end, for each
// pair, the median of the per-repetition ratios (ours / peer throughput) with their spread.
// bench/results.md is written from the JSON output by scripts/bench-report, which pairs the
// same way; this print is for whoever runs a program by hand.
#ifndef KEL_BENCH_BENCH_MAIN_H
#define KEL_BENCH_BENCH_MAIN_H

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace kel::bench {

// The defaults a program runs with; flags given on the command line come later and win.
inline constexpr const char *kDefaultFlags[] = {
    "--benchmark_enable_random_interleaving=true",
    "--benchmark_repetitions=5",
};

// A run name split by the naming convention.
struct RunName {
    std::string family, impl, args;
    bool ours() const { return impl == "kel" || impl.rfind("kel_", 0) == 0; }
};

// Google Benchmark's own run options ("repeats:5", "iterations:1", "real_time", ...) are not
// part of what is measured, so they are left out of the arguments.
inline bool run_option(const std::string &part) {
    for (const char *p : {"repeats:", "iterations:", "min_time:", "min_warmup_time:"})
        if (part.rfind(p, 0) == 0) return true;
    return part == "real_time" || part == "manual_time" || part == "process_time";
}

inline RunName split_name(const std::string &name) {
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        const size_t slash = name.find('/', at);
        std::string part = name.substr(at, slash == std::string::npos ? slash : slash - at);
        if (!run_option(part)) parts.push_back(part);
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    RunName r;
    r.family = parts[0];
    if (parts.size() > 1) r.impl = parts[1];
    for (size_t i = 2; i < parts.size(); ++i) r.args += (i > 2 ? "/" : "") + parts[i];
    return r;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The console output as usual; every repetition's throughput is kept for the ratios.
class Reporter : public benchmark::ConsoleReporter {
  public:
    explicit Reporter(OutputOptions opts) : ConsoleReporter(opts) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            for (const char *key : {"bytes_per_second", "items_per_second"}) {
                auto it = r.counters.find(key);
                if (it == r.counters.end() || it->second.value <= 0) continue;
                const std::string name = r.benchmark_name();
                if (!rates_.count(name)) order_.push_back(name);
                rates_[name].push_back(it->second.value);
                break;
            }
        }
    }

    // For every run of ours, each peer run of the same family whose arguments go with ours
    // (the same, or one side without any): the median of the per-repetition ratios, min-max.
    void print_ratios() const {
        bool header = false;
        for (const std::string &a : order_) {
            const RunName ours = split_name(a);
            if (!ours.ours()) continue;
            for (const std::string &b : order_) {
                const RunName peer = split_name(b);
                if (peer.ours() || peer.impl.empty() || peer.family != ours.family) continue;
                if (ours.args != peer.args && !ours.args.empty() && !peer.args.empty()) continue;
                const std::vector<double> ratios = per_repetition(rates_.at(a), rates_.at(b));
                if (!header) {
                    printf(
                        "\nratios, ours / peer throughput: median of the repetitions "
                        "[min - max]\n");
                    header = true;
                }
                const std::string label =
                    peer.impl +
                    (peer.args != ours.args && !peer.args.empty() ? "/" + peer.args : "");
                printf("  %-44s vs %-22s %7.2fx  [%.2f - %.2f]\n", a.c_str(), label.c_str(),
                       median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                       *std::max_element(ratios.begin(), ratios.end()));
            }
        }
    }

    // Repetition i of ours over repetition i of the peer; a side run once pairs with every
    // repetition of the other.
    static std::vector<double> per_repetition(const std::vector<double> &a,
                                              const std::vector<double> &b) {
        std::vector<double> out;
        const size_t n = a.size() == 1 || b.size() == 1 ? std::max(a.size(), b.size())
                                                        : std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i)
            out.push_back(a[a.size() == 1 ? 0 : i] / b[b.size() == 1 ? 0 : i]);
        return out;
    }

  private:
    std::vector<std::string> order_;
    std::map<std::string, std::vector<double>> rates_;
};

// Runs every registered benchmark (with kDefaultFlags first) and prints the ratios. Returns
// the program's exit status.
inline int run(int argc, char **argv) {
    std::vector<char *> args(argv, argv + argc);
    std::vector<std::string> defaults(std::begin(kDefaultFlags), std::end(kDefaultFlags));
    for (size_t i = 0; i < defaults.size(); ++i)
        args.insert(args.begin() + 1 + i, defaults[i].data());
    bool tabular = false;
    for (char *a : args)
        if (strcmp(a, "--benchmark_counters_tabular=true") == 0) tabular = true;
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    int opts = isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color : 0;
    if (tabular) opts |= benchmark::ConsoleReporter::OO_Tabular;
    Reporter reporter(static_cast<benchmark::ConsoleReporter::OutputOptions>(opts));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kel::bench

// The whole main of a program that needs nothing before or after its benchmarks.
#define KEL_BENCH_MAIN()                    \
    int main(int argc, char **argv) {       \
        return kel::bench::run(argc, argv); \
    }

#endif  // KEL_BENCH_BENCH_MAIN_H
