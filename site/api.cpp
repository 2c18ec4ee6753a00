#include "site/api.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>

#include "common/score_limit.h"
#include "site/crypto.h"

namespace ds::site {
namespace {

using nlohmann::json;

constexpr std::size_t kNameChars = 100;
constexpr std::size_t kEmailChars = 254;
constexpr std::size_t kSubjectChars = 200;
constexpr std::size_t kMessageChars = 10000;
constexpr std::size_t kPasswordChars = 1024;
constexpr std::size_t kTokenChars = 256;

// Parsed strings are valid UTF-8, so code points are the bytes that do not
// continue a sequence.
std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xc0) != 0x80;
    return n;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::string date_time(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Reads the members of a request body; the first problem is kept and every
// later read gives an empty value.
class Fields {
public:
    explicit Fields(const json& object) : object_(object) {}

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    /// Whether `key` is there and not null.
    bool has(const char* key) const {
        auto it = object_.find(key);
        return it != object_.end() && !it->is_null();
    }

    /// A text that is there and not blank.
    std::string text(const char* key, std::size_t max_chars) {
        if (!ok()) return {};
        if (!has(key)) return problem(key, "is missing");
        return checked_text(key, max_chars, /*allow_blank=*/false);
    }

    /// A text that may be missing or empty.
    std::string optional_text(const char* key, std::size_t max_chars) {
        if (!ok() || !has(key)) return {};
        return checked_text(key, max_chars, /*allow_blank=*/true);
    }

    /// A whole number from `min` to `max`; 5.0 and "5" are not whole numbers.
    std::int64_t whole(const char* key, std::int64_t min, std::int64_t max) {
        if (!ok()) return 0;
        if (!has(key)) {
            problem(key, "is missing");
            return 0;
        }
        const json& v = object_.at(key);
        bool fits = v.is_number_integer() &&
                    !(v.is_number_unsigned() &&
                      v.get<std::uint64_t>() >
                          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
        std::int64_t n = fits ? v.get<std::int64_t>() : 0;
        if (!fits) {
            problem(key, "must be a whole number");
        } else if (n < min || n > max) {
            problem(key, "must be from " + std::to_string(min) + " to " + std::to_string(max));
            n = 0;
        }
        return n;
    }

    /// A text, or a whole number taken as its digits.
    std::string identifier(const char* key, std::size_t max_chars) {
        if (!ok()) return {};
        if (has(key) && object_.at(key).is_number_integer()) return object_.at(key).dump();
        return text(key, max_chars);
    }

private:
    std::string checked_text(const char* key, std::size_t max_chars, bool allow_blank) {
        const json& v = object_.at(key);
        if (!v.is_string()) return problem(key, "must be a text");
        const auto& s = v.get_ref<const std::string&>();
        if (!allow_blank && blank(s)) return problem(key, "is empty");
        if (s.find('\0') != std::string::npos) return problem(key, "holds a NUL character");
        if (code_points(s) > max_chars)
            return problem(key, "is longer than " + std::to_string(max_chars) + " characters");
        return s;
    }

    /// Keeps the first problem; gives the empty text for the caller to return.
    std::string problem(const char* key, const std::string& what) {
        if (error_.empty()) error_ = std::string("\"") + key + "\" " + what + ".";
        return {};
    }

    const json& object_;
    std::string error_;
};

json api_error(std::string_view message) { return {{"success", false}, {"error", message}}; }

json auth_error(std::string_view message) {
    return {{"status", "erro"}, {"logged_in", false}, {"error", message}};
}

// A body that is not a JSON object gives its error reply.
std::optional<Reply> parse_object(std::string_view body, json& out,
                                  json (*error)(std::string_view)) {
    out = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (out.is_discarded()) return Reply{400, error("The request body is not valid JSON."), {}, {}};
    if (!out.is_object())
        return Reply{400, error("The request body must be a JSON object."), {}, {}};
    return std::nullopt;
}

constexpr const char* kClubRefused = "The club account could not be confirmed.";
constexpr const char* kBusy = "The site is busy; try again in a moment.";

std::string retry_text(const char* what, std::int64_t seconds) {
    return std::string(what) + "; try again in " + std::to_string(seconds) + " seconds.";
}
constexpr const char* kLoginRefused = "Invalid e-mail or password.";

}  // namespace

std::string canonical_email(std::string_view email) {
    auto first = email.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    auto last = email.find_last_not_of(" \t\r\n");
    std::string out(email.substr(first, last - first + 1));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

SiteApi::SiteApi(Storage& storage, ApiOptions options)
    : storage_(storage),
      options_(std::move(options)),
      hashing_(std::clamp<std::ptrdiff_t>(options_.hashing_slots, 1, 1024)),
      dummy_hash_(hash_password(random_hex(16))) {
    if (!options_.now) options_.now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
}

json SiteApi::error_body(std::string_view path, std::string_view message) {
    return path.find("/auth/") != std::string_view::npos ? auth_error(message) : api_error(message);
}

Reply SiteApi::leaderboard() {
    json list = json::array();
    for (const auto& e : storage_.top_scores(kTopScores))
        list.push_back({{"name", e.name}, {"score", e.score}});
    return {200, {{"success", true}, {"leaderboard", std::move(list)}}, {}, {}};
}

std::optional<bool> SiteApi::check_password(std::string_view password, const std::string& hash) {
    if (!hashing_.try_acquire_for(std::chrono::seconds(5))) return std::nullopt;
    struct Release {
        std::counting_semaphore<1024>& s;
        ~Release() { s.release(); }
    } release{hashing_};
    return verify_password(password, hash);
}

Reply SiteApi::submit_score(std::string_view body, const std::string& client) {
    std::int64_t now = options_.now();
    RateWindow posted =
        storage_.count_event("score-address:" + client, now, options_.score_window_seconds);
    if (posted.count > options_.scores_per_address) {
        std::int64_t wait = std::max<std::int64_t>(posted.ends_at - now, 1);
        return {429, api_error(retry_text("Too many scores from this address", wait)), {}, wait};
    }
    json in;
    if (auto bad = parse_object(body, in, api_error)) return *bad;
    Fields f(in);
    NewScore score;
    score.name = f.text("name", kNameChars);
    score.score = f.whole("score", 1, score_limit::kMaxScore);
    score.club_name = f.optional_text("club_name", kNameChars);
    // Any one of the three claims a club account, and then all must hold.
    bool claims_club = f.has("club_user_id") || f.has("game_profile_id") || f.has("auth_token");
    std::int64_t club_user_id = 0;
    std::string profile_id, token;
    if (claims_club) {
        club_user_id = f.whole("club_user_id", 1, std::numeric_limits<std::int64_t>::max());
        profile_id = f.identifier("game_profile_id", kNameChars);
        token = f.text("auth_token", kTokenChars);
    }
    if (!f.ok()) return {400, api_error(f.error()), {}, {}};

    if (claims_club) {
        auto account = storage_.club_account_by_id(club_user_id);
        if (!account || account->disabled || account->game_profile_id != profile_id ||
            !storage_.has_club_token(account->id, sha256_hex(token)))
            return {403, api_error(kClubRefused), {}, {}};
        score.club_user_id = account->id;
        score.club_name = account->name;
    }
    score.created_at = now;
    std::int64_t position = storage_.add_score(score);
    return {200, {{"success", true}, {"position", position}}, {}, {}};
}

Reply SiteApi::submit_ticket(std::string_view body) {
    json in;
    if (auto bad = parse_object(body, in, api_error)) return *bad;
    Fields f(in);
    NewTicket t;
    t.name = f.text("name", kNameChars);
    t.email = f.text("email", kEmailChars);
    t.subject = f.text("subject", kSubjectChars);
    t.message = f.text("message", kMessageChars);
    t.message_type = f.text("message_type", kNameChars);
    if (!f.ok()) return {400, api_error(f.error()), {}, {}};
    t.created_at = options_.now();
    std::int64_t id = storage_.add_ticket(t);
    return {200, {{"success", true}, {"ticket_id", id}}, {}, {}};
}

json SiteApi::profile(const ClubAccount& a) const {
    return {{"club_user_id", a.id},
            {"club_name", a.name},
            {"club_email", a.email},
            {"club_is_admin", a.is_admin},
            {"game_profile_id", a.game_profile_id},
            {"linked_at", date_time(a.linked_at)}};
}

Reply SiteApi::login(std::string_view body, const std::string& client) {
    json in;
    if (auto bad = parse_object(body, in, auth_error)) return *bad;
    Fields f(in);
    std::string email = canonical_email(f.text("email", kEmailChars));
    std::string password = f.text("senha", kPasswordChars);
    if (!f.ok()) return {400, auth_error(f.error()), {}, {}};

    // Unknown addresses count as known ones do, so the limit tells nothing.
    const std::string keys[] = {"login-account:" + email, "login-address:" + client};
    std::int64_t now = options_.now();
    for (const auto& key : keys) {
        RateWindow w = storage_.event_window(key, now);
        if (w.count >= options_.login_failures) {
            std::int64_t wait = std::max<std::int64_t>(w.ends_at - now, 1);
            return {429, auth_error(retry_text("Too many failed logins", wait)), {}, wait};
        }
    }

    auto account = storage_.club_account_by_email(email);
    // Hash even for an unknown address, so the time taken does not tell
    // which addresses have accounts.
    auto match = check_password(password, account ? account->password_hash : dummy_hash_);
    if (!match) return {503, auth_error(kBusy), {}, 1};
    if (!account || !*match) {
        for (const auto& key : keys) storage_.count_event(key, now, options_.login_window_seconds);
        return {401, auth_error(kLoginRefused), {}, {}};
    }
    if (account->disabled) return {403, auth_error("This club account is disabled."), {}, {}};

    std::string token = random_hex(32);
    storage_.add_club_token(account->id, sha256_hex(token));
    std::string session_id = random_hex(32);
    storage_.add_session(sha256_hex(session_id), account->id, now, now + options_.session_seconds);

    json game_profile = profile(*account);
    game_profile["auth_token"] = token;
    json out = profile(*account);
    out["status"] = "sucesso";
    out["logged_in"] = true;
    out["nome"] = account->name;
    out["auth_token"] = token;
    out["game_profile"] = std::move(game_profile);
    return {200, std::move(out), std::move(session_id), {}};
}

Reply SiteApi::session(std::optional<std::string_view> session_id) {
    std::optional<ClubAccount> account;
    if (session_id && !session_id->empty()) {
        if (auto id = storage_.session_account(sha256_hex(*session_id), options_.now()))
            account = storage_.club_account_by_id(*id);
    }
    if (!account || account->disabled) return {401, auth_error("Not logged in."), {}, {}};
    // The club token is kept only as a digest, so the session cannot give
    // it again; the game keeps the one its login gave.
    json out = profile(*account);
    out["status"] = "sucesso";
    out["logged_in"] = true;
    out["nome"] = account->name;
    out["game_profile"] = profile(*account);
    return {200, std::move(out), {}, {}};
}

}  // namespace ds::site
