// The publisher's tool: its output is what the site serves and the game and
// the updater accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>

#include "selfupdate/minisign_fixture.h"
#include "selfupdate/signature.h"
#include "support/fakes.h"

namespace fs = std::filesystem;

namespace ds {
namespace {

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class PublisherToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        keys_ = test::make_minisign_keys(dir_.path(), "publisher");
        put(installed_ / "Dunestomp", "#!/bin/sh\n");
        fs::permissions(installed_ / "Dunestomp", fs::perms::owner_all | fs::perms::group_read);
        put(installed_ / "sounds/step.ogg", "ogg");
        put(installed_ / "_internal/libgame.so", "lib");
        put_release(installed_, "1.2.0", kFingerprint);
        // What the package must leave alone.
        for (const char* name :
             {"deployment.json", "update", "Dunestomp1", "update_package.zip",
              "sounds/music.ogg.updating", "update_journal.txt", "Dunestomp.updating-old"})
            put(installed_ / name, "keep");
    }

    static constexpr const char* kFingerprint = "aa11";
    static void put_release(const fs::path& dir, const std::string& version,
                            const std::string& fingerprint) {
        put(dir / "_internal/release.txt",
            "version=" + version + "\nsettings_key_sha256=" + fingerprint + "\n");
    }
    fs::path fingerprint_file() const {
        return keys_.secret_file.parent_path() / "dunestomp-settings-key.sha256";
    }

    Result<platform::ChildOutcome> run_tool(std::vector<std::string> args) const {
        args.insert(args.begin(), DS_SOURCE_DIR "/tools/make-update-package.sh");
        return platform::run_child({.argv = args, .stdin_data = "", .timeout_seconds = 60.0});
    }

    test::TempCwd dir_;
    test::MinisignKeys keys_;
    fs::path installed_ = dir_.path() / "installed";
    fs::path out_ = dir_.path() / "site" / "update";
};

TEST_F(PublisherToolTest, WritesASignedPackageOfTheProgramFilesAndTheVersion) {
    auto run = run_tool({installed_.string(), "1.2.0", out_.string(), keys_.secret_file.string()});
    ASSERT_TRUE(run) << run.error().message;
    ASSERT_EQ(run->exit_code, 0) << run->err;

    EXPECT_EQ(test::read_all(out_ / "version.txt"), "1.2.0\n");
    const auto package = out_ / "update_package.zip";
    const Status verified = verify_package(
        package, test::read_all(out_ / "update_package.zip.minisig"), keys_.key_line);
    EXPECT_TRUE(verified) << verified.error().message;

    auto listing = platform::run_child({.argv = {"unzip", "-Z1", package.string()}});
    ASSERT_TRUE(listing);
    auto entries = lines(listing->out);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries,
              (std::vector<std::string>{"Dunestomp", "_internal/", "_internal/libgame.so",
                                        "_internal/release.txt", "sounds/", "sounds/step.ogg"}));
    // The first release records the settings key's fingerprint beside the key.
    EXPECT_EQ(test::read_all(fingerprint_file()), std::string(kFingerprint) + "\n");
    std::string comment;
    ASSERT_TRUE(verify_package(package, test::read_all(out_ / "update_package.zip.minisig"),
                               keys_.key_line, &comment));
    EXPECT_EQ(signed_version(comment), "1.2.0");
    // The game stays a program once unpacked.
    auto modes = platform::run_child({.argv = {"unzip", "-Z", package.string(), "Dunestomp"}});
    ASSERT_TRUE(modes);
    EXPECT_EQ(modes->out.substr(0, 4), "-rwx") << modes->out;
    // Nothing of the tool's own work is left beside its output.
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(out_)) written.push_back(e.path().filename());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"update_package.zip", "update_package.zip.minisig",
                                                 "version.txt"}));
}

TEST_F(PublisherToolTest, RefusesWhatWouldMakeAPackageTheGameCannotUse) {
    const auto no_game = dir_.path() / "no_game";
    put(no_game / "sounds/step.ogg", "ogg");
    const std::string key = keys_.secret_file.string();
    const std::vector<std::vector<std::string>> cases = {
        {no_game.string(), "1.2.0", out_.string(), key},
        {(dir_.path() / "nowhere").string(), "1.2.0", out_.string(), key},
        {installed_.string(), "1.2.0\n1.3", out_.string(), key},
        {installed_.string(), "", out_.string(), key},
        {installed_.string(), "1.2.0", out_.string(), (dir_.path() / "no.key").string()},
        {installed_.string(), "1.2.0"},
    };
    for (const auto& args : cases) {
        auto run = run_tool(args);
        ASSERT_TRUE(run);
        EXPECT_NE(run->exit_code, 0) << run->out;
        EXPECT_FALSE(fs::exists(out_ / "version.txt"));
    }
}

