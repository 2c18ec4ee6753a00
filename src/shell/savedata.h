#pragma once
// The settings store: config.dat, one Fernet token holding a JSON object.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace ds {

using Json = nlohmann::ordered_json;

class SaveData {
public:
    /// Opens (and always rewrites) the file under the Fernet key `key`.
    explicit SaveData(std::string key, std::filesystem::path file_path = "config.dat");

    /// Fills `data` from the file or the defaults; ends with a save.
    void load();
    /// Writes the whole of `data`.
    void save();
    /// The instance's own value, or null when absent. Never reads the file.
    Json get(const std::string& key) const;
    /// Stores the value and saves at once (without undoing other instances' writes).
    void set(const std::string& key, Json value);

    const Json& data() const { return data_; }
    const std::filesystem::path& file_path() const { return file_path_; }

    /// The defaults table, in its order.
    static const Json& defaults();

private:
    std::string key_;
    std::filesystem::path file_path_;
    Json data_ = Json::object();
};

}  // namespace ds
