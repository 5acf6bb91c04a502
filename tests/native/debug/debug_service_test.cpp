// The loopback service through real HTTP, with a fake page on a thread that
// polls and reports the way the page's poll loop does.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "debug/debug_bridge.h"
#include "debug/debug_service.h"
#include "debug/loopback_listener.h"
#include "debug/peer_owner.h"
#include "dispatch/crash_harness.h"

namespace {

using namespace std::chrono_literals;
using quenfel::DebugBridge;
using quenfel::DebugBridgeService;
using quenfel::testing::status_in_child;

class FakePage {
public:
    using Eval = std::function<std::string(const std::string& code)>;

    // The thread is started only in the constructor body, once every member is built, because
    // run() reads all of them.
    FakePage(DebugBridge& bridge, Eval eval) : bridge_(bridge), eval_(std::move(eval)) {
        loop_ = std::thread([this] { run(); });
    }
    // stop_ is checked once per round, so destruction can wait for an eval in progress, such as
    // "sleep 300", plus one 2 ms pause.
    ~FakePage() {
        stop_ = true;
        loop_.join();
    }

    struct Seen {
        std::uint64_t id;
        std::string code;
        std::chrono::steady_clock::time_point at;  // when the page took it
    };
    // Hands out a copy taken under the lock, so the test can read it while the loop keeps
    // appending.
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    void run() {
        while (!stop_) {
            // debug_poll answers an array of [id, code] pairs. Each job taken is reported before
            // the next poll.
            for (const auto& job : quenfel::debug_poll(bridge_)) {
                const auto id = job[0].get<std::uint64_t>();
                const auto code = job[1].get<std::string>();
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // The time is recorded when the job is taken and before eval runs. This lets
                    // the test of concurrent requests measure the gap between two takes.
                    seen_.push_back({id, code, std::chrono::steady_clock::now()});
                }
                quenfel::debug_report(bridge_, id, eval_(code));
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    DebugBridge& bridge_;
    Eval eval_;
    // The flag is atomic because the test's thread writes it while the loop thread reads it.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::thread loop_;
};

// Answers a few scripts the way the page would.
std::string page_eval(const std::string& code) {
    // Unknown scripts fall through to "echo:" followed by the code, so a test can see exactly
    // which script arrived.
    if (code == "return 1+1") return "2";
    if (code.empty()) return "undefined";
    if (code == "throw new Error('boom')") return "ERR: Error: boom";
    if (code == "return 'abc'") return "abc";
    if (code == "return {a: 1}") return R"({"a":1})";
    // A prefix test. For "sleep 300", substr(6) skips "sleep " and the page waits 300 ms before
    // answering "slept".
    if (code.rfind("sleep ", 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(code.substr(6))));
        return "slept";
    }
    return "echo:" + code;
}

// start() binds to port 0, so the system picks a free port and service_->port() reports it. It
// then serves on serving_ until TearDown calls stop().
class DebugService : public ::testing::Test {
protected:
    void start(std::chrono::milliseconds reply_timeout = 10s) {
        auto bound = DebugBridgeService::bind({0, reply_timeout});
        // bind answers either the service or an error text, and the error text is printed when
        // this fails.
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DebugBridgeService>>(bound))
            << std::get<std::string>(bound);
        service_ = std::move(std::get<std::unique_ptr<DebugBridgeService>>(bound));
        serving_ = std::thread([this] { service_->serve(*bridge_); });
    }
    // The service is stopped before its thread is joined, because serve only returns after stop().
    // A test that never called start has nothing to stop.
    void TearDown() override {
        if (!service_) return;
        service_->stop();
        serving_.join();
    }
    // The 30 s read timeout is longer than the default 10 s reply timeout, so the service's own
    // timeout answer reaches the client before the client gives up.
    httplib::Client client() {
        httplib::Client c("127.0.0.1", service_->port());
        c.set_read_timeout(30, 0);
        return c;
    }
    httplib::Result post(const std::string& body, httplib::Headers headers = {}) {
        return client().Post("/", headers, body, "text/plain");
    }

