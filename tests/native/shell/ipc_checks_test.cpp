#include <gtest/gtest.h>

#include <shell/ipc_checks.h>

namespace {

using shell::AllowedOrigins;
using shell::IpcRequestFacts;
using shell::ipc_request_allowed;

const std::string kKey = "HelloWorldHelloWorld";

IpcRequestFacts good_request() {
    IpcRequestFacts facts;
    facts.method = "POST";
    facts.invoke_key = kKey;
    facts.from_main_webview = true;
    facts.page_uri = "quenfel-app://localhost/index.html";
    return facts;
}

TEST(IpcRequestAllowed, RefusesEveryRequestThatFailsACheck) {
    struct Case {
        const char* name;
        void (*change)(IpcRequestFacts&);
        bool allowed;
    };
    const Case cases[] = {
        {"well-formed request", [](IpcRequestFacts&) {}, true},
        {"same-origin Origin header", [](IpcRequestFacts& f) { f.origin = "quenfel-app://localhost"; }, true},
        {"GET", [](IpcRequestFacts& f) { f.method = "GET"; }, false},
        {"no key", [](IpcRequestFacts& f) { f.invoke_key.reset(); }, false},
        {"empty key", [](IpcRequestFacts& f) { f.invoke_key = ""; }, false},
        {"wrong key", [](IpcRequestFacts& f) { f.invoke_key = "HelloWorldHelloWorle"; }, false},
        {"key prefix", [](IpcRequestFacts& f) { f.invoke_key = "HelloWorld"; }, false},
        {"key too long", [](IpcRequestFacts& f) { f.invoke_key = kKey + "x"; }, false},
        {"another web view", [](IpcRequestFacts& f) { f.from_main_webview = false; }, false},
        {"page elsewhere", [](IpcRequestFacts& f) { f.page_uri = "https://example.com/"; }, false},
        {"other host on the scheme", [](IpcRequestFacts& f) { f.page_uri = "quenfel-app://evil/index.html"; }, false},
        {"foreign Origin header", [](IpcRequestFacts& f) { f.origin = "https://example.com"; }, false},
        {"null origin", [](IpcRequestFacts& f) { f.origin = "null"; }, false},
        {"development page without a server", [](IpcRequestFacts& f) { f.page_uri = "http://127.0.0.1:1430/"; }, false},
    };
    for (const auto& c : cases) {
        IpcRequestFacts facts = good_request();
        c.change(facts);
        EXPECT_EQ(ipc_request_allowed(facts, kKey, AllowedOrigins{}), c.allowed) << c.name;
    }
}

TEST(IpcRequestAllowed, AdmitsTheDevelopmentServerOnlyWhenInUse) {
    IpcRequestFacts facts = good_request();
    facts.page_uri = "http://127.0.0.1:1430/index.html";
    facts.origin = "http://127.0.0.1:1430";
    EXPECT_TRUE(ipc_request_allowed(facts, kKey, AllowedOrigins{"http://127.0.0.1:1430"}));
    EXPECT_FALSE(ipc_request_allowed(facts, kKey, AllowedOrigins{"http://127.0.0.1:9999"}));
}

TEST(InvokeKeyMatches, ComparesWholeTexts) {
    EXPECT_TRUE(shell::invoke_key_matches(kKey, kKey));
    EXPECT_FALSE(shell::invoke_key_matches("", kKey));
    EXPECT_FALSE(shell::invoke_key_matches(kKey.substr(0, 19), kKey));
    EXPECT_FALSE(shell::invoke_key_matches("helloworldhelloworld", kKey));
}

TEST(IpcCommandName, DecodesThePathAfterThePrefix) {
    EXPECT_EQ(shell::ipc_command_name("/__ipc/file_meta"), "file_meta");
    EXPECT_EQ(shell::ipc_command_name("/__ipc/plugin%3Adialog%7Copen"), "plugin:dialog|open");
    EXPECT_EQ(shell::ipc_command_name("/__ipc/"), "");
    EXPECT_EQ(shell::ipc_command_name("/__ipc/a%2"), std::nullopt);
    EXPECT_EQ(shell::ipc_command_name("/__ipc/a%zz"), std::nullopt);
    EXPECT_EQ(shell::ipc_command_name("/index.html"), std::nullopt);
    EXPECT_EQ(shell::ipc_command_name("/__ipcfile_meta"), std::nullopt);
}

TEST(OriginOf, TakesSchemeAndHost) {
    EXPECT_EQ(shell::origin_of("quenfel-app://localhost/index.html"), "quenfel-app://localhost");
    EXPECT_EQ(shell::origin_of("http://127.0.0.1:1430"), "http://127.0.0.1:1430");
    EXPECT_EQ(shell::origin_of("http://127.0.0.1:1430/?x#y"), "http://127.0.0.1:1430");
    EXPECT_EQ(shell::origin_of("HTTP://host/"), "http://host");
    EXPECT_EQ(shell::origin_of("about:blank"), "");
    EXPECT_EQ(shell::origin_of("file:///etc/passwd"), "");
}

TEST(ServicePermission, AdmitsOnlyGrantedKeysOfTheWindow) {
    const std::map<std::string, std::vector<std::string>> permissions = {
        {"main", {"plugin:dialog|open", "plugin:dialog|save", "plugin:event|listen"}},
    };
    EXPECT_EQ(shell::service_permission_error(permissions, "main", "plugin:dialog|open"), std::nullopt);
    EXPECT_EQ(shell::service_permission_error(permissions, "main", "plugin:event|listen"), std::nullopt);
    EXPECT_EQ(shell::service_permission_error(permissions, "main", "plugin:window|set_title"),
              "plugin:window|set_title not allowed. Permissions associated with this command: "
              "window:allow-set-title");
    // Case and exact text matter; grants of one window are not another's.
    EXPECT_NE(shell::service_permission_error(permissions, "main", "plugin:dialog|OPEN"), std::nullopt);
    EXPECT_NE(shell::service_permission_error(permissions, "other", "plugin:dialog|open"), std::nullopt);
    EXPECT_NE(shell::service_permission_error({}, "main", "plugin:dialog|open"), std::nullopt);
}

TEST(ServiceCommand, IsRecognisedByItsPrefix) {
    EXPECT_TRUE(shell::is_service_command("plugin:dialog|open"));
    EXPECT_FALSE(shell::is_service_command("file_meta"));
    EXPECT_FALSE(shell::is_service_command("Plugin:dialog|open"));
}

}  // namespace

