// Prepares and inspects config.dat through the program's own settings store,
// under this build's settings key, for the end-to-end harness.
//   config_tool write <config.dat> <json>   defaults, then each member set in turn
//   config_tool read <config.dat>           the settings as one line of JSON
//   config_tool defaults                    the defaults table as one line of JSON
//   config_tool token <config.dat> <file>   the bytes of <file>, as they are, sealed
//                                           as a token under this build's key
// read works on a copy, so the file the program left stays as it was; it
// exits with 3 when the store could not read the file.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/durable_file.h"
#include "settings/fernet.h"
#include "settings/savedata.h"
#include "shell/deployment.h"

namespace {

namespace fs = std::filesystem;

// The store reports a file it cannot read on standard output; keep that apart
// from our own output.
struct CapturedStdout {
    std::ostringstream text;
    std::streambuf* old = std::cout.rdbuf(text.rdbuf());
    ~CapturedStdout() { std::cout.rdbuf(old); }
};

int write_config(const fs::path& file, const std::string& json_text) {
    auto json = ds::Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) {
        std::cerr << "config_tool: not a JSON object: " << json_text << "\n";
        return 2;
    }
    ds::SaveData save(ds::Deployment::from_build().settings_key, file);
    for (const auto& [key, value] : json.items()) save.set(key, value);
    return 0;
}

int read_config(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        std::cerr << "config_tool: no file " << file << "\n";
        return 2;
    }
    const fs::path copy =
        fs::temp_directory_path() / ("config_tool_" + std::to_string(::getpid()) + ".dat");
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::cerr << "config_tool: cannot copy " << file << ": " << ec.message() << "\n";
        return 2;
    }
    std::string report;
    ds::Json data;
    {
        CapturedStdout captured;
        ds::SaveData save(ds::Deployment::from_build().settings_key, copy);
        data = save.data();
        report = captured.text.str();
    }
    fs::remove(copy, ec);
    std::cout << data.dump() << "\n";
    if (report.find("Error loading data") != std::string::npos) {
        std::cerr << report;
        return 3;
    }
    return 0;
}

int write_token(const fs::path& file, const fs::path& plaintext_file) {
    auto plaintext = ds::platform::read_whole_file(plaintext_file);
    auto fernet = ds::Fernet::from_key(ds::Deployment::from_build().settings_key);
    if (!plaintext || !fernet) {
        std::cerr << "config_tool: "
                  << (plaintext ? fernet.error().message : plaintext.error().message) << "\n";
        return 2;
    }
    auto token = fernet->encrypt(*plaintext);
    if (!token) return 2;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << *token;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "write" && argc == 4) return write_config(argv[2], argv[3]);
    if (cmd == "read" && argc == 3) return read_config(argv[2]);
    if (cmd == "token" && argc == 4) return write_token(argv[2], argv[3]);
    if (cmd == "defaults" && argc == 2) {
        std::cout << ds::SaveData::defaults().dump() << "\n";
        return 0;
    }
    std::cerr << "usage: config_tool write <config.dat> <json> | read <config.dat> | defaults"
                 " | token <config.dat> <file>\n";
    return 2;
}
