#pragma once
// The download of the update package, with spoken progress and the check of
// its signature.
#include <cstdint>
#include <string>

#include "core/result.h"
#include "shell/runtime.h"
#include "speech/speech.h"

namespace ds {

class Downloader {
public:
    /// `package_file`: where the package is written, relative to the working folder.
    Downloader(Runtime& rt, std::string package_file);

    /// Streams `url` into the package file, saying every 10 percent when the
    /// size is known, then checks it against its signature (`url` +
    /// ".minisig") with the deployment's key, its signed version and its
    /// contents; a package that fails is deleted. True when a package that
    /// passed lies in the folder.
    bool download_update(const std::string& url);

    std::string package_file;
    /// The version the site announced: the signed one must be this, and
    /// differ from the running one.
    std::string expected_version;
    /// The game's file name, which the package must hold as a program.
    std::string game_file;

private:
    Status _download(const std::string& url);
    Status _verify(const std::string& url);
    Status _check_contents(const std::string& trusted_comment) const;

    Runtime& rt_;
    Speech speech_;
};

}  // namespace ds
