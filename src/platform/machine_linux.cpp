/*
 * Takes the system's own figures for cores and memory and lowers them to the cgroup v2 limits
 * where those can be read. cgroup_folder finds the group, first_line and number read its files,
 * and a missing or unparsable value becomes none, which leaves the other figure standing.
 */
#include "platform/machine.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

namespace bq::platform {

namespace {

// An unreadable file gives an empty text, which number turns into none.
std::string first_line(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::optional<std::uint64_t> number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number: "max", "12 kB" and a value past 64 bits all give none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// This process's cgroup v2 folder ("0::/path" in /proc/self/cgroup); empty when
// there is none.
std::string cgroup_folder() {
  // The leading slash is kept: "0::/a" gives /sys/fs/cgroup/a.
  std::ifstream in("/proc/self/cgroup");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("0::")) return "/sys/fs/cgroup" + line.substr(3);
  return {};
}

}  // namespace

std::optional<double> cpu_quota_cores(std::string_view cpu_max) {
  auto space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto quota = number(cpu_max.substr(0, space));
  auto period = number(cpu_max.substr(space + 1));
  if (!quota || !period || *period == 0) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

unsigned usable_cores() {
  unsigned cores = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  // Reached with 0 when the affinity call failed, for instance because the mask does not fit
  // cpu_set_t.
  if (cores == 0) cores = std::thread::hardware_concurrency();
  // The quota is rounded up: "150000 100000" is 1.5, so 8 cores become 2.
  if (auto folder = cgroup_folder(); !folder.empty())
    if (auto quota = cpu_quota_cores(first_line(folder + "/cpu.max")))
      cores = std::min(cores, static_cast<unsigned>(std::ceil(*quota)));
  // hardware_concurrency may answer 0, and so may a zero quota.
  return std::max(1u, cores);
}

std::optional<std::uint64_t> available_memory() {
  std::optional<std::uint64_t> available;
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);)
    if (line.starts_with("MemAvailable:")) {
      std::string_view rest(line);
      // 13 is the length of "MemAvailable:". A line ending in "2048 kB" then gives 2048 * 1024 =
      // 2097152 bytes.
      rest.remove_prefix(13);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      if (rest.ends_with(" kB")) rest.remove_suffix(3);
      if (auto kb = number(rest)) available = *kb * 1024;
    }
  if (auto folder = cgroup_folder(); !folder.empty()) {
    auto limit = number(first_line(folder + "/memory.max"));
    auto used = number(first_line(folder + "/memory.current"));
    if (limit && used) {
      // Usage can stand above the limit, where the unsigned subtraction would wrap to a huge
      // number.
      std::uint64_t left = *limit > *used ? *limit - *used : 0;
      available = available ? std::min(*available, left) : left;
    }
  }
  return available;
}

}  // namespace bq::platform
