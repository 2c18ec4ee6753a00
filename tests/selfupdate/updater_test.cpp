// The update check against a local HTTPS site: real libcurl, real minisign
// signatures, real SDL2_mixer on its dummy driver, fake clock and keys.
#include "selfupdate/updater.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zip.h>

#include <chrono>
#include <thread>

#include "selfupdate/minisign_fixture.h"
#include "selfupdate/site_fixture.h"
#include "settings/savedata.h"
#include "support/fakes.h"
#include "support/sdl/scripted_input.h"
#include "support/sdl/sdl_env.h"
#include "support/world.h"
#include "ui/music.h"
#include "platform/child_process.h"
#include "updater_program/update.h"
#include "updater_program/zip_fixture.h"
#include "window/window.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace ds {
namespace {

const std::string kChecking = "Checking for updates";
const std::string kNoUpdate = "No updates available. You can proceed";
const std::string kCouldNotCheck = "Could not check for updates. Please try again later";
const std::string kAvailable =
    "A new update is available. Press Enter to download now to your computer";
const std::string kOffer =
    "A new update is available! Press Enter to download now or Escape to cancel";
const std::string kFinished = "Update finished! Press Enter to restart the game";
const std::string kDownloadFailed = "Download failed. Please check your internet connection";
const std::string kOldGame = "the installed game";
using Texts = std::vector<std::string>;

void put(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void put_program(const fs::path& path, const std::string& script) {
    put(path, script);
    fs::permissions(path, fs::perms::owner_all);
}

// A program that records its folder and its argument count in `record`.
std::string recording_script(const fs::path& record) {
    const std::string tmp = record.string() + ".tmp";
    return "#!/bin/sh\nprintf '%s %s\\n' \"$PWD\" \"$#\" > '" + tmp + "' && mv '" + tmp + "' '" +
           record.string() + "'\n";
}

// Waits (real time, bounded) for a program started without waiting.
std::optional<std::string> wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(path)) return test::read_all(path);
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

struct PackageEntry {
    std::string name;
    std::string data;
};

// A zip archive of `entries`, kept uncompressed, as bytes.
std::string zip_bytes(const std::vector<PackageEntry>& entries, bool stored = true) {
    const fs::path file = fs::temp_directory_path() /
                          ("ds-package-" + std::to_string(::getpid()) + "-" +
                           std::to_string(reinterpret_cast<std::uintptr_t>(&entries)) + ".zip");
    int error = 0;
    zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) return {};
    for (const auto& e : entries) {
        zip_source_t* src = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
        const zip_int64_t index = zip_file_add(zip, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (stored) zip_set_file_compression(zip, index, ZIP_CM_STORE, 0);
    }
    zip_close(zip);
    std::string bytes = test::read_all(file);
    fs::remove(file);
    return bytes;
}

const std::string kNewGame = "#!/bin/sh\necho new game\n";

// A game and 100 pieces of 8192 bytes, not all alike.
std::string make_package() {
    std::string bytes(100 * 8192, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 8192);
    return zip_bytes({{"Dunestomp", kNewGame}, {"sounds/data.bin", bytes}});
}

// The signature file with its algorithm bytes replaced, all else as signed.
std::string with_algorithm(const std::string& signature, const std::string& algorithm) {
    const auto begin = signature.find('\n') + 1;
    const auto end = signature.find('\n', begin);
    const std::string line = signature.substr(begin, end - begin);
    std::string raw(line.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                                  reinterpret_cast<const unsigned char*>(line.data()),
                                  static_cast<int>(line.size()));
    raw.resize(74);  // EVP_DecodeBlock counts the padding as bytes
    if (n < 74) return signature;
    raw.replace(0, 2, algorithm);
    std::string encoded(4 * ((raw.size() + 2) / 3) + 1, '\0');
    const int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                  reinterpret_cast<const unsigned char*>(raw.data()),
                                  static_cast<int>(raw.size()));
    encoded.resize(static_cast<std::size_t>(m));
    return signature.substr(0, begin) + encoded + signature.substr(end);
}

