// The web-view shell's public interface.
//
// This header is everything the application library knows of the shell: plain
// C++ types, no GTK or WebKit. The implementation behind it (src/shell/*.cpp)
// owns the GTK application, the window, the web view, the custom scheme that
// serves the stored page and carries the command transport, the dialog and
// opener services and the single-instance service.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include <base/command_body.h>
#include <nlohmann/json.hpp>

namespace shell {

using Bytes = quenfel::Bytes;
using CommandBody = quenfel::CommandBody;

// ---------------------------------------------------------------------------
// Answers to the page.

// What the page's invoke() receives: a JSON value (null included), raw bytes
// (an ArrayBuffer on the page) or an error: its text, which the page's
// failure prints as, and beside it a stable code naming the kind of failure
// for the page to decide by (empty: none more particular than a failure).
struct Response {
    // JsonText carries JSON already written out, for records whose key
    // order is part of their form (nlohmann::json would sort the keys).
    enum class Kind { Json, JsonText, Bytes, Error };
    Kind kind = Kind::Json;
    nlohmann::json json;     // Kind::Json
    Bytes bytes;             // Kind::Bytes
    std::string error;       // Kind::Error
    std::string json_text;   // Kind::JsonText
    std::string error_code;  // Kind::Error

    static Response of_json(nlohmann::json v) { return {Kind::Json, std::move(v), {}, {}, {}, {}}; }
    static Response of_null() { return {Kind::Json, nullptr, {}, {}, {}, {}}; }
    static Response of_bytes(Bytes b) { return {Kind::Bytes, nullptr, std::move(b), {}, {}, {}}; }
    static Response of_error(std::string e, std::string code = {}) {
        return {Kind::Error, nullptr, {}, std::move(e), {}, std::move(code)};
    }
    static Response of_ordered_json(const nlohmann::ordered_json& v) {
        return {Kind::JsonText, nullptr, {}, {}, v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
    }
};

// A one-shot reply channel. Copies share one channel; the first send wins and
// later sends are ignored. Safe to use from any thread: the shell marshals the
// answer to its main loop. A reply dropped unanswered is never sent.
class Reply {
public:
    using Sink = std::function<void(Response)>;
    Reply() = default;
    explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

    void send(Response r) const {
        if (!state_) return;
        Sink sink;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->sent) return;
            state_->sent = true;
            sink = std::move(state_->sink);
        }
        if (sink) sink(std::move(r));
    }
    void json(nlohmann::json v) const { send(Response::of_json(std::move(v))); }
    void ordered_json(const nlohmann::ordered_json& v) const { send(Response::of_ordered_json(v)); }
    void null() const { send(Response::of_null()); }
    void bytes(Bytes b) const { send(Response::of_bytes(std::move(b))); }
    void error(std::string e, std::string code = {}) const {
        send(Response::of_error(std::move(e), std::move(code)));
    }
    bool sent() const {
        if (!state_) return false;
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->sent;
    }

private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        std::mutex mutex;
        bool sent = false;
        Sink sink;
    };
    std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------
// Managed values, looked up by type (StartupArgs, DebugBridge, ...).

class ManagedValues {
public:
    template <typename T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard<std::mutex> lock(mutex_);
        values_[std::type_index(typeid(T))] = std::static_pointer_cast<void>(std::move(value));
    }
    // Null when no value of that type is managed (a programming fault for
    // the caller to report).
    template <typename T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// ---------------------------------------------------------------------------
// What the application may ask of the running shell. Every method is safe
// from any thread.

class App {
public:
    virtual ~App() = default;
    // Emits an event with a JSON payload to every listener of the page.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
    // Asks the window with this label for the keyboard focus; false when no
    // such window exists.
    virtual bool focus_window(const std::string& label) = 0;
    // Opener service: shows the file in the desktop's file manager. Returns an
    // error text on failure.
    virtual std::optional<std::string> reveal_item_in_dir(const std::string& path) = 0;
    // Runs blocking work on the shell's worker pool.
    virtual void spawn_blocking(std::function<void()> work) = 0;
    virtual ManagedValues& managed() = 0;

    template <typename T>
    std::shared_ptr<T> state() const {
        return const_cast<App*>(this)->managed().template try_get<T>();
    }
};

