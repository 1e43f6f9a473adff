/*
 * Gathers throughputs while the benchmarks run and prints a table of ratios once they are done.
 * ReportRuns files the bytes_per_second of successful iteration runs under the benchmark's name in
 * bytes_per_second_, then passes all runs on to the console reporter. Finalize reads that map: it
 * takes the input kinds from the names, asks rate for medians and divides them. The runs must
 * therefore be reported before Finalize is called.
 */
#include "bench/ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace rivtex::bench {

namespace {

// The part between the first and the last slash: "compress/runs-4k/mio0" gives "runs-4k". With one
// slash or none the two positions are equal and the result is empty, which keeps the name out of
// the table.
std::string kind_of(const std::string &name) {
    const size_t first = name.find('/');
    const size_t last = name.rfind('/');
    return first == last ? std::string() : name.substr(first + 1, last - first - 1);
}

// "texture-4k" for "runs-4k": the texture input in the same framing.
std::string texture_for(const std::string &kind) {
    const size_t dash = kind.rfind('-');
    return dash == std::string::npos ? "texture" : "texture" + kind.substr(dash);
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run> &runs) {
    for (const Run &run : runs) {
        // With repetitions the library also reports aggregates such as the mean; counted as
        // samples, they would skew the median.
        if (run.run_type != Run::RT_Iteration || run.error_occurred)
            continue;
        const auto rate = run.counters.find("bytes_per_second");
        if (rate != run.counters.end())
            bytes_per_second_[run.run_name.function_name].push_back(rate->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
}

// Gives 0 for a benchmark that was not run, which cell turns into "-".
double RatioReporter::rate(const std::string &name) const {
    const auto found = bytes_per_second_.find(name);
    if (found == bytes_per_second_.end())
        return 0.0;
    std::vector<double> rates = found->second;
    std::sort(rates.begin(), rates.end());
    const size_t middle = rates.size() / 2;
    // An even count averages the middle two: 1, 2, 4, 10 gives 3. The list is not empty, since
    // entries are created by a push_back.
    return rates.size() % 2 ? rates[middle] : (rates[middle - 1] + rates[middle]) / 2;
}

void RatioReporter::Finalize() {
    std::vector<std::string> kinds;
    for (const auto &[name, rates] : bytes_per_second_) {
        const std::string kind = kind_of(name);
        if (!kind.empty() && std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
            kinds.push_back(kind);
        }
    }
    // One column: a ratio, or "-" where either side was not run.
    auto cell = [](double a, double b) {
        char text[32] = "-";
        if (a > 0 && b > 0)
            std::snprintf(text, sizeof text, "%.2f", a / b);
        return std::string(text);
    };
    std::printf(
        "\nmio0 against the others: same bytes, same run; MB/s = 10^6 bytes per second;\n"
        "x = mio0's throughput over the other's (stop: the exhaustive search ending a\n"
        "position's scan at the first candidate that reaches the cap); slowdown =\n"
        "texture's throughput over this input's\n"
        "%-18s %10s %12s %7s %9s %9s %11s %9s\n",
        "input", "pack MB/s", "x exhaustive", "x stop", "x zlib-6", "slowdown", "unpack MB/s",
        "x zlib");
    for (const std::string &kind : kinds) {
        const double pack = rate("compress/" + kind + "/mio0");
        const double unpack = rate("inflate/" + kind + "/mio0");
        // The slowdown column is the one with this input's own rate as the divisor.
        std::printf("%-18s %10.1f %12s %7s %9s %9s %11.1f %9s\n", kind.c_str(), pack / 1e6,
                    cell(pack, rate("compress/" + kind + "/exhaustive")).c_str(),
                    cell(pack, rate("compress/" + kind + "/exhaustive-stop")).c_str(),
                    cell(pack, rate("compress/" + kind + "/zlib6")).c_str(),
                    cell(rate("compress/" + texture_for(kind) + "/mio0"), pack).c_str(),
                    unpack / 1e6, cell(unpack, rate("inflate/" + kind + "/zlib")).c_str());
    }
    std::fflush(stdout);
    ConsoleReporter::Finalize();
}

}  // namespace rivtex::bench
