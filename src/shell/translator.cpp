#include "shell/translator.h"

#include <iostream>
#include <system_error>

#include "platform/durable_file.h"
#include "shell/runtime.h"

namespace ds {

namespace {

/// The stored language, or "en" when it is absent or empty.
std::string language_of(const SaveData& save) {
    const Json language = save.get("language");
    if (language.is_string() && !language.get<std::string>().empty())
        return language.get<std::string>();
    return "en";
}

}  // namespace

void apply_voice_rate(const SpeechEnv& speech, const SaveData& save) {
    const Json stored = save.get("speech_rate");
    if (speech.voice_rate)
        speech.voice_rate->set(voice_rate_of(stored.is_string() ? stored.get<std::string>() : ""));
}

Translator::Translator(const Runtime& rt, std::filesystem::path lang_dir)
    : Translator(rt.deployment, rt.speech, std::move(lang_dir)) {}

Translator::Translator(const Deployment& deployment, const SpeechEnv& speech,
                       std::filesystem::path lang_dir)
    // It only reads: a new installation's file is made by whoever first stores.
    : save_(deployment.settings_key, SaveData::NewFile::at_first_set),
      speech_(std::make_unique<Speech>(speech)),
      lang_dir_(std::move(lang_dir)) {
    language_code_ = language_of(save_);
    apply_voice_rate(speech, save_);
    load_language_file();
}

void Translator::load_language_file() {
    const std::filesystem::path path = lang_dir_ / (language_code_ + ".txt");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::cout << "[Translator] Arquivo de idioma '" << path.string() << "' não encontrado."
                  << std::endl;
        return;
    }
    auto content = platform::read_whole_file(path);
    if (!content) {
        std::cout << "[Translator] Erro ao ler o arquivo de idioma '" << path.string() << "'."
                  << std::endl;
        return;
    }
    table_ = LanguageTable::parse(*content, path.string());
}

std::string Translator::get_translation(const std::string& text) const {
    if (auto found = table_.lookup(text)) return *found;
    std::cout << "[Translator] Aviso: Texto não traduzido: '" << text << "'" << std::endl;
    return text;
}

void Translator::speak(const std::string& text) { speech_->speak(get_translation(text)); }

void Translator::reload_language() {
    // Another store instance may have written the language since this one read.
    save_.refresh();
    language_code_ = language_of(save_);
    table_ = LanguageTable();
    load_language_file();
    std::cout << "[Translator] Idioma recarregado: " << language_code_ << std::endl;
}

}  // namespace ds
