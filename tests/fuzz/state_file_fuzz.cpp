// The state file reader: whatever "state.json" holds (written by another
// program, cut short, hostile), loading answers a value or an error text, and
// the value it answers is saved and loaded back unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "stores/state_store.h"
#include "stores/utf8.h"

using namespace quenfel;
using quenfel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Scratch& scratch = fuzz::Scratch::get();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = (scratch.root() / "state.json").string();
    fuzz::write_file(path, bytes);

    Result<nlohmann::json> loaded = load_state_file(path);
    if (!loaded) {
        require(!is_valid_utf8(bytes), "a UTF-8 state file failed to load: " + loaded.error());
        require(loaded.error() == kNotUtf8Text, "unexpected load error: " + loaded.error());
        return 0;
    }
    require(loaded.value() == parse_state_text(bytes), "the file and its text read differently");

    const std::string written = serialize_state(loaded.value());
    require(is_valid_utf8(written), "the state was written as bytes that are not UTF-8");
    require(save_state_file(path, loaded.value()).ok(), "saving the loaded state failed");
    Result<nlohmann::json> reloaded = load_state_file(path);
    require(reloaded.ok() && reloaded.value() == loaded.value(), "a saved state loaded back different: " + written);
    return 0;
}
