// The settings store against real files in a temporary folder. Tokens are
// made and opened here with the test's own OpenSSL calls, so the store is
// checked against Fernet itself rather than against its own code.
#include "shell/savedata.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "shell/fernet.h"
#include "shell/json_text.h"
#include "support/fakes.h"

namespace ds {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// ---- Fernet done independently -------------------------------------------

std::string b64url(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

std::string unb64url(std::string text) {
    for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return {};
    std::size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

std::string hmac(const std::string& key, const std::string& data) {
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
    return std::string(reinterpret_cast<char*>(mac), len);
}

std::string aes(bool enc, const std::string& key, const std::string& iv, const std::string& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(in.size() + 16, '\0');
    int a = 0, b = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const bool ok =
        EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                          reinterpret_cast<const unsigned char*>(key.data()),
                          reinterpret_cast<const unsigned char*>(iv.data()), enc ? 1 : 0) == 1 &&
        EVP_CipherUpdate(ctx, o, &a, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, o + a, &b) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return {};
    out.resize(static_cast<std::size_t>(a + b));
    return out;
}

std::string make_token(const std::string& key_b64, const std::string& plaintext) {
    const std::string key = unb64url(key_b64);
    std::string iv(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16);
    // A timestamp from long ago: the store applies no age limit.
    std::string token = "\x80";
    const std::uint64_t ts = 499162800;
    for (int s = 56; s >= 0; s -= 8) token += static_cast<char>((ts >> s) & 0xFF);
    token += iv + aes(true, key.substr(16), iv, plaintext);
    token += hmac(key.substr(0, 16), token);
    return b64url(token);
}

std::optional<std::string> open_token(const std::string& key_b64, const std::string& token_b64) {
    const std::string key = unb64url(key_b64);
    const std::string raw = unb64url(token_b64);
    if (raw.size() < 1 + 8 + 16 + 16 + 32 || static_cast<unsigned char>(raw[0]) != 0x80)
        return std::nullopt;
    const std::string body = raw.substr(0, raw.size() - 32);
    const std::string mac = hmac(key.substr(0, 16), body);
    if (CRYPTO_memcmp(mac.data(), raw.data() + body.size(), 32) != 0) return std::nullopt;
    return aes(false, key.substr(16), body.substr(9, 16), body.substr(25));
}

std::string other_key() {
    std::string raw(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), 32);
    return b64url(raw);
}

// ---- Fixture ---------------------------------------------------------------

const std::string kDefaultsText =
    R"({"player_name": null, "language": null, "walk_mode": "classic", "play_logo": true, )"
    R"("confirm_exit": true, "music_volume": 0.5, "ambient_volume": 0.6, "club_user_id": null, )"
    R"("club_name": null, "club_email": null, "club_is_admin": false, "club_auth_token": null, )"
    R"("game_profile_id": null, "club_link_code": null, "club_linked_at": null})";

class SaveDataTest : public testing::Test {
protected:
    std::string read_file() const {
        std::ifstream in("config.dat", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write_file(const std::string& contents) const {
        std::ofstream("config.dat", std::ios::binary | std::ios::trunc) << contents;
    }
    /// The file's plaintext, opened by the test's own code ("" if it does not open).
    std::string plaintext() const { return open_token(key, read_file()).value_or(""); }

    test::TempCwd cwd;
    const std::string key = test::test_settings_key();
};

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

TEST_F(SaveDataTest, ReadsForeignTokenKeepsItsOrderAndAddsMissingKeysInTableOrder) {
    // Compact separators and a stored null: any JSON object reads, and a
    // stored value wins over the default whatever its type.
    write_file(make_token(
        key, R"({"language":"pt","zz_extra":[1,{"a":null}],"player_name":"Ana","play_logo":null})"));

    CaptureStdout();
    SaveData store(key);
    EXPECT_EQ(GetCapturedStdout(), "");

    EXPECT_EQ(store.get("language"), "pt");
    EXPECT_EQ(store.get("player_name"), "Ana");
    EXPECT_TRUE(store.get("play_logo").is_null());
    EXPECT_EQ(plaintext(),
              R"({"language": "pt", "zz_extra": [1, {"a": null}], "player_name": "Ana", )"
              R"("play_logo": null, "walk_mode": "classic", "confirm_exit": true, )"
              R"("music_volume": 0.5, "ambient_volume": 0.6, "club_user_id": null, )"
              R"("club_name": null, "club_email": null, "club_is_admin": false, )"
              R"("club_auth_token": null, "game_profile_id": null, "club_link_code": null, )"
              R"("club_linked_at": null})");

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

// ---- Files that do not read ------------------------------------------------

struct DamagedCase {
    const char* name;
    std::function<std::string(const std::string& key)> contents;
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedFileTest : public SaveDataTest, public testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFileTest, PrintsOneErrorLineAndFallsBackToDefaults) {
    write_file(GetParam().contents(key));

    CaptureStdout();
    SaveData store(key);
    const std::string out = GetCapturedStdout();

    EXPECT_EQ(out.rfind("Error loading data: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_GT(out.size(), std::string("Error loading data: \n").size()) << "no reason given";
    EXPECT_EQ(store.data(), SaveData::defaults());
    EXPECT_EQ(plaintext(), kDefaultsText) << "the file is rewritten under our key";
}

std::string tampered(const std::string& key) {
    std::string token = make_token(key, R"({"language": "es"})");
    // A character well inside the ciphertext, not one of the unused last bits.
    char& c = token[token.size() / 2];
    c = c == 'A' ? 'B' : 'A';
    return token;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFileTest,
    testing::Values(
        DamagedCase{"Tampered", tampered},
        DamagedCase{"OtherKey",
                    [](const std::string&) { return make_token(other_key(), R"({"language": "es"})"); }},
        DamagedCase{"JsonArray", [](const std::string& k) { return make_token(k, R"(["language"])"); }},
        DamagedCase{"JsonNumber", [](const std::string& k) { return make_token(k, "42"); }},
        DamagedCase{"NotUtf8",
                    [](const std::string& k) { return make_token(k, "{\"player_name\": \"\xff\xfe\"}"); }},
        DamagedCase{"NotJson", [](const std::string& k) { return make_token(k, "{\"language\": "); }},
        DamagedCase{"NotBase64", [](const std::string&) { return std::string("not a token!"); }},
        DamagedCase{"Empty", [](const std::string&) { return std::string(); }},
        DamagedCase{"Truncated",
                    [](const std::string& k) { return make_token(k, R"({"language": "es"})").substr(0, 60); }}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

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

TEST_F(SaveDataTest, TwoConstructionsWriteDifferentTokensOfTheSameSettings) {
    SaveData first(key);
    const std::string token1 = read_file();
    SaveData second(key);
    const std::string token2 = read_file();

    EXPECT_NE(token1, token2);
    EXPECT_EQ(open_token(key, token1), open_token(key, token2));
    EXPECT_EQ(open_token(key, token1), kDefaultsText);
    EXPECT_EQ(token2.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
              std::string::npos)
        << "nothing but the token's characters";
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
    { SaveData store(key); store.set("player_name", "Ana"); }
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

// ---- Fernet details that the files above do not reach ----------------------

TEST(Fernet, TokensAreStandardBase64AndTolerateSurroundingWhitespace) {
    const std::string key = test::test_settings_key();
    auto fernet = Fernet::from_key(key);
    ASSERT_TRUE(fernet);
    for (const std::string& plain : {std::string(), std::string("x"), std::string(16, 'y'),
                                    std::string(1000, 'z')}) {
        auto token = fernet->encrypt(plain);
        ASSERT_TRUE(token);
        EXPECT_EQ(open_token(key, *token), plain);
        auto back = fernet->decrypt(*token + "\r\n");
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, plain);
    }
    const auto bad_key = Fernet::from_key("AAAA");
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error().message, "Fernet key must be 32 url-safe base64-encoded bytes");
}

}  // namespace
}  // namespace ds
