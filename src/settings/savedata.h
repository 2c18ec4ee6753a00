#pragma once
// The settings store: config.dat, one Fernet token holding a JSON object.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "settings/fernet.h"

namespace ds {

using Json = nlohmann::ordered_json;

/// The settings in a decrypted file: the UTF-8 JSON text of one object.
Result<Json> read_settings_text(std::string_view plaintext);

class SaveData {
public:
    /// Opens (and always rewrites) the file under the Fernet key `key`.
    explicit SaveData(std::string_view key, std::filesystem::path file_path = "config.dat");

    /// Fills `data` from the file or the defaults; ends with a save. A file
    /// that does not decode is kept as `damaged_path()` before the defaults
    /// replace it; one that cannot be read at all is left where it is.
    void load();
    /// Writes the whole of `data`.
    void save();
    /// The instance's own value, or null when absent. Never reads the file.
    Json get(const std::string& key) const;
    /// Stores the value and saves at once (without undoing other instances' writes).
    void set(const std::string& key, Json value);

    const Json& data() const { return data_; }
    const std::filesystem::path& file_path() const { return file_path_; }
    /// Where the bytes of a damaged file are kept (the latest one only).
    std::filesystem::path damaged_path() const;

    /// The defaults table, in its order.
    static const Json& defaults();

private:
    Result<Json> read_file(std::optional<std::string>& bytes) const;
    /// Keeps a damaged file's bytes; when that fails, the file must stay.
    bool put_aside(const std::string& bytes);
    void write(const Json& data) const;

    Result<Fernet> cipher_;
    std::filesystem::path file_path_;
    Json data_ = Json::object();
    // Why the file on disk must stay: it is damaged and its bytes could not
    // be kept elsewhere.
    std::optional<std::string> must_stay_;
};

}  // namespace ds
