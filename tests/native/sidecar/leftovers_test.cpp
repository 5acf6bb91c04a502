// Temporary files of saves that a kill or a crash ended: the reader removes
// its own (by their name and a writer that no longer runs) in the data
// folder at start and beside a PDF when it next writes there. Files kept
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

}  // namespace
}  // namespace quenfel::testing
