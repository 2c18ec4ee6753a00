#pragma once
// Turns source texts into the player's language and speaks them.
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "settings/savedata.h"
#include "shell/deployment.h"
#include "speech/speech.h"
#include "text/language_table.h"

namespace ds {

struct Runtime;

class Translator {
public:
    explicit Translator(const Runtime& rt, std::filesystem::path lang_dir = "languages");
    /// The same from the two things a translator takes from the runtime
    /// (tests without a window use it).
    Translator(const Deployment& deployment, const SpeechEnv& speech,
               std::filesystem::path lang_dir = "languages");

    /// The text in the chosen language, without speaking.
    std::string get_translation(const std::string& text) const;
    /// get_translation, then speak the result.
    void speak(const std::string& text);
    /// Re-reads the language setting and the language file.
    void reload_language();

    const std::string& language_code() const { return language_code_; }
    Speech& speech() { return *speech_; }

private:
    void load_language_file();

    SaveData save_;
    std::unique_ptr<Speech> speech_;
    std::filesystem::path lang_dir_;
    std::string language_code_;
    LanguageTable table_;
};

}  // namespace ds
