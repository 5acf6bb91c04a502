// A folder that changes under an open tab: another user of a share, a sync
// tool or a checkout renames the PDF's folder (or a folder a notes link
// leads into) and puts a link to another folder in its place, between two
// steps of a write. Another process makes the change at a chosen step, so
// nothing here depends on timing. The notes never land in the other folder
// and no temporary file stays anywhere.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "dispatch/support.h"
#include "stores/open_folder.h"
#include "stores/sidecar_store.h"

namespace quenfel::testing {
namespace {

// A child process that makes one change to the file system when asked, and
// answers once it is made.
class Swapper {
public:
    explicit Swapper(std::function<void()> change) {
        if (::pipe(ask_) != 0 || ::pipe(done_) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            char byte = 0;
            if (::read(ask_[0], &byte, 1) == 1) {
                change();
                (void)!::write(done_[1], &byte, 1);
            }
            ::_exit(0);
        }
    }
    ~Swapper() {
        ::close(ask_[1]);
        ::waitpid(pid_, nullptr, 0);
        ::close(ask_[0]);
        ::close(done_[0]);
        ::close(done_[1]);
    }
    void swap_now() {
        char byte = 1;
        ASSERT_EQ(::write(ask_[1], &byte, 1), 1);
        ASSERT_EQ(::read(done_[0], &byte, 1), 1);
    }

private:
    int ask_[2]{};
    int done_[2]{};
    pid_t pid_ = -1;
};

// Swaps at `step` of the next write (once), through the child.
class SwapAtStep {
public:
    SwapAtStep(WriteStep step, Swapper& swapper) {
        set_write_step_hook([step, &swapper, done = false](WriteStep now) mutable {
            if (now != step || done) return;
            done = true;
            swapper.swap_now();
        });
    }
    ~SwapAtStep() { set_write_step_hook(nullptr); }
};

// Every temporary file under the folder, whatever its depth.
std::vector<std::string> temporaries_under(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename().string().ends_with(".tmp")) found.push_back(entry.path().string());
    }
    return found;
}

std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}));
}

FileIdentity identity_at(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return identity_of(st);
}

class FolderSwapTest : public ::testing::Test {
protected:
    FolderSwapTest() {
        fs::create_directories(dir_.path() / "shared/dir");
        fs::create_directories(dir_.path() / "home/.bashrc.d");
        write_file(pdf(), "%PDF-1.4 the paper");
        opened_ = identity_at(pdf());
    }
    std::string pdf() const { return dir_.str("shared/dir/paper.pdf"); }
    fs::path target() const { return dir_.path() / "home/.bashrc.d"; }
    Result<std::string> app_dir() const { return dir_.str("data/app.quenfel"); }
    std::string fallback() const { return dir_.str("data/app.quenfel/annotations/") + fallback_file_name(pdf()); }
    // What another user of the share does.
    void replace_folder_by_link() const {
        fs::rename(dir_.path() / "shared/dir", dir_.path() / "shared/dir.old");
        fs::create_directory_symlink(target(), dir_.path() / "shared/dir");
    }

    TempDir dir_;
    FileIdentity opened_;
};

TEST_F(FolderSwapTest, AFolderReplacedByALinkBeforeAWriteGetsNothingAndTheStoreSaysWhy) {
    replace_folder_by_link();
    Result<SidecarContent> read = read_sidecar(app_dir(), pdf(), opened_);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value().location, fallback());
    EXPECT_EQ(read.value().elsewhere, std::string(kPdfFolderChangedCode));

    Result<std::string> written = write_sidecar(app_dir(), pdf(), "> the excerpt\n", std::nullopt, opened_);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written.value(), fallback());
    EXPECT_EQ(read_file(fallback()), "> the excerpt\n");
    EXPECT_EQ(entries_in(target()), 0u) << "nothing in the link's target";
    EXPECT_TRUE(temporaries_under(dir_.path()).empty());
}

