#include "selfupdate/downloader.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "selfupdate/http.h"
#include "selfupdate/signature.h"
#include "core/version.h"
#include "updater_program/extract.h"

namespace ds {

Downloader::Downloader(Runtime& rt, std::string package_file)
    : package_file(std::move(package_file)), rt_(rt), speech_(rt.speech) {}

bool Downloader::download_update(const std::string& url) {
    Status st = _download(url);
    if (st) st = _verify(url);
    if (!st) {
        std::cout << "Download failed: " << st.error().message << std::endl;
        speech_.speak("Download failed. Please check your internet connection");
        return false;
    }
    speech_.speak("Download completed");
    return true;
}

Status Downloader::_download(const std::string& url) {
    std::ofstream out;
    // Opened with the first piece, once the answer is known to be no error.
    auto open = [&]() -> Status {
        out.open(package_file, std::ios::binary | std::ios::trunc);
        if (!out) return fail("cannot write " + package_file + ": " + std::strerror(errno));
        return Status::success();
    };
    std::uint64_t written = 0;
    std::uint64_t last_reported = 0;
    Status st =
        http_get(site_get(url, "*/*", 60, rt_.deployment.site_ca_file),
                 [&](std::string_view piece, std::uint64_t total) -> Status {
                     if (!out.is_open())
                         if (auto opened = open(); !opened) return opened;
                     if (piece.empty()) return Status::success();
                     out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
                     if (!out)
                         return fail("cannot write " + package_file + ": " + std::strerror(errno));
                     written += piece.size();
                     if (total == 0) return Status::success();
                     const std::uint64_t percent = written * 100 / total;
                     if (percent >= last_reported + 10) {
                         speech_.speak(std::to_string(percent) + " percent downloaded");
                         last_reported = percent;
                     }
                     return Status::success();
                 });
    if (!st) return st;
    if (!out.is_open())  // an empty package
        if (auto opened = open(); !opened) return opened;
    out.close();
    if (!out) return fail("cannot write " + package_file);
    return Status::success();
}

// A replayed package (another version's, or the running one's) would be
// installed again at every start; a package the updater cannot install must
// not reach it.
Status Downloader::_check_contents(const std::string& trusted_comment) const {
    const std::string version = signed_version(trusted_comment);
    if (version.empty()) return fail("the signature names no version");
    if (version != expected_version)
        return fail("the package is of version " + version + ", not " + expected_version);
    if (version == constants::VERSION) return fail("the package is of the running version");
    switch (upd::check_package(package_file, game_file)) {
        case upd::PackageCheck::ok:
            return Status::success();
        case upd::PackageCheck::unreadable:
            return fail("the package is not a readable zip archive");
        case upd::PackageCheck::no_game:
            return fail("the package holds no " + game_file);
        case upd::PackageCheck::not_a_program:
            return fail("the package's " + game_file + " is not a program for this system");
        case upd::PackageCheck::too_large:
            return fail("the package unpacks to more than it may");
    }
    return fail("the package was not checked");
}

Status Downloader::_verify(const std::string& url) {
    auto signature = http_get_text(
        site_get(url + ".minisig", "*/*", 10, rt_.deployment.site_ca_file), kMaxSignatureSize);
    std::string comment;
    Status verified = signature ? verify_package(package_file, *signature,
                                                 rt_.deployment.update_public_key, &comment)
                                : Status(fail("no signature: " + signature.error().message));
    if (verified) verified = _check_contents(comment);
    if (verified) return verified;
    // A package that fails never reaches the updater.
    std::string why = "the package was refused: " + verified.error().message;
    std::error_code ec;
    std::filesystem::remove(package_file, ec);
    if (ec) why += "; it could not be deleted: " + ec.message();
    return fail(why);
}

}  // namespace ds
