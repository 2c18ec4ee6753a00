#pragma once
// The settings store: config.dat, one Fernet token holding a JSON object.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "settings/fernet.h"
#include "text/json_text.h"

namespace ds {

/// The settings in a decrypted file: the UTF-8 JSON text of one object.
Result<Json> read_settings_text(std::string_view plaintext);

class SaveData {
public:
    /// What opening a store does where there is no file yet.
    enum class NewFile {
        write_defaults,  ///< writes the defaults at once
        at_first_set,    ///< writes nothing until a value is set (then the defaults with it)
    };

    /// Opens the file under the Fernet key `key` (see `load`).
    explicit SaveData(std::string_view key, std::filesystem::path file_path = "config.dat",
                      NewFile new_file = NewFile::write_defaults);
    SaveData(std::string_view key, NewFile new_file) : SaveData(key, "config.dat", new_file) {}

    /// Fills `data` from the file or the defaults. Writes only what the file
    /// lacks to be read at all: the defaults where there was no file (unless
    /// opened to wait for the first set), or in place of a file that does not
    /// decode, whose bytes are kept as `damaged_path()` first; one that
    /// cannot be read at all is left where it is.
    void load();
    /// Takes up what another instance or program wrote since this one last
    /// read or wrote the file; never writes. Cheap when the file's size and
    /// time are as they were. A file that does not read leaves the values as
    /// they are (the next `set` deals with it).
    void refresh();
    /// Writes the whole of `data`.
    void save();
    /// The instance's own value, or null when absent. Never reads the file.
    Json get(const std::string& key) const;
    /// The value by the rules of stored_value.h: a number (none when it is
    /// not one), a volume (clamped to 0 to 1), a flag, a text (none when it
    /// is not one or is empty).
    std::optional<double> number(const std::string& key) const;
    double volume(const std::string& key, double fallback) const;
    bool flag(const std::string& key) const;
    std::optional<std::string> text(const std::string& key) const;
    /// Stores the value, and writes it when the file does not hold it
    /// already, changing only this key in what is there now so that other
    /// instances' writes stay. Other values of this instance stay as they
    /// were read (see `refresh`).
    void set(const std::string& key, Json value);
    /// `set` for each member of the object `values`, with one write at most.
    void set_many(const Json& values);
    /// Sets `key` to what `change` makes of this instance once it has taken
    /// up the file as it is now (as `refresh`): one read at most, and one
    /// write when the value changes.
    void update(const std::string& key, const std::function<Json(const SaveData&)>& change);

    const Json& data() const { return data_; }
    const std::filesystem::path& file_path() const { return file_path_; }
    /// Where the bytes of a damaged file are kept (the latest one only).
    std::filesystem::path damaged_path() const;

    /// The defaults table, in its order.
    static const Json& defaults();

private:
    /// What tells one version of the file from another without reading it.
    struct Stamp {
        bool exists = false;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type time{};
        bool operator==(const Stamp&) const = default;
    };
    std::optional<Stamp> stamp_now() const;
    /// The file as it is now into `file_`, read only when its stamp moved;
    /// the reason when it does not read.
    Result<const Json*> current_file(std::optional<std::string>& bytes);
    Result<Json> read_file(std::optional<std::string>& bytes) const;
    /// Keeps a damaged file's bytes; when that fails, the file must stay.
    bool put_aside(const std::string& bytes);
    void write(const Json& data);
    /// `set_many` once the file is as current as it gets (`file_read`: it read).
    void store(const Json& values, bool file_read, const std::optional<std::string>& bytes);
    void fill_defaults();

    Result<Fernet> cipher_;
    std::filesystem::path file_path_;
    NewFile new_file_;
    Json data_ = Json::object();
    // What the file held when this instance last read or wrote it, and its
    // stamp then; no stamp: not known.
    Json file_ = Json::object();
    std::optional<Stamp> file_stamp_;
    // Why the file on disk must stay: it is damaged and its bytes could not
    // be kept elsewhere.
    std::optional<std::string> must_stay_;
};

}  // namespace ds
