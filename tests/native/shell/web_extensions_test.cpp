/*
 * Checks how find_web_extensions_dir picks its folder. Each layout plants module files or empty
 * folders under a temporary bin folder. The answer must be the build-tree web-extensions folder
 * when it holds the module, otherwise the installed folder reached through kInstalled, otherwise
 * nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <shell/web_extensions.h>

#include "dispatch/support.h"

namespace {

namespace fs = std::filesystem;
using quenfel::testing::TempDir;
using quenfel::testing::write_file;

constexpr const char* kInstalled = "../lib/quenfel/web-extensions";

struct Layout {
    const char* name;
    std::vector<std::string> modules;  // relative to the program's folder
    std::vector<std::string> folders;  // made empty
    const char* expected;              // relative to the root, or "" for none
};

class FindWebExtensionsDir : public ::testing::TestWithParam<Layout> {};

TEST_P(FindWebExtensionsDir, PicksTheFolderHoldingTheModule) {
    const Layout& layout = GetParam();
    TempDir root;
    const fs::path bin = root.path() / "bin";
    fs::create_directories(bin);
    // Folders made without the module, including a folder named like the module file itself, must
    // not count as a find.
    for (const auto& folder : layout.folders) fs::create_directories(bin / folder);
    for (const auto& module : layout.modules) {
        fs::create_directories((bin / module).parent_path());
        // The literal is split so the hex escape stops after 7f. Written as one literal, the
        // escape would run on and take in the E.
        write_file((bin / module).string(), "\x7f" "ELF");
    }
    const auto found = shell::find_web_extensions_dir(bin.string(), kInstalled);
    if (std::string(layout.expected).empty()) {
        // The message is streamed only when the expectation fails, that is when found holds a
        // path, so *found is read only then.
        EXPECT_FALSE(found) << *found;
    } else {
        ASSERT_TRUE(found);
        // The found path may step through .. from the bin folder, so both sides are compared in
        // normal form.
        EXPECT_EQ(fs::path(*found), (root.path() / layout.expected).lexically_normal());
    }
}

const std::string kModule(shell::kWebExtensionFile);

// Each layout's name becomes its test's name.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FindWebExtensionsDir,
    ::testing::Values(
        Layout{"BuildTree", {"web-extensions/" + kModule}, {}, "bin/web-extensions"},
        Layout{"Installed", {"../lib/quenfel/web-extensions/" + kModule}, {}, "lib/quenfel/web-extensions"},
        Layout{"BuildTreeFirst", {"web-extensions/" + kModule, "../lib/quenfel/web-extensions/" + kModule}, {},
               "bin/web-extensions"},
        Layout{"EmptyFolders", {}, {"web-extensions", "../lib/quenfel/web-extensions"}, ""},
        Layout{"FolderNamedLikeTheModule", {}, {"web-extensions/" + kModule}, ""},
        Layout{"Nothing", {}, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
