#pragma once
// How stored settings and the site's answers are read: the truth of a value
// and its text form, as the settings file and the site have always meant them.
#include <string>

#include <nlohmann/json.hpp>

namespace ds {

/// Present: not absent (null), false, zero, or an empty text, array or object.
inline bool is_present(const nlohmann::ordered_json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return false;
}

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

}  // namespace ds
