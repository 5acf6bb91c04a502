// A symbolic link planted in a sticky, world-writable folder (a shared /tmp)
// by another user must not turn the program's writes towards a file of that
// user's choice. As root the tests make the folder belong to user 65534 and
// give each link its owner with lchown; the kernel's protection of such
// links may be off here, so the program's own rule is what is tested.
#include <unistd.h>

#include <gtest/gtest.h>

#include "dispatch/file_kinds.h"
#include "dispatch/support.h"
#include "stores/sidecar_store.h"
#include "stores/state_store.h"

namespace quenfel::testing {
namespace {

constexpr uid_t kFolderOwner = 65534;
constexpr uid_t kStranger = 65533;

class PlantedLinks : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other users";
        fs::create_directories(shared());
        ASSERT_EQ(::chown(shared().c_str(), kFolderOwner, kFolderOwner), 0);
        ASSERT_EQ(::chmod(shared().c_str(), 01777), 0);
        write_file(victim(), "precious");
    }

    std::string shared() const { return dir_.str("shared"); }
    // A notes file by name, so that only the sticky-folder rule decides.
    std::string victim() const { return dir_.str("victim.md"); }
    void plant(const std::string& link, uid_t owner) const {
        fs::create_symlink(victim(), link);
        ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
    }

    TempDir dir_;
};

TEST_F(PlantedLinks, WritesFollowALinkOnlyForItsOwnerOrTheFoldersOwner) {
    struct Owner {
        const char* what;
        uid_t uid;
        bool followed;
    };
    const std::vector<Owner> owners = {
        {"another user's link", kStranger, false},
        {"the folder owner's link", kFolderOwner, true},
        {"the writer's own link", ::geteuid(), true},
    };
    const std::string pdf = shared() + "/doc.pdf";
    const Result<std::string> app_dir = dir_.str("data/app.quenfel");

    for (const Owner& owner : owners) {
        SCOPED_TRACE(owner.what);
        const std::string sidecar = adjacent_sidecar_path(pdf);
        const std::string state = shared() + "/state.json";
        plant(sidecar, owner.uid);
        plant(state, owner.uid);

        Result<std::string> written = write_sidecar(app_dir, pdf, "sidecar text");
        ASSERT_TRUE(written) << written.error();
        if (owner.followed) {
            // The target lies outside the PDF's folder: the answer names it.
            EXPECT_EQ(written.value(), victim());
            EXPECT_EQ(read_file(victim()), "sidecar text");
        } else {
            EXPECT_EQ(written.value(), app_dir.value() + "/annotations/" + fallback_file_name(pdf));
            EXPECT_EQ(read_file(written.value()), "sidecar text");
            EXPECT_EQ(read_file(victim()), "precious");
        }

        Status saved = StateKeeper().save(state, nlohmann::json{{"n", 1}});
        if (owner.followed) {
            EXPECT_TRUE(saved) << saved.error();
            EXPECT_EQ(read_file(victim()), "{\"n\":1}");
        } else {
            EXPECT_EQ(saved.error(), "Permission denied (os error 13)");
            EXPECT_EQ(read_file(victim()), "precious");
        }
        EXPECT_TRUE(fs::is_symlink(sidecar) && fs::is_symlink(state)) << "a link stays a link";

        fs::remove(sidecar);
        fs::remove(state);
        fs::remove_all(dir_.path() / "data");
        write_file(victim(), "precious");
    }
}

TEST_F(PlantedLinks, AnotherUsersLinkInTheStoreLeavesItsTargetAlone) {
    // A store folder that is itself shared: the index is only a record, so
    // its refused write is dropped and the fallback file still written.
    const std::string data = shared() + "/app.quenfel";
    fs::create_directories(data + "/annotations");
    ASSERT_EQ(::chmod((data + "/annotations").c_str(), 01777), 0);
    ASSERT_EQ(::chown((data + "/annotations").c_str(), kFolderOwner, kFolderOwner), 0);
    plant(data + "/annotations/index.json", kStranger);

    const std::string unwritable_pdf = victim() + "/x.pdf";  // a file where its folder should be
    Result<std::string> written = write_sidecar(data, unwritable_pdf, "text");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(written.value()), "text");
    EXPECT_EQ(read_file(victim()), "precious");
}

