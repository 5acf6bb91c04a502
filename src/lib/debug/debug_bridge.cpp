#include "debug/debug_bridge.h"

#include <cstdlib>
#include <cstring>

namespace quenfel {

bool debug_enabled() {
    const char* v = std::getenv("QUENFEL_DEBUG");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// Placeholder until the bridge thread lands.
void setup_app(shell::App&) {}
nlohmann::json debug_poll(DebugBridge&) { return nlohmann::json::array(); }
void debug_report(DebugBridge&, std::uint64_t, std::string) {}

}  // namespace quenfel
