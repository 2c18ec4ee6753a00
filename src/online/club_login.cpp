#include "online/club_login.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "online/http.h"
#include "settings/json_values.h"

namespace ds {

namespace {

constexpr double kLoginSeconds = 15.0;
constexpr double kSessionSeconds = 10.0;
constexpr double kCurlSeconds = 20.0;
constexpr std::size_t kStartLength = 200;

std::string login_url(const Deployment& site) { return site.site_url + "/auth/api_login.php"; }
std::string session_url(const Deployment& site) { return site.site_url + "/auth/session.php"; }

std::string login_body(const std::string& email, const std::string& senha) {
    Json body = Json::object();
    body["email"] = email;
    body["senha"] = senha;
    return http::json_body(body);
}

/// The first `count` characters (code points) of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t seen = 0; pos < text.size() && seen < count; ++seen) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return text.substr(0, pos);
}

/// Why the site refused: its "error", else its "mensagem", else our text.
std::string refusal(const Json& answer) {
    for (const char* key : {"error", "mensagem"}) {
        const Json value = member(answer, key);
        if (is_present(value)) return text_form(value);
    }
    return "Account login failed.";
}

std::string token_of(const Json& answer) {
    const Json token = member(answer, "auth_token");
    return is_present(token) ? text_form(token) : std::string();
}

/// The first present of these values, or null.
Json first_present(std::initializer_list<Json> values) {
    for (const Json& v : values)
        if (is_present(v)) return v;
    return nullptr;
}

std::string first_present_text(std::initializer_list<Json> values) {
    const Json v = first_present(values);
    return v.is_null() ? std::string() : text_form(v);
}

/// A whole number: a number cut to its whole part, or a text holding one.
std::optional<std::int64_t> whole_number(const Json& id) {
    if (id.is_number_integer()) {
        if (id.is_number_unsigned() &&
            id.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
            return std::nullopt;
        return id.get<std::int64_t>();
    }
    if (id.is_number_float()) {
        const double cut = std::trunc(id.get<double>());
        if (!std::isfinite(cut) || std::fabs(cut) >= 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(cut);
    }
    if (!id.is_string()) return std::nullopt;
    const std::string_view text = http::trim(id.get_ref<const std::string&>());
    std::size_t pos = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (pos == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] < '0' || text[pos] > '9') return std::nullopt;
        if (value > (std::numeric_limits<std::int64_t>::max() - (text[pos] - '0')) / 10)
            return std::nullopt;
        value = value * 10 + (text[pos] - '0');
    }
    return text[0] == '-' ? -value : value;
}

// The first way: the login step and the session step, each a request of its
// own. Its failure texts are dropped by the caller.
Result<Json> login_directly(const Deployment& site, const std::string& email,
                            const std::string& senha) {
    const auto& common = http::common_headers();
    const std::vector<std::string> headers = {http::header_line(common[0]),
                                              http::header_line(common[1]), http::kJsonContentType,
                                              http::header_line(common[2])};
    http::Session login(site.site_ca_file);
    auto answered = login.post(login_url(site), login_body(email, senha), headers, kLoginSeconds);
    if (!answered) return answered.error();
    // Decoded before the status is looked at: an error page fails here.
    auto payload = parse_payload(answered->body);
    if (!payload) return payload.error();
    if (answered->status >= 400 || !is_success(*payload)) return fail(refusal(*payload));

    const std::string token = token_of(*payload);
    http::Session check(site.site_ca_file);
    auto checked = check.get(session_url(site), kSessionSeconds);
    if (!checked) return checked.error();
    auto session = parse_payload(checked->body);  // its status is not looked at
    if (!session) return session.error();
    if (is_success(*session)) {
        if (!token.empty() && !is_present(member(*session, "auth_token")))
            (*session)["auth_token"] = token;
        const auto profile = session->find("game_profile");
        if (profile != session->end() && profile->is_object() && !token.empty() &&
            !is_present(member(*profile, "auth_token")))
            (*profile)["auth_token"] = token;
        return session;
    }
    if (!token.empty()) (*payload)["auth_token"] = token;
    return payload;
}

}  // namespace

