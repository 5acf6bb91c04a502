// The figures the page watches a silent document by: this process's resident
// memory and the machine's available and total memory, from /proc.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quenfel {

struct ProcessMemory {
    std::uint64_t resident = 0;   // this process, bytes
    std::uint64_t available = 0;  // the machine's MemAvailable, bytes
    std::uint64_t total = 0;      // the machine's MemTotal, bytes
};

// MemAvailable and MemTotal (in kB) from the text of /proc/meminfo; nothing
// when either is missing.
std::optional<ProcessMemory> parse_meminfo(std::string_view text);

// The figures now; nothing when /proc cannot be read.
std::optional<ProcessMemory> process_memory();

}  // namespace quenfel
