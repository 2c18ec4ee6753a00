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
    /// ".minisig") with the deployment's key; a package that fails is
    /// deleted. True when a package that passed lies in the folder.
    bool download_update(const std::string& url);

    std::string package_file;

private:
    Status _download(const std::string& url);
    Status _verify(const std::string& url);

    Runtime& rt_;
    Speech speech_;
};

}  // namespace ds
