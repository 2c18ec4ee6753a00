#include "shell/deployment.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace ds {

Deployment Deployment::load(const std::filesystem::path& dir) {
    Deployment d = from_build();
    const auto path = dir / kDeploymentFile;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return d;

    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto json = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!in || !json.is_object()) {
        std::cout << "Error reading " << kDeploymentFile << ": not a JSON object" << std::endl;
        return d;
    }
    auto take = [&](const char* key, std::string& field) {
        auto it = json.find(key);
        if (it != json.end() && it->is_string()) field = it->get<std::string>();
    };
    take("site_url", d.site_url);
    take("settings_key", d.settings_key);
    take("update_public_key", d.update_public_key);
    take("site_ca_file", d.site_ca_file);
    // Nothing goes to the site in the clear: the club password travels there.
    if (!d.site_url.empty() && d.site_url.rfind("https://", 0) != 0) {
        std::cout << "Refused the site_url of " << kDeploymentFile << " (" << d.site_url
                  << "): the game site is reached over https only; online features are off"
                  << std::endl;
        d.site_url.clear();
    }
    if (!d.site_ca_file.empty() && std::filesystem::path(d.site_ca_file).is_relative())
        d.site_ca_file = (dir / d.site_ca_file).string();
    return d;
}

}  // namespace ds
