// The stored page's lookup by request path. Against the real stored page:
// every path is answered whole by a stored file, with the media type its
// kind of file is registered under. Against a small table the input lays
// out (a name, and which of its fallbacks are stored): the answer is the
// file the request names by the lookup's rules, so that every fallback is
// reached, also where two of them are one name.
//
// Input: a first byte whose lowest bit picks the table. For the real page
// the rest is the request path. For the small table the second byte's low
// four bits say which of NAME, NAME.html, NAME/index.html and /index.html
// are stored and its fifth bit whether the request ends in "/"; the rest,
// after a "/", is NAME.
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>

#include <shell/page_assets.h>

#include "config/stored_page.h"
#include "fuzz_support.h"

using quenfel::fuzz::require;
using shell::Bytes;

namespace {

// Media types as registered for each kind of file the page holds (IANA,
// and the HTML standard's "text/javascript" for scripts); everything else
// is opaque data.
std::string registered_type(std::string_view key) {
    static const std::map<std::string, std::string, std::less<>> kTypes{
        {"html", "text/html"}, {"htm", "text/html"},      {"js", "text/javascript"}, {"mjs", "text/javascript"},
        {"css", "text/css"},   {"svg", "image/svg+xml"}, {"wasm", "application/wasm"},
    };
    const std::string_view name = key.substr(key.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    // A name that is only an extension (".js") has none.
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    const auto type = kTypes.find(name.substr(dot + 1));
    return type == kTypes.end() ? "application/octet-stream" : type->second;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A few named files whose contents are their names.
class SmallTable : public shell::AssetTable {
public:
    void add(const std::string& key) {
        if (!get(key)) entries_.push_back(shell::AssetEntry{*keys_.insert(keys_.end(), key), nullptr, 0, key.size()});
    }
    std::optional<Bytes> get(std::string_view key) const override {
        for (const std::string& stored : keys_) {
            if (stored == key) return bytes_of(stored);
        }
        return std::nullopt;
    }
    const std::vector<shell::AssetEntry>& entries() const override { return entries_; }

private:
    std::list<std::string> keys_;
    std::vector<shell::AssetEntry> entries_;
};

void check_real_page(std::string_view request) {
    const shell::AssetTable& assets = quenfel::stored_page_assets();
    std::optional<shell::ServedAsset> served = shell::find_page_asset(assets, request);
    require(served.has_value(), "a path went unanswered although the page has an index");
    std::optional<Bytes> stored = assets.get(served->key);
    require(stored.has_value(), "answered with " + served->key + ", which is not stored");
    require(served->bytes == *stored, "answered other bytes than the stored " + served->key);
    require(served->mime_type == registered_type(served->key),
            "served " + served->key + " as " + served->mime_type + ", not " + registered_type(served->key));
    // The answer is the page itself or a file the request names at its start.
    std::string_view path = request;
    if (path.ends_with('/')) path.remove_suffix(1);
    require(served->key == "/index.html" || (!path.empty() && served->key.starts_with(path)),
            "answered " + served->key + " for another name");
}

void check_small_table(std::uint8_t layout, std::string_view name_bytes) {
    const std::string name = "/" + std::string(name_bytes);
    const std::string page = "/index.html";
    const std::string request = name + ((layout & 16) ? "/" : "");
    // The request's name: without a trailing "/", and the page for none.
    std::string named = request;
    if (named.ends_with('/')) named.pop_back();
    if (named.empty()) named = page;
    // What the request may mean, most direct first.
    const std::string meanings[] = {named, named + ".html", named + "/index.html", page};

    SmallTable table;
    const std::string stored_names[] = {name, name + ".html", name + "/index.html", page};
    for (int bit = 0; bit < 4; ++bit) {
        if (layout & (1 << bit)) table.add(stored_names[bit]);
    }

    std::optional<std::string> expected;
    for (const std::string& meaning : meanings) {
        if (table.get(meaning)) {
            expected = meaning;
            break;
        }
    }
    std::optional<shell::ServedAsset> served = shell::find_page_asset(table, request);
    if (!expected) {
        require(!served, "answered " + (served ? served->key : "") + " where nothing is stored for " + request);
        return;
    }
    require(served.has_value(), "nothing answered " + request + " although " + *expected + " is stored");
    require(served->key == *expected, "answered " + request + " with " + served->key + ", not " + *expected);
    require(served->bytes == bytes_of(*expected), "answered other bytes than the stored " + *expected);
    require(served->mime_type == registered_type(*expected), "served " + *expected + " as " + served->mime_type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        check_real_page(rest);
    } else {
        if (rest.empty()) return -1;
        // A trailing "/" is the layout's to give.
        if (rest.size() > 1 && rest.back() == '/') return -1;
        check_small_table(static_cast<std::uint8_t>(rest[0]), rest.substr(1));
    }
    return 0;
}
