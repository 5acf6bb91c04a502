// How the page's script engine is tuned for a reader that keeps large
// documents open for hours.
#include <shell/script_engine_tuning.h>

#include <glib.h>

namespace shell {

namespace {

// The engine sizes its garbage-collected heaps against the machine's memory:
// on a desktop with many GiB it lets garbage pile up for a long time before a
// collection. Scrolling through a 2,000-page document, PDF.js's worker grew by
// about 0.7 MiB per page drawn, none of it held (ending the worker gave it all
// back, and the same scroll in another engine stays level). Sized as if the
// machine had 1 GiB, the engine collects once the web process holds a few
// hundred MiB.
constexpr const char* kHeapSizingName = "JSC_forceRAMSize";
constexpr const char* kHeapSizingValue = "1073741824";

std::vector<std::string> settings_we_set;

}  // namespace

void tune_script_engine() {
    if (g_getenv(kHeapSizingName)) return;
    g_setenv(kHeapSizingName, kHeapSizingValue, TRUE);
    settings_we_set.emplace_back(kHeapSizingName);
}

std::vector<std::string> script_engine_settings_we_set() {
    return settings_we_set;
}

}  // namespace shell
