// The settings store against real files in a temporary folder, on every
// system; what needs POSIX (FIFOs, another user's files) is in linux/.
#include "settings/savedata.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "settings/fernet.h"
#include "settings/savedata_fixture.h"
#include "settings/stored_value.h"
#include "text/json_text.h"

namespace ds {
namespace {

using test::b64url;
using test::make_token;
using test::open_token;
using test::SaveDataTest;
using test::unb64url;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::string other_key() {
    std::string raw(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), 32);
    return b64url(raw);
}

// ---- New files and foreign ones ------------------------------------------

const std::string kDefaultsText =
    R"({"player_name": null, "language": null, "walk_mode": "classic", "play_logo": true, )"
    R"("confirm_exit": true, "music_volume": 0.5, "ambient_volume": 0.6, "club_user_id": null, )"
    R"("club_name": null, "club_email": null, "club_is_admin": false, "club_auth_token": null, )"
    R"("game_profile_id": null, "club_link_code": null, "club_linked_at": null, )"
    R"("headphones_3d": false, "speech_rate": "normal"})";

TEST_F(SaveDataTest, NewFileHoldsExactlyTheDefaultsTable) {
    CaptureStdout();
    SaveData store(key);
    EXPECT_EQ(GetCapturedStdout(), "");

    EXPECT_EQ(plaintext(), kDefaultsText);
    EXPECT_EQ(store.data(), SaveData::defaults());
    EXPECT_TRUE(store.get("language").is_null());
    EXPECT_EQ(store.get("walk_mode"), "classic");
    EXPECT_TRUE(store.get("no_such_key").is_null());
}

// Opened to wait for its first set (the program's readers, and a new
// installation's setup), a store makes no file; the set that comes makes it,
// the defaults with what was set, and values set together are set at once.
TEST_F(SaveDataTest, AStoreThatWaitsForItsFirstSetMakesTheFileWithIt) {
    SaveData store(key, SaveData::NewFile::at_first_set);
    EXPECT_FALSE(std::filesystem::exists("config.dat"));
    EXPECT_EQ(store.data(), SaveData::defaults());
    store.refresh();
    EXPECT_FALSE(std::filesystem::exists("config.dat")) << "a refresh never writes";

    store.set_many(Json{{"language", "pt"}, {"player_name", "Ana"}});
    Json expected = SaveData::defaults();
    expected["player_name"] = "Ana";
    expected["language"] = "pt";
    EXPECT_EQ(SaveData(key).data(), expected) << "the defaults, in their order, with both";

    const std::string made = read_file();
    store.set_many(Json{{"language", "pt"}, {"walk_mode", "classic"}});
    EXPECT_EQ(read_file(), made) << "nothing changed, nothing written";
    SaveData other(key, SaveData::NewFile::at_first_set);
    other.set_many(Json{{"language", "es"}, {"walk_mode", "wasd"}, {"extra", 1}});
    expected["language"] = "es";
    expected["walk_mode"] = "wasd";
    expected["extra"] = 1;
    EXPECT_EQ(SaveData(key).data(), expected);
}

TEST_F(SaveDataTest, ReadsForeignTokenKeepsItsOrderAndAddsMissingKeysInTableOrder) {
    // Compact separators and a stored null: any JSON object reads, and a
    // stored value wins over the default whatever its type.
    write_file(make_token(
        key,
        R"({"language":"pt","zz_extra":[1,{"a":null}],"player_name":"Ana","play_logo":null})"));

    CaptureStdout();
    SaveData store(key);
    EXPECT_EQ(GetCapturedStdout(), "");

    EXPECT_EQ(store.get("language"), "pt");
    EXPECT_EQ(store.get("player_name"), "Ana");
    EXPECT_TRUE(store.get("play_logo").is_null());
    EXPECT_EQ(plaintext(),
              R"({"language":"pt","zz_extra":[1,{"a":null}],"player_name":"Ana","play_logo":null})")
        << "reading writes nothing";
    EXPECT_EQ(to_json_text(store.data()),
              R"({"language": "pt", "zz_extra": [1, {"a": null}], "player_name": "Ana", )"
              R"("play_logo": null, "walk_mode": "classic", "confirm_exit": true, )"
              R"("music_volume": 0.5, "ambient_volume": 0.6, "club_user_id": null, )"
              R"("club_name": null, "club_email": null, "club_is_admin": false, )"
              R"("club_auth_token": null, "game_profile_id": null, "club_link_code": null, )"
              R"("club_linked_at": null, "headphones_3d": false, "speech_rate": "normal"})");

    // The unknown key survives later writes, and non-ASCII goes out escaped.
    store.set("player_name", "João ñ 😀");
    store.set("music_volume", 0.55);
    const std::string text = plaintext();
    EXPECT_NE(text.find(R"("zz_extra": [1, {"a": null}])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("player_name": "Jo\u00e3o \u00f1 \ud83d\ude00")"), std::string::npos)
        << text;

    SaveData again(key);
    EXPECT_EQ(again.get("player_name"), "João ñ 😀");
    EXPECT_EQ(again.get("music_volume"), 0.55);
    EXPECT_EQ(again.get("zz_extra"), Json::parse(R"([1, {"a": null}])"));
}

TEST_F(SaveDataTest, AFileFromBeforeTheSoundAndVoiceSettingsGainsThemAtItsEndAndNothingElse) {
    // Every key of the older table, none at its default.
    const std::string old =
        R"({"player_name": "Rui", "language": "es", "walk_mode": "wasd", "play_logo": false, )"
        R"("confirm_exit": false, "music_volume": 0.35, "ambient_volume": 0.9, "club_user_id": 12, )"
        R"("club_name": "Rui", "club_email": "rui@example.org", "club_is_admin": true, )"
        R"("club_auth_token": "t-12", "game_profile_id": "g-12", "club_link_code": "c", )"
        R"("club_linked_at": "2024-05-01 10:00:00"})";
    write_file(make_token(key, old));
    SaveData store(key);
    EXPECT_FALSE(setting_is_true(store.get("headphones_3d")));
    EXPECT_EQ(store.get("speech_rate"), "normal");
    EXPECT_EQ(plaintext(), old) << "reading writes nothing";
    store.set("headphones_3d", true);
    store.set("speech_rate", "fast");
    EXPECT_EQ(plaintext(),
              old.substr(0, old.size() - 1) + R"(, "headphones_3d": true, "speech_rate": "fast"})");
}

// ---- Files that do not read ------------------------------------------------

struct DamagedCase {
    const char* name;
    std::function<std::string(const std::string& key)> contents;
    const char* reason = "";  ///< a text the error line must hold
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedFileTest : public SaveDataTest, public testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFileTest, PrintsOneErrorLineAndFallsBackToDefaults) {
    const std::string original = GetParam().contents(key);
    write_file(original);

    CaptureStdout();
    SaveData store(key);
    const std::string out = GetCapturedStdout();

    EXPECT_EQ(out.rfind("Error loading data: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_GT(out.size(), std::string("Error loading data: \n").size()) << "no reason given";
    EXPECT_NE(out.find(GetParam().reason), std::string::npos) << out;
    EXPECT_NE(out.find("kept as config.dat.damaged"), std::string::npos) << out;
    EXPECT_EQ(store.data(), SaveData::defaults());
    EXPECT_EQ(plaintext(), kDefaultsText) << "the file is rewritten under our key";
    EXPECT_EQ(read_file("config.dat.damaged"), original)
        << "every byte of the damaged file is kept";
}

std::string tampered(const std::string& key) {
    std::string token = make_token(key, R"({"language": "es"})");
    // A character well inside the ciphertext, not one of the unused last bits.
    char& c = token[token.size() / 2];
    c = c == 'A' ? 'B' : 'A';
    return token;
}

/// A valid token with one byte of its decoded form changed.
std::string with_byte_changed(const std::string& key, std::size_t at) {
    std::string raw = unb64url(make_token(key, R"({"language": "es"})"));
    raw[at % raw.size()] = static_cast<char>(raw[at % raw.size()] ^ 0x01);
    return b64url(raw);
}
constexpr std::size_t kIvStart = 9;
constexpr std::size_t kSignatureFromEnd = 32;

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFileTest,
    testing::Values(
        DamagedCase{"Tampered", tampered, "signature"},
        // Without the signature check, a changed IV byte decrypts to other
        // settings ("es" read as "pt"): the padding alone cannot tell.
        DamagedCase{"IvByteChanged",
                    [](const std::string& k) { return with_byte_changed(k, kIvStart + 5); },
                    "signature"},
        DamagedCase{"SignatureByteChanged",
                    [](const std::string& k) {
                        return with_byte_changed(
                            k, unb64url(make_token(k, R"({"language": "es"})")).size() -
                                   kSignatureFromEnd + 7);
                    },
                    "signature"},
        DamagedCase{"Nested100000Deep",
                    [](const std::string& k) {
                        return make_token(k, "{\"a\": " + std::string(100000, '[') +
                                                 std::string(100000, ']') + "}");
                    },
                    "nested deeper"},
        DamagedCase{"RandomBytes",
                    [](const std::string&) {
                        std::string bytes(300, '\0');
                        RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), 300);
                        return bytes;
                    }},
        DamagedCase{
            "OtherKey",
            [](const std::string&) { return make_token(other_key(), R"({"language": "es"})"); }},
        DamagedCase{"JsonArray",
                    [](const std::string& k) { return make_token(k, R"(["language"])"); }},
        DamagedCase{"JsonNumber", [](const std::string& k) { return make_token(k, "42"); }},
        DamagedCase{
            "NotUtf8",
            [](const std::string& k) { return make_token(k, "{\"player_name\": \"\xff\xfe\"}"); }},
        DamagedCase{"NotJson",
                    [](const std::string& k) { return make_token(k, "{\"language\": "); }},
        DamagedCase{"NotBase64", [](const std::string&) { return std::string("not a token!"); }},
        DamagedCase{"Empty", [](const std::string&) { return std::string(); }},
        DamagedCase{"Truncated",
                    [](const std::string& k) {
                        return make_token(k, R"({"language": "es"})").substr(0, 60);
                    }}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

TEST_F(SaveDataTest, OnlyTheLatestDamagedFileIsKept) {
    for (const std::string damaged : {"first damage", "second damage"}) {
        write_file(damaged);
        CaptureStdout();
        SaveData store(key);
        GetCapturedStdout();
        EXPECT_EQ(read_file("config.dat.damaged"), damaged);
    }
}

// When its bytes cannot be kept, a damaged file is not replaced at all: the
// program goes on with the defaults in memory.
TEST_F(SaveDataTest, DamagedFileThatCannotBeKeptStaysInPlace) {
    write_file("damaged");
    std::filesystem::create_directory("config.dat.damaged");
    CaptureStdout();
    SaveData store(key);
    store.set("language", "pt");
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("Error loading data: "), std::string::npos) << out;
    EXPECT_NE(out.find("left in place"), std::string::npos) << out;
    EXPECT_NE(out.find("Error saving data: "), std::string::npos) << out;
    EXPECT_EQ(read_file(), "damaged");
    EXPECT_EQ(store.get("language"), "pt");
}

// ---- Files that exist but cannot be read -------------------------------------

// A folder of that name: the defaults are used, said once, and nothing takes
// its place. (Files closed to the player and FIFOs: linux/.)
TEST_F(SaveDataTest, FolderInTheFilesPlaceIsNeverReplaced) {
    std::filesystem::create_directory("config.dat");
    std::ofstream("config.dat/inside") << "kept";

    CaptureStdout();
    SaveData store(key);
    const bool defaults = store.data() == SaveData::defaults();
    store.set("language", "pt");
    const std::string out = GetCapturedStdout();

    EXPECT_EQ(out.rfind("Error loading data: ", 0), 0u) << out;
    EXPECT_NE(out.find("'config.dat': "), std::string::npos)
        << "the reason names the file: " << out;
    EXPECT_TRUE(defaults);
    EXPECT_NE(out.find("Error saving data: "), std::string::npos) << out;
    EXPECT_EQ(store.get("language"), "pt");
    EXPECT_FALSE(std::filesystem::exists("config.dat.damaged")) << "nothing was read to keep";
    EXPECT_TRUE(std::filesystem::is_directory("config.dat"));
    EXPECT_EQ(read_file("config.dat/inside"), "kept");
}

// ---- Files written by the reference writer ---------------------------------

// As Python's json.dumps writes it with its defaults (ensure_ascii, ", " and
// ": "): valid JSON that an earlier reader took for damage, with unpaired
// surrogate escapes and integers beyond 64 bits.
const std::string kReferenceText =
    R"({"player_name": "Ana \ud800 e \udfff", "language": "pt", "walk_mode": "classic", "play_logo": true, )"
    R"("confirm_exit": true, "music_volume": 0.55, "ambient_volume": 0.6, )"
    R"("club_user_id": 123456789012345678901234567890, "club_name": null, "club_email": null, )"
    R"("club_is_admin": false, "club_auth_token": null, "game_profile_id": null, "club_link_code": null, )"
    R"("club_linked_at": null, "headphones_3d": false, "speech_rate": "normal", )"
    R"("zz_big": [-98765432109876543210987654321, 18446744073709551616, )"
    R"(18446744073709551615, -9223372036854775809], "zz_lone": {"\udc00\ud800": "\ud83d\ude00 \udbff"}})";

TEST_F(SaveDataTest, WhatTheReferenceWriterWroteComesBackByteForByte) {
    write_file(make_token(key, kReferenceText));
    CaptureStdout();
    SaveData store(key);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(plaintext(), kReferenceText);
    EXPECT_EQ(store.get("language"), "pt");
    EXPECT_TRUE(is_big_integer(store.get("club_user_id")));

    store.set("music_volume", 0.55);
    SaveData again(key);
    EXPECT_EQ(plaintext(), kReferenceText) << "every later write keeps them too";
}

// ---- Several instances -----------------------------------------------------

TEST_F(SaveDataTest, OlderInstanceKeepsItsReadsButDoesNotUndoNewerWrites) {
    SaveData a(key);
    SaveData b(key);
    b.set("player_name", "Bia");
    b.set("language", "es");

    EXPECT_TRUE(a.get("player_name").is_null()) << "a answers from its own copy";
    a.set("music_volume", 0.55);
    EXPECT_TRUE(a.get("player_name").is_null());
    EXPECT_EQ(a.get("music_volume"), 0.55);

    SaveData c(key);
    EXPECT_EQ(c.get("player_name"), "Bia");
    EXPECT_EQ(c.get("language"), "es");
    EXPECT_EQ(c.get("music_volume"), 0.55);
}

TEST_F(SaveDataTest, SetWritesItsOwnCopyWhenTheFileDoesNotRead) {
    SaveData a(key);
    a.set("player_name", "Ana");
    for (const std::string& broken : {std::string("garbage"), std::string()}) {
        SCOPED_TRACE(broken.empty() ? "file removed" : "file damaged");
        if (broken.empty())
            std::filesystem::remove("config.dat");
        else
            write_file(broken);

        CaptureStdout();
        a.set("language", "pt");
        EXPECT_EQ(GetCapturedStdout(), "");

        CaptureStdout();
        SaveData b(key);
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(b.get("player_name"), "Ana");
        EXPECT_EQ(b.get("language"), "pt");
    }
}

TEST_F(SaveDataTest, TwoWritesOfTheSameSettingsAreDifferentTokens) {
    SaveData first(key);
    const std::string token1 = read_file();
    first.set("language", "pt");
    first.set("language", nullptr);
    const std::string token2 = read_file();
    SaveData second(key);
    EXPECT_EQ(read_file(), token2) << "opening the file writes nothing";

    EXPECT_NE(token1, token2);
    EXPECT_EQ(open_token(key, token1), open_token(key, token2));
    EXPECT_EQ(open_token(key, token1), kDefaultsText);
    EXPECT_EQ(token2.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
              std::string::npos)
        << "nothing but the token's characters";
}

// What a write costs and when one happens at all: reading writes nothing,
// a set that changes nothing writes nothing, and a refresh takes up what
// another writer stored without writing.
TEST_F(SaveDataTest, WritesOnlyWhatChanges) {
    SaveData a(key);
    const std::string first = read_file();
    SaveData b(key);
    a.refresh();
    a.set("walk_mode", "classic");
    EXPECT_EQ(read_file(), first) << "nothing changed, nothing written";

    b.set("music_volume", 0.3);  // another writer, most likely in the same tick and size
    const std::string second = read_file();
    EXPECT_NE(second, first);
    EXPECT_EQ(a.get("music_volume"), 0.5) << "an instance answers from what it read";
    a.refresh();
    EXPECT_EQ(a.get("music_volume"), 0.3);
    EXPECT_EQ(read_file(), second) << "a refresh never writes";

    a.update("music_volume",
             [](const SaveData& now) { return Json(now.volume("music_volume", 0) + 0.1); });
    EXPECT_DOUBLE_EQ(SaveData(key).get("music_volume").get<double>(), 0.4);
}

// Damaged by someone else after this instance read it: the set keeps the
// damaged bytes aside before its own copy takes the file's place.
TEST_F(SaveDataTest, SetOnAFileDamagedSinceItWasReadKeepsItsBytes) {
    SaveData a(key);
    write_file("damaged since it was read");
    CaptureStdout();
    a.set("language", "pt");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(read_file("config.dat.damaged"), "damaged since it was read");
    EXPECT_EQ(SaveData(key).get("language"), "pt");
}

// ---- Failures to write -----------------------------------------------------

TEST_F(SaveDataTest, FailedSaveIsReportedAndTheValueStaysInMemory) {
    CaptureStdout();
    SaveData store(key, "no_such_folder/config.dat");
    store.set("language", "pt");
    const std::string out = GetCapturedStdout();

    EXPECT_EQ(store.get("language"), "pt");
    std::istringstream lines(out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_EQ(line.rfind("Error saving data: ", 0), 0u) << line;
    EXPECT_EQ(count, 2) << out;
}

TEST_F(SaveDataTest, UnusableKeyLeavesTheExistingFileAlone) {
    {
        SaveData store(key);
        store.set("player_name", "Ana");
    }
    const std::string before = read_file();

    CaptureStdout();
    SaveData broken("not a key");
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("Error loading data: "), std::string::npos) << out;
    EXPECT_NE(out.find("Error saving data: "), std::string::npos) << out;
    EXPECT_EQ(read_file(), before);
}

// ---- The text form ---------------------------------------------------------

TEST(JsonText, MatchesTheUsualOneLineAsciiForm) {
    struct Case {
        Json value;
        std::string text;
    };
    const Case cases[] = {
        {"João", R"("Jo\u00e3o")"},
        {"ñ", R"("\u00f1")"},
        {"😀", R"("\ud83d\ude00")"},
        {"€ €", R"("\u20ac \u20ac")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"\n\r\t\b\f\x01\x1f\x7f", R"("\n\r\t\b\f\u0001\u001f\u007f")"},
        {"bad \xff byte", R"("bad \ufffd byte")"},
        {0.55, "0.55"},
        {1.0, "1.0"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {1.5e-300, "1.5e-300"},
        {300, "300"},
        {-7, "-7"},
        {18446744073709551615u, "18446744073709551615"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {true, "true"},
        {nullptr, "null"},
        {Json::array(), "[]"},
        {Json::object(), "{}"},
        {Json::parse(R"([1, [2, {"k": []}], {}])"), R"([1, [2, {"k": []}], {}])"},
        {Json::parse(R"({"b": 1, "a": {"ü": [true, null]}})"),
         R"({"b": 1, "a": {"\u00fc": [true, null]}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json_text(c.value), c.text) << c.text;
}

TEST(JsonText, ReadsWhatTheReferenceWriterWritesAndRefusesTheRest) {
    struct Case {
        std::string text;
        std::string written;  ///< empty: refused
    };
    const Case cases[] = {
        {R"("\ud800")", R"("\ud800")"},
        {R"("\udc00\ud800")", R"("\udc00\ud800")"},
        {R"("\ud800\u0041")", R"("\ud800A")"},
        {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
        {R"("\u00e9\/\"")", R"("\u00e9/\"")"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"-123456789012345678901234567890", "-123456789012345678901234567890"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551615", "18446744073709551615"},
        {"-0", "0"},
        {"1E5", "100000.0"},
        {"2.5e-3", "0.0025"},
        {" \t\r\n{\"a\" : [ ] , \"a\": 2, \"b\":{}}\n", R"({"a": 2, "b": {}})"},
        {std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'),
         std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')},
        {std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'), ""},
        {"[1,]", ""},
        {R"({"a" 1})", ""},
        {R"({"a":1,})", ""},
        {R"("\x")", ""},
        {R"("\u12")", ""},
        {"\"a\x01\"", ""},
        {"\"open", ""},
        {"01", ""},
        {"1.", ""},
        {"-", ""},
        {"+1", ""},
        {"NaN", ""},
        {"Infinity", ""},
        {"nul", ""},
        {"1 2", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_json_text(c.text);
        const std::string shown = c.text.substr(0, 60);
        if (c.written.empty()) {
            EXPECT_FALSE(parsed.ok()) << shown;
            if (!parsed.ok()) {
                EXPECT_EQ(parsed.error().message.rfind("not JSON: ", 0), 0u) << shown;
            }
        } else {
            ASSERT_TRUE(parsed.ok()) << shown << ": " << parsed.error().message;
            EXPECT_EQ(to_json_text(*parsed), c.written) << shown;
        }
    }
}

// ---- Fernet details that the files above do not reach ----------------------

TEST(Fernet, TokensAreStandardBase64AndTolerateSurroundingWhitespace) {
    const std::string key = test::test_settings_key();
    auto fernet = Fernet::from_key(key);
    ASSERT_TRUE(fernet);
    for (const std::string& plain :
         {std::string(), std::string("x"), std::string(16, 'y'), std::string(1000, 'z')}) {
        auto token = fernet->encrypt(plain);
        ASSERT_TRUE(token);
        EXPECT_EQ(open_token(key, *token), plain);
        auto back = fernet->decrypt(*token + "\r\n");
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, plain);
    }
    // Any one byte of the IV or the signature changed: the signature check
    // itself refuses the token, before any decryption.
    const std::string token = unb64url(*fernet->encrypt(R"({"language": "es"})"));
    for (std::size_t at = 0; at < token.size(); ++at) {
        const bool iv = at >= 9 && at < 25;
        const bool signature = at >= token.size() - 32;
        if (!iv && !signature) continue;
        std::string changed = token;
        changed[at] = static_cast<char>(changed[at] ^ 0x80);
        const auto back = fernet->decrypt(b64url(changed));
        ASSERT_FALSE(back) << "byte " << at << " read as " << *back;
        EXPECT_EQ(back.error().message, "invalid token: signature does not match") << "byte " << at;
    }

    const auto bad_key = Fernet::from_key("AAAA");
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error().message, "Fernet key must be 32 url-safe base64-encoded bytes");
}

}  // namespace
}  // namespace ds