// The web view a command came from.
class Webview {
public:
    virtual ~Webview() = default;
    virtual std::string label() const = 0;
    // Prints the web view (zero margins) from the main loop, after the
    // current command has answered. Returns an error text when the web view
    // has no window.
    virtual std::optional<std::string> print() = 0;
};

// ---------------------------------------------------------------------------
// A command from the page, addressed to the application.

struct InvokeRequest {
    std::string command;
    // A JSON value (the arguments object) or the raw bytes of the body.
    CommandBody body;
    // Request headers sent by the page, names in lower case.
    std::map<std::string, std::string> headers;
    std::shared_ptr<Webview> webview;
    App* app = nullptr;
    Reply reply;
};

// Returns true when the command is the application's (answered now or later
// through request.reply); false hands the request back unanswered and the
// shell answers "Command {} not found".
using InvokeHandler = std::function<bool(InvokeRequest&)>;
using SetupHook = std::function<void(App&)>;
using SecondInstanceHook =
    std::function<void(App&, std::vector<std::string> argv, std::string cwd)>;

// ---------------------------------------------------------------------------
// Build-time data handed to the builder: configuration, permissions, assets.

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height;
    bool center = false;
    bool hidden_title = false;
    std::string title_bar_style = "visible";  // "visible" | "overlay"
    bool zoom_hotkeys_enabled = false;
    bool drag_drop_enabled = true;
};

// One stored file: key "/" + relative path, Brotli-compressed bytes.
struct AssetEntry {
    std::string_view key;
    const std::uint8_t* data;
    std::size_t size;           // compressed
    std::size_t original_size;  // decompressed
};

// The compiled-in page: a perfect-hash table over the entries.
class AssetTable {
public:
    virtual ~AssetTable() = default;
    // The decompressed bytes of exactly this key, or nothing.
    virtual std::optional<Bytes> get(std::string_view key) const = 0;
    virtual const std::vector<AssetEntry>& entries() const = 0;
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::vector<std::string> url_schemes;  // the URL-scheme service's "desktop.schemes"
    std::string dev_url;                   // the one development server QUENFEL_DEV_URL may name
    // Permission grant: window label -> allowed service command keys
    // ("plugin:dialog|open", ...).
    std::map<std::string, std::vector<std::string>> permissions;
    const AssetTable* assets = nullptr;
    Bytes window_icon_rgba;  // 32x32 RGBA
    // The window icon at further sizes, as PNG files, so the window manager
    // and task switchers need not scale the 32 px one.
    std::vector<Bytes> window_icon_pngs;
};

// ---------------------------------------------------------------------------
// The builder: services, managed values, hooks, then build and run.

class Builder {
public:
    Builder();  // makes the per-launch invoke key; aborts if entropy fails
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    Builder& dialog_service();
    Builder& opener_service();
    Builder& url_scheme_service();
    Builder& single_instance_service(SecondInstanceHook on_second_instance);
    template <typename T>
    Builder& manage(std::shared_ptr<T> value) {
        managed().manage<T>(std::move(value));
        return *this;
    }
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    // Before the program quits (its window closed, or SIGTERM, SIGINT or
    // SIGHUP), the page's listeners of this event run and the shell waits
    // until the promises they return have settled, at most `bound`, so a
    // hung page cannot keep the program from quitting.
    Builder& before_quit(std::string event, std::chrono::milliseconds bound);
    // Runs once as the program ends, whichever way it ends: after the page's
    // before-quit answer or its bound, when the event loop ends, and when
    // the connection to the display is lost (the desktop session ended),
    // where the page is never asked.
    Builder& at_end(std::function<void()> hook);

    // Builds the application (a second launch hands its argv over and ends
    // here) and runs the event loop. Returns the process exit status, or an
    // error description when the application could not be built.
    struct RunResult {
        int exit_status = 0;
        std::optional<std::string> build_error;
    };
    RunResult build_and_run(Context context, int argc, char** argv);

    ManagedValues& managed();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Z85 text of bytes whose length is a multiple of 4 (the invoke key: 16 bytes
// -> 20 characters).
std::string z85_encode(const std::uint8_t* data, std::size_t size);

// This process's working directory, as a second launch hands its own over:
// $PWD when it names the current directory (a folder reached through a link
// keeps the name the user typed), else the resolved one.
std::string current_directory();

}  // namespace shell