// What would cost players their settings or scores, or ship a program that
// is not the version announced.
TEST_F(PublisherToolTest, RefusesAnotherVersionPlayersFilesAndAnotherSettingsKey) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& installed)> arrange;
        const char* says;
    };
    const Case cases[] = {
        {"a program of another version",
         [](const fs::path& d) { put_release(d, "1.1.9", kFingerprint); }, "is version '1.1.9'"},
        {"no release file", [](const fs::path& d) { fs::remove(d / "_internal/release.txt"); },
         "has no _internal/release.txt"},
        {"a settings file", [](const fs::path& d) { put(d / "config.dat", "x"); },
         "players' files (config.dat)"},
        {"a damaged settings file", [](const fs::path& d) { put(d / "config.dat.damaged", "x"); },
         "players' files (config.dat.damaged)"},
        {"a score queue", [](const fs::path& d) { put(d / "_internal/ranking_local.json", "[]"); },
         "players' files (_internal/ranking_local.json)"},
        {"another settings key", [](const fs::path& d) { put_release(d, "1.2.0", "bb22"); },
         "built under another settings key"},
    };
    put(fingerprint_file(), std::string(kFingerprint) + "\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto installed = dir_.path() / "case";
        fs::remove_all(installed);
        fs::copy(installed_, installed, fs::copy_options::recursive);
        c.arrange(installed);
        auto run =
            run_tool({installed.string(), "1.2.0", out_.string(), keys_.secret_file.string()});
        ASSERT_TRUE(run);
        EXPECT_NE(run->exit_code, 0) << run->out;
        EXPECT_NE(run->err.find(c.says), std::string::npos) << run->err;
        EXPECT_FALSE(fs::exists(out_ / "version.txt"));
    }
    EXPECT_EQ(test::read_all(fingerprint_file()), std::string(kFingerprint) + "\n");
}

// The settings key handed to the tool must be the one the build sealed its
// settings with; a key that a fresh build tree made up is never published
// without it.
TEST_F(PublisherToolTest, TheSettingsKeyGivenMustBeTheBuildsAndATreesOwnKeyMustBeGiven) {
    const std::string key(43, 'A');
    // sha256 of the key's text, as the build writes it into release.txt.
    const std::string fingerprint =
        "51643eac9777b63a7b268174d1fd4276daedec9bc9ea0bc6e5abf69047bc54f6";
    const auto key_file = dir_.path() / "settings-key.txt";
    put(key_file, key + "=\n");
    const auto other_file = dir_.path() / "other-key.txt";
    put(other_file, std::string(43, 'B') + "=\n");
    const auto not_a_key = dir_.path() / "not-a-key.txt";
    put(not_a_key, "short\n");
    struct Case {
        const char* what;
        const char* source;  ///< settings_key_source in release.txt; nullptr: no such line
        std::optional<fs::path> given;
        const char* says;  ///< nullptr: published
    };
    const Case cases[] = {
        {"the build's key given", "given", key_file, nullptr},
        {"the tree's own key given", "build-tree", key_file, nullptr},
        {"a build of before the source line", nullptr, key_file, nullptr},
        {"another key given", "given", other_file, "another settings key than the one in"},
        {"the tree's own key not given", "build-tree", std::nullopt,
         "a settings key that its build tree made"},
        {"no key in the file given", "given", not_a_key, "holds no settings key"},
        {"a key file that is not there", "given", dir_.path() / "missing.txt",
         "No such settings key file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out_);
        fs::remove(fingerprint_file());
        put(installed_ / "_internal/release.txt",
            "version=1.2.0\nsettings_key_sha256=" + fingerprint + "\n" +
                (c.source ? std::string("settings_key_source=") + c.source + "\n" : ""));
        std::vector<std::string> args;
        if (c.given) args = {"--settings-key", c.given->string()};
        for (const auto& a :
             {installed_.string(), std::string("1.2.0"), out_.string(), keys_.secret_file.string()})
            args.push_back(a);
        auto run = run_tool(args);
        ASSERT_TRUE(run);
        if (!c.says) {
            EXPECT_EQ(run->exit_code, 0) << run->err;
            EXPECT_EQ(test::read_all(fingerprint_file()), fingerprint + "\n");
        } else {
            EXPECT_NE(run->exit_code, 0) << run->out;
            EXPECT_NE(run->err.find(c.says), std::string::npos) << run->err;
            EXPECT_FALSE(fs::exists(out_ / "version.txt"));
            EXPECT_FALSE(fs::exists(fingerprint_file()));
        }
    }
}

}  // namespace
}  // namespace ds
