// The job queue between the bridge thread and the page's commands, driven
// the way the bridge thread drives it (run_debug_job) and the way the page
// does (debug_poll / debug_report).
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "debug/debug_bridge.h"
#include "debug/debug_service.h"

namespace {

using namespace std::chrono_literals;
using quenfel::DebugBridge;

// Polls until a job shows up (the bridge thread queues it asynchronously).
nlohmann::json poll_until_jobs(DebugBridge& bridge) {
    for (int i = 0; i < 2000; ++i) {
        nlohmann::json jobs = quenfel::debug_poll(bridge);
        if (!jobs.empty()) return jobs;
        std::this_thread::sleep_for(1ms);
    }
    return nlohmann::json::array();
}

TEST(DebugJobs, EmptyQueuePollsAsEmptyArray) {
    DebugBridge bridge;
    EXPECT_EQ(quenfel::debug_poll(bridge).dump(), "[]");
}

TEST(DebugJobs, ReportedResultAnswersTheRequest) {
    DebugBridge bridge;
    auto answer = std::async(std::launch::async, [&] { return quenfel::run_debug_job(bridge, "return 1+1", 10s); });

    nlohmann::json jobs = poll_until_jobs(bridge);
    ASSERT_EQ(jobs.dump(), R"([[1,"return 1+1"]])");
    quenfel::debug_report(bridge, 1, "2");

    EXPECT_EQ(answer.get(), "2");
    EXPECT_TRUE(bridge.pending.empty());
}

TEST(DebugJobs, UnpolledJobsComeOutTogetherInIdOrderThenTheQueueIsEmpty) {
    DebugBridge bridge;
    // Nobody polls: both requests time out one after the other.
    EXPECT_EQ(quenfel::run_debug_job(bridge, "first", 20ms), quenfel::kDebugTimeoutAnswer);
    EXPECT_EQ(quenfel::run_debug_job(bridge, "second", 20ms), quenfel::kDebugTimeoutAnswer);

    EXPECT_EQ(quenfel::debug_poll(bridge).dump(), R"([[1,"first"],[2,"second"]])");
    EXPECT_EQ(quenfel::debug_poll(bridge).dump(), "[]");
    // Timed-out entries wait in `pending` for a report that may never come.
    EXPECT_EQ(bridge.pending.size(), 2u);
}

TEST(DebugJobs, LateReportAfterTimeOutIsDroppedAndDoesNotLeakIntoTheNextRequest) {
    DebugBridge bridge;
    EXPECT_EQ(quenfel::run_debug_job(bridge, "slow", 20ms), quenfel::kDebugTimeoutAnswer);
    ASSERT_EQ(quenfel::debug_poll(bridge).dump(), R"([[1,"slow"]])");
    quenfel::debug_report(bridge, 1, "late");
    EXPECT_TRUE(bridge.pending.empty());

    auto answer = std::async(std::launch::async, [&] { return quenfel::run_debug_job(bridge, "next", 10s); });
    ASSERT_EQ(poll_until_jobs(bridge).dump(), R"([[2,"next"]])");
    quenfel::debug_report(bridge, 2, "fresh");
    EXPECT_EQ(answer.get(), "fresh");
}

TEST(DebugJobs, UnknownAndRepeatedIdsAreIgnored) {
    DebugBridge bridge;
    quenfel::debug_report(bridge, 42, "nobody asked");  // never issued

    auto answer = std::async(std::launch::async, [&] { return quenfel::run_debug_job(bridge, "x", 10s); });
    ASSERT_EQ(poll_until_jobs(bridge).size(), 1u);
    quenfel::debug_report(bridge, 7, "wrong id");
    EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
    quenfel::debug_report(bridge, 1, "right");
    quenfel::debug_report(bridge, 1, "again");  // already reported
    EXPECT_EQ(answer.get(), "right");
    EXPECT_TRUE(bridge.pending.empty());
}

TEST(DebugJobs, CodeIsCarriedAsAJsonStringWhateverItHolds) {
    DebugBridge bridge;
    const std::string code = "return \"q\\\"uote\"\n// 中文 \x01";
    EXPECT_EQ(quenfel::run_debug_job(bridge, code, 1ms), quenfel::kDebugTimeoutAnswer);
    nlohmann::json jobs = quenfel::debug_poll(bridge);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0][1].get<std::string>(), code);
    EXPECT_EQ(nlohmann::json::parse(jobs.dump()), jobs);
}

}  // namespace
