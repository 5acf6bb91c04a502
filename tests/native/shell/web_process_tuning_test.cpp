/*
 * Checks the web process tuning. Values the user set are kept, and the heap size is set to one GiB
 * when unset. CPU painting is switched on only when the given device folder lacks the GPU nodes.
 * The names the tuning set accumulate over the process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <shell/web_process_tuning.h>

#include "dispatch/support.h"

namespace {

using quenfel::testing::TempDir;
using quenfel::testing::write_file;

constexpr const char* kHeap = "JSC_forceRAMSize";
constexpr const char* kCpu = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// "(unset)" marks a missing variable so it can be compared like a value.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "(unset)";
}

// One test, in this order: what the tuning set stays named for the process.
TEST(WebProcessTuning, KeepsTheUsersValuesPaintsOnTheCpuOnlyWithoutAGpuAndNamesWhatItSet) {
    TempDir no_gpu;
    TempDir gpu;
    // The test treats a folder holding card0 and renderD128 as a machine with a GPU.
    write_file(gpu.path() / "card0", "");
    write_file(gpu.path() / "renderD128", "");

    setenv(kHeap, "123456789", 1);
    setenv(kCpu, "0", 1);
    shell::tune_web_process(no_gpu.path().string());
    EXPECT_EQ(env(kHeap), "123456789");
    EXPECT_EQ(env(kCpu), "0");
    EXPECT_TRUE(shell::web_process_settings_we_set().empty());

    unsetenv(kHeap);
    unsetenv(kCpu);
    shell::tune_web_process(gpu.path().string());
    EXPECT_EQ(env(kHeap), std::to_string(1024L * 1024 * 1024));
    EXPECT_EQ(env(kCpu), "(unset)");
    EXPECT_EQ(shell::web_process_settings_we_set(), std::vector<std::string>{kHeap});

    unsetenv(kHeap);
    // A folder that does not exist counts as having no GPU, so CPU painting is turned on.
    shell::tune_web_process((no_gpu.path() / "missing").string());
    EXPECT_EQ(env(kCpu), "1");
    // The heap name, set again in this call, is still listed only once.
    EXPECT_EQ(shell::web_process_settings_we_set(), (std::vector<std::string>{kHeap, kCpu}));

    unsetenv(kHeap);
    unsetenv(kCpu);
}

}  // namespace
