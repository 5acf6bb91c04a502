/*
 * Reads the machine's available and total memory from /proc/meminfo and this process's resident
 * size from /proc/self/statm, turning kB and pages into bytes.
 */
#include "process_memory.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace quenfel {
namespace {

// The number after "Name:" on its line, in kB, as bytes.
std::optional<std::uint64_t> meminfo_field(std::string_view text, std::string_view name) {
    for (std::size_t at = 0; at < text.size();) {
        // The last line may have no newline: find gives npos, and min caps it at the text's end.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // The colon must follow the name directly, so a line for a longer name that starts with
        // the same letters is skipped.
        if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') continue;
        line.remove_prefix(name.size() + 1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        std::uint64_t kb = 0;
        const auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), kb);
        if (error != std::errc()) return std::nullopt;
        // from_chars stops at the space before "kB", so "MemTotal:  16384 kB" gives 16384 * 1024 =
        // 16777216.
        return kb * 1024;
    }
    return std::nullopt;
}

// An unreadable file gives empty text, which both parsers then refuse.
std::string read_whole(const char* path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

std::optional<ProcessMemory> parse_meminfo(std::string_view text) {
    const auto available = meminfo_field(text, "MemAvailable");
    const auto total = meminfo_field(text, "MemTotal");
    if (!available || !total) return std::nullopt;
    // The resident size stays 0 here; process_memory fills it from statm.
    return ProcessMemory{0, *available, *total};
}

std::optional<ProcessMemory> process_memory() {
    auto memory = parse_meminfo(read_whole("/proc/meminfo"));
    if (!memory) return std::nullopt;
    // statm: total program size, then resident pages.
    std::istringstream statm(read_whole("/proc/self/statm"));
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return std::nullopt;
    // For example, 1000 resident pages of 4096 bytes are 4096000 bytes.
    memory->resident = resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return memory;
}

}  // namespace quenfel