// A folder unpacked from someone else's archive, with the sidecar's name
// taken by whatever the archive held. Only a notes file is used: anything
// else is left exactly as it was and the entries go to the fallback store,
// whose path is then the sidecar's location.
TEST(PlantedSidecars, OnlyANotesFileIsReadOrWrittenEverythingElseGoesToTheStore) {
    for (const PlantedEntry& entry : planted_entries()) {
        SCOPED_TRACE(entry.what);
        TempDir dir;
        const std::string pdf = dir.str("paper/paper.pdf");
        const std::string sidecar = adjacent_sidecar_path(pdf);
        const std::string elsewhere = dir.str("elsewhere");
        const Result<std::string> app_dir = dir.str("data/app.quenfel");
        const std::string store_copy = app_dir.value() + "/annotations/" + fallback_file_name(pdf);
        fs::create_directories(dir.path() / "paper");
        plant_entry(entry.kind, sidecar, elsewhere);
        const fs::file_status planted = fs::symlink_status(sidecar);

        auto read = [&] {
            Result<SidecarContent> content = read_sidecar(app_dir, pdf);
            return content ? content.value().location + " <- " + content.value().text : content.error();
        };
        auto write = [&] {
            Result<std::string> written = write_sidecar(app_dir, pdf, "new entry");
            return written ? written.value() : written.error();
        };
        const std::optional<std::string> first_read = answer_within_seconds(10, read);
        const std::optional<std::string> written = answer_within_seconds(10, write);
        const std::optional<std::string> second_read = answer_within_seconds(10, read);

        switch (entry.kind) {
            case EntryKind::regular_file:
                EXPECT_EQ(first_read, sidecar + " <- " + kPlantedContent);
                EXPECT_EQ(written, sidecar);
                EXPECT_EQ(second_read, sidecar + " <- new entry");
                break;
            case EntryKind::link_to_md:
                EXPECT_EQ(first_read, elsewhere + "/notes.md <- " + kPlantedContent);
                EXPECT_EQ(written, elsewhere + "/notes.md");
                EXPECT_EQ(second_read, elsewhere + "/notes.md <- new entry");
                break;
            case EntryKind::too_large:
                EXPECT_EQ(first_read, sidecar + " is larger than 64 MiB");
                break;
            default:
                EXPECT_EQ(first_read, store_copy + " <- ");
                EXPECT_EQ(written, store_copy);
                EXPECT_EQ(second_read, store_copy + " <- new entry");
                EXPECT_EQ(fs::symlink_status(sidecar).type(), planted.type()) << "the entry is left in place";
                if (auto target = planted_target(entry.kind, elsewhere)) {
                    EXPECT_EQ(read_file(*target), kPlantedContent);
                }
                EXPECT_FALSE(fs::exists(elsewhere + "/gone.rc")) << "a dangling link is not written through";
                break;
        }
        if (entry.kind == EntryKind::link_to_md) {
            EXPECT_TRUE(fs::is_symlink(sidecar)) << "a link stays a link";
            EXPECT_EQ(read_file(elsewhere + "/notes.md"), "new entry");
        }
    }
}