    std::shared_ptr<DebugBridge> bridge_ = std::make_shared<DebugBridge>();
    std::unique_ptr<DebugBridgeService> service_;
    std::thread serving_;
};

TEST_F(DebugService, PostedScriptIsAnsweredWithThePagesResultText) {
    start();
    FakePage page(*bridge_, page_eval);

    struct Case {
        std::string script, answer;
    };
    // Each page answer comes back verbatim as a 200 plain-text reply, error text included.
    for (const Case& c : std::vector<Case>{{"return 1+1", "2"},
                                           {"throw new Error('boom')", "ERR: Error: boom"},
                                           {"return 'abc'", "abc"},
                                           {"return {a: 1}", R"({"a":1})"}}) {
        auto res = post(c.script);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, c.answer);
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=UTF-8");
    }
}

TEST_F(DebugService, AnyMethodAndPathBecomesAJobWithTheBodyAsScript) {
    start();
    FakePage page(*bridge_, page_eval);

    // A GET carries no body, so the script is empty and the page answers "undefined".
    auto get = client().Get("/some/path?x=1");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    EXPECT_EQ(get->body, "undefined");

    auto put = client().Put("/elsewhere", "return 1+1", "application/json");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->body, "2");

    // A form-encoded body (curl -d) is passed on as it is, however long.
    const std::string long_script(20000, 'x');
    auto form = client().Post("/", long_script, "application/x-www-form-urlencoded");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 200);
    EXPECT_EQ(form->body, "echo:" + long_script);

    // Jobs are seen in the order the requests were made: the empty GET is first and the PUT's body
    // second.
    auto seen = page.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].code, "");
    EXPECT_EQ(seen[1].code, "return 1+1");
}

TEST_F(DebugService, EveryMethodsBodyIsTheScriptTakenWhole) {
    start();
    FakePage page(*bridge_, page_eval);
    // The multipart body is not split into fields; the page receives all of it as code.
    const std::string form = "--b\r\nContent-Disposition: form-data; name=\"code\"\r\n\r\nreturn 1+1\r\n--b--\r\n";
    struct Case {
        const char* method;
        std::string content_type, body, answer;
    };
    const std::vector<Case> cases = {
        {"GET", "text/plain", "return 1+1", "2"},
        {"OPTIONS", "text/plain", "return 'abc'", "abc"},
        {"DELETE", "text/plain", "return 1+1", "2"},
        {"POST", "multipart/form-data; boundary=b", form, "echo:" + form},
        {"GET", "multipart/form-data; boundary=b", form, "echo:" + form},
    };
    // One connection for all: a body left unread would be taken for the
    // next request.
    httplib::Client c = client();
    c.set_keep_alive(true);
    for (const Case& one : cases) {
        SCOPED_TRACE(std::string(one.method) + " " + one.content_type);
        httplib::Request request;
        request.method = one.method;
        request.path = "/";
        request.body = one.body;
        request.set_header("Content-Type", one.content_type);
        auto res = c.send(request);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, one.answer);
        // A GET with no body after each case must answer "undefined". If any of the previous body
        // were left on the connection, this request would be misread.
        auto after = c.Get("/");
        ASSERT_TRUE(after) << httplib::to_string(after.error());
        EXPECT_EQ(after->body, "undefined");
    }
}

TEST_F(DebugService, BodyThatIsNotUtf8RunsAsAnEmptyScript) {
    start();
    FakePage page(*bridge_, page_eval);
    // The bodies hold a byte that cannot start a sequence, an overlong pair, a surrogate, and a
    // three-byte sequence cut short. Every one of them becomes an empty script.
    for (const std::string bad : {"return \xff", "\xc0\xaf", "\xed\xa0\x80", "ab\xe4\xb8"}) {
        auto res = post(bad);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, "undefined");
    }
    // A well-formed three-byte character passes through untouched.
    auto fine = post("return '\xe4\xb8\xad'");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->body, "echo:return '\xe4\xb8\xad'");
}

TEST_F(DebugService, ConcurrentRequestsAreServedOneAfterAnotherWithConsecutiveIds) {
    start();
    FakePage page(*bridge_, page_eval);

    std::string first_answer, second_answer;
    std::thread first([&] {
        auto res = post("sleep 300");
        first_answer = res ? res->body : "failed";
    });
    // Send the second once the first is in service.
    while (page.seen().empty()) std::this_thread::sleep_for(1ms);
    std::thread second([&] {
        auto res = post("second");
        second_answer = res ? res->body : "failed";
    });
    first.join();
    second.join();

    // The first answer is not displaced by the second request.
    EXPECT_EQ(first_answer, "slept");
    EXPECT_EQ(second_answer, "echo:second");
    auto seen = page.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, 1u);
    EXPECT_EQ(seen[1].id, 2u);
    EXPECT_EQ(seen[1].code, "second");
    // The second became a job only after the first had its result.
    EXPECT_GE(seen[1].at - seen[0].at, 300ms);
}

