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
#include "window/window.h"

namespace ds {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxVersionSize = 64 * 1024;
const char* const kOffer =
    "A new update is available! Press Enter to download now or Escape to cancel";
const char* const kFinished = "Update finished! Press Enter to restart the game";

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

// Stands for the hand-over's end of the process: what is printed must not be
// lost, but nothing else of the program's shutdown runs.
[[noreturn]] void end_process_now(int code) {
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

Updater::Updater(Runtime& rt)
    : version_url(rt.deployment.site_url + "/update/version.txt"),
      package_url(rt.deployment.site_url + "/update/update_package.zip"),
      current_exe(std::string("Dunestomp") + DS_EXE_SUFFIX),
      old_exe(std::string("Dunestomp1") + DS_EXE_SUFFIX),
      package_file("update_package.zip"),
      updater_exe(std::string("update") + DS_EXE_SUFFIX),
      exit_process(end_process_now),
      rt_(rt),
      speech_(rt.speech),
      dialog_(rt) {}

bool Updater::check_for_old_version() {
    bool ok = true;
    std::error_code ec;
    if (present(old_exe) && !fs::remove(old_exe, ec)) {
        std::cout << "Error deleting old version: " << ec.message() << std::endl;
        ok = false;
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

// Whatever ends the update after the move, the game keeps its name, so the
// next start finds it.
void Updater::_restore_current_exe() {
    std::error_code ec;
    fs::rename(old_exe, current_exe, ec);
    if (ec) std::cout << "Error restoring current executable: " << ec.message() << std::endl;
}

void Updater::cleanup_resources() {
    music::release();
    if (auto st = shutdown_window_layer(); !st)
        std::cout << "Error cleaning up resources: " << st.error().message << std::endl;
}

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
Result<bool> Updater::_offer_and_update(bool& moved_aside) {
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

    if (!rename_current_exe()) {
        speech_.speak("Error preparing for update");
        return false;
    }
    moved_aside = true;
    if (!Downloader(rt_, package_file).download_update(package_url)) return false;

    if (auto st = init_window_layer(); !st) return st.error();
    if (auto st = _play_and_wait("sounds/updatefinished.ogg"); !st) return st.error();
    speech_.speak(kFinished);
    if (!dialog_.show(kFinished)) return false;

    if (!present(updater_exe)) {
        _restore_current_exe();
        moved_aside = false;
        speech_.speak("Error: Update script not found");
        return false;
    }
    cleanup_resources();
    std::error_code ec;
    const fs::path dir = fs::current_path(ec);
    if (ec) return fail("cannot read the working folder: " + ec.message());
    if (auto st = platform::start_detached({(dir / updater_exe).string()}, dir); !st)
        return st.error();
    exit_process(0);
    return true;
}

bool Updater::check_for_updates() {
    speech_.speak("Checking for updates");
    check_for_old_version();
    bool moved_aside = false;
    Result<bool> outcome = false;
    try {
        outcome = _offer_and_update(moved_aside);
    } catch (const std::exception& e) {
        outcome = fail(e.what());
    } catch (...) {
        outcome = fail("unknown error");
    }
    if (outcome && *outcome) return true;
    if (moved_aside) _restore_current_exe();
    if (!outcome) {
        std::cout << "Update check failed: " << outcome.error().message << std::endl;
        speech_.speak("Could not check for updates. Please try again later");
    }
    return false;
}

}  // namespace ds
