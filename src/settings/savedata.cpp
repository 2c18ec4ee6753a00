#include "settings/savedata.h"

#include <iostream>
#include <system_error>

#include "platform/durable_file.h"
#include "text/json_text.h"

namespace ds {

Result<Json> read_settings_text(std::string_view plaintext) {
    if (!is_valid_utf8(plaintext)) return fail("the settings are not valid UTF-8");
    auto parsed = parse_json_text(plaintext);
    if (!parsed) return parsed.error();
    if (!parsed->is_object())
        return fail(std::string("the settings are a JSON ") + parsed->type_name() +
                    ", not an object");
    return std::move(*parsed);
}

SaveData::SaveData(std::string_view key, std::filesystem::path file_path)
    : cipher_(Fernet::from_key(key)), file_path_(std::move(file_path)) {
    load();
}

const Json& SaveData::defaults() {
    static const Json table = [] {
        Json t = Json::object();
        t["player_name"] = nullptr;
        t["language"] = nullptr;
        t["walk_mode"] = "classic";
        t["play_logo"] = true;
        t["confirm_exit"] = true;
        t["music_volume"] = 0.5;
        t["ambient_volume"] = 0.6;
        t["club_user_id"] = nullptr;
        t["club_name"] = nullptr;
        t["club_email"] = nullptr;
        t["club_is_admin"] = false;
        t["club_auth_token"] = nullptr;
        t["game_profile_id"] = nullptr;
        t["club_link_code"] = nullptr;
        t["club_linked_at"] = nullptr;
        return t;
    }();
    return table;
}

std::filesystem::path SaveData::damaged_path() const {
    std::filesystem::path p = file_path_;
    p += ".damaged";
    return p;
}

// Every step of reading the file; any failure comes back with its own text.
// `bytes` holds what was read once the file could be read at all.
Result<Json> SaveData::read_file(std::optional<std::string>& bytes) const {
    if (!cipher_) return cipher_.error();
    auto token = platform::read_whole_file(file_path_);
    if (!token) return token.error();
    bytes = *token;
    auto plaintext = cipher_->decrypt(*token);
    if (!plaintext) return plaintext.error();
    return read_settings_text(*plaintext);
}

bool SaveData::put_aside(const std::string& bytes) {
    auto st = platform::replace_file_durably(damaged_path(), bytes);
    if (!st)
        must_stay_ = "the damaged file is left in place, since it could not be kept as " +
                     damaged_path().filename().string() + ": " + st.error().message;
    return st.ok();
}

void SaveData::write(const Json& data) const {
    auto report = [](const std::string& error) {
        std::cout << "Error saving data: " << error << std::endl;
    };
    if (must_stay_) return report(*must_stay_);
    if (!cipher_) return report(cipher_.error().message);
    auto token = cipher_->encrypt(to_json_text(data));
    if (!token) return report(token.error().message);
    if (auto written = platform::replace_file_durably(file_path_, *token); !written)
        report(written.error().message);
}

void SaveData::load() {
    std::error_code ec;
    const bool exists = std::filesystem::exists(file_path_, ec);
    if (!exists && !ec) {
        data_ = defaults();
        save();
        return;
    }
    std::optional<std::string> bytes;
    auto read =
        ec ? Result<Json>(fail("cannot reach '" + file_path_.string() + "': " + ec.message()))
           : read_file(bytes);
    if (read) {
        data_ = std::move(*read);
        for (const auto& [name, value] : defaults().items())
            if (!data_.contains(name)) data_[name] = value;
    } else {
        std::string line = "Error loading data: " + read.error().message;
        // Damaged rather than unreadable: its bytes go aside before the
        // defaults take its place, so one bad write loses nothing for good.
        if (bytes)
            line += put_aside(*bytes)
                        ? "; the damaged file is kept as " + damaged_path().filename().string()
                        : "; " + *must_stay_;
        std::cout << line << std::endl;
        data_ = defaults();
    }
    save();
}

void SaveData::save() { write(data_); }

Json SaveData::get(const std::string& key) const {
    const auto it = data_.find(key);
    return it == data_.end() ? Json() : *it;
}

void SaveData::set(const std::string& key, Json value) {
    data_[key] = value;
    // Another instance may have written since this one read the file: change
    // only this key in what is there now, so its writes stay. When the file
    // does not read, this instance's copy is the best there is; a damaged
    // one is kept aside first.
    std::optional<std::string> bytes;
    auto current = read_file(bytes);
    if (!current) {
        if (bytes && !must_stay_) put_aside(*bytes);
        return save();
    }
    (*current)[key] = std::move(value);
    write(*current);
}

}  // namespace ds
