#include "selfupdate/updater.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/version.h"
#include "platform/child_process.h"
#include "selfupdate/downloader.h"
#include "selfupdate/http.h"
#include "ui/music.h"
#include "updater_program/extract.h"
#include "updater_program/update.h"
#include "window/window.h"

namespace ds {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxVersionSize = 64 * 1024;
const char* const kOffer =
    "A new update is available! Press Enter to download now or Escape to cancel";
const char* const kFinished = "Update finished! Press Enter to restart the game";
const char* const kUpdateRunning =
    "An update is being installed. The game will start by itself when it is done";

// What Python's str.strip() removes.
std::string strip(const std::string& s) {
    const char* const space = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

bool present(const std::string& name) {
    std::error_code ec;
    return fs::exists(name, ec);
}

}  // namespace

// What is printed must not be lost, but nothing else of the program's
// shutdown runs. Only the two standard streams: fflush(nullptr) would wait
// on the lock of every stream, and the voice library's reader thread holds
// one of its own for good.
void end_process_for_handover(int code) {
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

Updater::Updater(Runtime& rt, Window& window)
    : version_url(update_address(rt.deployment, /*package=*/false)),
      package_url(update_address(rt.deployment, /*package=*/true)),
      current_exe(std::string("Dunestomp") + DS_EXE_SUFFIX),
      old_exe(std::string("Dunestomp1") + DS_EXE_SUFFIX),
      package_file("update_package.zip"),
      updater_exe(std::string("update") + DS_EXE_SUFFIX),
      exit_process(end_process_for_handover),
      rt_(rt),
      window_(window),
      speech_(rt.speech),
      dialog_(rt) {}

bool Updater::check_for_old_version() {
    bool ok = true;
    std::error_code ec;
    const fs::path dir = fs::current_path(ec);
    if (!ec) completed_install_ = upd::recover(dir) == upd::Recovery::completed;
    if (present(old_exe)) {
        // The old copy is the only game when an older version moved itself
        // aside and was cut short: it gets the game's name back instead.
        if (!present(current_exe)) {
            fs::rename(old_exe, current_exe, ec);
            if (ec)
                std::cout << "Error restoring current executable: " << ec.message() << std::endl;
        } else if (!fs::remove(old_exe, ec)) {
            std::cout << "Error deleting old version: " << ec.message() << std::endl;
            ok = false;
        }
    }
    if (present(package_file) && !fs::remove(package_file, ec)) {
        std::cout << "Error deleting update zip: " << ec.message() << std::endl;
        ok = false;
    }
    return ok;
}

bool Updater::rename_current_exe() {
    if (!present(current_exe)) return false;
    std::error_code ec;
    fs::rename(current_exe, old_exe, ec);
    if (ec) {
        std::cout << "Error renaming current executable: " << ec.message() << std::endl;
        return false;
    }
    return true;
}

void Updater::cleanup_resources() { window_.close(); }

Status Updater::_play_and_wait(const std::string& path) {
    if (!present(path)) return Status::success();
    auto chunk = Chunk::load(path);
    if (!chunk) return fail("cannot play " + path + ": " + chunk.error().message);
    if (chunk->play(0, path) < 0) return fail("cannot play " + path);
    rt_.clock.sleep(chunk->length_ms() / 1000.0);
    return Status::success();
}

// The flow from the version request on. An error is a failure that nothing
// below handled; false is a handled way back to the game.
Result<bool> Updater::_offer_and_update() {
    auto text = http_get_text(
        site_get(version_url, "text/plain, */*", 10, rt_.deployment.site_ca_file), kMaxVersionSize);
    if (!text) return text.error();
    if (strip(*text) == constants::VERSION) {
        speech_.speak("No updates available. You can proceed");
        return false;
    }

    speech_.speak("A new update is available. Press Enter to download now to your computer");
    if (auto st = _play_and_wait("sounds/update.ogg"); !st) return st.error();
    if (!dialog_.show(kOffer)) return false;

    // The game keeps its name until the updater has the new one whole: a
    // kill at any moment before then leaves it as it was.
    if (!present(current_exe)) {
        speech_.speak("Error preparing for update");
        return false;
    }
    Downloader downloader(rt_, package_file);
    downloader.expected_version = strip(*text);
    downloader.game_file = current_exe;
    if (!downloader.download_update(package_url)) return false;

    if (auto st = window_.reopen(); !st) return st.error();
    if (auto st = _play_and_wait("sounds/updatefinished.ogg"); !st) return st.error();
    speech_.speak(kFinished);
    if (!dialog_.show(kFinished)) return false;

    if (!present(updater_exe)) {
        speech_.speak("Error: Update script not found");
        return false;
    }
    cleanup_resources();
    if (auto st = _start_and_end(updater_exe); !st) return st.error();
    return true;
}

Status Updater::_start_and_end(const std::string& program) {
    std::error_code ec;
    const fs::path dir = fs::current_path(ec);
    if (ec) return fail("cannot read the working folder: " + ec.message());
    if (auto st = platform::start_detached({(dir / program).string()}, dir); !st) return st;
    exit_process(0);
    return Status::success();
}

bool Updater::check_for_updates() {
    speech_.speak("Checking for updates");
    // The folder is held through the clean-up. An updater at work has it: a
    // clean-up now would take away the files it is unpacking, and it starts
    // the new game itself when it is done.
    std::optional<upd::os::FolderLock> held;
    std::error_code ec;
    if (const fs::path dir = fs::current_path(ec); !ec) {
        bool busy = false;
        held = upd::hold_folder(dir, busy);
        if (busy) {
            std::cout << "An update is being installed; the game ends" << std::endl;
            speech_.speak(kUpdateRunning);
            speech_.wait_until_handed_over(2.0);
            return true;
        }
    }
    check_for_old_version();
    held.reset();
    // An update cut short was completed on disk: this process is the old
    // game, so the new one starts in its place.
    if (completed_install_) {
        std::cout << "Update completed; starting the new game" << std::endl;
        cleanup_resources();
        auto started = _start_and_end(current_exe);
        if (started) return true;
        std::cout << "Update check failed: " << started.error().message << std::endl;
        return false;
    }
    Result<bool> outcome = false;
    try {
        outcome = _offer_and_update();
    } catch (const std::exception& e) {
        outcome = fail(e.what());
    } catch (...) {
        outcome = fail("unknown error");
    }
    if (outcome && *outcome) return true;
    if (!outcome) {
        std::cout << "Update check failed: " << outcome.error().message << std::endl;
        speech_.speak("Could not check for updates. Please try again later");
    }
    return false;
}

}  // namespace ds