// A link at the sidecar's name is used only when it leads to an existing
// notes file; the location answered is where the text goes, named as the
// file it is when that lies in another folder than the PDF.
TEST(PlantedSidecars, OnlyALinkToAnExistingNotesFileIsUsed) {
    struct LinkCase {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name -> target, made in order
        std::string shown;      // the location answered, "" for the fallback store
        std::string written;    // the file that then holds the text, "" when none
        std::string untouched;  // a name that must not exist afterwards, "" when none
    };
    const std::vector<LinkCase> cases = {
        {"dangling, to a .md name in an existing folder", {{"paper/paper.annotations.md", "../rc.d/notes.md"}},
         "", "", "rc.d/notes.md"},
        {"dangling, to another name", {{"paper/paper.annotations.md", "../rc.d/notes.sh"}}, "", "", "rc.d/notes.sh"},
        {"dangling, to a .md in a missing folder", {{"paper/paper.annotations.md", "../gone/notes.md"}}, "", "",
         "gone"},
        {"to a .md inside the PDF's folder", {{"paper/paper.annotations.md", "mine.md"}},
         "paper/paper.annotations.md", "paper/mine.md", ""},
        {"to a .md outside the PDF's folder", {{"paper/paper.annotations.md", "../notes/paper.md"}},
         "notes/paper.md", "notes/paper.md", ""},
        {"to a .md in a folder below the PDF's", {{"paper/paper.annotations.md", "sub/paper.md"}},
         "paper/sub/paper.md", "paper/sub/paper.md", ""},
        {"a chain ending outside the folder",
         {{"paper/hop.md", "../notes/paper.md"}, {"paper/paper.annotations.md", "hop.md"}}, "notes/paper.md",
         "notes/paper.md", ""},
        {"a chain ending in a dangling link",
         {{"paper/hop.md", "../rc.d/notes.md"}, {"paper/paper.annotations.md", "hop.md"}}, "", "",
         "rc.d/notes.md"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const char* folder : {"paper/sub", "rc.d", "notes"}) fs::create_directories(dir.path() / folder);
        for (const char* notes : {"paper/mine.md", "paper/sub/paper.md", "notes/paper.md"}) {
            write_file(dir.str(notes), "old");
        }
        for (const auto& [name, target] : c.links) fs::create_symlink(target, dir.path() / name);
        const std::string pdf = dir.str("paper/paper.pdf");
        const Result<std::string> app_dir = dir.str("data/app.quenfel");
        const std::string store_copy = app_dir.value() + "/annotations/" + fallback_file_name(pdf);
        const std::string shown = c.shown.empty() ? store_copy : dir.str(c.shown);

        Result<SidecarContent> before = read_sidecar(app_dir, pdf);
        ASSERT_TRUE(before) << before.error();
        EXPECT_EQ(before.value().location, shown);
        EXPECT_EQ(before.value().text, c.written.empty() ? "" : "old");
        Result<std::string> written = write_sidecar(app_dir, pdf, "new entry");
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(written.value(), shown);
        EXPECT_EQ(read_file(c.written.empty() ? store_copy : dir.str(c.written)), "new entry");
        if (!c.untouched.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / c.untouched))) << "created through the link";
        }
        EXPECT_TRUE(fs::is_symlink(dir.path() / "paper/paper.annotations.md")) << "a link stays a link";
    }
}

TEST(PlantedSidecars, AStoreCopyThatIsNoNotesFileIsReportedNotUsed) {
    TempDir dir;
    const std::string pdf = dir.str("paper.pdf");
    fs::create_directories(dir.path() / "paper.annotations.md");  // sends the entries to the store
    const Result<std::string> app_dir = dir.str("data/app.quenfel");
    const std::string store_copy = app_dir.value() + "/annotations/" + fallback_file_name(pdf);
    fs::create_directories(dir.path() / "data/app.quenfel/annotations");
    ASSERT_EQ(::mkfifo(store_copy.c_str(), 0600), 0);

    EXPECT_EQ(answer_within_seconds(10, [&] { return read_sidecar(app_dir, pdf).error(); }),
              store_copy + " is not a regular .md file");
    EXPECT_EQ(answer_within_seconds(10, [&] { return write_sidecar(app_dir, pdf, "x").error(); }),
              "伴生文件写入失败: " + store_copy + " is not a regular .md file");
}

// The store's index is only a record: whatever stands in its place, a
// sidecar path is still answered at once, and no pipe or device is replaced.
TEST(PlantedSidecars, AnIndexOfAnyKindNeitherBlocksNorIsReplacedWhenNoFile) {
    for (const PlantedEntry& entry : planted_entries()) {
        SCOPED_TRACE(entry.what);
        TempDir dir;
        const std::string store = dir.str("data/app.quenfel/annotations");
        fs::create_directories(store);
        plant_entry(entry.kind, store + "/index.json", dir.str("elsewhere"));
        const fs::file_status planted = fs::symlink_status(store + "/index.json");

        const std::string pdf = dir.str("paper.pdf");
        EXPECT_EQ(answer_within_seconds(10, [&] {
                      Result<std::string> path = fallback_sidecar_path(dir.str("data/app.quenfel"), pdf);
                      return path ? path.value() : path.error();
                  }),
                  store + "/" + fallback_file_name(pdf));
        if (entry.kind == EntryKind::pipe || entry.kind == EntryKind::link_to_dev_zero ||
            entry.kind == EntryKind::link_to_folder) {
            EXPECT_EQ(fs::symlink_status(store + "/index.json").type(), planted.type());
        }
        EXPECT_EQ(fs::status("/dev/zero").type(), fs::file_type::character);
    }
}

}  // namespace
}  // namespace quenfel::testing
