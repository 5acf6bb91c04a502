// file_hash on a 1 GiB file against `xxhsum -H3` on the same file, in the
// same run; prints both throughputs and their ratio (target: >= 0.9).
// QUENFEL_BENCH_HASH_MIB changes the file size.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/file_hash.h"

namespace {

// Shared by make_file, both benchmark bodies and main; g_size is in bytes.
std::string g_path;
std::uint64_t g_size = 0;

std::uint64_t file_size_mib() {
    const char* env = std::getenv("QUENFEL_BENCH_HASH_MIB");
    // Unset, the size is 1024 MiB; text that strtoull cannot parse gives 0.
    return env ? std::strtoull(env, nullptr, 10) : 1024;
}

void make_file() {
    // Converts MiB to bytes: 1024 << 20 = 1073741824.
    g_size = file_size_mib() << 20;
    // The process id in the name keeps runs that happen at the same time from sharing one file.
    g_path = (std::filesystem::temp_directory_path() / ("quenfel-bench-hash-" + std::to_string(::getpid()))).string();
    std::FILE* out = std::fopen(g_path.c_str(), "wb");
    // Seed 1 makes the same contents every run; random words keep the data from being trivially
    // compressible or repetitive.
    std::mt19937_64 random(1);
    // 1 << 17 words of 8 bytes is 1 MiB, the size written per loop pass.
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    // g_size is a whole number of MiB, so whole 1 MiB blocks add up to exactly g_size.
    for (std::uint64_t written = 0; written < g_size; written += 1 << 20) {
        for (auto& word : block) word = random();
        std::fwrite(block.data(), 1, 1 << 20, out);
    }
    std::fclose(out);
}

// Runs xxhsum through the shell and parses the first output line. An empty string means it could
// not run or printed nothing, which callers treat as unavailable.
std::string xxhsum_digest() {
    std::string command = "xxhsum -H3 '" + g_path + "' 2>/dev/null";
    // pclose waits for the child to exit, so each timed call covers xxhsum's whole run.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    if (!pipe) return {};
    char line[512] = {};
    if (!std::fgets(line, sizeof line, pipe.get())) return {};
    // "XXH3 (path) = digest" (BSD style) or "digest  path".
    std::string text(line);
    auto eq = text.find(" = ");
    // "XXH3 (p) = D\n" gives "D\n" after " = "; the other form "D  p" gives the text before the
    // first space.
    std::string digest = eq != std::string::npos ? text.substr(eq + 3) : text.substr(0, text.find(' '));
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == ' ')) digest.pop_back();
    return digest;
}

void BM_file_hash(benchmark::State& state) {
    for (auto _ : state) {
        // Each iteration hashes the whole file; the bytes-processed total below is iterations ×
        // g_size, so the library can report throughput.
        auto hash = quenfel::hash_file_blocking(g_path);
        // An errored run is marked so; RecordingReporter then leaves it out of the ratio.
        if (!hash) state.SkipWithError(hash.error().c_str());
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_size));
}

void BM_xxhsum_H3(benchmark::State& state) {
    for (auto _ : state) {
        std::string digest = xxhsum_digest();
        // An empty digest means xxhsum did not run or answer, so the run is reported as an error
        // instead of timed.
        if (digest.empty()) state.SkipWithError("xxhsum is not available");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_size));
}

// Keeps each benchmark's mean time per iteration for the ratio.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Stores the mean real seconds per iteration for each plain iteration run without an error.
    // Aggregate rows are skipped, and the map is keyed by the name given to RegisterBenchmark.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                seconds[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        // Timings are recorded first, then printed as the console reporter normally would.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    make_file();
    // Warm the page cache so both read from memory, not the disk.
    auto warm = quenfel::hash_file_blocking(g_path);
    // The warm-up also checks correctness: both digests are printed and compared, with the error
    // text printed in place of a digest when hashing fails.
    std::string ours = warm ? warm.value() : warm.error();
    std::string theirs = xxhsum_digest();
    std::printf("file: %llu MiB; file_hash %s, xxhsum -H3 %s (%s)\n", static_cast<unsigned long long>(g_size >> 20),
                ours.c_str(), theirs.c_str(), ours == theirs ? "same digest" : "DIGESTS DIFFER");

    // Real time, because xxhsum's work happens in a child process and this process's CPU time
    // would miss it.
    benchmark::RegisterBenchmark("file_hash", BM_file_hash)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
    benchmark::RegisterBenchmark("xxhsum_H3", BM_xxhsum_H3)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
    // Initialize comes after registration so command-line flags such as a filter apply to both
    // benchmarks.
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The ratio is printed only when both benchmarks finished without an error.
    if (reporter.seconds.count("file_hash") && reporter.seconds.count("xxhsum_H3")) {
        double mib = static_cast<double>(g_size) / (1 << 20);
        // A 1024 MiB file hashed in 0.5 s gives 2048 MiB/s.
        double ours_rate = mib / reporter.seconds["file_hash"];
        double xxhsum_rate = mib / reporter.seconds["xxhsum_H3"];
        std::printf("file_hash %.0f MiB/s, xxhsum -H3 %.0f MiB/s, ratio %.2f (target >= 0.9)\n", ours_rate,
                    xxhsum_rate, ours_rate / xxhsum_rate);
    }
    // The temporary file is removed whether or not the digests matched.
    std::remove(g_path.c_str());
    return 0;
}
