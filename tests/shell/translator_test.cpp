// The translator: language-file rules, lookups with patterns, and reloads.
#include "shell/translator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fakes.h"

namespace ds {
namespace {

/// A file of the language folder, named as the system writes a path.
std::string in_languages(const char* file) {
    return (std::filesystem::path("languages") / file).string();
}

namespace fs = std::filesystem;

class TranslatorTest : public ::testing::Test {
protected:
    TranslatorTest() {
        deployment_.settings_key = test::test_settings_key();
        speech_.make_voice = voice_.factory();
        speech_.list_processes = [] { return std::vector<platform::ProcessName>{}; };
        speech_.base_dir = cwd_.path() / "base";
        speech_.library_name = "no-screen-reader.so";
        fs::create_directory("languages");
    }

    static void write_language(const std::string& code, const std::string& bytes) {
        std::ofstream(fs::path("languages") / (code + ".txt"), std::ios::binary) << bytes;
    }
    void set_language(const Json& code) {
        SaveData(deployment_.settings_key).set("language", code);
    }

    test::TempCwd cwd_;
    test::VoiceRecorder voice_;
    Deployment deployment_;
    SpeechEnv speech_;
};

// Line ends of all three kinds, a comment, a byte-order mark on the first line.
const std::string kEnglish =
    "\xEF\xBB\xBF"
    "first line = never found\n"
    "# a note without an equals sign\r\n"
    "  Use arrows and press enter to select.   =   Use the arrows.  \r"
    "a = b = c\n"
    "hello = one\n"
    "HELLO = two\n"
    "Português = Portuguese\n"
    "Musica \"X\" por cento = Music at \"x\" percent\n"
    "\"x\" and \"y\" = \"y\" then \"x\"\n"
    "score 5 =\n"
    "score \"x\" = \"x\" points, \"X\" and \"z\" stay\n"
    "level \"x\". (done) = level \"x\" done\n"
    "nothing here =\n";

TEST_F(TranslatorTest, LookupTable) {
    write_language("en", kEnglish);
    Translator tr(deployment_, speech_);
    ASSERT_EQ(tr.language_code(), "en");

    struct Case {
        std::string text;
        std::string expected;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"Use arrows and press enter to select.", "Use the arrows.", false},
        {"  USE ARROWS and press Enter to select.\t", "Use the arrows.", false},
        {"a", "b = c", false},
        {"hello", "two", false},
        {"PORTUGUÊS", "Portuguese", false},
        {"Musica 55 por cento", "Music at 55 percent", false},
        {"Ana AND Bia and Cris", "bia and cris then ana", false},
        {"score 5", "5 points, \"X\" and \"z\" stay", false},
        {"Level 3. (done)", "level 3 done", false},
        {"level 3! (done)", "level 3! (done)", true},
        {"first line", "first line", true},
        {"nothing here", "nothing here", true},
        {"  No Entry  ", "  No Entry  ", true},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(tr.get_translation(c.text), c.expected) << c.text;
        const std::string warning = "[Translator] Aviso: Texto não traduzido: '" + c.text + "'\n";
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.warned ? warning : "") << c.text;
    }
}

// Patterns that overlap: the first in file order wins, whichever would
// match too; and a marker stands for one character at least, never none.
TEST_F(TranslatorTest, FirstMatchingPatternWinsAndMarkersNeverMatchNothing) {
    write_language(
        "pt",
        "\"x\" minutes and \"y\" seconds remaining = Faltam \"x\" minutos e \"y\" segundos\n"
        "\"x\" minutes remaining = Faltam \"x\" minutos\n"
        "\"x\" seconds remaining = Faltam \"x\" segundos\n"
        "a\"x\"b = inside \"x\"\n"
        "\"x\"! = shout \"x\"\n"
        "\"x\" \"y\" = at \"x\", \"y\"\n");
    set_language("pt");
    Translator tr(deployment_, speech_);
    const std::pair<std::string, std::string> cases[] = {
        {"4 minutes and 50 seconds remaining", "Faltam 4 minutos e 50 segundos"},
        {"4 minutes remaining", "Faltam 4 minutos"},
        {"50 seconds remaining", "Faltam 50 segundos"},
        {"a-b", "inside -"},
        {"ab", "ab"},
        {"wow!", "shout wow"},
        {"!", "!"},
        {"3 7", "at 3, 7"},
    };
    for (const auto& [text, expected] : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(tr.get_translation(text), expected) << text;
        ::testing::internal::GetCapturedStdout();
    }
}

TEST_F(TranslatorTest, SpeaksTheTranslation) {
    write_language("en", kEnglish);
    Translator tr(deployment_, speech_);
    tr.speak("Musica 5 por cento");
    ASSERT_TRUE(voice_.wait_for_spoken(1));
    EXPECT_EQ(voice_.spoken(), (std::vector<std::string>{"Music at 5 percent"}));
}

TEST_F(TranslatorTest, LanguageComesFromTheSettings) {
    write_language("en", "hello = hello\n");
    write_language("pt", "hello = olá\n");
    for (const auto& [stored, code] :
         std::vector<std::pair<Json, std::string>>{{nullptr, "en"}, {"", "en"}, {"pt", "pt"}}) {
        set_language(stored);
        Translator tr(deployment_, speech_);
        EXPECT_EQ(tr.language_code(), code) << stored.dump();
    }
}

TEST_F(TranslatorTest, MissingLanguageFileLeavesEveryTextAsItIs) {
    set_language("es");
    ::testing::internal::CaptureStdout();
    Translator tr(deployment_, speech_);
    // The path as the system writes it ("languages\\es.txt" on Windows).
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[Translator] Arquivo de idioma '" + in_languages("es.txt") + "' não encontrado.\n");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(tr.get_translation("Play"), "Play");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[Translator] Aviso: Texto não traduzido: 'Play'\n");
}

TEST_F(TranslatorTest, ReloadSeesALanguageWrittenThroughAnotherStore) {
    write_language("en", "play = Play\n");
    write_language("pt", "play = Jogar\n");
    Translator tr(deployment_, speech_);
    set_language("pt");
    EXPECT_EQ(tr.get_translation("play"), "Play") << "keeps its language until reloaded";

    ::testing::internal::CaptureStdout();
    tr.reload_language();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Translator] Idioma recarregado: pt\n");
    EXPECT_EQ(tr.language_code(), "pt");
    EXPECT_EQ(tr.get_translation("play"), "Jogar");
}

// A line that is not UTF-8 and a key that repeats a marker are skipped and
// said; the lines around them still load.
TEST_F(TranslatorTest, UnreadableLinesAreSkippedAndSaid) {
    write_language("en",
                   "before = antes\n"
                   "bad \xC3\x28 byte = x\n"
                   "\"x\" or \"x\" = \"x\"\n"
                   "after = depois\n");
    ::testing::internal::CaptureStdout();
    Translator tr(deployment_, speech_);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[Translator] Linha 2 de '" + in_languages("en.txt") +
                  "' ignorada: não é UTF-8 válido.\n" + "[Translator] Linha 3 de '" +
                  in_languages("en.txt") +
                  "' ignorada: marcador repetido na chave '\"x\" or \"x\"'.\n");
    EXPECT_EQ(tr.get_translation("before"), "antes");
    EXPECT_EQ(tr.get_translation("after"), "depois");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(tr.get_translation("a or b"), "a or b");
    ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace ds
