#include "stores/state_store.h"

#include <sys/stat.h>

#include <shell/bounded_json.h>

#include "stores/file_io.h"
#include "stores/os_error.h"

namespace quenfel {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Result<std::string> state_file_path(const std::string& app_data_dir) {
    if (Status made = create_dir_all(app_data_dir); !made) return fail(made.error());
    return app_data_dir + "/state.json";
}

nlohmann::json parse_state_text(std::string_view text) {
    while (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    shell::BoundedJson parsed = shell::parse_bounded_json(text);
    if (!parsed.ok()) return nlohmann::json::object();
    return std::move(parsed.value);
}

std::string serialize_state(const nlohmann::json& state) {
    return state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<nlohmann::json> load_state_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return nlohmann::json::object();
    Result<std::string> text = read_text_file(path);
    if (!text) return fail(text.error());
    return parse_state_text(text.value());
}

Status save_state_file(const std::string& path, const nlohmann::json& state) {
    return replace_file_contents(path, serialize_state(state));
}

}  // namespace quenfel
