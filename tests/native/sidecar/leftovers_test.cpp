// Temporary files of saves that a kill or a crash ended: the reader removes
// its own (by their name and a writer that no longer runs) in the data
// folder at start and beside a PDF when it first writes there in a run. Files kept
// aside for the user, files of a writer still running and files of anyone
// else stay.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "dispatch/support.h"
#include "stores/sidecar_store.h"
#include "stores/state_store.h"

namespace quenfel::testing {
namespace {

// A process id that no process has now.
pid_t ended_process() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

std::string temporary(const std::string& name, pid_t writer) {
    return "." + name + "." + std::to_string(writer) + "-3-0badc0de.tmp";
}

TEST(Leftovers, TheReaderRemovesItsOwnTemporariesOfEndedWritesOnly) {
    TempDir dir;
    const std::string data = dir.str("data/app.quenfel");
    const std::string store = data + "/annotations";
    fs::create_directories(store);
    fs::create_directories(dir.path() / "books");
    const pid_t ended = ended_process();
    const std::string running = std::to_string(::getpid());

    struct Leftover {
        std::string path;
        bool removed;
    };
    const std::vector<Leftover> files = {
        {data + "/" + temporary("state.json", ended), true},
        {store + "/" + temporary("0123456789abcdef.unfinished", ended), true},
        {store + "/" + temporary("index.json", ended), true},
        {dir.str("books/") + temporary("paper.annotations.md", ended), true},
        {dir.str("books/") + temporary("copy.pdf", ended), true},
        {data + "/" + temporary("state.json", ::getpid()), false},
        {data + "/.state.json." + running + "-x-0badc0de.tmp", false},
        {data + "/state.json.tmp", false},
        {data + "/state.json.unreadable", false},
        {store + "/0123456789abcdef.interrupted", false},
        {dir.str("books/") + temporary("someone-elses.md", ended), false},
    };
    for (const Leftover& file : files) write_file(file.path, "bytes");
    ASSERT_EQ(::chown(files.back().path.c_str(), 65534, 65534), 0);

    StateKeeper keeper;
    ASSERT_TRUE(keeper.load(data + "/state.json"));
    ASSERT_TRUE(write_sidecar(data, dir.str("books/paper.pdf"), "notes"));
    for (const Leftover& file : files) EXPECT_EQ(!fs::exists(file.path), file.removed) << file.path;
}

// A folder is looked through at the first write in it in a run, not at
// every write: what an ended process leaves there later waits for the next
// run, while the first write in another folder still finds its leftovers.
TEST(Leftovers, AFolderIsLookedThroughAtTheRunsFirstWriteInItOnly) {
    TempDir dir;
    const std::string data = dir.str("data/app.quenfel");
    fs::create_directories(data);
    fs::create_directories(dir.path() / "books");
    fs::create_directories(dir.path() / "other");
    ASSERT_TRUE(write_sidecar(data, dir.str("books/paper.pdf"), "notes"));

    const pid_t ended = ended_process();
    const std::string written_in = dir.str("books/") + temporary("paper.annotations.md", ended);
    const std::string not_yet_written_in = dir.str("other/") + temporary("paper.annotations.md", ended);
    for (const std::string& file : {written_in, not_yet_written_in}) write_file(file, "bytes");
    for (const char* folder : {"books", "other"}) {
        const Result<std::string> written = write_sidecar(data, dir.str(folder + std::string("/paper.pdf")), "more notes");
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(written.value(), dir.str(folder + std::string("/paper.annotations.md")));
    }
    EXPECT_TRUE(fs::exists(written_in));
    EXPECT_FALSE(fs::exists(not_yet_written_in));
}

}  // namespace
}  // namespace quenfel::testing
