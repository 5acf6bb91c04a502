#include "stores/path_names.h"

namespace quenfel {
namespace {

enum class Kind { Skipped, Parent, Normal };

struct BackComponent {
    std::size_t consumed;  // bytes of the component and the "/" before it
    Kind kind;
    std::string_view text;
};

// The body starts after the root "/" or after a leading "." component of a
// relative path; neither is ever a file name.
std::size_t body_start(std::string_view path) {
    if (!path.empty() && path[0] == '/') return 1;
    if (path == "." || path.substr(0, 2) == "./") return 1;
    return 0;
}

BackComponent component_before(std::string_view path, std::size_t start, std::size_t end) {
    std::string_view body = path.substr(start, end - start);
    std::size_t slash = body.rfind('/');
    std::string_view text = slash == std::string_view::npos ? body : body.substr(slash + 1);
    std::size_t consumed = text.size() + (slash == std::string_view::npos ? 0 : 1);
    Kind kind = Kind::Normal;
    if (text.empty() || text == ".") kind = Kind::Skipped;
    else if (text == "..") kind = Kind::Parent;
    return {consumed, kind, text};
}

struct LastComponent {
    std::optional<std::string_view> name;  // set when it is an ordinary name
    std::size_t parent_end = 0;            // length of the parent's text
};

LastComponent last_component(std::string_view path) {
    const std::size_t start = body_start(path);
    std::size_t end = path.size();
    while (end > start) {
        BackComponent c = component_before(path, start, end);
        end -= c.consumed;
        if (c.kind == Kind::Skipped) continue;
        if (c.kind == Kind::Parent) return {};
        // The parent loses its own trailing "/" and "." components too.
        while (end > start) {
            BackComponent p = component_before(path, start, end);
            if (p.kind != Kind::Skipped) break;
            end -= p.consumed;
        }
        return {c.text, end};
    }
    return {};
}

}  // namespace

std::optional<std::string_view> path_file_name(std::string_view path) { return last_component(path).name; }

std::string_view file_stem(std::string_view name) {
    if (name == "..") return name;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::string path_with_file_name(std::string_view path, std::string_view name) {
    LastComponent last = last_component(path);
    std::string result(last.name ? path.substr(0, last.parent_end) : path);
    if (!result.empty() && result.back() != '/') result += '/';
    result += name;
    return result;
}

std::string parent_folder(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

}  // namespace quenfel
