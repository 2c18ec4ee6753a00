#pragma once
// How the site's answers are read: a value's presence, its text form, a
// member of what may not be an object.
#include <nlohmann/json.hpp>
#include <string>

#include "settings/stored_value.h"

namespace ds {

/// Present: not absent (null), false, zero, or an empty text, array or
/// object; the truth rule of the settings file, applied to the site's answers.
inline bool is_present(const nlohmann::ordered_json& value) { return setting_is_true(value); }

/// A text as it stands, anything else as its JSON text (42 as "42").
inline std::string text_form(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

/// `object`'s member `key`, or null when `object` is no object or lacks it.
inline nlohmann::ordered_json member(const nlohmann::ordered_json& object, const std::string& key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nlohmann::ordered_json() : *it;
}

/// The site's yes: `object`'s member `key` is the JSON boolean true. Stricter
/// than `is_present`, as an answer of "false" or 1 is no success.
inline bool member_is_json_true(const nlohmann::ordered_json& object, const char* key) {
    if (!object.is_object()) return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace ds
