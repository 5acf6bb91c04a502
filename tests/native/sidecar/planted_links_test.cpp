// A symbolic link planted in a sticky, world-writable folder (a shared /tmp)
// by another user must not turn the program's writes towards a file of that
// user's choice. As root the tests make the folder belong to user 65534 and
// give each link its owner with lchown; the kernel's protection of such
// links may be off here, so the program's own rule is what is tested.
#include <unistd.h>

#include <gtest/gtest.h>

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
    std::string victim() const { return dir_.str("victim"); }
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
            EXPECT_EQ(written.value(), sidecar);
            EXPECT_EQ(read_file(victim()), "sidecar text");
        } else {
            EXPECT_EQ(written.value(), app_dir.value() + "/annotations/" + fallback_file_name(pdf));
            EXPECT_EQ(read_file(written.value()), "sidecar text");
            EXPECT_EQ(read_file(victim()), "precious");
        }

        Status saved = save_state_file(state, nlohmann::json{{"n", 1}});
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

}  // namespace
}  // namespace quenfel::testing
