#include "settings/savedata.h"

#include <chrono>
#include <iostream>
#include <system_error>
#include <utility>

#include "platform/durable_file.h"
#include "settings/stored_value.h"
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

SaveData::SaveData(std::string_view key, std::filesystem::path file_path, NewFile new_file)
    : cipher_(Fernet::from_key(key)), file_path_(std::move(file_path)), new_file_(new_file) {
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
        t["headphones_3d"] = false;
        t["speech_rate"] = "normal";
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

void SaveData::write(const Json& data) {
    auto report = [](const std::string& error) {
        std::cout << "Error saving data: " << error << std::endl;
    };
    // Whatever happens below, the file may no longer be what this instance knew.
    file_stamp_.reset();
    if (must_stay_) return report(*must_stay_);
    if (!cipher_) return report(cipher_.error().message);
    auto token = cipher_->encrypt(to_json_text(data));
    if (!token) return report(token.error().message);
    if (auto written = platform::replace_file_durably(file_path_, *token); !written)
        return report(written.error().message);
    file_ = data;
    file_stamp_ = stamp_now();
}

// Size and time rather than the bytes: every write replaces the file with a
// fresh token (a new size or a new time), and reading costs a decryption.
std::optional<SaveData::Stamp> SaveData::stamp_now() const {
    std::error_code ec;
    Stamp stamp;
    stamp.exists = std::filesystem::exists(file_path_, ec);
    if (ec) return std::nullopt;
    if (!stamp.exists) return stamp;
    stamp.size = std::filesystem::file_size(file_path_, ec);
    if (ec) return std::nullopt;
    stamp.time = std::filesystem::last_write_time(file_path_, ec);
    if (ec) return std::nullopt;
    return stamp;
}

Result<const Json*> SaveData::current_file(std::optional<std::string>& bytes) {
    // Taken before the read: a write in between shows as a change next time.
    const auto now = stamp_now();
    // A file time has the system's tick, not the nanosecond: a write of the
    // same size in the tick of the one this instance saw would look alike,
    // so a file touched in the last seconds is always read.
    const bool settled =
        now && now->time < std::filesystem::file_time_type::clock::now() - std::chrono::seconds(2);
    if (settled && file_stamp_ && *now == *file_stamp_) return &file_;
    file_stamp_.reset();
    auto read = read_file(bytes);
    if (!read) return read.error();
    file_ = std::move(*read);
    file_stamp_ = now;
    return &file_;
}

void SaveData::fill_defaults() {
    for (const auto& [name, value] : defaults().items())
        if (!data_.contains(name)) data_[name] = value;
}

void SaveData::load() {
    std::error_code ec;
    const bool exists = std::filesystem::exists(file_path_, ec);
    if (!exists && !ec) {
        data_ = defaults();
        file_stamp_.reset();
        if (new_file_ == NewFile::write_defaults) save();
        return;
    }
    std::optional<std::string> bytes;
    file_stamp_.reset();
    auto read = ec ? Result<const Json*>(
                         fail("cannot reach '" + file_path_.string() + "': " + ec.message()))
                   : current_file(bytes);
    if (read) {
        // Defaults the file lacks are answered from memory, not written.
        data_ = **read;
        fill_defaults();
        return;
    }
    std::string line = "Error loading data: " + read.error().message;
    // Damaged rather than unreadable: its bytes go aside before the
    // defaults take its place, so one bad write loses nothing for good.
    if (bytes)
        line += put_aside(*bytes)
                    ? "; the damaged file is kept as " + damaged_path().filename().string()
                    : "; " + *must_stay_;
    std::cout << line << std::endl;
    data_ = defaults();
    save();
}

void SaveData::refresh() {
    std::optional<std::string> bytes;
    auto read = current_file(bytes);
    if (!read) return;
    data_ = **read;
    fill_defaults();
}

void SaveData::save() { write(data_); }

Json SaveData::get(const std::string& key) const {
    const auto it = data_.find(key);
    return it == data_.end() ? Json() : *it;
}

std::optional<double> SaveData::number(const std::string& key) const {
    return read_number(get(key));
}

double SaveData::volume(const std::string& key, double fallback) const {
    return clamp_volume(get(key), fallback);
}

bool SaveData::flag(const std::string& key) const { return setting_is_true(get(key)); }

std::optional<std::string> SaveData::text(const std::string& key) const {
    const Json value = get(key);
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
    return value.get<std::string>();
}

namespace {

Json one_member(const std::string& key, Json value) {
    Json values = Json::object();
    values[key] = std::move(value);
    return values;
}

}  // namespace

void SaveData::set(const std::string& key, Json value) {
    set_many(one_member(key, std::move(value)));
}

void SaveData::set_many(const Json& values) {
    if (!values.is_object()) return;
    std::optional<std::string> bytes;
    const bool read = current_file(bytes).ok();
    store(values, read, bytes);
}

void SaveData::update(const std::string& key, const std::function<Json(const SaveData&)>& change) {
    std::optional<std::string> bytes;
    const bool read = current_file(bytes).ok();
    if (read) {
        data_ = file_;
        fill_defaults();
    }
    store(one_member(key, change(*this)), read, bytes);
}

void SaveData::store(const Json& values, bool file_read, const std::optional<std::string>& bytes) {
    for (const auto& [key, value] : values.items()) data_[key] = value;
    // Another instance may have written since this one read the file: change
    // only these keys in what is there now, so its writes stay. When the file
    // does not read (or is not there yet), this instance's copy is the best
    // there is; a damaged one is kept aside first.
    if (!file_read) {
        if (bytes && !must_stay_) put_aside(*bytes);
        return save();
    }
    Json next = file_;
    bool changed = false;
    for (const auto& [key, value] : values.items()) {
        const auto held = next.find(key);
        if (held != next.end() && *held == value) continue;
        next[key] = value;
        changed = true;
    }
    if (changed) write(next);
}

}  // namespace ds