TEST_F(DebugService, IdsKeepCountingAcrossRequests) {
    start();
    FakePage page(*bridge_, page_eval);
    // ASSERT_TRUE only checks that each request got a reply; the ids are checked from what the
    // page saw.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(post("n"));
    auto seen = page.seen();
    ASSERT_EQ(seen.size(), 5u);
    // Ids start at 1 and grow by one for each request served.
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].id, i + 1);
}

TEST_F(DebugService, BrowserRequestsAreRefusedAndNeverQueued) {
    start();
    FakePage page(*bridge_, page_eval);
    const std::string port = std::to_string(service_->port());

    struct Case {
        const char* name;
        httplib::Headers headers;
    };
    // A request is refused if it carries any Origin header, including "null", or if its Host is
    // not local or lacks the port.
    for (const Case& c : std::vector<Case>{
             {"origin", {{"Origin", "http://evil.example"}}},
             {"null origin", {{"Origin", "null"}}},
             {"rebound host", {{"Host", "evil.example:" + port}}},
             {"host without port", {{"Host", "localhost"}}},
         }) {
        auto res = post("return 1+1", c.headers);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, 403) << c.name;
        EXPECT_NE(res->body, "2") << c.name;
    }
    EXPECT_TRUE(page.seen().empty());
    // next_job_id still at 1 shows that the refused requests used up no id.
    EXPECT_EQ(bridge_->next_job_id.load(), 1u);

    // A local Host name with the right port is served, and it gets id 1.
    auto local = post("return 1+1", {{"Host", "localhost:" + port}});
    ASSERT_TRUE(local);
    EXPECT_EQ(local->status, 200);
    EXPECT_EQ(local->body, "2");
    ASSERT_EQ(page.seen().size(), 1u);
    EXPECT_EQ(page.seen()[0].id, 1u);
}

// A raw connection from a child that drops to uid 65534 first: it sends a
// whole request and reads until the server closes. Answers the bytes it got
// back, or -1 when it could not run.
int bytes_answered_to_another_user(std::uint16_t port) {
    // Groups are dropped and the gid is set before the uid, because after setuid the child can no
    // longer change its groups. The codes 255, 254 and 253 tell apart where it stopped.
    const int status = status_in_child([port] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 255;
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 254;
        const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nContent-Length: 10\r\n\r\nreturn 1+1";
        if (::send(sock, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 253;
        int received = 0;
        char buffer[512];
        // Reads until the server closes the connection or recv fails.
        for (ssize_t n; (n = ::recv(sock, buffer, sizeof buffer, 0)) > 0;) received += static_cast<int>(n);
        // The count is capped at 200 because an exit status holds only one byte, and 253 to 255
        // are kept for the failure codes.
        return std::min(received, 200);
    });
    // Only 255 means the user switch failed; any other status is the byte count.
    return status == 255 ? -1 : status;
}

TEST_F(DebugService, ConnectionsFromAnotherLocalUserAreClosedUnread) {
    // Only root can switch to another user, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    start();
    FakePage page(*bridge_, page_eval);

    const int answered = bytes_answered_to_another_user(service_->port());
    ASSERT_NE(answered, -1) << "could not switch to uid 65534";
    // Zero bytes means the connection was closed without any reply.
    EXPECT_EQ(answered, 0) << "the other user's connection got an answer";
    EXPECT_TRUE(page.seen().empty());
    EXPECT_EQ(bridge_->next_job_id.load(), 1u) << "nothing of it was queued";

    auto own = post("return 1+1");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->body, "2") << "the user's own tools are still served";
}

