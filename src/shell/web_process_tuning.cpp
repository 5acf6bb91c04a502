// How the web process is tuned for a reader that keeps large documents open
// for hours.
#include <shell/web_process_tuning.h>

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace shell {

namespace {

// The script engine sizes its garbage-collected heaps against the machine's
// memory: on a desktop with many GiB it lets garbage pile up for a long time
// before a collection. Scrolling through a 2,000-page document, PDF.js's
// worker grew by about 0.7 MiB per page drawn, none of it held (ending the
// worker gave it all back, and the same scroll in another engine stays
// level). Sized as if the machine had 1 GiB, the engine collects once the web
// process holds a few hundred MiB.
constexpr const char* kHeapSizingName = "JSC_forceRAMSize";
constexpr const char* kHeapSizingValue = "1073741824";

// Without a GPU, the engine's GPU painting runs on Mesa's software GL, which
// compiles its shaders on first use: the first frame showing a document's
// page boxes (their blurred shadows) took 0.7–0.9 s there, holding up the
// first page. The engine's own CPU painting draws that frame in 0.2 s.
constexpr const char* kCpuPaintingName = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

std::vector<std::string> settings_we_set;

void set_unless_user_set(const char* name, const char* value) {
    if (g_getenv(name)) return;
    g_setenv(name, value, TRUE);
    if (std::find(settings_we_set.begin(), settings_we_set.end(), name) == settings_we_set.end()) {
        settings_we_set.emplace_back(name);
    }
}

bool has_gpu_render_node(const std::string& dri_dir) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

}  // namespace

void tune_web_process(const std::string& dri_dir) {
    set_unless_user_set(kHeapSizingName, kHeapSizingValue);
    if (!has_gpu_render_node(dri_dir)) set_unless_user_set(kCpuPaintingName, "1");
}

std::vector<std::string> web_process_settings_we_set() {
    return settings_we_set;
}

}  // namespace shell
