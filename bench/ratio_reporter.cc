#include "bench/ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace rivtex::bench {

namespace {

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
        if (run.run_type != Run::RT_Iteration || run.error_occurred)
            continue;
        const auto rate = run.counters.find("bytes_per_second");
        if (rate != run.counters.end())
            bytes_per_second_[run.benchmark_name()] = rate->second;
    }
    ConsoleReporter::ReportRuns(runs);
}

double RatioReporter::rate(const std::string &name) const {
    const auto found = bytes_per_second_.find(name);
    return found == bytes_per_second_.end() ? 0.0 : found->second;
}

void RatioReporter::Finalize() {
    std::vector<std::string> kinds;
    for (const auto &[name, bytes_per_second] : bytes_per_second_) {
        const std::string kind = kind_of(name);
        if (!kind.empty() && std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
            kinds.push_back(kind);
        }
    }
    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    std::printf(
        "\nmio0 against the others, same bytes, same run (MB/s = 10^6 bytes per second;"
        " 0 = not run)\n"
        "%-18s %10s %13s %9s %11s %10s %9s\n",
        "input", "pack MB/s", "x exhaustive", "x zlib6", "texture /", "inflate", "x zlib");
    for (const std::string &kind : kinds) {
        const double pack = rate("compress/" + kind + "/mio0");
        const double inflate = rate("inflate/" + kind + "/mio0");
        std::printf("%-18s %10.1f %13.1f %9.2f %11.2f %10.1f %9.2f\n", kind.c_str(), pack / 1e6,
                    ratio(pack, rate("compress/" + kind + "/exhaustive")),
                    ratio(pack, rate("compress/" + kind + "/zlib6")),
                    ratio(rate("compress/" + texture_for(kind) + "/mio0"), pack), inflate / 1e6,
                    ratio(inflate, rate("inflate/" + kind + "/zlib")));
    }
    std::fflush(stdout);
    ConsoleReporter::Finalize();
}

}  // namespace rivtex::bench
