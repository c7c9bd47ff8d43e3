// What every benchmark in the program shares.
#pragma once

#include <vector>

namespace benchmark {
class State;
}

namespace vxbench {

// The value at `fraction` (0.5 the median, 0.99 the 99th percentile) of
// the values, nearest rank; 0 for none.
double percentile(std::vector<double> values, double fraction);

// The counters of a scan benchmark, from each iteration's scan-to-arrival
// time and the wire time the simulated scanner delivered in the same
// iteration (both in microseconds, one of each per iteration): p50 and p99
// of each, and of the time beyond the wire ("over_wire", iteration by
// iteration). The goals are set over the wire, and a scanner that ran late
// under load lengthens an iteration's wire time, not the time beyond it, so
// p99 less wire_p50 is not the time beyond the wire.
void scanCounters(benchmark::State& state, const std::vector<double>& latencies, const std::vector<double>& wires);

// Gives the benchmark program, once, a private runtime folder for the
// virtual devices, a registry of its own and an empty real device tree, so
// that only simulated scanners are found; all removed when the program ends.
void isolate();

}  // namespace vxbench
