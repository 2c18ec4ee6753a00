#include "shell/savedata.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include "platform/durable_file.h"
#include "shell/fernet.h"
#include "shell/json_text.h"

namespace ds {
namespace {

Result<std::string> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open '" + path.string() + "'");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("cannot read '" + path.string() + "'");
    return bytes;
}

// Every step of reading the file; any failure comes back with its own text.
Result<Json> read_settings(const std::string& key, const std::filesystem::path& path) {
    auto fernet = Fernet::from_key(key);
    if (!fernet) return fernet.error();
    auto token = read_bytes(path);
    if (!token) return token.error();
    auto plaintext = fernet->decrypt(*token);
    if (!plaintext) return plaintext.error();
    if (!is_valid_utf8(*plaintext)) return fail("the settings are not valid UTF-8");
    Json parsed;
    try {
        parsed = Json::parse(*plaintext);
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
    if (!parsed.is_object())
        return fail(std::string("the settings are a JSON ") + parsed.type_name() + ", not an object");
    return parsed;
}

void write_settings(const std::string& key, const std::filesystem::path& path, const Json& data) {
    auto report = [](const std::string& error) {
        std::cout << "Error saving data: " << error << std::endl;
    };
    auto fernet = Fernet::from_key(key);
    if (!fernet) return report(fernet.error().message);
    auto token = fernet->encrypt(to_json_text(data));
    if (!token) return report(token.error().message);
    if (auto written = platform::replace_file_durably(path, *token); !written)
        report(written.error().message);
}

}  // namespace

SaveData::SaveData(std::string key, std::filesystem::path file_path)
    : key_(std::move(key)), file_path_(std::move(file_path)) {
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

void SaveData::load() {
    std::error_code ec;
    const bool exists = std::filesystem::exists(file_path_, ec);
    if (!exists && !ec) {
        data_ = defaults();
        save();
        return;
    }
    auto read = ec ? Result<Json>(fail("cannot reach '" + file_path_.string() + "': " + ec.message()))
                   : read_settings(key_, file_path_);
    if (read) {
        data_ = std::move(*read);
        for (const auto& [name, value] : defaults().items())
            if (!data_.contains(name)) data_[name] = value;
    } else {
        std::cout << "Error loading data: " << read.error().message << std::endl;
        data_ = defaults();
    }
    save();
}

void SaveData::save() { write_settings(key_, file_path_, data_); }

Json SaveData::get(const std::string& key) const {
    const auto it = data_.find(key);
    return it == data_.end() ? Json() : *it;
}

void SaveData::set(const std::string& key, Json value) {
    data_[key] = value;
    // Another instance may have written since this one read the file: change
    // only this key in what is there now, so its writes stay. When the file
    // cannot be read, this instance's copy is the best there is.
    auto current = read_settings(key_, file_path_);
    if (!current) return save();
    (*current)[key] = std::move(value);
    write_settings(key_, file_path_, *current);
}

}  // namespace ds
