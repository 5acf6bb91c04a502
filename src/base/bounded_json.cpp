#include <base/bounded_json.h>

namespace quenfel {

BoundedJson parse_bounded_json(std::string_view text) {
    using Event = nlohmann::json::parse_event_t;
    bool too_deep = false;
    // `depth` counts the containers around the one starting, so the
    // outermost starts at 0. Declining a container makes the parser skip
    // its contents without building them, so a refused value costs no more
    // memory than its text.
    const nlohmann::json::parser_callback_t within_limit = [&too_deep](int depth, Event event, nlohmann::json&) {
        if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxJsonDepth) {
            too_deep = true;
            return false;
        }
        return true;
    };
    nlohmann::json value = nlohmann::json::parse(text, within_limit, false, false);
    if (too_deep) return {nlohmann::json(nlohmann::json::value_t::discarded), true};
    return {std::move(value), false};
}

}  // namespace quenfel
