// The state file reader: whatever "state.json" holds (written by another
// program, cut short, hostile), loading answers an object; a file it cannot
// use is moved aside with its bytes intact instead of being lost at the next
// save; and the object it answers is saved and loaded back unchanged.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "stores/state_store.h"
#include "stores/utf8.h"

using namespace quenfel;
using quenfel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Scratch& scratch = fuzz::Scratch::get();
    scratch.reset();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = (scratch.root() / "state.json").string();
    fuzz::write_file(path, bytes);

    Result<LoadedState> loaded = load_state_file(path);
    require(loaded.ok(), "a state file in a writable folder failed to load: " + (loaded ? "" : loaded.error()));
    const LoadedState& state = loaded.value();
    require(state.value.is_object(), "the state loaded is not an object");
    if (state.kept_aside) {
        require(state.value.empty(), "a state file moved aside still gave a state");
        require(!std::filesystem::exists(path), "a state file moved aside is still in its place");
        require(fuzz::read_file(state.kept_aside->path) == bytes, "the file moved aside lost its bytes");
    } else {
        require(is_valid_utf8(bytes), "a state file that is not UTF-8 was read in place");
    }

    const std::string written = serialize_state(state.value);
    require(is_valid_utf8(written), "the state was written as bytes that are not UTF-8");
    require(StateKeeper().save(path, state.value).ok(), "saving the loaded state failed");
    Result<LoadedState> reloaded = load_state_file(path);
    require(reloaded.ok() && !reloaded.value().kept_aside && reloaded.value().value == state.value,
            "a saved state loaded back different: " + written);
    return 0;
}
