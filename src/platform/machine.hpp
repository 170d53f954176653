#pragma once
// How much of the machine this process may use: the cores it may run on and
// the memory it may still take, as the scheduler and the control groups say.
#include <cstdint>
#include <optional>
#include <string_view>

namespace bq::platform {

// The cores of this process's affinity mask (taskset, cpusets), fewer when a
// control group's CPU quota allows less; at least 1.
unsigned usable_cores();

// The memory the system can still give (MemAvailable), less when the control
// group's limit leaves less; none when neither can be read.
std::optional<std::uint64_t> available_memory();

// A cgroup v2 "cpu.max" line ("150000 100000" gives 1.5 cores); none for "max"
// or a line that does not parse.
std::optional<double> cpu_quota_cores(std::string_view cpu_max);

}  // namespace bq::platform