TEST_F(FolderSwapTest, AFolderReplacedBetweenTheStepsOfAWriteGetsNothing) {
    struct Case {
        const char* name;
        WriteStep step;
        bool lands_in_store;  // otherwise in the PDF's real folder, renamed
    };
    const Case cases[] = {
        {"after the name was examined", WriteStep::examined, true},
        {"after the folder was opened and checked", WriteStep::checked, false},
        {"after the temporary file was written", WriteStep::temporary_written, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_.path() / "data");
        if (fs::is_symlink(dir_.path() / "shared/dir")) fs::remove(dir_.path() / "shared/dir");
        if (fs::exists(dir_.path() / "shared/dir.old")) fs::rename(dir_.path() / "shared/dir.old", dir_.path() / "shared/dir");
        fs::remove(dir_.path() / "shared/dir/paper.annotations.md");

        Swapper swapper([&] { replace_folder_by_link(); });
        Result<std::string> written = [&] {
            SwapAtStep at(c.step, swapper);
            return write_sidecar(app_dir(), pdf(), "> the excerpt\n", std::nullopt, opened_);
        }();
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(entries_in(target()), 0u) << "nothing in the link's target";
        EXPECT_TRUE(temporaries_under(dir_.path()).empty());
        const std::string real = dir_.str("shared/dir.old/paper.annotations.md");
        if (c.lands_in_store) {
            EXPECT_EQ(written.value(), fallback());
            EXPECT_EQ(read_file(fallback()), "> the excerpt\n");
            EXPECT_FALSE(fs::exists(real));
        } else {
            EXPECT_EQ(read_file(real), "> the excerpt\n");
        }
    }
}

// paper.annotations.md -> sub/notes.md, and "sub" flipped to a link to
// another folder (holding a notes.md of its own) during the write.
TEST_F(FolderSwapTest, AFolderInsideAUsedLinkFlippedDuringAWriteGetsNothing) {
    const fs::path books = dir_.path() / "shared/dir";
    fs::create_directories(books / "sub");
    fs::create_directories(dir_.path() / "other");
    fs::create_symlink("sub/notes.md", books / "paper.annotations.md");
    const WriteStep steps[] = {WriteStep::examined, WriteStep::checked, WriteStep::temporary_written};
    for (const WriteStep step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        fs::remove_all(dir_.path() / "data");
        if (fs::is_symlink(books / "sub")) fs::remove(books / "sub");
        if (fs::exists(books / "sub.old")) fs::rename(books / "sub.old", books / "sub");
        write_file((books / "sub/notes.md").string(), "old notes\n");
        write_file(dir_.str("other/notes.md"), "someone else's\n");

        Swapper swapper([&] {
            fs::rename(books / "sub", books / "sub.old");
            fs::create_directory_symlink(dir_.path() / "other", books / "sub");
        });
        Result<std::string> written = [&] {
            SwapAtStep at(step, swapper);
            return write_sidecar(app_dir(), pdf(), "new notes\n", std::nullopt, opened_);
        }();
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(read_file(dir_.str("other/notes.md")), "someone else's\n");
        EXPECT_EQ(entries_in(dir_.path() / "other"), 1u);
        EXPECT_TRUE(temporaries_under(dir_.path()).empty());
        const std::string real = (books / "sub.old/notes.md").string();
        if (step == WriteStep::examined) {
            // The link now leads to another file: the entries go to the store.
            EXPECT_EQ(written.value(), fallback());
            EXPECT_EQ(read_file(real), "old notes\n");
        } else {
            EXPECT_EQ(read_file(real), "new notes\n");
        }
    }
}

// Without a record of the open the folder is taken as it is, as before.
TEST_F(FolderSwapTest, APdfTheReaderDidNotOpenIsWrittenBesideAsBefore) {
    Result<std::string> written = write_sidecar(app_dir(), pdf(), "text\n");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(dir_.str("shared/dir/paper.annotations.md")), "text\n");
    // Another file under the PDF's name is another PDF.
    write_file(pdf(), "%PDF-1.4 another paper");
    fs::rename(pdf(), dir_.str("shared/dir/tmp.pdf"));
    write_file(pdf(), "%PDF-1.4 a third");
    EXPECT_EQ(write_sidecar(app_dir(), pdf(), "text 2\n", std::nullopt, opened_).value(), fallback());
    EXPECT_EQ(read_file(dir_.str("shared/dir/paper.annotations.md")), "text\n");
}

}  // namespace
}  // namespace quenfel::testing