TEST(PeerOwner, TheOwnerOfThePeersEndIsFoundThroughOurSocketsInode) {
    // Our end 127.0.0.1:14310 <-> 127.0.0.1:40000 (inode 500), the peer's end
    // (inode 600, uid 1001), and unrelated sockets around them.
    const std::string listing =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:3806 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 400 1 0 100 0 0 10 0\n"
        "   1: 0100007F:3806 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 500 1 0 20 4 30 10 -1\n"
        "   2: 0100007F:9C40 0100007F:3806 01 00000000:00000000 00:00000000 00000000  1001        0 600 1 0 20 4 30 10 -1\n"
        "   3: 0100007F:9C41 0100007F:3806 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0\n"
        "   4: 0100007F:3806 0100007F:9C41 01 00000000:00000000 00:00000000 00000000     0        0 700 1 0 20 4 30 10 -1\n";
    // Our socket is found by its inode. The row with its address pair reversed belongs to the
    // peer, and that row's uid column is the answer.
    EXPECT_EQ(quenfel::peer_owner_in_listing(listing, 500), std::optional<uid_t>(1001));
    // For inode 700, the reversed row is a TIME_WAIT entry with inode 0, and it yields no owner.
    EXPECT_EQ(quenfel::peer_owner_in_listing(listing, 700), std::nullopt) << "a peer already closed owns nothing";
    // An inode that is not in the listing, or an empty listing, has no owner.
    EXPECT_EQ(quenfel::peer_owner_in_listing(listing, 999), std::nullopt);
    EXPECT_EQ(quenfel::peer_owner_in_listing("", 500), std::nullopt);
}

namespace {

// Binds to loopback port 0. getsockname then writes the port the kernel chose into `address`, so
// callers can connect to it. Any failure closes the socket and answers -1.
int loopback_listener_on_any_port(sockaddr_in& address) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

}  // namespace

TEST(PeerOwner, EveryConnectionOfOurOwnIsOursWhileOthersComeAndGo) {
    // Connections opened and closed all along leave sockets appearing and
    // disappearing around the ones looked up; no look-up may miss its peer.
    sockaddr_in address{};
    // This listener serves only the churning thread. The connections that are looked up go to a
    // separate listener.
    const int listener = loopback_listener_on_any_port(address);
    ASSERT_GE(listener, 0);
    std::atomic<bool> churning{true};
    std::thread churn([&] {
        while (churning) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                // The accepting end closes first and is kept in TIME_WAIT.
                if (accepted >= 0) ::close(accepted);
            }
            ::close(client);
        }
    });
    sockaddr_in other{};
    const int looked_up = loopback_listener_on_any_port(other);
    ASSERT_GE(looked_up, 0);
    int missed = 0;
    // 400 connections are made to our own listener while the churn runs. The peer of each accepted
    // end must be found as owned by our effective uid.
    for (int i = 0; i < 400; ++i) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
        const int accepted = ::accept4(looked_up, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        // Any other answer counts as a miss, no owner included.
        if (quenfel::loopback_peer_owner(accepted) != std::optional<uid_t>(::geteuid())) ++missed;
        ::close(client);
        ::close(accepted);
    }
    // The churn is stopped and joined before the listener it accepts from is closed.
    churning = false;
    churn.join();
    ::close(looked_up);
    ::close(listener);
    EXPECT_EQ(missed, 0) << "connections of this user taken for another's";
}

TEST_F(DebugService, UnansweredRequestTimesOutWith200AndTheLateResultIsDropped) {
    // With a 150 ms reply timeout and no page running yet, the request gets a 200 carrying the
    // timeout text.
    start(150ms);
    auto res = post("return 1+1");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, quenfel::kDebugTimeoutAnswer);

    // The page comes back: it still runs the job, and its result goes nowhere.
    FakePage page(*bridge_, page_eval);
    // The late page also takes job 1 and reports it. The second request must still get its own
    // answer, "abc", not the stale "2".
    auto next = post("return 'abc'");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "abc");
    auto seen = page.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, 1u);
    EXPECT_EQ(seen[1].id, 2u);
}

TEST(DebugBridgeBind, PortInUseWritesOneLineAndReturns) {
    // Holding a listener on a system-chosen port makes the bridge's bind to that same port fail.
    auto taken = quenfel::open_loopback_listener(0);
    ASSERT_TRUE(std::holds_alternative<quenfel::LoopbackListener>(taken));
    const auto holder = std::get<quenfel::LoopbackListener>(taken);

    auto bridge = std::make_shared<DebugBridge>();
    ::testing::internal::CaptureStderr();
    // run_debug_bridge returns instead of serving, after writing one line to standard error.
    quenfel::run_debug_bridge(bridge, {holder.port, 20s});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::close(holder.fd);

    // The line carries the system's error text and number.
    EXPECT_EQ(err, "debug bridge: bind failed: Address already in use (os error 98)\n");
    // The rest goes on: the commands still find an empty bridge.
    EXPECT_EQ(quenfel::debug_poll(*bridge).dump(), "[]");
    // A use count of 1 shows the returned bridge function kept no copy of the shared bridge.
    EXPECT_EQ(bridge.use_count(), 1);
}

}  // namespace
