// Console output of Google Benchmark, followed by the ratios that the codec's
// speed goals are stated in, computed from the same run.
#ifndef RIVTEX_RATIO_REPORTER_H
#define RIVTEX_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace rivtex::bench {

// Benchmarks are named "<operation>/<input kind>/<codec>"; each reports its
// throughput with SetBytesProcessed. With repetitions, the ratios use the
// median of each benchmark's runs.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override;
    void Finalize() override;

  private:
    double rate(const std::string &name) const;

    std::map<std::string, std::vector<double>> bytes_per_second_;
};

}  // namespace rivtex::bench

#endif
