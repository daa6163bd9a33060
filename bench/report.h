// Collects the median time of every benchmark and prints figures as NAME VALUE UNIT lines.
#pragma once
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

namespace benchreport {

inline std::map<std::string, double>& seconds() // benchmark name -> median seconds per iteration
{
    static std::map<std::string, double> s;
    return s;
}

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            if (r.aggregate_name == "median")
                seconds()[r.run_name.function_name] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        }
    }
    bool ReportContext(const Context&) override { return true; }
};

inline void printTimes()
{
    for (const auto& [name, secs] : seconds())
        std::printf("%s %.3f ms\n", name.c_str(), secs * 1000.0);
}

// Our time over the peer's for the same work in the same run.
inline void printRatio(const std::string& name, const std::string& ours, const std::string& peer)
{
    auto& s = seconds();
    if (s.count(ours) && s.count(peer) && s[peer] > 0)
        std::printf("%s %.3f ratio\n", name.c_str(), s[ours] / s[peer]);
}

} // namespace benchreport