#include <shell/navigation_rules.h>

namespace {

TEST(PageMayLoad, AllowsOnlyTheStoredPageAndWhatItMakes) {
    const shell::AllowedOrigins stored;
    const shell::AllowedOrigins dev{"http://127.0.0.1:1430"};
    const struct {
        const char* uri;
        bool stored, dev;
    } cases[] = {
        {"quenfel-app://localhost/index.html", true, true},
        {"quenfel-app://localhost/", true, true},
        {"about:blank", true, true},
        {"about:srcdoc", true, true},
        {"blob:quenfel-app://localhost/0b6c-11", true, true},
        {"data:text/html,<p>x</p>", true, true},
        {"http://127.0.0.1:1430/index.html", false, true},
        {"blob:http://127.0.0.1:1430/abc", false, true},
        {"http://127.0.0.1:1431/", false, false},
        {"https://example.com/", false, false},
        {"file:///tmp/a.pdf", false, false},
        {"quenfel://open?file=a", false, false},
        {"quenfel-app://evil/index.html", false, false},
        {"blob:https://example.com/x", false, false},
        {"about:config", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::page_may_load(c.uri, stored), c.stored) << c.uri;
        EXPECT_EQ(shell::page_may_load(c.uri, dev), c.dev) << c.uri << " (development)";
    }
}

TEST(IsExternalUrl, TakesWebMailAndPhoneLinks) {
    for (const char* yes : {"http://example.com", "https://example.com/a", "HTTPS://x", "mailto:a@b.c", "tel:+123"}) {
        EXPECT_TRUE(shell::is_external_url(yes)) << yes;
    }
    for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "quenfel://open", "ftp://x", "smb://x/y",
                           "", "example.com"}) {
        EXPECT_FALSE(shell::is_external_url(no)) << no;
    }
}

TEST(DevUrlRefusal, OnlyTheConfiguredLoopbackServer) {
    const std::string configured = "http://127.0.0.1:1430";
    struct Case {
        const char* value;
        bool used;
    };
    const Case cases[] = {
        {"http://127.0.0.1:1430", true},
        {"http://127.0.0.1:1430/", true},
        {"http://127.0.0.1:1430/index.html?x#y", true},
        {"http://127.0.0.1:1431", false},
        {"http://localhost:1430", false},
        {"https://127.0.0.1:1430", false},
        {"http://127.0.0.1:1430@evil.example/", false},
        {"http://127.0.0.1:14300", false},
        {"http://evil.example:1430", false},
        {"quenfel-app://localhost/index.html", false},
        {"javascript:alert(1)", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::dev_url_refusal(c.value, configured).has_value(), !c.used) << c.value;
    }
    EXPECT_EQ(shell::dev_url_refusal("http://evil.example/", configured),
              "QUENFEL_DEV_URL must be the development server http://127.0.0.1:1430, not http://evil.example/");
    // A configured address off the loopback interface admits nothing.
    EXPECT_TRUE(shell::dev_url_refusal("http://evil.example:1430", "http://evil.example:1430"));
    EXPECT_FALSE(shell::dev_url_refusal("http://[::1]:1430/", "http://[::1]:1430"));
    EXPECT_FALSE(shell::dev_url_refusal("http://localhost:1430/", "http://localhost:1430"));
}

}  // namespace
