// Collects the median time of every benchmark and prints figures as NAME VALUE UNIT lines.
#pragma once
#include <benchmark/benchmark.h>
#include <QFile>
#include <QString>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace benchreport {

inline std::map<std::string, double>& seconds() // benchmark name -> median seconds per iteration
{
    static std::map<std::string, double> s;
    return s;
}

inline std::set<std::string>& failed()
{
    static std::set<std::string> s;
    return s;
}

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            // A benchmark that failed says so with its reason, once, where the figures go.
            if (r.error_occurred) {
                if (failed().insert(r.run_name.function_name).second)
                    std::printf("%s failed: %s\n", r.run_name.function_name.c_str(), r.error_message.c_str());
                continue;
            }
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

// The process's peak resident memory so far, in MB.
inline double peakRssMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// Runs `command` in a shell and waits for it; its exit status, and its peak resident memory in
// MB (that of the largest process it ran) in `peakMb`. The shell runs under GNU time, a small
// process of its own: a process forked from this one would count this one's pages as its own.
inline int runMeasured(const std::string& command, double& peakMb)
{
    peakMb = 0;
    char name[] = "/tmp/nimbrel-bench-rss-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return -1;
    close(fd);
    std::string quoted = "'";
    for (const char c : command)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    const int status = std::system(("/usr/bin/time -f %M -o " + std::string(name) + " sh -c " + quoted).c_str());
    std::ifstream told(name);
    double kb = 0;
    if (told >> kb)
        peakMb = kb / 1024.0;
    std::remove(name);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes a settings hive holding the Reset values 70, 12, 4, 4; false when it cannot.
inline bool writeStandardHive(const QString& path, const QByteArray& more = {})
{
    QFile hive(path);
    const QByteArray text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n\"Coeff\"=dword:00000046\n"
                            "\"surround\"=dword:0000000c\n\"pixsize\"=dword:00000004\n\"blur\"=dword:00000004\n"
                            + more;
    return hive.open(QIODevice::WriteOnly) && hive.write(text) == text.size();
}

} // namespace benchreport