// One check, with its own clock, keys, voices and answers.
struct CheckRun {
    CheckRun(const Deployment& deployment, Window& window) : window(window) {
        world.rt().deployment = deployment;
    }

    bool check() {
        Updater updater(world.rt(), window);
        updater.exit_process = [this](int code) { exit_codes.push_back(code); };
        testing::internal::CaptureStdout();
        const bool result = updater.check_for_updates();
        out = testing::internal::GetCapturedStdout();
        settle();
        return result;
    }

    // Every speech output speaks on its own workers: wait until they are done.
    void settle() {
        std::size_t count = 0;
        auto still = std::chrono::steady_clock::now();
        const auto end = still + 3s;
        while (std::chrono::steady_clock::now() < end) {
            const auto n = world.voice().calls().size();
            if (n != count) {
                count = n;
                still = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - still > 150ms) {
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    /// What the speech output that first said `first` said, in order: the
    /// check's own, the dialog's and the download's are apart.
    Texts said_by(const std::string& first) {
        int voice = -1;
        Texts out_texts;
        for (const auto& call : world.voice().calls()) {
            if ((call.flags & platform::kSpeakAsync) == 0) continue;
            if (voice < 0 && call.text == first) voice = call.voice_id;
            if (call.voice_id == voice) out_texts.push_back(call.text);
        }
        return out_texts;
    }
    Texts check_said() { return said_by(kChecking); }

    test::FakeClock clock;
    test::ScriptedInput input{clock};
    test::World world{input, clock};
    Window& window;
    std::vector<int> exit_codes;
    std::string out;
};

class UpdaterTest : public ::testing::Test {
public:
    void SetUp() override {
        test::copy_data_folder("languages");
        test::copy_data_folder("sounds");
        SaveData(test::test_settings_key()).set("language", "en");
        put(cwd_.path() / "Dunestomp", kOldGame);

        keys_ = test::make_minisign_keys(keys_dir_, "publisher");
        site_.put("/update/version.txt", {"1.2.0\n"});
        serve_package(package_, keys_);

        deployment_ = Deployment::from_build();
        deployment_.site_url = site_.site_url();
        deployment_.site_ca_file = site_.ca_file().string();
        deployment_.update_public_key = keys_.key_line;
        set_play_observer([this](const std::string& label, int) { played_.push_back(label); });
    }
    void TearDown() override { set_play_observer({}); }

    /// Serves `bytes` as the package with a signature by `keys` (legacy: the
    /// old form that signs the file itself).
    void serve_package(const std::string& bytes, const test::MinisignKeys& keys,
                       bool legacy = false,
                       const std::string& trusted = "Dunestomp update version:1.2.0") {
        const auto file = keys_dir_ / "signed.zip";
        put(file, bytes);
        fs::remove(file.string() + ".minisig");
        test::minisign_sign(keys, file, legacy, trusted);
        signature_ = test::read_all(file.string() + ".minisig");
        site_.put("/update/update_package.zip", {bytes});
        site_.put("/update/update_package.zip.minisig", {signature_});
    }

    fs::path handed_over() const { return keys_dir_ / "handed-over.txt"; }
    void put_updater() { put_program("update", recording_script(handed_over())); }

    static Texts progress_then(const std::string& last) {
        Texts t;
        for (int p = 10; p <= 100; p += 10) t.push_back(std::to_string(p) + " percent downloaded");
        t.push_back(last);
        return t;
    }
    // The installation as it was: the game under its own name, nothing else.
    void expect_installation_unchanged() const {
        EXPECT_EQ(test::read_all("Dunestomp"), kOldGame);
        EXPECT_FALSE(fs::exists("Dunestomp1"));
        EXPECT_FALSE(fs::exists(handed_over()));
    }

    test::TempCwd cwd_;
    fs::path keys_dir_ = cwd_.path() / "publisher";
    test::SdlSession sdl_;
    test::TestSite site_;
    test::MinisignKeys keys_;
    Deployment deployment_;
    std::string package_ = make_package();
    std::string signature_;
    std::vector<std::string> played_;
};

TEST_F(UpdaterTest, NewerVersionIsDownloadedVerifiedAndHandedOver) {
    put_updater();
    CheckRun run(deployment_, sdl_.screen());
    run.input.tap(100, SDLK_RETURN);
    run.input.tap(200, SDLK_RETURN);

    EXPECT_TRUE(run.check());
    EXPECT_EQ(run.exit_codes, std::vector<int>{0});
    const auto record = wait_for_file(handed_over(), 5s);
    ASSERT_TRUE(record) << "the updater was not started";
    EXPECT_EQ(*record, fs::canonical(cwd_.path()).string() + " 0\n");

    EXPECT_EQ(run.check_said(), (Texts{kChecking, kAvailable, kFinished}));
    EXPECT_EQ(run.said_by(kOffer), (Texts{kOffer, kFinished}));
    EXPECT_EQ(run.said_by("10 percent downloaded"), progress_then("Download completed"));
    EXPECT_EQ(played_, (Texts{"sounds/update.ogg", "sounds/updatefinished.ogg"}));
    // The two sounds were waited for, on the clock, before each dialog.
    EXPECT_GT(run.clock.total_slept(), 0.0);

    // What the updater program is handed: the game keeps its name.
    EXPECT_EQ(test::read_all("Dunestomp"), kOldGame);
    EXPECT_FALSE(fs::exists("Dunestomp1"));
    EXPECT_EQ(test::read_all("update_package.zip"), package_);
    EXPECT_FALSE(test::window_layer_up());

    const auto requests = site_.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/dunestomp/update/version.txt");
    EXPECT_EQ(requests[1].path, "/dunestomp/update/update_package.zip");
    EXPECT_EQ(requests[2].path, "/dunestomp/update/update_package.zip.minisig");
    auto header = [](const test::SiteRequest& r, const std::string& name) {
        auto it = r.headers.find(name);
        return it == r.headers.end() ? std::string("(none)") : it->second;
    };
    EXPECT_EQ(header(requests[0], "User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0.0.0 Safari/537.36");
    EXPECT_EQ(header(requests[0], "Accept"), "text/plain, */*");
    EXPECT_EQ(header(requests[0], "Connection"), "close");
    EXPECT_EQ(header(requests[1], "Accept"), "*/*");
    EXPECT_EQ(header(requests[1], "Connection"), "close");
}

TEST_F(UpdaterTest, OnlyTheSameVersionMeansNoUpdate) {
    struct Case {
        std::string served;
        bool offered;
    };
    const Case cases[] = {
        {"1.1.2", false}, {"1.1.2\n", false},   {" \t1.1.2\r\n", false}, {"", true},
        {"1.1.1", true},  {"1.1.2-beta", true}, {"<html>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("version file: \"" + c.served + "\"");
        site_.put("/update/version.txt", {c.served});
        CheckRun run(deployment_, sdl_.screen());
        run.input.tap(100, SDLK_ESCAPE);  // declines the offer when there is one

        EXPECT_FALSE(run.check());
        if (c.offered) {
            EXPECT_EQ(run.check_said(), (Texts{kChecking, kAvailable}));
            EXPECT_EQ(run.said_by(kOffer), Texts{kOffer});
        } else {
            EXPECT_EQ(run.check_said(), (Texts{kChecking, kNoUpdate}));
            EXPECT_EQ(run.input.pending(), 2u) << "no dialog was shown";
        }
        expect_installation_unchanged();
    }
    EXPECT_FALSE(fs::exists("update_package.zip"));
}

TEST_F(UpdaterTest, AVersionFileThatFailsIsSpokenAsACheckThatFailed) {
    site_.put("/update/version.txt", {"missing", 404});
    CheckRun run(deployment_, sdl_.screen());
    EXPECT_FALSE(run.check());
    EXPECT_EQ(run.check_said(), (Texts{kChecking, kCouldNotCheck}));
    EXPECT_NE(run.out.find("Update check failed: 404"), std::string::npos) << run.out;
    expect_installation_unchanged();

    // A site whose certificate the deployment does not trust is no site.
    site_.put("/update/version.txt", {"1.2.0"});
    Deployment untrusted = deployment_;
    untrusted.site_ca_file = (cwd_.path() / "languages" / "en.txt").string();
    CheckRun other(untrusted, sdl_.screen());
    EXPECT_FALSE(other.check());
    EXPECT_EQ(other.check_said(), (Texts{kChecking, kCouldNotCheck}));
}

TEST_F(UpdaterTest, RedirectsAreFollowedOverHttpsOnly) {
    site_.put("/update/version.txt", {"", 302, false, site_.site_url() + "/moved/version.txt"});
    site_.put("/moved/version.txt", {"1.1.2"});
    CheckRun run(deployment_, sdl_.screen());
    EXPECT_FALSE(run.check());
    EXPECT_EQ(run.check_said(), (Texts{kChecking, kNoUpdate}));

    // Down to plain HTTP the answer could be anyone's: a plain site that
    // would say "no update" is not asked.
    httplib::Server plain_site;
    plain_site.Get("/version.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("1.1.2", "text/plain");
    });
    const int port = plain_site.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { plain_site.listen_after_bind(); });
    site_.put("/update/version.txt",
              {"", 302, false, "http://127.0.0.1:" + std::to_string(port) + "/version.txt"});
    CheckRun downgraded(deployment_, sdl_.screen());
    EXPECT_FALSE(downgraded.check());
    plain_site.stop();
    serving.join();
    EXPECT_EQ(downgraded.check_said(), (Texts{kChecking, kCouldNotCheck}));
    EXPECT_NE(downgraded.out.find("Update check failed: "), std::string::npos);
}

TEST_F(UpdaterTest, WithoutSoundsOrSizeTheFlowGoesOnSilentlyAndWithoutProgress) {
    fs::remove("sounds/update.ogg");
    fs::remove("sounds/updatefinished.ogg");
    site_.put("/update/update_package.zip", {package_, 200, /*chunked=*/true});
    put_updater();
    CheckRun run(deployment_, sdl_.screen());
    run.input.tap(100, SDLK_RETURN);
    run.input.tap(200, SDLK_RETURN);

    EXPECT_TRUE(run.check());
    EXPECT_TRUE(wait_for_file(handed_over(), 5s));
    EXPECT_EQ(run.said_by("Download completed"), Texts{"Download completed"});
    EXPECT_TRUE(played_.empty());
    EXPECT_EQ(test::read_all("update_package.zip"), package_);
}

TEST_F(UpdaterTest, EachRefusedSignatureDeletesThePackageAndKeepsTheGame) {
    struct Case {
        const char* what;
        std::function<void(UpdaterTest&)> serve;
        const char* reason;
        bool progress = true;  ///< the package is big enough for ten reports
    };
    const Case cases[] = {
        {"another key",
         [](UpdaterTest& t) {
             t.serve_package(t.package_, test::make_minisign_keys(t.keys_dir_, "stranger"));
         },
         "the package was signed with another key"},
        {"a tampered byte",
         [](UpdaterTest& t) {
             std::string tampered = t.package_;
             tampered[400000] ^= 1;
             t.site_.put("/update/update_package.zip", {tampered});
         },
         "the package does not match its signature"},
        {"no signature",
         [](UpdaterTest& t) {
             t.site_.put("/update/update_package.zip.minisig", {"", 404});
         },
         "no signature: 404"},
        {"a truncated signature",
         [](UpdaterTest& t) {
             t.site_.put("/update/update_package.zip.minisig",
                         {t.signature_.substr(0, t.signature_.size() / 2)});
         },
         "the signature file is incomplete"},
        {"a legacy signature",
         [](UpdaterTest& t) { t.serve_package(t.package_, t.keys_, /*legacy=*/true); },
         "the signature is of the legacy kind"},
        {"algorithm bytes of no kind",
         [](UpdaterTest& t) {
             t.site_.put("/update/update_package.zip.minisig",
                         {with_algorithm(t.signature_, "EX")});
         },
         "the signature uses an unknown algorithm"},
        {"no signed version",
         [](UpdaterTest& t) { t.serve_package(t.package_, t.keys_, false, "dunestomp update"); },
         "the signature names no version"},
        {"another version than announced",
         [](UpdaterTest& t) {
             t.serve_package(t.package_, t.keys_, false, "Dunestomp update version:1.1.9");
         },
         "the package is of version 1.1.9, not 1.2.0"},
        {"no game in it",
         [](UpdaterTest& t) {
             t.serve_package(zip_bytes({{"sounds/data.bin", std::string(900000, 'd')}}), t.keys_);
         },
         "the package holds no Dunestomp"},
        {"a game that is no program",
         [](UpdaterTest& t) {
             t.serve_package(zip_bytes({{"Dunestomp", "just text"},
                                        {"sounds/data.bin", std::string(900000, 'd')}}),
                             t.keys_);
         },
         "the package's Dunestomp is not a program for this system"},
        {"more than 200 times its size unpacked",
         [](UpdaterTest& t) {
             t.serve_package(zip_bytes({{"Dunestomp", kNewGame},
                                        {"sounds/zeros.bin", std::string(20u << 20, '\0')}},
                                       /*stored=*/false),
                             t.keys_);
         },
         "the package unpacks to more than it may", false},
    };
    put_updater();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve_package(package_, keys_);
        c.serve(*this);
        CheckRun run(deployment_, sdl_.screen());
        run.input.tap(100, SDLK_RETURN);

        EXPECT_FALSE(run.check());
        if (c.progress)
            EXPECT_EQ(run.said_by("10 percent downloaded"), progress_then(kDownloadFailed));
        else
            EXPECT_EQ(run.said_by(kDownloadFailed), Texts{kDownloadFailed});
        EXPECT_EQ(run.check_said(), (Texts{kChecking, kAvailable}));
        EXPECT_NE(
            run.out.find(std::string("Download failed: the package was refused: ") + c.reason),
            std::string::npos)
            << run.out;
        EXPECT_FALSE(fs::exists("update_package.zip"));
        expect_installation_unchanged();
        EXPECT_TRUE(run.exit_codes.empty());
    }
}

TEST_F(UpdaterTest, EveryWayBackToTheGameAfterTheMoveGivesTheGameItsNameBack) {
    struct Case {
        const char* what;
        std::function<void(UpdaterTest&, CheckRun&)> arrange;
        Texts check_said;
        bool package_stays;
    };
    const Case cases[] = {
        {"the package cannot be fetched",
         [](UpdaterTest& t, CheckRun&) {
             t.site_.put("/update/update_package.zip", {"", 404});
         },
         {kChecking, kAvailable},
         false},
        {"the restart is declined",
         [](UpdaterTest& t, CheckRun& run) {
             t.put_updater();
             run.input.tap(200, SDLK_ESCAPE);
         },
         {kChecking, kAvailable, kFinished},
         true},
        {"the updater is missing",
         [](UpdaterTest&, CheckRun& run) { run.input.tap(200, SDLK_RETURN); },
         {kChecking, kAvailable, kFinished, "Error: Update script not found"},
         true},
        {"the updater cannot be started",
         [](UpdaterTest&, CheckRun& run) {
             put("update", "not a program");
             run.input.tap(200, SDLK_RETURN);
         },
         {kChecking, kAvailable, kFinished, kCouldNotCheck},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove("update", ec);
        fs::remove("update_package.zip", ec);
        serve_package(package_, keys_);
        // The case before may have closed it for a hand-over.
        ASSERT_TRUE(sdl_.screen().reopen());
        CheckRun run(deployment_, sdl_.screen());
        run.input.tap(100, SDLK_RETURN);
        c.arrange(*this, run);

        EXPECT_FALSE(run.check());
        EXPECT_EQ(run.check_said(), c.check_said);
        EXPECT_EQ(fs::exists("update_package.zip"), c.package_stays);
        expect_installation_unchanged();
        EXPECT_TRUE(run.exit_codes.empty());
    }
}

TEST_F(UpdaterTest, AMissingExecutableIsNotUpdated) {
    fs::remove("Dunestomp");
    CheckRun run(deployment_, sdl_.screen());
    run.input.tap(100, SDLK_RETURN);
    EXPECT_FALSE(run.check());
    EXPECT_EQ(run.check_said(), (Texts{kChecking, kAvailable, "Error preparing for update"}));
    EXPECT_EQ(site_.requests().size(), 1u) << "nothing downloaded";
    EXPECT_FALSE(fs::exists("Dunestomp1"));
}

TEST_F(UpdaterTest, LeftoversOfAnEarlierUpdateGoBeforeTheVersionIsAsked) {
    put("Dunestomp1", "older game");
    put("update_package.zip", "older package");
    bool leftovers_at_request = true;
    site_.on_request([&](const std::string&) {
        leftovers_at_request = fs::exists(cwd_.path() / "Dunestomp1") ||
                               fs::exists(cwd_.path() / "update_package.zip");
    });
    site_.put("/update/version.txt", {"1.1.2"});
    CheckRun run(deployment_, sdl_.screen());
    EXPECT_FALSE(run.check());
    EXPECT_FALSE(leftovers_at_request);
    EXPECT_TRUE(run.out.empty()) << run.out;

    // A leftover that cannot be deleted is reported and the check goes on.
    site_.on_request({});
    fs::create_directories("Dunestomp1/inside");
    CheckRun again(deployment_, sdl_.screen());
    EXPECT_FALSE(again.check());
    EXPECT_NE(again.out.find("Error deleting old version: "), std::string::npos) << again.out;
    EXPECT_EQ(again.check_said(), (Texts{kChecking, kNoUpdate}));
}

// A kill or power cut during the updater's renames: the next start completes
// them, then starts the new game in its place; no temporary file stays.
TEST_F(UpdaterTest, AnInstallCutShortIsCompletedAtTheNextStartAndTheNewGameStarts) {
    put("sounds/a.ogg", "old sounds/a.ogg");
    upd::test::cut_install(cwd_.path(), {"sounds/a.ogg", "Dunestomp"}, 1, false);
    const auto new_game_ran = keys_dir_ / "new-game-ran.txt";
    put_program("Dunestomp.updating", recording_script(new_game_ran));

    CheckRun run(deployment_, sdl_.screen());
    EXPECT_TRUE(run.check());
    EXPECT_EQ(run.exit_codes, std::vector<int>{0});
    ASSERT_TRUE(wait_for_file(new_game_ran, 5s)) << "the new game was not started";
    EXPECT_EQ(test::read_all("sounds/a.ogg"), "new sounds/a.ogg");
    EXPECT_EQ(site_.requests().size(), 0u) << "the old game asked for the version";
    for (const auto& f : upd::test::files_under(cwd_.path()))
        EXPECT_EQ(f.find(".updating"), std::string::npos) << f;
    EXPECT_FALSE(fs::exists(upd::kJournalName));
}

// A game the player starts while the real updater is at work leaves the
// folder to it: it says why and ends, touching nothing, and asks nothing.
TEST_F(UpdaterTest, AGameStartedWhileTheUpdaterWorksSaysSoAndEnds) {
    put("update_package.zip", package_);
    fs::copy_file(DS_UPDATE_PROGRAM, "update");
    std::thread updater(
        [] { (void)platform::run_child({.argv = {"./update"}, .timeout_seconds = 20.0}); });
    // The updater takes the folder first, then waits 2 s for the old game.
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!fs::exists(upd::lock_name()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    CheckRun run(deployment_, sdl_.screen());
    const bool ended = run.check();
    const bool package_kept = fs::exists("update_package.zip");
    updater.join();

    EXPECT_TRUE(ended);
    EXPECT_TRUE(run.exit_codes.empty());
    EXPECT_EQ(run.check_said(),
              (Texts{kChecking,
                     "An update is being installed. The game will start by itself when it is "
                     "done"}));
    EXPECT_TRUE(package_kept) << "the game cleaned up under the updater";
    EXPECT_EQ(site_.requests().size(), 0u);
    // Once the updater is done, the folder is free and the new game in place.
    EXPECT_EQ(test::read_all("Dunestomp"), kNewGame);
    EXPECT_FALSE(upd::update_running(cwd_.path()));
    EXPECT_FALSE(fs::exists(upd::lock_name()));
}

// An older game moved itself aside and was cut short: its old copy is the
// only game, and gets the game's name back.
TEST_F(UpdaterTest, AnOldCopyAloneGetsTheGamesNameBack) {
    fs::rename("Dunestomp", "Dunestomp1");
    site_.put("/update/version.txt", {"1.1.2"});
    CheckRun run(deployment_, sdl_.screen());
    EXPECT_FALSE(run.check());
    EXPECT_EQ(test::read_all("Dunestomp"), kOldGame);
    EXPECT_FALSE(fs::exists("Dunestomp1"));
}

// The whole road: the publisher's tool makes the update, the site serves it,
// the game verifies it and hands over, and the real updater program unpacks
// it and starts the new game.
TEST_F(UpdaterTest, APublishedUpdateIsInstalledByTheUpdaterProgram) {
    const auto installed = cwd_.path().parent_path() / (cwd_.path().filename().string() + "-new");
    const auto new_game_ran = keys_dir_ / "new-game-ran.txt";
    put_program(installed / "Dunestomp", recording_script(new_game_ran));
    put(installed / "sounds/new.ogg", "new sound");
    put(installed / "_internal/release.txt", "version=1.2.0\nsettings_key_sha256=aa11\n");
    const auto out = keys_dir_ / "site-update";
    auto tool = platform::run_child(
        {.argv = {DS_SOURCE_DIR "/tools/make-update-package.sh", installed.string(), "1.2.0",
                  out.string(), keys_.secret_file.string()},
         .stdin_data = "",
         .timeout_seconds = 60.0});
    fs::remove_all(installed);
    ASSERT_TRUE(tool && tool->exit_code == 0) << (tool ? tool->err : tool.error().message);
    for (const char* name : {"version.txt", "update_package.zip", "update_package.zip.minisig"})
        site_.put(std::string("/update/") + name, {test::read_all(out / name)});
    fs::copy_file(DS_UPDATE_PROGRAM, "update");

    CheckRun run(deployment_, sdl_.screen());
    run.input.tap(100, SDLK_RETURN);
    run.input.tap(200, SDLK_RETURN);
    EXPECT_TRUE(run.check());

    // The updater waits 2 s for the game to end, then installs and starts it.
    const auto record = wait_for_file(new_game_ran, 10s);
    ASSERT_TRUE(record) << "the new game was not started";
    EXPECT_EQ(*record, fs::canonical(cwd_.path()).string() + " 0\n");
    EXPECT_EQ(test::read_all("sounds/new.ogg"), "new sound");
    EXPECT_FALSE(fs::exists("Dunestomp1"));
    EXPECT_FALSE(fs::exists("update_package.zip"));
}

}  // namespace
}  // namespace ds
