#pragma once
// What every benchmark shares: paired runs of the tool (A) and its reference (B),
// alternated A B A B in one process so that the load of a shared machine falls on
// both alike, summed up as the median of the pairwise ratios with their spread; and
// one table row per figure, "ROW|figure|tool|reference|ratio", which scripts/bench.sh
// gathers into one table.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace bench {

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Pairs {
    std::vector<double> tool, reference;

    std::vector<double> ratios() const
    {
        std::vector<double> r;
        for (size_t i = 0; i < tool.size() && i < reference.size(); ++i)
            if (reference[i] > 0)
                r.push_back(tool[i] / reference[i]);
        return r;
    }
    double ratio() const { return median(ratios()); }
    std::string ratioText() const
    {
        const std::vector<double> r = ratios();
        if (r.empty())
            return "-";
        char b[96];
        std::snprintf(b, sizeof b, "%.2f (%.2f-%.2f, %zu pairs)", median(r), *std::min_element(r.begin(), r.end()),
                      *std::max_element(r.begin(), r.end()), r.size());
        return b;
    }
};

// Runs `pairs` rounds; even rounds run the tool first, odd rounds the reference first,
// so that neither always gets the warmer (or colder) machine.
inline Pairs alternate(int pairs, const std::function<double()> &tool, const std::function<double()> &reference)
{
    Pairs p;
    for (int i = 0; i < pairs; ++i) {
        if (i % 2 == 0) {
            p.tool.push_back(tool());
            p.reference.push_back(reference());
        } else {
            p.reference.push_back(reference());
            p.tool.push_back(tool());
        }
    }
    return p;
}

inline void row(const std::string &figure, const std::string &tool, const std::string &reference,
                const std::string &ratio)
{
    std::printf("ROW|%s|%s|%s|%s\n", figure.c_str(), tool.c_str(), reference.c_str(), ratio.c_str());
    std::fflush(stdout);
}

inline std::string fmt(const char *format, double v)
{
    char b[64];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

// A paired figure as a table row: medians of both sides and the ratio.
inline void row(const std::string &figure, const Pairs &p, const char *format)
{
    row(figure, fmt(format, median(p.tool)), fmt(format, median(p.reference)), p.ratioText());
}

inline double nowSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

inline double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The process's resident memory now (KiB) and its thread count, from /proc.
inline long residentKiB()
{
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * 4;
}

inline int threadCount()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return 0;
}

} // namespace bench