Result<Json> parse_payload(std::string_view body) {
    auto parsed = http::parse_json(body);
    if (!parsed)
        return fail("Unexpected response from login API: " +
                    std::string(first_characters(body, kStartLength)));
    if (!parsed->is_object()) return fail("Unexpected response from login API.");
    return parsed;
}

bool is_success(const Json& answer) {
    const Json status = member(answer, "status");
    std::string text = status.is_null() ? std::string() : text_form(status);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text == "sucesso" || is_present(member(answer, "logged_in"));
}

Result<Json> _login_club_account(const Deployment& site, const std::string& email,
                                 const std::string& senha) {
    if (auto answer = login_directly(site, email, senha)) return answer;
    return _login_club_account_via_curl(site, email, senha);
}

Result<Json> _login_club_account_via_curl(const Deployment& site, const std::string& email,
                                          const std::string& senha) {
    const std::vector<std::string> args = {"-s",
                                           "-X",
                                           "POST",
                                           login_url(site),
                                           "-H",
                                           http::kJsonContentType,
                                           "-H",
                                           http::header_line(http::common_headers()[1]),
                                           "-H",
                                           http::header_line(http::common_headers()[2]),
                                           "--data-binary",
                                           "@-"};
    // The body goes on standard input, so the password is on no command line.
    auto ran = http::run_curl(args, login_body(email, senha), kCurlSeconds, site.site_ca_file);
    if (!ran) return ran.error();
    if (ran->timed_out) return fail("curl ran longer than 20 s and was ended");
    const std::string_view out = http::trim(ran->out);
    if (out.empty()) return fail("Empty response from login API.");
    auto parsed = http::parse_json(out);
    if (!parsed)
        return fail("Unexpected response from login API: " +
                    std::string(first_characters(out, kStartLength)));
    if (!parsed->is_object()) return fail("Account login failed.");
    if (!is_success(*parsed)) return fail(refusal(*parsed));
    return parsed;
}

ClubAccountReading read_club_account(const Json& p, const Json& a) {
    ClubAccountReading reading;
    ClubAccount& account = reading.account;
    account.name =
        first_present_text({member(p, "club_name"), member(a, "club_name"), member(a, "nome")});
    const Json id = first_present({member(p, "club_user_id"), member(a, "club_user_id")});
    if (account.name.empty() || id.is_null()) return reading;
    const auto user_id = whole_number(id);
    if (!user_id) {
        reading.found = ClubAccountFound::unreadable_id;
        return reading;
    }
    account.user_id = *user_id;
    account.email = first_present_text({member(p, "club_email"), member(a, "club_email")});
    account.is_admin =
        is_present(member(p, "club_is_admin")) || is_present(member(a, "club_is_admin"));
    account.auth_token = first_present_text({member(p, "auth_token"), member(a, "auth_token")});
    account.game_profile_id =
        first_present_text({member(p, "game_profile_id"), member(a, "game_profile_id")});
    account.linked_at = first_present_text({member(p, "linked_at"), member(a, "linked_at")});
    reading.found = ClubAccountFound::found;
    return reading;
}

void store_club_account(SaveData& save, const ClubAccount& account) {
    save.set("club_user_id", account.user_id);
    save.set("club_name", account.name);
    save.set("club_email", account.email);
    save.set("club_is_admin", account.is_admin);
    save.set("club_auth_token", account.auth_token);
    save.set("game_profile_id", account.game_profile_id);
    save.set("club_linked_at", account.linked_at);
    const Json player = save.get("player_name");
    if (player.is_null() || (player.is_string() && player.get_ref<const std::string&>().empty()))
        save.set("player_name", account.name);
}

ClubAccountFound store_club_profile(SaveData& save, const Json& profile, const Json& answer) {
    const ClubAccountReading reading = read_club_account(profile, answer);
    if (reading.found == ClubAccountFound::found) store_club_account(save, reading.account);
    return reading.found;
}

}  // namespace ds
