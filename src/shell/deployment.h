#pragma once
// Settings of the build or the installation: never literals in the source.
// The build supplies defaults; an installation may override any of them with
// "deployment.json" in the program folder.
#include <filesystem>
#include <string>

namespace ds {

struct Deployment {
    std::string site_url;           ///< GAME_SITE_URL: the site's origin + "/dunestomp"
    std::string settings_key;       ///< Fernet key of config.dat (44 url-safe base64 chars)
    std::string update_public_key;  ///< minisign public key ("RW…"); empty refuses every update
    std::string site_ca_file;  ///< authority file to trust for the site; empty: the system's store

    /// GAME_API_URL.
    std::string api_url() const { return site_url + "/api"; }

    /// The build's values.
    static Deployment from_build();
    /// The build's values, with those of `dir`/deployment.json laid over them
    /// (a relative "site_ca_file" is taken from `dir`). A file that cannot be
    /// read or parsed is reported on standard output and the build's values stay.
    static Deployment load(const std::filesystem::path& dir);
};

inline constexpr const char* kDeploymentFile = "deployment.json";

}  // namespace ds
