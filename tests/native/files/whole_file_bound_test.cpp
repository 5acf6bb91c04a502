// Files read whole into memory stop at 64 MiB: a sidecar of a few tens of
// MiB still reads, a larger file is refused before a byte is read, and a
// file whose reported size says nothing (the kernel's own files say 0) is
// read to its end all the same.
#include <gtest/gtest.h>

#include "dispatch/support.h"
#include "stores/readable_file.h"

namespace quenfel::testing {
namespace {

TEST(ReadWholeFile, ReadsUpToTheBoundAndRefusesPastIt) {
    TempDir dir;
    const std::string at_bound = dir.str("at-bound.md");
    write_file(at_bound, "");
    fs::resize_file(at_bound, kMaxWholeFileBytes);
    Result<std::string> read = read_whole_file(at_bound);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value().size(), kMaxWholeFileBytes);

    fs::resize_file(at_bound, kMaxWholeFileBytes + 1);
    EXPECT_EQ(read_whole_file(at_bound).error(), at_bound + " is larger than 64 MiB");
}

TEST(ReadWholeFile, AFileReportingNoSizeIsReadToItsEnd) {
    struct stat st {};
    if (::stat("/proc/self/status", &st) != 0 || st.st_size != 0) GTEST_SKIP() << "no kernel file reporting size 0";
    Result<std::string> read = read_whole_file("/proc/self/status");
    ASSERT_TRUE(read) << read.error();
    EXPECT_NE(read.value().find("Pid:"), std::string::npos);
}

}  // namespace
}  // namespace quenfel::testing
