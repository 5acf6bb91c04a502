#include "stores/state_store.h"

#include <sys/stat.h>

#include "stores/file_io.h"
#include "stores/os_error.h"

namespace quenfel {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Measures nesting without building anything, so a hostile file of
// thousands of brackets is refused before the value is made.
class DepthCheck : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit DepthCheck(int limit) : limit_(limit) {}
    bool too_deep() const { return too_deep_; }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool enter() {
        if (++depth_ > limit_) {
            too_deep_ = true;
            return false;
        }
        return true;
    }
    bool leave() {
        --depth_;
        return true;
    }
    int limit_;
    int depth_ = 0;
    bool too_deep_ = false;
};

}  // namespace

Result<std::string> state_file_path(const std::string& app_data_dir) {
    if (Status made = create_dir_all(app_data_dir); !made) return fail(made.error());
    return app_data_dir + "/state.json";
}

nlohmann::json parse_state_text(std::string_view text) {
    while (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    DepthCheck depth(kMaxStateDepth);
    bool well_formed = nlohmann::json::sax_parse(text, &depth, nlohmann::json::input_format_t::json, true, false);
    if (!well_formed || depth.too_deep()) return nlohmann::json::object();
    // Objects take the later of two equal keys, as the DOM parser assigns
    // members in order.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false, false);
    if (value.is_discarded()) return nlohmann::json::object();
    return value;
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
