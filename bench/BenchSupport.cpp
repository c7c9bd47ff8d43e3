/*
 * Shared helpers for the benchmarks: a nearest-rank percentile, the scan counters built on it, and
 * a one-time setup that points the layer at a fresh temporary folder through environment variables
 * and deletes that folder at exit.
 */
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace vxbench {

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    // The rank is rounded to nearest and clamped to the last; 200 values at 0.99 give 0.99*199+0.5
    // = 197.51, so index 197.
    const auto index = std::min(values.size() - 1,
                                static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5));
    // Only the chosen rank is put in place, so this by-value copy is partly reordered, never fully
    // sorted.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

void scanCounters(benchmark::State& state, const std::vector<double>& latencies, const std::vector<double>& wires)
{
    std::vector<double> beyond;
    // Pairs by index and stops at the shorter vector, so extra entries stay out of the over-wire
    // figures.
    for (std::size_t i = 0; i < latencies.size() && i < wires.size(); ++i)
        beyond.push_back(latencies[i] - wires[i]);
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p99_us"] = percentile(latencies, 0.99);
    state.counters["wire_p50_us"] = percentile(wires, 0.50);
    state.counters["wire_p99_us"] = percentile(wires, 0.99);
    state.counters["over_wire_p50_us"] = percentile(beyond, 0.50);
    state.counters["over_wire_p99_us"] = percentile(beyond, 0.99);
}

void isolate()
{
    // The function-local static runs the lambda once, so every benchmark shares one folder.
    static const bool done = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("vxbench-" + std::to_string(std::random_device()()));
        // The runtime folder is left to the layer, which makes it private
        // (a folder of the default mode is refused, and no device is seen).
        std::filesystem::create_directories(dir / "sysfs");
        setenv("VX_RUNTIME_DIR", (dir / "run").c_str(), 1);
        setenv("VX_REGISTRY", (dir / "registry.db").c_str(), 1);
        setenv("VX_SYSFS_ROOT", (dir / "sysfs").c_str(), 1);
        // Static so the capture-less atexit lambda can reach the path.
        static const std::filesystem::path root = dir;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        });
        return true;
    }();
    (void)done;
}

}  // namespace vxbench
